/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 driver lifecycle and board control: start-up, tear-down, the
 * hardware check and the power and reset lines.
 */
#ifndef QN_DRIVER_H
#define QN_DRIVER_H

#include "platform/qn_platform.h"

extern struct gpio_desc *mdio_reset_gpiod;
extern struct gpio_desc *mdio_power_gpiod;

/**
 * qn7360_switch_ready() - whether start-up has the bus and the register lock
 *
 * Parameter handlers can run before start-up has found the bus (values on
 * the load line, writes while start-up runs) and after tear-down has given
 * it back; they must not touch the switch then.  Call with the module's
 * parameter lock held (kernel_param_lock()); parameter set operations are.
 */
bool qn7360_switch_ready(void);

/**
 * qn7360_hw_check() - check that the switch answers
 *
 * Reads HW_CHECK_REG under the register lock pair and logs the outcome.
 *
 * Return: 0 when it reads HW_CHECK_VALUE, -ENODEV otherwise.
 */
int qn7360_hw_check(void);

/**
 * qn7360_pwr_ctrl() - switch the switch's power, or only read it
 * @state: in: 0 off, 1 on (with a reset pulse), anything else only reads;
 *         out: the level read back from the power line, 0 or 1
 *
 * Takes no lock and never touches a switch register.
 *
 * Return: 0, or -ENODEV when there is no power line (@state untouched).
 */
int qn7360_pwr_ctrl(int *state);

#endif /* QN_DRIVER_H */
