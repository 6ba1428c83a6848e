// SPDX-License-Identifier: GPL-2.0-only
/*
 * QN7360 managed Ethernet switch on a GPIO-driven MDIO bus: module start-up
 * and tear-down.
 *
 * Start-up finds the bus through the device tree, powers the switch and
 * pulses its reset line, checks that it answers, arms Wake-on-LAN and
 * publishes the driver's entry points.  Tear-down withdraws them and gives
 * back everything start-up obtained; the switch keeps its state.
 */
#include "driver/qn_driver.h"
#include "interfaces/qn_interfaces.h"
#include "mib/qn_mib.h"
#include "switch/qn_switch.h"
#include "wol/qn_wol.h"

#define QN_MDIO_COMPATIBLE	"virtual,mdio-gpio"

static struct device_node *qn7360_np;
static bool qn7360_ready;

/* start-up goes on without a proc file; only what exists is removed */
static struct proc_dir_entry *qn7360_proc_smi;
static struct proc_dir_entry *qn7360_proc_mib;

/*
 * The character device /dev/qn7360: one minor of a dynamic major.  The
 * cdev is allocated: its kobject can be released after cdev_del() returns,
 * even after the module is gone, so it must not live in module memory.
 */
static dev_t qn7360_devno;
static struct cdev *qn7360_cdev;
static struct class *qn7360_class;

bool qn7360_switch_ready(void)
{
	return qn7360_ready;
}

static void qn7360_set_ready(bool ready)
{
	kernel_param_lock(THIS_MODULE);
	qn7360_ready = ready;
	kernel_param_unlock(THIS_MODULE);
}

int qn7360_hw_check(void)
{
	u32 val = qn_smi_read(HW_CHECK_REG);

	if (val != HW_CHECK_VALUE) {
		pr_err(QN_ERR "Hardware check: not ready (read 0x%X, expect 0x%X, but read val = 0x%X)\n",
		       HW_CHECK_REG, HW_CHECK_VALUE, val);
		return -ENODEV;
	}
	pr_info(QN_INFO "Hardware check: ready (0x%X == 0x%X)\n",
		HW_CHECK_REG, HW_CHECK_VALUE);
	return 0;
}

/*
 * What start-up pinned for the bus: its owner, and the module of the
 * driver bound to its parent where that is another one; NULL for none.
 */
static struct module *qn7360_bus_owner;
static struct module *qn7360_bus_module;

/*
 * The bus is run by the driver bound to its parent device, and the bus's
 * owner does not always name that driver's module: 5.4's
 * of_mdiobus_register() passes no owner when of_mdio is built in, and
 * of_mdio itself when it is a module, which cannot go while the bus driver
 * uses it anyway.  So that driver's module is pinned besides the owner,
 * unless it is the owner.  The parent's lock holds off an unbind while the
 * driver is read, so the driver cannot go away between the look and the
 * pin; a bus that its driver unregistered before the lock was taken counts
 * as gone.
 */
static bool qn7360_pin_parent_driver(struct mii_bus *bus)
{
	struct device *parent = bus->parent;
	struct module *mod = NULL;
	bool pinned;

	if (!parent)
		return true;

	device_lock(parent);
	pinned = bus->state == MDIOBUS_REGISTERED;
	if (pinned && parent->driver && parent->driver->owner != bus->owner)
		mod = parent->driver->owner;
	if (pinned)
		pinned = try_module_get(mod);
	device_unlock(parent);

	if (pinned)
		qn7360_bus_module = mod;
	return pinned;
}

/*
 * The bus reference pins the bus driver's module too, as phylib does for an
 * attached PHY: unloading the bus driver under us must be refused, not leave
 * mdio_bus pointing into freed code.  A bus whose driver is already going
 * away counts as no bus.  Neither an owner nor a parent's driver with a
 * module: the bus driver is built in and there is nothing to pin.
 */
static struct mii_bus *qn7360_get_bus(struct device_node *np)
{
	struct mii_bus *bus = of_mdio_find_bus(np);

