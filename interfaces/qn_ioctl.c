// SPDX-License-Identifier: GPL-2.0-only
/*
 * ioctl commands of /dev/qn7360: fixed-size records for user programs.
 *
 * Each command copies its record in before taking any lock and copies it
 * back after releasing the last one (batches too, qn_batch.c), so a fault
 * in user memory can never happen with the switch locked.  Numbers are
 * matched in full, so a program built against another record size gets
 * -ENOTTY, not a misread record.
 *
 * Any opener may read; a command that changes the switch also needs
 * qn7360_may_change(), asked before its record is copied in, so a caller
 * without it gets -EPERM whatever the record holds, and nothing reaches
 * the bus or the log.  Three commands decide by their argument: power
 * control only when it asks for a change, a register read only when it
 * reads a register that the read clears, a batch only when it holds a
 * write or such a read (qn_batch.c).
 */
#include "board_ctrl/qn_board_ctrl.h"
#include "include/uapi/qn7360.h"
#include "interfaces/qn_interfaces.h"
#include "switch/qn_switch.h"
#include "wol/qn_wol.h"

static long qn7360_ioc_switch(unsigned int cmd, void __user *argp)
{
	struct qn7360_reg_arg rec;

	if (copy_from_user(&rec, argp, sizeof(rec)))
		return -EFAULT;
	/* the interrupt status clears when read: reading it is a change */
	if (cmd == QN7360_IOC_SWITCH_READ && qn_smi_read_clears(rec.reg_addr) &&
	    !qn7360_may_change())
		return -EPERM;
	if (cmd == QN7360_IOC_SWITCH_WRITE) {
		qn_smi_write(rec.reg_addr, rec.reg_val);
		return 0;
	}
	rec.reg_val = qn_smi_read(rec.reg_addr);
	if (copy_to_user(argp, &rec, sizeof(rec)))
		return -EFAULT;
	return 0;
}

/*
 * The read-data register may hold any 32-bit value, all ones too, so a
 * time-out is told by the transaction's own result, not by the value.  An
 * extended read keeps the pair across its select and its read, as
 * qn736x_ext_read() does, and stops when the select times out.
 */
static int qn7360_ioc_phy_read(unsigned int cmd,
			       const struct qn7360_phy_arg *rec, u32 *val)
{
	int ret;

	qn_smi_lock();
	if (cmd == QN7360_IOC_PHY_EXT_READ) {
		ret = qn736x_phy_write_unlock(rec->phy_addr, PHY_EXT_ADDR_REG,
					      rec->reg_addr);
		if (!ret)
			ret = qn736x_phy_read_unlock(rec->phy_addr,
						     PHY_EXT_DATA_REG, val);
	} else {
		ret = qn736x_phy_read_unlock(rec->phy_addr, rec->reg_addr,
					     val);
	}
	qn_smi_unlock();
	return ret;
}

static long qn7360_ioc_phy(unsigned int cmd, void __user *argp)
{
	struct qn7360_phy_arg rec;
	u32 val = 0;
	int ret;

	if (copy_from_user(&rec, argp, sizeof(rec)))
		return -EFAULT;
	switch (cmd) {
	case QN7360_IOC_PHY_WRITE:
		return qn736x_slave_mdio_write(rec.phy_addr, rec.reg_addr,
					       rec.reg_val);
	case QN7360_IOC_PHY_EXT_WRITE:
		return qn736x_ext_write(rec.phy_addr, rec.reg_addr,
					rec.reg_val);
	default:
		ret = qn7360_ioc_phy_read(cmd, &rec, &val);
		break;
	}
	/* a PHY that stayed busy still hands back all ones, as it always has */
	rec.reg_val = ret ? 0xFFFF : (u16)val;
	if (copy_to_user(argp, &rec, sizeof(rec)))
		return -EFAULT;
	return ret;
}

static long qn7360_ioc_pwr_ctrl(u32 __user *argp)
{
	int state = 0;
	int ret;

	if (copy_from_user(&state, argp, sizeof(state)))
		return -EFAULT;
	/* any other word only asks for the state */
	if ((state == 0 || state == 1) && !qn7360_may_change())
		return -EPERM;
	ret = qn7360_pwr_ctrl(&state);
	if (ret)
		return ret;
	if (copy_to_user(argp, &state, sizeof(state)))
		return -EFAULT;
	return 0;
}

static long qn7360_ioc_link_set(bool up, u32 __user *argp)
{
	u32 port;

	if (copy_from_user(&port, argp, sizeof(port)))
		return -EFAULT;
	return qn7360_port_link_set(port, up);
}

