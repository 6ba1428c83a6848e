/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 switch access: the SMI register transport over MDIO, the locking
 * rule every caller follows, the internal PHYs behind the switch's own MDIO
 * master, and the port links they carry.
 */
#ifndef QN_SWITCH_H
#define QN_SWITCH_H

#include "platform/qn_platform.h"

/* log tags; every line the driver prints starts with one of these */
#define QN_ERR		"[qn7360][ERROR] "
#define QN_INFO		"[qn7360][INFO]  "
#define QN_DBG		KERN_DEBUG "[qn7360][DEBUG] "

/* SMI port of the switch on the host's MDIO bus */
#define SMI_PHY_ADDR		29
#define SMI_WRITE_ADDR_REG	12
#define SMI_READ_ADDR_REG	13
#define SMI_WRITE_DATA_REG	14
#define SMI_READ_DATA_REG	15

/* switch registers used by more than one part of the driver */
#define GLOBAL_CTRL_REG		0x80004
#define GLOBAL_CTRL_MIB_EN	BIT(1)
#define GLOBAL_CTRL_WOL_EN	BIT(2)
#define INTR_MASK_REG		0x80040
#define INTR_STATUSM_REG	0x80044
#define WOL_INTR_BIT		BIT(26)
#define SWITCH_MAC_LO_REG	0x80080
#define SWITCH_MAC_HI_REG	0x80084
#define HW_CHECK_REG		0x80100
#define HW_CHECK_VALUE		0x7FA

/* the switch's MDIO master for its internal PHYs */
#define SLAVE_MDIO_START_REG	0xF0000
#define SLAVE_MDIO_CTRL_REG	0xF0004
#define SLAVE_MDIO_WDATA_REG	0xF0008
#define SLAVE_MDIO_RDATA_REG	0xF000C
#define SLAVE_MDIO_PHY		GENMASK(25, 21)
#define SLAVE_MDIO_REG		GENMASK(20, 16)
#define SLAVE_MDIO_OP		GENMASK(3, 1)
#define SLAVE_MDIO_OP_WRITE	BIT(2)
#define SLAVE_MDIO_OP_READ	BIT(3)
#define SLAVE_MDIO_POLLS	10

/* internal PHY registers that reach the extended register space */
#define PHY_EXT_ADDR_REG	30
#define PHY_EXT_DATA_REG	31

/**
 * qn_smi_read_clears() - whether reading a register changes it
 * @addr: switch register address
 *
 * The interrupt status is cleared by its read, so the read is a change:
 * the status it wipes is what WOL clearing and the interrupt read-clear
 * are allowed to wipe, and no one else.
 *
 * Return: true for a register the switch clears when it is read.
 */
static inline bool qn_smi_read_clears(u32 addr)
{
	return addr == INTR_STATUSM_REG;
}

extern struct mii_bus *mdio_bus;
extern struct mutex smi_reg_mutex;
extern int qn7360_debug;

/**
 * qn7360_trace() - print one debug line while tracing is on
 * @fmt: format, starting with QN_DBG
 *
 * qn7360_debug is tested anew for every line, so turning the trace on or
 * off takes effect at the next line, even in the middle of an access.
 */
void qn7360_trace(const char *fmt, ...) __printf(1, 2);

/**
 * qn_smi_switch_read_unlock() - read one 32-bit switch register
 * @addr: switch register address
 * @val: receives the value; always written, also after a failed frame
 *
 * Four MDIO frames: the address halves into register 13, upper first, then
 * two reads of register 15.  The caller holds smi_reg_mutex and then the
 * bus's mdio_lock.
 */
void qn_smi_switch_read_unlock(u32 addr, u32 *val);

/**
 * qn_smi_switch_write_unlock() - write one 32-bit switch register
 * @addr: switch register address
 * @val: value to write
 *
 * Four MDIO frames into registers 12 and 14, upper halves first.  A failed
 * frame is logged and the access goes on.  The caller holds smi_reg_mutex
 * and then the bus's mdio_lock.
 */
void qn_smi_switch_write_unlock(u32 addr, u32 val);

/**
 * qn_smi_lock() - take the register lock pair: smi_reg_mutex, then mdio_lock
 */
void qn_smi_lock(void);

/**
 * qn_smi_unlock() - release the register lock pair in reverse order
 */
void qn_smi_unlock(void);

/**
 * qn_smi_detach() - stop using the bus for good: its driver lets go of it
 *
 * Waits for the access in flight (it takes the register lock pair), marks
 * the bus gone and logs one error line, the first time only.  Every frame
 * after it is skipped: writes go nowhere and reads give 0xFFFF halves.
 * mdio_bus itself stays referenced until tear-down.
 */
void qn_smi_detach(void);

/**
 * qn_smi_gone() - whether qn_smi_detach() has run, without the locks
 *
 * For the entry points, so they fail before they start; once true it
 * stays true.
 *
 * Return: true when the bus is gone.
 */
