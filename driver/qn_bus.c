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

void qn7360_put_bus(void)
{
	module_put(qn7360_bus_module);
	qn7360_bus_module = NULL;
	module_put(qn7360_bus_owner);
	qn7360_bus_owner = NULL;
	put_device(&mdio_bus->dev);
	mdio_bus = NULL;
}
