// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch's MDIO bus: found through its device-tree node, held with a
 * reference, and its driver's module pinned while we use it.
 */
#include "driver/qn_driver.h"
#include "switch/qn_switch.h"

/*
 * What qn7360_get_bus() pinned for the bus: its owner, and the module of
 * the driver bound to its parent where that is another one; NULL for none.
 */
static struct module *qn7360_bus_owner;
static struct module *qn7360_bus_module;

/*
 * The pins keep the bus driver's code loaded, but not its hold on the bus:
 * an unbind through sysfs, the removal of the bus's parent device or a
 * rebind runs the bus driver's remove, which unregisters the bus and frees
 * what its read and write work with.  The driver core tells the parent's
 * bus type first, with the parent's device lock held and before that
 * remove is called (BUS_NOTIFY_DEL_DEVICE ahead of a removal,
 * BUS_NOTIFY_UNBIND_DRIVER ahead of every remove), so a notifier on that
 * bus type learns of it while the bus still works.  A device link to the
 * parent would unbind this driver instead, but a module without a bound
 * device has nothing to unbind.  The notifier waits for the access in
 * flight and stops all later ones; the reference on the bus's device and
 * the pins stay until tear-down, so nothing is freed under a caller that
 * is still on its way to the locks.
 */
static struct device *qn7360_bus_parent;
/* const from 6.4 on, as the member it is copied from */
static __typeof__(((struct device *)NULL)->bus) qn7360_bus_type;

static int qn7360_bus_notify(struct notifier_block *nb, unsigned long action,
			     void *data)
{
	if (data != qn7360_bus_parent)
		return NOTIFY_DONE;
	if (action != BUS_NOTIFY_DEL_DEVICE &&
	    action != BUS_NOTIFY_UNBIND_DRIVER)
		return NOTIFY_DONE;
	qn_smi_detach();
	return NOTIFY_OK;
}

static struct notifier_block qn7360_bus_nb = {
	.notifier_call = qn7360_bus_notify,
};

/*
 * Watched before the pins look at the bus's state under the parent's lock:
 * an unbind that the look misses reaches the notifier.
 */
static void qn7360_watch_bus(struct mii_bus *bus)
{
	struct device *parent = bus->parent;

	if (!parent || !parent->bus)
		return;
	qn7360_bus_parent = parent;
	if (bus_register_notifier(parent->bus, &qn7360_bus_nb)) {
		qn7360_bus_parent = NULL;
		return;
	}
	qn7360_bus_type = parent->bus;
}

static void qn7360_unwatch_bus(void)
{
	if (qn7360_bus_type)
		bus_unregister_notifier(qn7360_bus_type, &qn7360_bus_nb);
	qn7360_bus_type = NULL;
	qn7360_bus_parent = NULL;
}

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
struct mii_bus *qn7360_get_bus(struct device_node *np)
{
	struct mii_bus *bus = of_mdio_find_bus(np);

	if (!bus)
		return NULL;

	/* the notifier may run from here on, and uses mdio_bus */
	mdio_bus = bus;
	qn7360_watch_bus(bus);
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
	qn7360_unwatch_bus();
	mdio_bus = NULL;
	put_device(&bus->dev);
	return NULL;
}

void qn7360_put_bus(void)
{
	/* waits for a notifier call in progress; none comes after it */
	qn7360_unwatch_bus();
	module_put(qn7360_bus_module);
	qn7360_bus_module = NULL;
	module_put(qn7360_bus_owner);
	qn7360_bus_owner = NULL;
	put_device(&mdio_bus->dev);
	mdio_bus = NULL;
}