	if (!bus)
		return NULL;

	if (!try_module_get(bus->owner))
		goto err_bus;
	qn7360_bus_owner = bus->owner;
	if (!qn7360_pin_parent_driver(bus))
		goto err_owner;
	return bus;

err_owner:
	module_put(qn7360_bus_owner);
	qn7360_bus_owner = NULL;
err_bus:
	put_device(&bus->dev);
	return NULL;
}

static void qn7360_put_bus(void)
{
	module_put(qn7360_bus_module);
	qn7360_bus_module = NULL;
	module_put(qn7360_bus_owner);
	qn7360_bus_owner = NULL;
	put_device(&mdio_bus->dev);
	mdio_bus = NULL;
}

static void qn7360_power_on(struct gpio_desc *power)
{
	if (IS_ERR(power)) {
		pr_err(QN_ERR "=== can not get power-gpios ===\n");
		return;
	}
	pr_info(QN_INFO "=== mdio-gpio power-gpios set HIGH ===\n");
	WRITE_ONCE(mdio_power_gpiod, power);
	gpiod_set_value_cansleep(power, 1);
}

static void qn7360_reset_pulse(struct gpio_desc *reset)
{
	if (IS_ERR(reset)) {
		pr_err(QN_ERR "=== can not get reset-gpios : %ld ===\n",
		       PTR_ERR(reset));
		return;
	}
	WRITE_ONCE(mdio_reset_gpiod, reset);
	pr_info(QN_INFO "=== mdio-gpio reset-gpios set LOW ===\n");
	usleep_range(10 * USEC_PER_MSEC, 11 * USEC_PER_MSEC);
	gpiod_set_value_cansleep(reset, 0);
	usleep_range(11 * USEC_PER_MSEC, 12 * USEC_PER_MSEC);
	pr_info(QN_INFO "=== mdio-gpio reset-gpios set HIGH ===\n");
	gpiod_set_value_cansleep(reset, 1);
	msleep(101);
}

/*
 * The parameter lock keeps pwr_ctrl from using a line while it is given
 * back; the ioctl path cannot run here, an open file pins the module.
 */
static void qn7360_put_lines(void)
{
	struct gpio_desc *power, *reset;

	kernel_param_lock(THIS_MODULE);
	power = mdio_power_gpiod;
	reset = mdio_reset_gpiod;
	WRITE_ONCE(mdio_power_gpiod, NULL);
	WRITE_ONCE(mdio_reset_gpiod, NULL);
	kernel_param_unlock(THIS_MODULE);

	if (power)
		gpiod_put(power);
	if (reset)
		gpiod_put(reset);
}

static void qn7360_release_board(void)
{
	qn7360_set_ready(false);
	qn7360_put_lines();
	qn7360_put_bus();
	of_node_put(qn7360_np);
	qn7360_np = NULL;
}

static void qn7360_remove_proc(const char *name,
			       struct proc_dir_entry **entry)
{
	if (*entry)
		remove_proc_entry(name, NULL);
	*entry = NULL;
}

/*
 * The class comes first and the node last: once cdev_add() returns, a file
 * can be opened on the device number (through a node made by hand too),
 * so nothing after it may fail and take the module away under that file.
 */
static int qn7360_chardev_add(void)
{
	qn7360_cdev = cdev_alloc();
	if (!qn7360_cdev)
		return -ENOMEM;
	qn7360_cdev->ops = &qn7360_fops;
	qn7360_cdev->owner = THIS_MODULE;
	if (cdev_add(qn7360_cdev, qn7360_devno, 1) < 0) {
		/* never added: the last put frees it */
		kobject_put(&qn7360_cdev->kobj);
		qn7360_cdev = NULL;
		return -EPERM;
	}
	return 0;
}

