// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch's MDIO bus: found through its device-tree node, held with a
 * reference, and its driver's module pinned while we use it.
 */
#include "driver/qn_driver.h"
#include "switch/qn_switch.h"

/* what qn7360_get_bus() pinned for the bus; NULL when its driver is built in */
static struct module *qn7360_bus_module;

/*
 * A bus registered without an owner (5.4's of_mdiobus_register() is a
 * plain function and passes none) is run by the driver bound to its parent
 * device, and that driver's module is the one to pin.  The parent's lock
 * holds off an unbind while the driver is read, so the driver cannot go
 * away between the look and the pin; a bus that its driver unregistered
 * before the lock was taken counts as gone.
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
	if (pinned && parent->driver)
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
	bool pinned;

	if (!bus)
		return NULL;

	if (bus->owner) {
		pinned = try_module_get(bus->owner);
		if (pinned)
			qn7360_bus_module = bus->owner;
	} else {
		pinned = qn7360_pin_parent_driver(bus);
	}
	if (!pinned) {
		put_device(&bus->dev);
		return NULL;
	}
	return bus;
}

void qn7360_put_bus(void)
{
	module_put(qn7360_bus_module);
	qn7360_bus_module = NULL;
	put_device(&mdio_bus->dev);
	mdio_bus = NULL;
}