bool qn_smi_gone(void);

/**
 * qn_smi_check_unlock() - whether the bus is still there, under the locks
 *
 * The caller holds smi_reg_mutex and then the bus's mdio_lock, so the
 * answer holds until it lets them go.
 *
 * Return: 0, or -ENODEV when the bus is gone.
 */
int qn_smi_check_unlock(void);

/**
 * qn_smi_read() - one locked register read
 * @addr: switch register address
 *
 * Return: the value read.
 */
u32 qn_smi_read(u32 addr);

/**
 * qn_smi_write() - one locked register write
 * @addr: switch register address
 * @val: value to write
 */
void qn_smi_write(u32 addr, u32 val);

/**
 * qn_smi_update() - read-modify-write of one register under one lock pair
 * @addr: switch register address
 * @clear: bits to clear
 * @set: bits to set
 *
 * Holding the pair across the read and the write keeps a concurrent update
 * of another bit of the same register from being lost.
 *
 * Return: the value read.
 */
u32 qn_smi_update(u32 addr, u32 clear, u32 set);

/**
 * qn736x_slave_mdio_read() - read an MII register of an internal PHY
 * @phy_addr: internal PHY address, used modulo 32
 * @reg: MII register number, used modulo 32
 *
 * Takes the register lock pair for the whole transaction.
 *
 * Return: the 32-bit content of the master's read-data register, or -1
 * when the master stayed busy.
 */
int qn736x_slave_mdio_read(int phy_addr, int reg);

/**
 * qn736x_slave_mdio_write() - write an MII register of an internal PHY
 * @phy_addr: internal PHY address, used modulo 32
 * @reg: MII register number, used modulo 32
 * @val: value to write
 *
 * Takes the register lock pair for the whole transaction.
 *
 * Return: 0, or -1 when the master stayed busy.
 */
int qn736x_slave_mdio_write(int phy_addr, int reg, u16 val);

/**
 * qn736x_ext_read() - read an extended register of an internal PHY
 * @phy_addr: internal PHY address
 * @ext_reg: extended register address, written into PHY register 30
 *
 * The select and the data read run as two transactions under one hold of
 * the lock pair, so nobody can move register 30 in between.  A select that
 * times out ends the access: register 31 is not read.
 *
 * Return: the read transaction's result (see qn736x_slave_mdio_read()), or
 * -1 when the select timed out.
 */
int qn736x_ext_read(int phy_addr, u16 ext_reg);

/**
 * qn736x_ext_write() - write an extended register of an internal PHY
 * @phy_addr: internal PHY address
 * @ext_reg: extended register address, written into PHY register 30
 * @val: value written through PHY register 31
 *
 * Both transactions run under one hold of the lock pair.  A select that
 * times out ends the access: nothing is written through register 31.
 *
 * Return: 0, or -1 when the select or the data write timed out.
 */
int qn736x_ext_write(int phy_addr, u16 ext_reg, u16 val);

/**
 * qn736x_phy_read_unlock() - one read transaction of an internal PHY
 * @phy_addr: internal PHY address, used modulo 32
 * @reg: MII register number, used modulo 32
 * @val: receives the 32-bit content of the master's read-data register;
 *	left alone on a time-out
 *
 * For callers that hold the register lock pair across more than one
 * transaction.
 *
 * Return: 0, or -ETIMEDOUT when the master stayed busy (the read-data
 * register is then not read).
 */
int qn736x_phy_read_unlock(int phy_addr, int reg, u32 *val);

/**
 * qn736x_phy_write_unlock() - one write transaction of an internal PHY
 * @phy_addr: internal PHY address, used modulo 32
 * @reg: MII register number, used modulo 32
 * @val: value to write
 *
 * For callers that hold the register lock pair across more than one
 * transaction.
 *
 * Return: 0, or -ETIMEDOUT when the master stayed busy.
 */
int qn736x_phy_write_unlock(int phy_addr, int reg, u16 val);

/**
 * qn7360_port_link_status() - whether a port's link is up
 * @port: port number, 0 to 4
 *
 * Reads the port's status register under the register lock pair.
 *
 * Return: 1 when the link is up, 0 when it is down, -EINVAL (logged) for
 * no such port.
 */
int qn7360_port_link_status(u32 port);

/**
 * qn7360_port_link_set() - take a port's link up or down
 * @port: port number, 0 to 4
 * @up: true: reset the port's PHY into autonegotiation at 1000/full; false:
 *	power it down
 *
 * Writes the PHY's basic control register in one transaction and logs the
 * new state.
 *
 * Return: 0, -EINVAL (logged) for no such port, or -ETIMEDOUT when the
 * switch's MDIO master stayed busy (nothing logged).
 */
int qn7360_port_link_set(u32 port, bool up);

#endif /* QN_SWITCH_H */
