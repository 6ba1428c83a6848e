// SPDX-License-Identifier: GPL-2.0-only
/*
 * QN7360_IOC_BATCH: many switch operations under one hold of the lock pair.
 *
 * A program that reads a port's counters, updates one bit of a shared
 * register or writes a multi-register setting needs all of it to happen
 * with nobody else on the bus in between.  The batch is copied in and
 * checked whole before the locks are taken, so a bad batch never reaches
 * the switch, and its worst case is bounded in MDIO frames (see the uapi
 * header), so no batch keeps other users off the bus for long.
 */
#include "include/uapi/qn7360.h"
#include "interfaces/qn_interfaces.h"
#include "platform/qn_trace.h"
#include "switch/qn_switch.h"

#define QN_BATCH_PHY_MAX	0x1F
#define QN_BATCH_MII_MAX	0x1F
#define QN_BATCH_EXT_MAX	0xFFFF
#define QN_BATCH_PHY_VAL_MAX	0xFFFF
/* what a PHY read that timed out hands back, as the PHY ioctls do */
#define QN_BATCH_PHY_BUSY	0xFFFF

/* a PHY operation's fields: in range, and 0 where the operation has none */
static bool qn_batch_phy_ok(const struct qn7360_batch_op *o, u32 reg_max,
			    bool writes)
{
	if (o->phy_addr > QN_BATCH_PHY_MAX || o->reg > reg_max || o->mask)
		return false;
	return writes ? o->val <= QN_BATCH_PHY_VAL_MAX : !o->val;
}

/* worst-case frames of one operation; 0 for one that is not valid */
static unsigned int qn_batch_op_frames(const struct qn7360_batch_op *o)
{
	bool ok;
	unsigned int frames;

	if (o->reserved)
		return 0;
	switch (o->op) {
	case QN7360_OP_SWITCH_READ:
		ok = !o->phy_addr && !o->val && !o->mask;
		frames = QN7360_BATCH_REG_FRAMES;
		break;
	case QN7360_OP_SWITCH_WRITE:
		ok = !o->phy_addr && !o->mask;
		frames = QN7360_BATCH_REG_FRAMES;
		break;
	case QN7360_OP_SWITCH_UPDATE:
		ok = !o->phy_addr;
		frames = QN7360_BATCH_UPDATE_FRAMES;
		break;
	case QN7360_OP_PHY_READ:
	case QN7360_OP_PHY_WRITE:
		ok = qn_batch_phy_ok(o, QN_BATCH_MII_MAX,
				     o->op == QN7360_OP_PHY_WRITE);
		frames = QN7360_BATCH_PHY_FRAMES;
		break;
	case QN7360_OP_PHY_EXT_READ:
	case QN7360_OP_PHY_EXT_WRITE:
		ok = qn_batch_phy_ok(o, QN_BATCH_EXT_MAX,
				     o->op == QN7360_OP_PHY_EXT_WRITE);
		frames = QN7360_BATCH_PHY_EXT_FRAMES;
		break;
	default:
		ok = false;
		frames = 0;
		break;
	}
	return ok ? frames : 0;
}

/* every operation valid, and all of them within the frame limit */
static int qn_batch_check(const struct qn7360_batch_op *ops, u32 count)
{
	unsigned int total = 0, frames;
	u32 i;

	for (i = 0; i < count; i++) {
		frames = qn_batch_op_frames(&ops[i]);
		if (!frames)
			return -EINVAL;
		total += frames;
		if (total > QN7360_BATCH_MAX_FRAMES)
			return -EINVAL;
	}
	return 0;
}

static bool qn_batch_op_changes(const struct qn7360_batch_op *o)
{
	switch (o->op) {
	case QN7360_OP_SWITCH_READ:
		return qn_smi_read_clears(o->reg);
	case QN7360_OP_SWITCH_WRITE:
	case QN7360_OP_SWITCH_UPDATE:
	case QN7360_OP_PHY_WRITE:
	case QN7360_OP_PHY_EXT_WRITE:
		return true;
	default:
		return false;
	}
}

/*
 * Whether any operation writes, or reads a register that the read clears:
 * only then must the caller be allowed to change the switch.
 */
static bool qn_batch_changes(const struct qn7360_batch_op *ops, u32 count)
{
	u32 i;

	for (i = 0; i < count; i++)
		if (qn_batch_op_changes(&ops[i]))
			return true;
	return false;
}

/*
 * An extended access selects its register through PHY register 30 first;
 * when that select times out, register 31 would reach whichever register
 * was selected before, so the access stops there.
 */
static int qn_batch_ext_unlock(const struct qn7360_batch_op *o, u32 *val)
{
	int ret;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	ret = qn736x_phy_write_unlock(o->phy_addr, PHY_EXT_ADDR_REG, o->reg);
	if (ret)
		return ret;
	if (o->op == QN7360_OP_PHY_EXT_WRITE)
		return qn736x_phy_write_unlock(o->phy_addr, PHY_EXT_DATA_REG,
					       o->val);
	return qn736x_phy_read_unlock(o->phy_addr, PHY_EXT_DATA_REG, val);
}

