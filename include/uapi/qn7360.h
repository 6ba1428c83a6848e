/* SPDX-License-Identifier: GPL-2.0-only WITH Linux-syscall-note */
/*
 * ioctl commands of the QN7360 switch driver's character device
 * /dev/qn7360, for user programs in C and C++.
 *
 * The records hold no pointers and keep one layout for 32-bit and 64-bit
 * callers, so a 32-bit program uses the same numbers and records.  Every
 * field is in the host's byte order.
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

#endif /* _UAPI_QN7360_H */