static long qn7360_ioc_link_status(u32 __user *argp)
{
	u32 port;
	int ret;

	if (copy_from_user(&port, argp, sizeof(port)))
		return -EFAULT;
	ret = qn7360_port_link_status(port);
	if (ret < 0)
		return ret;
	port = ret;
	if (copy_to_user(argp, &port, sizeof(port)))
		return -EFAULT;
	return 0;
}

static long qn7360_ioc_intr_read_clear(void)
{
	/* reading clears the status; the value itself is of no use here */
	qn_smi_read(INTR_STATUSM_REG);
	pr_info(QN_INFO "read clear 0x%X", INTR_STATUSM_REG);
	return 0;
}

/*
 * wol_action is the parameter's own variable: the WOL operations run under
 * the parameter lock here as they do when the parameter is written, so a
 * reader of the parameter never races their stores.
 */
static long qn7360_ioc_wol(unsigned int cmd)
{
	long ret = 0;

	kernel_param_lock(THIS_MODULE);
	if (cmd == QN7360_IOC_WOL_ENABLE)
		qn7360_enable_wol();
	else if (cmd == QN7360_IOC_WOL_CLEAR)
		/* the status as a signed 32-bit number, widened */
		ret = qn7360_clear_wol();
	else
		qn7360_disable_wol();
	kernel_param_unlock(THIS_MODULE);
	return ret;
}

/* the commands that always change the switch */
static bool qn7360_ioc_changes(unsigned int cmd)
{
	switch (cmd) {
	case QN7360_IOC_SWITCH_WRITE:
	case QN7360_IOC_PHY_WRITE:
	case QN7360_IOC_PHY_EXT_WRITE:
	case QN7360_IOC_WOL_ENABLE:
	case QN7360_IOC_WOL_CLEAR:
	case QN7360_IOC_WOL_DISABLE:
	case QN7360_IOC_PORT_LINK_UP:
	case QN7360_IOC_PORT_LINK_DOWN:
	case QN7360_IOC_INTR_READ_CLEAR:
		return true;
	default:
		return false;
	}
}

static long qn7360_ioc_run(unsigned int cmd, void __user *argp, bool compat)
{
	switch (cmd) {
	case QN7360_IOC_SWITCH_READ:
	case QN7360_IOC_SWITCH_WRITE:
		return qn7360_ioc_switch(cmd, argp);
	case QN7360_IOC_PHY_READ:
	case QN7360_IOC_PHY_WRITE:
	case QN7360_IOC_PHY_EXT_READ:
	case QN7360_IOC_PHY_EXT_WRITE:
		return qn7360_ioc_phy(cmd, argp);
	case QN7360_IOC_WOL_ENABLE:
	case QN7360_IOC_WOL_CLEAR:
	case QN7360_IOC_WOL_DISABLE:
		return qn7360_ioc_wol(cmd);
	case QN7360_IOC_HW_CHECK:
		return qn7360_hw_check();
	case QN7360_IOC_PWR_CTRL:
		return qn7360_ioc_pwr_ctrl(argp);
	case QN7360_IOC_PORT_LINK_UP:
		return qn7360_ioc_link_set(true, argp);
	case QN7360_IOC_PORT_LINK_DOWN:
		return qn7360_ioc_link_set(false, argp);
	case QN7360_IOC_PORT_LINK_STATUS:
		return qn7360_ioc_link_status(argp);
	case QN7360_IOC_INTR_READ_CLEAR:
		return qn7360_ioc_intr_read_clear();
	case QN7360_IOC_BATCH:
		return qn7360_ioc_batch(argp, compat);
	default:
		return -ENOTTY;
	}
}

/*
 * Once the bus has gone away every command fails alike, the power line's
 * too: the driver no longer stands for the switch, and only a reload with
 * the bus back makes it do so again.  A command during which the bus
 * went fails as well, whatever it copied back: its reads were no answers.
 * Both entries come through here, so a 32-bit caller is told the same.
 */
static long qn7360_ioctl(unsigned int cmd, void __user *argp, bool compat)
{
	long ret;

	if (qn_smi_gone())
		return -ENODEV;
	if (qn7360_ioc_changes(cmd) && !qn7360_may_change())
		return -EPERM;
	ret = qn7360_ioc_run(cmd, argp, compat);
	if (ret != -ENOTTY && qn_smi_gone())
		return -ENODEV;
	return ret;
}

long qn7360_char_ioctl(struct file *file, unsigned int cmd,
		       unsigned long arg)
{
	return qn7360_ioctl(cmd, (void __user *)arg, false);
}

#ifdef CONFIG_COMPAT
/* only a batch carries an address inside its record: it converts its own */
long qn7360_char_compat_ioctl(struct file *file, unsigned int cmd,
			      unsigned long arg)
{
	return qn7360_ioctl(cmd, compat_ptr(arg), true);
}
#endif
