// SPDX-License-Identifier: GPL-2.0-only
/*
 * SMI register transport: every 32-bit switch register travels as two
 * 16-bit halves, upper half first, through four MDIO registers of the
 * switch at PHY address 29.
 */
#include "switch/qn_switch.h"
#include "platform/qn_trace.h"

struct mii_bus *mdio_bus;
/*
 * serialises this driver's own register traffic; taken before mdio_lock.
 * Ready before start-up finds the bus: the bus can go away from then on.
 */
DEFINE_MUTEX(smi_reg_mutex);

/*
 * Set, under both locks, once the bus's driver lets go of the bus; never
 * cleared while the module is loaded.  From then on no frame goes out:
 * the bus's memory stays ours until tear-down, but whatever its read and
 * write work with (the bit-banging state, the lines) is the bus driver's
 * and gone.
 */
static bool qn_smi_bus_gone;

int qn7360_debug;
module_param(qn7360_debug, int, 0644);
MODULE_PARM_DESC(qn7360_debug, "Enable debug log for qn7360 driver");

void qn7360_trace(const char *fmt, ...)
{
	va_list args;

	// Mode 0644 lets root change the parameter through sysfs at any moment and without a lock, so
	// READ_ONCE() forces one fresh load per line.
	if (!READ_ONCE(qn7360_debug))
		return;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

// The step number, 1 to 4, is the frame's position within its register access.
static void qn_smi_trace_step(int step, int reg, u16 val)
{
	qn7360_trace(QN_DBG "%d. phyAddr: 0x%04X regAddr: 0x%04X regVal: 0x%04X\n",
		     step, SMI_PHY_ADDR, reg, val);
}

/* @err keeps the first error of the access, for its trace event */
static void qn_smi_put_unlock(int step, int reg, u16 val, int *err)
{
	int ret;

	lockdep_assert_held(&mdio_bus->mdio_lock);

	if (qn_smi_bus_gone) {
		*err = -ENODEV;
		return;
	}
	ret = mdio_bus->write(mdio_bus, SMI_PHY_ADDR, reg, val);
	if (ret < 0) {
		pr_err(QN_ERR "write error.\n");
		if (!*err)
			*err = ret;
	}
	qn_smi_trace_step(step, reg, val);
}

static u16 qn_smi_get_unlock(int step, int reg, int *err)
{
	int ret;

	lockdep_assert_held(&mdio_bus->mdio_lock);

	/* a gone bus answers nothing, as a bus without a device reads */
	if (qn_smi_bus_gone) {
		*err = -ENODEV;
		return 0xFFFF;
	}
	/* a failed read is not noticed: its error code becomes the half */
	ret = mdio_bus->read(mdio_bus, SMI_PHY_ADDR, reg);
	if (ret < 0 && !*err)
		*err = ret;
	qn_smi_trace_step(step, reg, (u16)ret);
	return (u16)ret;
}

void qn_smi_switch_read_unlock(u32 addr, u32 *val)
{
	u32 hi, lo;
	int err = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	qn_smi_put_unlock(1, SMI_READ_ADDR_REG, addr >> 16, &err);
	qn_smi_put_unlock(2, SMI_READ_ADDR_REG, addr & 0xFFFF, &err);
	hi = qn_smi_get_unlock(3, SMI_READ_DATA_REG, &err);
	lo = qn_smi_get_unlock(4, SMI_READ_DATA_REG, &err);
	*val = hi << 16 | lo;
	qn7360_trace(QN_DBG "r switch reg 0x%08X regVal: 0x%08X\n", addr, *val);
	trace_qn7360_reg(addr, *val, false, err);
}

void qn_smi_switch_write_unlock(u32 addr, u32 val)
{
	int err = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	qn_smi_put_unlock(1, SMI_WRITE_ADDR_REG, addr >> 16, &err);
	qn_smi_put_unlock(2, SMI_WRITE_ADDR_REG, addr & 0xFFFF, &err);
	qn_smi_put_unlock(3, SMI_WRITE_DATA_REG, val >> 16, &err);
	qn_smi_put_unlock(4, SMI_WRITE_DATA_REG, val & 0xFFFF, &err);
	qn7360_trace(QN_DBG "w switch reg 0x%08X regVal: 0x%08X\n", addr, val);
	trace_qn7360_reg(addr, val, true, err);
}

void qn_smi_lock(void)
{
	mutex_lock(&smi_reg_mutex);
	// Held over all four frames, this keeps other users of the bus from slipping a frame between
	// the halves.
	mutex_lock(&mdio_bus->mdio_lock);
}

void qn_smi_unlock(void)
{
	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	mutex_unlock(&mdio_bus->mdio_lock);
	mutex_unlock(&smi_reg_mutex);
}

u32 qn_smi_read(u32 addr)
{
	u32 val = 0;

	qn_smi_lock();
	qn_smi_switch_read_unlock(addr, &val);
	qn_smi_unlock();
	return val;
}

void qn_smi_write(u32 addr, u32 val)
{
	qn_smi_lock();
	qn_smi_switch_write_unlock(addr, val);
	qn_smi_unlock();
}

u32 qn_smi_update(u32 addr, u32 clear, u32 set)
{
	u32 val = 0;

	qn_smi_lock();
	qn_smi_switch_read_unlock(addr, &val);
	// Clearing comes first, so a bit named in both masks ends up set. With val 0x6, clear 0x2 and
	// set 0x1 the register gets 0x5, while the caller gets back 0x6.
	qn_smi_switch_write_unlock(addr, (val & ~clear) | set);
	qn_smi_unlock();
	return val;
}

bool qn_smi_gone(void)
{
	return READ_ONCE(qn_smi_bus_gone);
}

int qn_smi_check_unlock(void)
{
	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	return qn_smi_bus_gone ? -ENODEV : 0;
}

void qn_smi_detach(void)
{
	bool first;

	qn_smi_lock();
	first = !qn_smi_bus_gone;
	WRITE_ONCE(qn_smi_bus_gone, true);
	qn_smi_unlock();

	if (first)
		pr_err(QN_ERR "=== mdio_bus %s is going away: switch access stopped ===\n",
		       mdio_bus->id);
}
