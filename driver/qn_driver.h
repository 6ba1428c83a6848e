/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 driver lifecycle: what start-up obtains and tear-down gives back,
 * step by step, besides the board control it hands the lines to.
 */
#ifndef QN_DRIVER_H
#define QN_DRIVER_H

#include "platform/qn_platform.h"

/**
 * qn7360_get_bus() - the MDIO bus registered from a device-tree node
 * @np: the bus's node
 *
 * Takes a reference on the bus and pins the bus's owner and the module of
 * the driver that runs it (the driver bound to the bus's parent device),
 * so that driver cannot be unloaded under us.  A bus whose driver is going
 * away counts as no bus.  Sets mdio_bus, and watches the bus's parent
 * device: when the bus driver lets go of it, every later access fails
 * (qn_smi_detach()).
 *
 * Return: the bus, or NULL when there is none (nothing is then held and
 * mdio_bus is NULL).
 */
struct mii_bus *qn7360_get_bus(struct device_node *np);

/**
 * qn7360_put_bus() - give back mdio_bus and the module pinned with it
 *
 * Stops watching the bus's parent first; clears mdio_bus.
 */
void qn7360_put_bus(void);

/**
 * qn7360_chardev_create() - register /dev/qn7360
 *
 * Its number, its class, the character device and the node, in that
 * order; a node that cannot be made is not an error.
 *
 * Return: 0, or -EPERM (logged) with everything this step obtained given
 * back.
 */
int qn7360_chardev_create(void);

/**
 * qn7360_chardev_remove() - unregister /dev/qn7360, in reverse order
 */
void qn7360_chardev_remove(void);

#endif /* QN_DRIVER_H */
