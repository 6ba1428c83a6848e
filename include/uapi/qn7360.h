/* SPDX-License-Identifier: GPL-2.0-only WITH Linux-syscall-note */
/*
 * ioctl commands of the QN7360 switch driver's character device
 * /dev/qn7360, for user programs in C and C++.
 *
 * The records keep one layout for 32-bit and 64-bit callers, so a 32-bit
 * program uses the same numbers and records; the one user pointer, that of
 * a batch's operations, travels in a __u64.  Every field is in the host's
 * byte order.
 *
 * Any opener of the device may read the switch.  A command that changes it
 * (a write, an update, power on or off, link up or down, the WOL commands,
 * the interrupt read-clear, a batch that holds a write) also needs
 * CAP_NET_ADMIN, and fails with EPERM, having done nothing, without it.
 */
#ifndef _UAPI_QN7360_H
#define _UAPI_QN7360_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define QN7360_IOC_MAGIC	0x59

/**
 * struct qn7360_reg_arg - one 32-bit switch register
 * @reg_addr: register address in the switch's own address space
 * @reg_val: value to write; on a read, the value read
 */
struct qn7360_reg_arg {
	__u32 reg_addr;
	__u32 reg_val;
};

/**
 * struct qn7360_phy_arg - one register of an internal PHY
 * @phy_addr: internal PHY address (the driver uses its low 5 bits)
 * @reg_addr: MII register number (low 5 bits used), or for the extended
 *	commands the extended register number
 * @reg_val: value to write; on a read, the value read
 */
struct qn7360_phy_arg {
	__u8 phy_addr;
	__u8 reg_addr;
	__u16 reg_val;
};

/* switch registers */
#define QN7360_IOC_SWITCH_READ \
	_IOWR(QN7360_IOC_MAGIC, 1, struct qn7360_reg_arg)
#define QN7360_IOC_SWITCH_WRITE \
	_IOW(QN7360_IOC_MAGIC, 2, struct qn7360_reg_arg)

/* internal PHY registers: plain MII registers, then extended ones */
#define QN7360_IOC_PHY_READ \
	_IOWR(QN7360_IOC_MAGIC, 3, struct qn7360_phy_arg)
#define QN7360_IOC_PHY_WRITE \
	_IOW(QN7360_IOC_MAGIC, 4, struct qn7360_phy_arg)
#define QN7360_IOC_PHY_EXT_READ \
	_IOWR(QN7360_IOC_MAGIC, 5, struct qn7360_phy_arg)
#define QN7360_IOC_PHY_EXT_WRITE \
	_IOW(QN7360_IOC_MAGIC, 6, struct qn7360_phy_arg)

/*
 * Wake-on-LAN.  WOL_CLEAR returns the interrupt status it read (and so
 * cleared) as the ioctl's result: 0x04000000 when a wake event was seen.
 */
#define QN7360_IOC_WOL_ENABLE		_IO(QN7360_IOC_MAGIC, 7)
#define QN7360_IOC_WOL_CLEAR		_IO(QN7360_IOC_MAGIC, 8)
#define QN7360_IOC_WOL_DISABLE		_IO(QN7360_IOC_MAGIC, 9)

/* 0 when the switch answers, -1 with errno ENODEV when it does not */
#define QN7360_IOC_HW_CHECK		_IO(QN7360_IOC_MAGIC, 10)

/*
 * Power word: in, 1 powers the switch on (with a reset pulse), 0 off, any
 * other value only asks; out, the power state read back, 0 or 1.
 */
#define QN7360_IOC_PWR_CTRL		_IOWR(QN7360_IOC_MAGIC, 11, __u32)

/*
 * Port word: a port 0 to 4.  LINK_STATUS reads the port from the word and
 * writes the link state, 0 or 1, back over it.
 */
#define QN7360_IOC_PORT_LINK_UP		_IOW(QN7360_IOC_MAGIC, 12, __u32)
#define QN7360_IOC_PORT_LINK_DOWN	_IOW(QN7360_IOC_MAGIC, 13, __u32)
#define QN7360_IOC_PORT_LINK_STATUS	_IOR(QN7360_IOC_MAGIC, 14, __u32)

/* reads, and so clears, the interrupt status; the value is dropped */
#define QN7360_IOC_INTR_READ_CLEAR	_IO(QN7360_IOC_MAGIC, 15)

