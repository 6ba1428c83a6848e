// SPDX-License-Identifier: GPL-2.0-only
/*
 * Taking a text command from user space.  The order of the checks is what
 * callers see: once the bus has gone away every write fails alike, whatever
 * it holds and with nothing logged; else an over-long command is refused
 * with the usage text before the buffer is looked at, a fault comes next,
 * and an empty write from a valid buffer does nothing and returns 0.  A
 * command is parsed before the write's right to change the switch is asked
 * for, so a malformed one gets its usage text whoever writes it.
 */
#include "interfaces/qn_cmd_input.h"
#include "switch/qn_switch.h"

static ssize_t qn_cmd_take(const struct qn_cmd_iface *iface,
			   const struct file *file, const char __user *ubuf,
			   size_t count)
{
	char text[QN_CMD_BUF_SIZE];
	int ret;

	/* the zeros behind the copied text terminate it */
	memset(text, 0, sizeof(text));
	if (qn_smi_gone())
		return -ENODEV;
	if (count > QN_CMD_MAX_LEN) {
		if (iface->usage)
			iface->usage();
		return iface->too_long;
	}
	if (!ubuf || copy_from_user(text, ubuf, count))
		return iface->fault;
	if (!count)
		return 0;
	ret = iface->run(iface, file, text);
	if (ret == -EPERM)
		return ret;
	if (ret) {
		/* a refusal as the bus went is the bus's, not the text's */
		if (qn_smi_gone())
			return -ENODEV;
		if (iface->usage)
			iface->usage();
		return iface->malformed;
	}
	/* the bus went while the command ran: what it read is no answer */
	if (qn_smi_gone()) {
		if (iface->result_len)
			*iface->result_len = 0;
		return -ENODEV;
	}
	return count;
}

ssize_t qn_cmd_write(const struct qn_cmd_iface *iface,
		     const struct file *file, const char __user *ubuf,
		     size_t count)
{
	ssize_t ret;

	if (iface->lock)
		mutex_lock(iface->lock);
	if (iface->result_len)
		*iface->result_len = 0;
	ret = qn_cmd_take(iface, file, ubuf, count);
	if (iface->lock)
		mutex_unlock(iface->lock);
	return ret;
}
