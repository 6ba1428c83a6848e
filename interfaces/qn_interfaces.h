/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 register command interfaces: /proc/smi, and /dev/qn7360 with its
 * text commands and ioctls.
 */
#ifndef QN_INTERFACES_H
#define QN_INTERFACES_H

#include "platform/qn_platform.h"

extern const struct qn_proc_ops smi_proc_fops;
extern const struct file_operations qn7360_fops;

#endif /* QN_INTERFACES_H */