/*
 * Batches: many switch operations in one call, run under one hold of the
 * driver's register lock and the MDIO bus lock, so no other access, from
 * this driver or from another user of the bus, falls between them.  The
 * whole batch is checked before anything runs: an unknown operation, a
 * field out of range, a non-zero reserved or unused field, a count of 0 or
 * one above QN7360_BATCH_MAX_OPS, a batch whose frames exceed
 * QN7360_BATCH_MAX_FRAMES (EINVAL), or a header or an array that cannot
 * be both read and written back (EFAULT) puts nothing on the bus.  The
 * array and the header are written back once more after the operations
 * ran: memory that another thread of the caller unmaps or write-protects
 * while the call runs fails that copy with EFAULT too, and then the
 * operations have run.  So an EFAULT says nothing ran only to a caller
 * that leaves the batch's memory alone during the call; one that cannot
 * be sure must read the switch back before it runs writes again.
 * Operations run in order and the batch stops at the first that fails (an
 * internal PHY that stays busy: ETIMEDOUT);
 * the operations up to and including that one get their status and result
 * written back, the later ones are left as they were, @failed gets the
 * index of the failed one, and the call fails with its error.  When all
 * succeed, @failed is the count and the call returns 0.
 */
enum qn7360_batch_opcode {
	QN7360_OP_SWITCH_READ = 1,	/* result = register */
	QN7360_OP_SWITCH_WRITE = 2,	/* register = val */
	/* result = old; register = (old & ~mask) | (val & mask) */
	QN7360_OP_SWITCH_UPDATE = 3,
	QN7360_OP_PHY_READ = 4,		/* result = MII register reg */
	QN7360_OP_PHY_WRITE = 5,	/* MII register reg = val */
	QN7360_OP_PHY_EXT_READ = 6,	/* result = extended register reg */
	QN7360_OP_PHY_EXT_WRITE = 7,	/* extended register reg = val */
};

/**
 * struct qn7360_batch_op - one operation of a batch
 * @op: an enum qn7360_batch_opcode
 * @phy_addr: PHY operations: internal PHY address, 0..31; else 0
 * @reserved: 0
 * @reg: switch register address; PHY operations: MII register 0..31, or
 *	for the extended ones the extended register 0..0xFFFF
 * @val: value to write (PHY writes: 0..0xFFFF), or for an update the new
 *	bits; 0 for the reads
 * @mask: update: the bits of the register that @val replaces; else 0
 * @result: out: the value read (an update: the value before), 0 for the
 *	writes, 0xFFFF for a PHY read that timed out
 * @status: out: 0, or the negative errno the operation failed with
 */
struct qn7360_batch_op {
	__u8 op;
	__u8 phy_addr;
	__u16 reserved;
	__u32 reg;
	__u32 val;
	__u32 mask;
	__u32 result;
	__s32 status;
};

/**
 * struct qn7360_batch - a batch: the array of operations and its count
 * @ops: user address of @count struct qn7360_batch_op, as a __u64 for
 *	every caller
 * @count: 1..QN7360_BATCH_MAX_OPS
 * @flags: 0
 * @failed: out: index of the operation that failed, or @count
 * @reserved: 0
 */
struct qn7360_batch {
	__u64 ops;
	__u32 count;
	__u32 flags;
	__u32 failed;
	__u32 reserved;
};

/*
 * How long one batch may hold the bus: at most QN7360_BATCH_MAX_FRAMES
 * MDIO frames, each operation weighed at its worst case.  The limit is a
 * count of frames, not a time: how long a frame takes is the bus's, and a
 * bit-banged bus takes longer than its clock rate says (on the virtual
 * board's bit-banged bus, Linux's mdio-gpio, the largest batch of 97
 * register reads measured about 56 ms, an access about 0.6 ms).  A switch
 * register access is 4 frames, an update a read and a write; an
 * internal-PHY transaction is at most 14 register accesses (control read
 * and write, data or start write, up to 10 start polls, the read data),
 * and an extended access is two of them (select through PHY register 30,
 * then register 31).  The count limit is what fits when every operation is
 * the cheapest: 97 register reads or writes, 48 updates, 6 PHY or 3
 * extended accesses, or any mix whose frames add up to no more than the
 * limit.  QN7360_BATCH_FRAME_NS and QN7360_BATCH_HOLD_NS are the figures
 * the frame count was first worked out from (a 64-bit frame at 2.5 MHz,
 * 10 ms); they stay for programs that use them and promise no time.
 */
#define QN7360_BATCH_FRAME_NS		25600
#define QN7360_BATCH_HOLD_NS		10000000
#define QN7360_BATCH_MAX_FRAMES \
	(QN7360_BATCH_HOLD_NS / QN7360_BATCH_FRAME_NS)
#define QN7360_BATCH_REG_FRAMES		4
#define QN7360_BATCH_UPDATE_FRAMES	(2 * QN7360_BATCH_REG_FRAMES)
#define QN7360_BATCH_PHY_FRAMES		(14 * QN7360_BATCH_REG_FRAMES)
#define QN7360_BATCH_PHY_EXT_FRAMES	(2 * QN7360_BATCH_PHY_FRAMES)
#define QN7360_BATCH_MAX_OPS \
	(QN7360_BATCH_MAX_FRAMES / QN7360_BATCH_REG_FRAMES)

#define QN7360_IOC_BATCH \
	_IOWR(QN7360_IOC_MAGIC, 16, struct qn7360_batch)

#endif /* _UAPI_QN7360_H */
