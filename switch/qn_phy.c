// SPDX-License-Identifier: GPL-2.0-only
/*
 * Internal PHY access through the switch's own MDIO master: a control word
 * names the PHY, the register and the operation, a write to the start
 * register runs it, and the start register reads non-zero until it is done.
 */
#include "switch/qn_switch.h"
#include "platform/qn_trace.h"

/*
 * Bounded by count, not time: no delay between polls.  @polls gets how many
 * reads of the start register it took, for the transaction's trace event.
 */
static int qn736x_wait_done_unlock(int *polls)
{
	u32 busy = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	for (*polls = 1; *polls <= SLAVE_MDIO_POLLS; (*polls)++) {
		qn_smi_switch_read_unlock(SLAVE_MDIO_START_REG, &busy);
		if (!busy)
			return 0;
	}
	*polls = SLAVE_MDIO_POLLS;
	return -1;
}

static void qn736x_set_ctrl_unlock(int phy_addr, int reg, u32 op)
{
	u32 ctrl = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	qn_smi_switch_read_unlock(SLAVE_MDIO_CTRL_REG, &ctrl);
	ctrl &= ~(SLAVE_MDIO_PHY | SLAVE_MDIO_REG | SLAVE_MDIO_OP);
	ctrl |= ((u32)phy_addr & 0x1F) << 21 | ((u32)reg & 0x1F) << 16 | op;
	qn_smi_switch_write_unlock(SLAVE_MDIO_CTRL_REG, ctrl);
}

int qn736x_phy_read_unlock(int phy_addr, int reg, u32 *val)
{
	int polls, ret = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	qn736x_set_ctrl_unlock(phy_addr, reg, SLAVE_MDIO_OP_READ);
	qn_smi_switch_write_unlock(SLAVE_MDIO_START_REG, 1);
	if (qn736x_wait_done_unlock(&polls))
		ret = -ETIMEDOUT;
	else
		qn_smi_switch_read_unlock(SLAVE_MDIO_RDATA_REG, val);
	trace_qn7360_phy(phy_addr & 0x1F, reg & 0x1F, ret ? 0 : *val, false,
			 ret, polls);
	return ret;
}

int qn736x_phy_write_unlock(int phy_addr, int reg, u16 val)
{
	int polls, ret = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	qn736x_set_ctrl_unlock(phy_addr, reg, SLAVE_MDIO_OP_WRITE);
	qn_smi_switch_write_unlock(SLAVE_MDIO_WDATA_REG, val);
	qn_smi_switch_write_unlock(SLAVE_MDIO_START_REG, 1);
	if (qn736x_wait_done_unlock(&polls))
		ret = -ETIMEDOUT;
	trace_qn7360_phy(phy_addr & 0x1F, reg & 0x1F, val, true, ret, polls);
	return ret;
}

static int qn736x_read_unlock(int phy_addr, int reg)
{
	u32 val = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	if (qn736x_phy_read_unlock(phy_addr, reg, &val))
		return -1;
	return (int)val;
}

static int qn736x_write_unlock(int phy_addr, int reg, u16 val)
{
	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	return qn736x_phy_write_unlock(phy_addr, reg, val) ? -1 : 0;
}

int qn736x_slave_mdio_read(int phy_addr, int reg)
{
	int ret;

	qn_smi_lock();
	ret = qn736x_read_unlock(phy_addr, reg);
	qn_smi_unlock();
	return ret;
}

int qn736x_slave_mdio_write(int phy_addr, int reg, u16 val)
{
	int ret;

	qn_smi_lock();
	ret = qn736x_write_unlock(phy_addr, reg, val);
	qn_smi_unlock();
	return ret;
}

/*
 * A select that timed out leaves register 30 on whatever extended register
 * was selected before: going on through register 31 would read that one,
 * or write the caller's value into it.
 */
int qn736x_ext_read(int phy_addr, u16 ext_reg)
{
	int ret;

	qn_smi_lock();
	ret = qn736x_write_unlock(phy_addr, PHY_EXT_ADDR_REG, ext_reg);
	if (!ret)
		ret = qn736x_read_unlock(phy_addr, PHY_EXT_DATA_REG);
	qn_smi_unlock();
	return ret;
}

int qn736x_ext_write(int phy_addr, u16 ext_reg, u16 val)
{
	int ret;

	qn_smi_lock();
	ret = qn736x_write_unlock(phy_addr, PHY_EXT_ADDR_REG, ext_reg);
	if (!ret)
		ret = qn736x_write_unlock(phy_addr, PHY_EXT_DATA_REG, val);
	qn_smi_unlock();
	return ret;
}
