/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The ABI of the public ioctl header, pinned once: the command numbers,
 * the records' sizes and offsets, and the batch limits programs were built
 * with.  It compiles as C11 and as C++20, and the suites include it in
 * both (tests/interfaces/uapi_c.c as plain C, the ioctl suites as C++, and
 * the board's guest suite, built for arm64 and for 32-bit ARM), so a
 * header whose macros expand differently in the two languages or the two
 * word sizes, or a number that moved, stops the build.
 */
#ifndef QN_TESTS_SUPPORT_UAPI_PINS_H
#define QN_TESTS_SUPPORT_UAPI_PINS_H

#include <stddef.h>

#include "include/uapi/qn7360.h"

#ifdef __cplusplus
#define QN_PIN(cond) static_assert(cond, #cond)
#else
#define QN_PIN(cond) _Static_assert(cond, #cond)
#endif

QN_PIN(QN7360_IOC_MAGIC == 0x59);
QN_PIN(QN7360_IOC_SWITCH_READ == 0xC0085901u);
QN_PIN(QN7360_IOC_SWITCH_WRITE == 0x40085902u);
QN_PIN(QN7360_IOC_PHY_READ == 0xC0045903u);
QN_PIN(QN7360_IOC_PHY_WRITE == 0x40045904u);
QN_PIN(QN7360_IOC_PHY_EXT_READ == 0xC0045905u);
QN_PIN(QN7360_IOC_PHY_EXT_WRITE == 0x40045906u);
QN_PIN(QN7360_IOC_WOL_ENABLE == 0x5907u);
QN_PIN(QN7360_IOC_WOL_CLEAR == 0x5908u);
QN_PIN(QN7360_IOC_WOL_DISABLE == 0x5909u);
QN_PIN(QN7360_IOC_HW_CHECK == 0x590Au);
QN_PIN(QN7360_IOC_PWR_CTRL == 0xC004590Bu);
QN_PIN(QN7360_IOC_PORT_LINK_UP == 0x4004590Cu);
QN_PIN(QN7360_IOC_PORT_LINK_DOWN == 0x4004590Du);
QN_PIN(QN7360_IOC_PORT_LINK_STATUS == 0x8004590Eu);
QN_PIN(QN7360_IOC_INTR_READ_CLEAR == 0x590Fu);
QN_PIN(QN7360_IOC_BATCH == 0xC0185910u);

QN_PIN(sizeof(struct qn7360_reg_arg) == 8);
QN_PIN(offsetof(struct qn7360_reg_arg, reg_addr) == 0);
QN_PIN(offsetof(struct qn7360_reg_arg, reg_val) == 4);
QN_PIN(sizeof(struct qn7360_phy_arg) == 4);
QN_PIN(offsetof(struct qn7360_phy_arg, phy_addr) == 0);
QN_PIN(offsetof(struct qn7360_phy_arg, reg_addr) == 1);
QN_PIN(offsetof(struct qn7360_phy_arg, reg_val) == 2);

/* the same layout for 32-bit and 64-bit callers: no compat translation */
QN_PIN(sizeof(struct qn7360_batch) == 24);
QN_PIN(offsetof(struct qn7360_batch, ops) == 0);
QN_PIN(offsetof(struct qn7360_batch, count) == 8);
QN_PIN(offsetof(struct qn7360_batch, flags) == 12);
QN_PIN(offsetof(struct qn7360_batch, failed) == 16);
QN_PIN(offsetof(struct qn7360_batch, reserved) == 20);
QN_PIN(sizeof(struct qn7360_batch_op) == 24);
QN_PIN(offsetof(struct qn7360_batch_op, op) == 0);
QN_PIN(offsetof(struct qn7360_batch_op, phy_addr) == 1);
QN_PIN(offsetof(struct qn7360_batch_op, reserved) == 2);
QN_PIN(offsetof(struct qn7360_batch_op, reg) == 4);
QN_PIN(offsetof(struct qn7360_batch_op, val) == 8);
QN_PIN(offsetof(struct qn7360_batch_op, mask) == 12);
QN_PIN(offsetof(struct qn7360_batch_op, result) == 16);
QN_PIN(offsetof(struct qn7360_batch_op, status) == 20);
/* the frame limit, and what fits of the cheapest operation */
QN_PIN(QN7360_BATCH_MAX_FRAMES == 390);
QN_PIN(QN7360_BATCH_MAX_OPS == 97);

#undef QN_PIN

#endif /* QN_TESTS_SUPPORT_UAPI_PINS_H */
