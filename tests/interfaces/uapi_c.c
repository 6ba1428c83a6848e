// SPDX-License-Identifier: GPL-2.0-only
/*
 * The public ioctl header as a C user program sees it: built as plain C
 * (no kernel or driver header around it), with the ABI pinned at compile
 * time.  The numbers are also handed to the C++ side, so a header whose
 * macros expand differently in C and C++ shows up as a test failure.
 */
#include <stddef.h>

#include "include/uapi/qn7360.h"
#include "tests/interfaces/uapi_c.h"

_Static_assert(QN7360_IOC_MAGIC == 0x59, "magic");
_Static_assert(QN7360_IOC_SWITCH_READ == 0xC0085901u, "SWITCH_READ");
_Static_assert(QN7360_IOC_SWITCH_WRITE == 0x40085902u, "SWITCH_WRITE");
_Static_assert(QN7360_IOC_PHY_READ == 0xC0045903u, "PHY_READ");
_Static_assert(QN7360_IOC_PHY_WRITE == 0x40045904u, "PHY_WRITE");
_Static_assert(QN7360_IOC_PHY_EXT_READ == 0xC0045905u, "PHY_EXT_READ");
_Static_assert(QN7360_IOC_PHY_EXT_WRITE == 0x40045906u, "PHY_EXT_WRITE");
_Static_assert(QN7360_IOC_WOL_ENABLE == 0x5907u, "WOL_ENABLE");
_Static_assert(QN7360_IOC_WOL_CLEAR == 0x5908u, "WOL_CLEAR");
_Static_assert(QN7360_IOC_WOL_DISABLE == 0x5909u, "WOL_DISABLE");
_Static_assert(QN7360_IOC_HW_CHECK == 0x590Au, "HW_CHECK");
_Static_assert(QN7360_IOC_PWR_CTRL == 0xC004590Bu, "PWR_CTRL");
_Static_assert(QN7360_IOC_PORT_LINK_UP == 0x4004590Cu, "PORT_LINK_UP");
_Static_assert(QN7360_IOC_PORT_LINK_DOWN == 0x4004590Du, "PORT_LINK_DOWN");
_Static_assert(QN7360_IOC_PORT_LINK_STATUS == 0x8004590Eu,
	       "PORT_LINK_STATUS");
_Static_assert(QN7360_IOC_INTR_READ_CLEAR == 0x590Fu, "INTR_READ_CLEAR");

_Static_assert(sizeof(struct qn7360_reg_arg) == 8, "reg_arg size");
_Static_assert(offsetof(struct qn7360_reg_arg, reg_addr) == 0, "reg_addr");
_Static_assert(offsetof(struct qn7360_reg_arg, reg_val) == 4, "reg_val");
_Static_assert(sizeof(struct qn7360_phy_arg) == 4, "phy_arg size");
_Static_assert(offsetof(struct qn7360_phy_arg, phy_addr) == 0, "phy_addr");
_Static_assert(offsetof(struct qn7360_phy_arg, reg_addr) == 1, "reg_addr");
_Static_assert(offsetof(struct qn7360_phy_arg, reg_val) == 2, "reg_val");

_Static_assert(QN7360_IOC_BATCH == 0xC0185910u, "BATCH");
_Static_assert(sizeof(struct qn7360_batch) == 24, "batch size");
_Static_assert(offsetof(struct qn7360_batch, ops) == 0, "ops");
_Static_assert(offsetof(struct qn7360_batch, failed) == 16, "failed");
_Static_assert(sizeof(struct qn7360_batch_op) == 24, "batch_op size");
_Static_assert(offsetof(struct qn7360_batch_op, status) == 20, "status");
_Static_assert(QN7360_BATCH_MAX_OPS == 97, "batch limit");

static const unsigned int qn_uapi_numbers[QN_UAPI_NUM_CMDS] = {
	QN7360_IOC_SWITCH_READ,
	QN7360_IOC_SWITCH_WRITE,
	QN7360_IOC_PHY_READ,
	QN7360_IOC_PHY_WRITE,
	QN7360_IOC_PHY_EXT_READ,
	QN7360_IOC_PHY_EXT_WRITE,
	QN7360_IOC_WOL_ENABLE,
	QN7360_IOC_WOL_CLEAR,
	QN7360_IOC_WOL_DISABLE,
	QN7360_IOC_HW_CHECK,
	QN7360_IOC_PWR_CTRL,
	QN7360_IOC_PORT_LINK_UP,
	QN7360_IOC_PORT_LINK_DOWN,
	QN7360_IOC_PORT_LINK_STATUS,
	QN7360_IOC_INTR_READ_CLEAR,
};

unsigned int qn_uapi_c_number(unsigned int nr)
{
	return nr >= 1 && nr <= QN_UAPI_NUM_CMDS ? qn_uapi_numbers[nr - 1] : 0;
}

size_t qn_uapi_c_reg_arg_size(void)
{
	return sizeof(struct qn7360_reg_arg);
}

size_t qn_uapi_c_phy_arg_size(void)
{
	return sizeof(struct qn7360_phy_arg);
}