/* on failure, whatever this step obtained is already given back */
static int qn7360_chardev_create(void)
{
	if (alloc_chrdev_region(&qn7360_devno, 0, 1, "qn7360") < 0) {
		pr_err(QN_ERR "qn7360: alloc_chrdev_region failed\n");
		return -EPERM;
	}

	qn7360_class = qn_class_create("qn7360");
	if (IS_ERR(qn7360_class)) {
		unregister_chrdev_region(qn7360_devno, 1);
		pr_err(QN_ERR "qn7360: class_create failed\n");
		return -EPERM;
	}

	if (qn7360_chardev_add()) {
		class_destroy(qn7360_class);
		unregister_chrdev_region(qn7360_devno, 1);
		pr_err(QN_ERR "qn7360: cdev_add failed\n");
		return -EPERM;
	}

	/* without the node the device still works through a mknod'ed one */
	device_create(qn7360_class, NULL, qn7360_devno, NULL, "qn7360");
	return 0;
}

static void qn7360_chardev_remove(void)
{
	device_destroy(qn7360_class, qn7360_devno);
	cdev_del(qn7360_cdev);
	qn7360_cdev = NULL;
	class_destroy(qn7360_class);
	unregister_chrdev_region(qn7360_devno, 1);
}

static int __init smi_mib_proc_init(void)
{
	struct gpio_desc *reset, *power;

	pr_info(QN_INFO "=== %s() Start ===\n", __func__);

	qn7360_np = of_find_compatible_node(NULL, NULL, QN_MDIO_COMPATIBLE);
	if (!qn7360_np) {
		pr_err(QN_ERR "=== can not find mdio-gpio node ===\n");
		return -EPROBE_DEFER;
	}

	mdio_bus = qn7360_get_bus(qn7360_np);
	if (!mdio_bus) {
		pr_err(QN_ERR "=== can not find mdio_bus ===\n");
		of_node_put(qn7360_np);
		qn7360_np = NULL;
		return -EPROBE_DEFER;
	}
	pr_info(QN_INFO "=== mdio name: %s ===\n", mdio_bus->name);

	/* both lines are driven high from the moment they are granted */
	reset = qn_gpiod_get_of(qn7360_np, "rst", GPIOD_OUT_HIGH, "mdio-rst");
	power = qn_gpiod_get_of(qn7360_np, "power", GPIOD_OUT_HIGH,
				"mdio-power");
	qn7360_power_on(power);
	qn7360_reset_pulse(reset);

	mutex_init(&smi_reg_mutex);
	qn7360_set_ready(true);

	/* write-only and root-only: these commands write switch registers */
	qn7360_proc_smi = proc_create("smi", 0200, NULL, &smi_proc_fops);
	qn7360_proc_mib = proc_create("mib", 0200, NULL, &mib_proc_fops);

	qn7360_hw_check();

	/* a stale wake event must not count against the new arming */
	kernel_param_lock(THIS_MODULE);
	qn7360_clear_wol();
	qn7360_enable_wol();
	kernel_param_unlock(THIS_MODULE);
	register_reboot_notifier(&qn7360_shutdown_notifier);

	if (qn7360_chardev_create()) {
		unregister_reboot_notifier(&qn7360_shutdown_notifier);
		qn7360_remove_proc("mib", &qn7360_proc_mib);
		qn7360_remove_proc("smi", &qn7360_proc_smi);
		qn7360_release_board();
		return -EPERM;
	}

	return 0;
}

static void __exit smi_mib_proc_exit(void)
{
	pr_info(QN_INFO "=== %s() start ===\n", __func__);
	qn7360_remove_proc("smi", &qn7360_proc_smi);
	qn7360_remove_proc("mib", &qn7360_proc_mib);
	qn7360_chardev_remove();
	/* waits for a running handler; it needs the bus still held */
	unregister_reboot_notifier(&qn7360_shutdown_notifier);
	qn7360_release_board();
	pr_info(QN_INFO "=== %s() end ===\n", __func__);
}

module_init(smi_mib_proc_init);
module_exit(smi_mib_proc_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("QN7360 switch register, MIB and Wake-on-LAN access");
MODULE_VERSION(QN7360_VERSION);
/* the switch's bus: without it registered, start-up defers and is not retried */
MODULE_SOFTDEP("pre: mdio-gpio");
