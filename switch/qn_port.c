// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch's port links: the link state the switch keeps per port, and
 * a port's link taken up or down through the basic control register of its
 * internal PHY.
 */
#include "switch/qn_switch.h"

/* per-port link state, bit 8 of one register per port */
#define PORT_STATUS_REG		0x80200
#define PORT_STATUS_STRIDE	4
#define PORT_STATUS_LINK_UP	BIT(8)
#define QN7360_NUM_PORTS	5

/* clause 22 basic control words for the port PHYs */
#define QN7360_BMCR_LINK_UP	0x9140	/* reset, autoneg, 1000/full */
#define QN7360_BMCR_LINK_DOWN	0x1940	/* power down, autoneg, 1000/full */
#define MII_BMCR_REG		0

int qn7360_port_link_status(u32 port)
{
	u32 val;

	/* any opener of the device may ask: the line is rate-limited */
	if (port >= QN7360_NUM_PORTS) {
		pr_err_ratelimited(QN_ERR "Invalid port number: %d\n",
				   (int)port);
		return -EINVAL;
	}
	val = qn_smi_read(PORT_STATUS_REG + PORT_STATUS_STRIDE * port);
	return (val & PORT_STATUS_LINK_UP) ? 1 : 0;
}

int qn7360_port_link_set(u32 port, bool up)
{
	if (port >= QN7360_NUM_PORTS) {
		pr_err(QN_ERR "Invalid port number for link %s: %d\n",
		       up ? "up" : "down", (int)port);
		return -EINVAL;
	}
	if (qn736x_slave_mdio_write(port, MII_BMCR_REG,
				    up ? QN7360_BMCR_LINK_UP :
				    QN7360_BMCR_LINK_DOWN))
		return -ETIMEDOUT;
	pr_info(QN_INFO "Port %d link set to %s\n", (int)port,
		up ? "UP" : "DOWN");
	return 0;
}
