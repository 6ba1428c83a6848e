/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 text command input: one command written by user space, taken into
 * the kernel and handed to the grammar of the interface it was written to.
 *
 * /proc/smi and /dev/qn7360 speak the register grammar, /proc/mib its own;
 * what differs between them is described by a struct qn_cmd_iface each.
 * This header needs nothing but the platform, so every text interface can
 * include it.
 */
#ifndef QN_CMD_INPUT_H
#define QN_CMD_INPUT_H

#include "platform/qn_platform.h"

/* a text command is at most this long; its buffer has room for a NUL */
#define QN_CMD_MAX_LEN		127
#define QN_CMD_BUF_SIZE		(QN_CMD_MAX_LEN + 1)

/**
 * struct qn_cmd_iface - what a text interface does around its grammar
 * @run: runs the NUL-terminated command @text (modified in place);
 *	false when the grammar does not accept it
 * @too_long: result for a command longer than QN_CMD_MAX_LEN
 * @fault: result for a NULL buffer or a fault while copying the command
 * @malformed: result for a command @run refuses
 * @usage: prints the usage text (at error level) with @too_long and
 *	@malformed; NULL for none
 * @trace: whether the register grammar prints its debug line for each
 *	command
 * @lock: held across the whole call; NULL for none
 * @result: buffer for the text of a read-type command; NULL for none
 * @result_size: its size
 * @result_len: length of the text in @result, emptied by every call
 *
 * A proc file answers a fault with -EFAULT, not 0: a write that returns 0
 * for a non-empty buffer makes stdio and similar callers retry it for ever.
 */
struct qn_cmd_iface {
	bool (*run)(const struct qn_cmd_iface *iface, char *text);
	int too_long;
	int fault;
	int malformed;
	void (*usage)(void);
	bool trace;
	/* taken before smi_reg_mutex */
	struct mutex *lock;
	char *result;
	size_t result_size;
	size_t *result_len;
};

/**
 * qn_cmd_write() - run one text command written by user space
 * @iface: the interface it was written to
 * @ubuf: the user's text
 * @count: its length
 *
 * Return: @count when the command ran, 0 for an empty command, -ENODEV
 * (with no result text) once the bus has gone away, else the interface's
 * error value.
 */
ssize_t qn_cmd_write(const struct qn_cmd_iface *iface,
		     const char __user *ubuf, size_t count);

#endif /* QN_CMD_INPUT_H */
