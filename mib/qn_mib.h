/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 MIB counters: the per-port counter table and /proc/mib.
 */
#ifndef QN_MIB_H
#define QN_MIB_H

#include "platform/qn_platform.h"

#define MIB_CTRL_REG		0xC0004
#define MIB_CTRL_CLEAR		BIT(30)	/* written 0, then set: clear all ports */
#define MIB_COUNTER_BASE	0xC0100
#define MIB_PORT_STRIDE		0x100
#define MIB_NUM_PORTS		11
#define MIB_MAX_PORT		(MIB_NUM_PORTS - 1)

/**
 * struct stat_mib_entry - one counter of a port's block
 * @size: width in 32-bit words, 1 or 2 (low word first)
 * @offset: byte offset in the port's block
 * @name: name printed in the dump
 */
struct stat_mib_entry {
	u32 size;
	u32 offset;
	const char *name;
};

#define STAT_MIB_ROWS		41
extern const struct stat_mib_entry stat_mib[STAT_MIB_ROWS];

extern const struct qn_proc_ops mib_proc_fops;

#endif /* QN_MIB_H */
