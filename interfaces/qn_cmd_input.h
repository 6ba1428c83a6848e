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
 * @run: runs the NUL-terminated command @text (modified in place) written
 *	to @file; 0 when it ran, -EINVAL when the grammar does not accept it,
 *	-EPERM when it would change the switch and the write may not
 *	(qn7360_write_may_change())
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
	int (*run)(const struct qn_cmd_iface *iface, const struct file *file,
		   char *text);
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
 * qn7360_may_change() - whether the calling task may change the switch
 *
 * Whoever may open /dev/qn7360 may read the switch.  What changes it
 * (register and PHY writes, updates, power, port links, WOL, the interrupt
 * read-clear) needs CAP_NET_ADMIN as well, as the network stack's own set
 * operations and MDIO access do, so a monitoring group that may open the
 * node cannot also power the switch off.  Root has it: a root-only node
 * behaves as before.  Callers ask once they know what a command does and
 * before they take a lock or touch the bus, and answer a refusal with
 * -EPERM and nothing done.
 *
 * The ioctls ask this of the calling task, as the kernel's own ioctls do;
 * a write() asks qn7360_write_may_change().
 *
 * Return: true when the caller holds CAP_NET_ADMIN.
 */
static inline bool qn7360_may_change(void)
{
	return capable(CAP_NET_ADMIN);
}

/**
 * qn7360_write_may_change() - whether a write() through @file may change
 *	the switch
 * @file: the file the command was written to
 *
 * What a program writes to a descriptor it was handed is not always what
 * it meant to say: a setuid program given a group member's open node as
 * its standard output would run its first line of output as a command,
 * with its own capability.  So a change through write() needs
 * CAP_NET_ADMIN of whoever opened the file (its credentials from the
 * open) as well as of the writer, the rule the kernel keeps for files
 * whose writes are commands.  Asked as qn7360_may_change() is: once the
 * command is known and before anything of it runs.
 *
 * Return: true when the opener and the writer both hold CAP_NET_ADMIN.
 */
static inline bool qn7360_write_may_change(const struct file *file)
{
	return file_ns_capable(file, &init_user_ns, CAP_NET_ADMIN) &&
	       capable(CAP_NET_ADMIN);
}

/**
 * qn_cmd_write() - run one text command written by user space
 * @iface: the interface it was written to
 * @file: the open file it was written to
 * @ubuf: the user's text
 * @count: its length
 *
 * Return: @count when the command ran, 0 for an empty command, -EPERM
 * for a command that would change the switch from a write that may not
 * (nothing is logged for it: the command was well formed and nothing of
 * it ran), -ENODEV (with no result text and nothing logged, whatever was
 * written) once the bus has gone away, else the interface's error value.
 */
ssize_t qn_cmd_write(const struct qn_cmd_iface *iface,
		     const struct file *file, const char __user *ubuf,
		     size_t count);

#endif /* QN_CMD_INPUT_H */