static int qn_batch_phy_unlock(const struct qn7360_batch_op *o, u32 *val)
{
	int ret;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	switch (o->op) {
	case QN7360_OP_PHY_WRITE:
		return qn736x_phy_write_unlock(o->phy_addr, o->reg, o->val);
	case QN7360_OP_PHY_READ:
		ret = qn736x_phy_read_unlock(o->phy_addr, o->reg, val);
		break;
	case QN7360_OP_PHY_EXT_WRITE:
		return qn_batch_ext_unlock(o, val);
	default:
		ret = qn_batch_ext_unlock(o, val);
		break;
	}
	/* a PHY register is 16 bits; a read that timed out reads all ones */
	*val = ret ? QN_BATCH_PHY_BUSY : *val & QN_BATCH_PHY_VAL_MAX;
	return ret;
}

static int qn_batch_op_unlock(struct qn7360_batch_op *o)
{
	u32 val = 0;
	int ret = 0;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	switch (o->op) {
	case QN7360_OP_SWITCH_READ:
		qn_smi_switch_read_unlock(o->reg, &val);
		break;
	case QN7360_OP_SWITCH_WRITE:
		qn_smi_switch_write_unlock(o->reg, o->val);
		break;
	case QN7360_OP_SWITCH_UPDATE:
		qn_smi_switch_read_unlock(o->reg, &val);
		qn_smi_switch_write_unlock(o->reg, (val & ~o->mask) |
					   (o->val & o->mask));
		break;
	default:
		ret = qn_batch_phy_unlock(o, &val);
		break;
	}
	o->result = val;
	o->status = ret;
	return ret;
}

/* runs the operations in order; returns how many ran, the failed one too */
static u32 qn_batch_run_unlock(struct qn7360_batch_op *ops, u32 count,
			       int *err)
{
	u32 i;

	lockdep_assert_held(&smi_reg_mutex);
	lockdep_assert_held(&mdio_bus->mdio_lock);

	*err = 0;
	for (i = 0; i < count; i++) {
		*err = qn_batch_op_unlock(&ops[i]);
		if (*err)
			return i + 1;
	}
	return count;
}

/*
 * A 32-bit caller's address has no upper half; one that does is no address
 * of its and would reach memory it never named.
 */
static void __user *qn_batch_ops_ptr(u64 ops, bool compat)
{
#ifdef CONFIG_COMPAT
	if (compat) {
		if (ops != (compat_uptr_t)ops)
			return NULL;
		return compat_ptr((compat_uptr_t)ops);
	}
#endif
	return u64_to_user_ptr(ops);
}

/*
 * A batch that has run must be able to say so: were the results or the
 * header refused afterwards (a table of writes in read-only memory, say),
 * the caller would see EFAULT for writes that reached the switch and, by
 * the promise that an EFAULT ran nothing, run them again.  Writing back
 * what was read, unchanged, proves both writable before anything runs.
 */
static int qn_batch_writable(void __user *argp,
			     const struct qn7360_batch *batch,
			     void __user *uops,
			     const struct qn7360_batch_op *ops)
{
	if (copy_to_user(uops, ops, batch->count * sizeof(*ops)) ||
	    copy_to_user(argp, batch, sizeof(*batch)))
		return -EFAULT;
	return 0;
}

long qn7360_ioc_batch(void __user *argp, bool compat)
{
	struct qn7360_batch batch;
	struct qn7360_batch_op *ops;
	void __user *uops;
	u32 ran = 0;
	int err;

	if (copy_from_user(&batch, argp, sizeof(batch)))
		return -EFAULT;
	if (batch.flags || batch.reserved || !batch.count ||
	    batch.count > QN7360_BATCH_MAX_OPS)
		return -EINVAL;
	uops = qn_batch_ops_ptr(batch.ops, compat);
	if (!uops)
		return -EFAULT;
	ops = memdup_user(uops, batch.count * sizeof(*ops));
	if (IS_ERR(ops))
		return PTR_ERR(ops);
	err = qn_batch_check(ops, batch.count);
	if (err)
		goto out;
	if (qn_batch_changes(ops, batch.count) && !qn7360_may_change()) {
		err = -EPERM;
		goto out;
	}
	err = qn_batch_writable(argp, &batch, uops, ops);
	if (err)
		goto out;

	qn_smi_lock();
	err = qn_smi_check_unlock();
	if (!err)
		ran = qn_batch_run_unlock(ops, batch.count, &err);
	qn_smi_unlock();
	if (err == -ENODEV)
		goto out;

	batch.failed = err ? ran - 1 : batch.count;
	trace_qn7360_batch(batch.count, batch.failed, err);
	if (copy_to_user(uops, ops, ran * sizeof(*ops)) ||
	    copy_to_user(argp, &batch, sizeof(batch)))
		err = -EFAULT;
out:
	kfree(ops);
	return err;
}
