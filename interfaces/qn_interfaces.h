/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 register command interfaces: /proc/smi, and /dev/qn7360 with its
 * text commands and ioctls.
 *
 * Both text interfaces speak one command grammar, parsed here once; what
 * differs between them is described by a struct qn_cmd_iface each
 * (interfaces/qn_cmd_input.h).
 */
#ifndef QN_INTERFACES_H
#define QN_INTERFACES_H

#include "interfaces/qn_cmd_input.h"
#include "platform/qn_platform.h"

extern const struct qn_proc_ops smi_proc_fops;
extern const struct file_operations qn7360_fops;

/* the character device's result text, shared by every open file */
#define QN7360_READ_BUF_SIZE	256
extern char qn7360_read_buf[QN7360_READ_BUF_SIZE];
extern size_t qn7360_read_len;
/* outermost lock of the driver: taken before smi_reg_mutex */
extern struct mutex qn7360_read_mutex;

/**
 * qn_cmd_exec() - the register grammar of /proc/smi and /dev/qn7360
 * @iface: the interface the command was written to (its trace and result)
 * @file: the open file the command was written to
 * @text: the command, NUL-terminated; split in place
 *
 * Parses the whole command first, so a command the grammar refuses never
 * reaches the switch, then runs it.  A write command, and the read of a
 * register the read clears, need the write to be allowed to change the
 * switch (qn7360_write_may_change()).
 *
 * Return: 0 when it ran, -EINVAL when the grammar does not accept @text,
 * -EPERM for a command that changes the switch from a write that may not.
 */
int qn_cmd_exec(const struct qn_cmd_iface *iface, const struct file *file,
		char *text);

/**
 * qn7360_char_ioctl() - the character device's ioctl commands
 * @file: the open file (not used)
 * @cmd: command number, compared in full (direction and size too)
 * @arg: user address of the command's record, if it has one
 *
 * The records have one layout for every caller; qn7360_char_compat_ioctl()
 * converts the addresses of a 32-bit caller and comes here.
 *
 * Return: 0, the command's own result, or a negative errno (-ENOTTY for an
 * unknown number).
 */
long qn7360_char_ioctl(struct file *file, unsigned int cmd,
		       unsigned long arg);

/**
 * qn7360_char_compat_ioctl() - the ioctl entry of 32-bit callers
 * @file: the open file (not used)
 * @cmd: command number
 * @arg: the caller's 32-bit address of the command's record
 *
 * Converts the record's address, and for a batch the address of its
 * operations, and runs the command as qn7360_char_ioctl() does.
 *
 * Return: as qn7360_char_ioctl().
 */
long qn7360_char_compat_ioctl(struct file *file, unsigned int cmd,
			      unsigned long arg);

/**
 * qn7360_ioc_batch() - QN7360_IOC_BATCH: a batch under one hold of the locks
 * @argp: user address of the struct qn7360_batch
 * @compat: the caller is a 32-bit program
 *
 * Copies the batch and its operations in and checks them whole, runs them
 * in order under one hold of smi_reg_mutex and mdio_lock up to the first
 * that fails, and copies back the operations that ran and the header.
 *
 * A batch that holds a write or an update needs qn7360_may_change(); a
 * read-only batch needs only the open file.
 *
 * Return: 0; -EINVAL or -EFAULT (-ENOMEM) for a batch that did not run,
 * -EPERM for one with a write from a caller that may not change the switch;
 * the failed operation's error; -EFAULT when the results could not be
 * copied back.
 */
long qn7360_ioc_batch(void __user *argp, bool compat);

#endif /* QN_INTERFACES_H */
