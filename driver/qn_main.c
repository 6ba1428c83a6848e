// SPDX-License-Identifier: GPL-2.0-only
/*
 * QN7360 managed Ethernet switch on a GPIO-driven MDIO bus: module start-up
 * and tear-down.
 *
 * Start-up finds the bus through the device tree, hands the power and
 * reset lines to board control (which powers the switch and pulses its
 * reset), checks that the switch answers, arms Wake-on-LAN and publishes
 * the driver's entry points.  Tear-down withdraws them and gives back
 * everything start-up obtained; the switch keeps its state.
 */
#include "board_ctrl/qn_board_ctrl.h"
#include "driver/qn_driver.h"
#include "interfaces/qn_interfaces.h"
#include "mib/qn_mib.h"
#include "switch/qn_switch.h"
#include "wol/qn_wol.h"

#define QN_MDIO_COMPATIBLE	"virtual,mdio-gpio"

static struct device_node *qn7360_np;

/* start-up goes on without a proc file; only what exists is removed */
static struct proc_dir_entry *qn7360_proc_smi;
static struct proc_dir_entry *qn7360_proc_mib;

static void qn7360_remove_proc(const char *name,
			       struct proc_dir_entry **entry)
{
	if (*entry)
		remove_proc_entry(name, NULL);
	*entry = NULL;
}

static void qn7360_put_node(void)
{
	of_node_put(qn7360_np);
	qn7360_np = NULL;
}

static int __init smi_mib_proc_init(void)
{
	struct gpio_desc *reset, *power;
	int ret;

	pr_info(QN_INFO "=== %s() Start ===\n", __func__);

	qn7360_np = of_find_compatible_node(NULL, NULL, QN_MDIO_COMPATIBLE);
	if (!qn7360_np) {
		pr_err(QN_ERR "=== can not find mdio-gpio node ===\n");
		return -EPROBE_DEFER;
	}

	mdio_bus = qn7360_get_bus(qn7360_np);
	if (!mdio_bus) {
		pr_err(QN_ERR "=== can not find mdio_bus ===\n");
		ret = -EPROBE_DEFER;
		goto err_put_node;
	}
	pr_info(QN_INFO "=== mdio name: %s ===\n", mdio_bus->name);

	/*
	 * Both lines are driven high from the moment they are granted; a
	 * missing line is logged and start-up goes on without it.
	 */
	reset = qn_gpiod_get_of(qn7360_np, "rst", GPIOD_OUT_HIGH, "mdio-rst");
	power = qn_gpiod_get_of(qn7360_np, "power", GPIOD_OUT_HIGH,
				"mdio-power");
	qn7360_board_power_on(power);
	qn7360_board_reset(reset);

	qn7360_set_switch_ready(true);

	/* write-only and root-only: these commands write switch registers */
	qn7360_proc_smi = proc_create("smi", 0200, NULL, &smi_proc_fops);
	qn7360_proc_mib = proc_create("mib", 0200, NULL, &mib_proc_fops);

	/* only reported: the interfaces stay, to power the switch or probe it */
	qn7360_hw_check();

	/* a stale wake event must not count against the new arming */
	kernel_param_lock(THIS_MODULE);
	qn7360_clear_wol();
	qn7360_enable_wol();
	kernel_param_unlock(THIS_MODULE);
	register_reboot_notifier(&qn7360_shutdown_notifier);

	if (qn7360_chardev_create()) {
		ret = -EPERM;
		goto err_unregister_reboot;
	}

	return 0;

err_unregister_reboot:
	unregister_reboot_notifier(&qn7360_shutdown_notifier);
	qn7360_remove_proc("mib", &qn7360_proc_mib);
	qn7360_remove_proc("smi", &qn7360_proc_smi);
	qn7360_set_switch_ready(false);
	qn7360_board_put_lines();
	qn7360_put_bus();
err_put_node:
	qn7360_put_node();
	return ret;
}

static void __exit smi_mib_proc_exit(void)
{
	pr_info(QN_INFO "=== %s() start ===\n", __func__);
	qn7360_remove_proc("smi", &qn7360_proc_smi);
	qn7360_remove_proc("mib", &qn7360_proc_mib);
	qn7360_chardev_remove();
	/* waits for a running handler; it needs the bus still held */
	unregister_reboot_notifier(&qn7360_shutdown_notifier);
	qn7360_set_switch_ready(false);
	qn7360_board_put_lines();
	qn7360_put_bus();
	qn7360_put_node();
	pr_info(QN_INFO "=== %s() end ===\n", __func__);
}

module_init(smi_mib_proc_init);
module_exit(smi_mib_proc_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("QN7360 switch register, MIB and Wake-on-LAN access");
MODULE_VERSION(QN7360_VERSION);
/* the switch's bus: without it registered, start-up defers and is not retried */
MODULE_SOFTDEP("pre: mdio-gpio");
