/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 board control: whether the switch is there to be reached, whether
 * it answers, its power line and its reset line.
 *
 * Start-up hands the lines over and takes them back at tear-down; the
 * interfaces and Wake-on-LAN only ask and switch through what is declared
 * here, so none of them depends on how the driver is wired.
 */
#ifndef QN_BOARD_CTRL_H
#define QN_BOARD_CTRL_H

#include "platform/qn_platform.h"

/**
 * qn7360_switch_ready() - whether start-up has the bus and the register lock
 *
 * Parameter handlers can run before start-up has found the bus (values on
 * the load line, writes while start-up runs) and after tear-down has given
 * it back; they must not touch the switch then.  Call with the module's
 * parameter lock held (kernel_param_lock()); parameter set operations are.
 *
 * Return: true from start-up's publication to tear-down's withdrawal.
 */
bool qn7360_switch_ready(void);

/**
 * qn7360_set_switch_ready() - publish or withdraw the switch's readiness
 * @ready: true once the bus and the register lock are set up, false before
 *	tear-down gives the bus back
 *
 * Takes the module's parameter lock, so no parameter handler is running
 * on the old answer when this returns.
 */
void qn7360_set_switch_ready(bool ready);

/**
 * qn7360_hw_check() - check that the switch answers
 *
 * Reads HW_CHECK_REG under the register lock pair and logs the outcome.
 *
 * Return: 0 when it reads HW_CHECK_VALUE, -ENODEV otherwise.
 */
int qn7360_hw_check(void);

/**
 * qn7360_board_power_on() - take over the power line and switch it on
 * @power: the line as start-up obtained it, or an error pointer when the
 *	board has none (logged; power control then stays unavailable)
 *
 * The line is kept for qn7360_pwr_ctrl() until qn7360_board_put_lines().
 */
void qn7360_board_power_on(struct gpio_desc *power);

/**
 * qn7360_board_reset() - take over the reset line and pulse it
 * @reset: the line as start-up obtained it, or an error pointer when the
 *	board has none (logged; no pulse is given, now or after a power-on)
 *
 * The line is kept for the pulse after every power-on until
 * qn7360_board_put_lines().
 */
void qn7360_board_reset(struct gpio_desc *reset);

/**
 * qn7360_board_put_lines() - give back the lines taken over at start-up
 *
 * Power control reports no power line from then on.  Takes the module's
 * parameter lock, so pwr_ctrl never uses a line while it is given back.
 */
void qn7360_board_put_lines(void);

/**
 * qn7360_pwr_ctrl() - switch the switch's power, or only read it
 * @state: in: 0 off, 1 on (with a reset pulse), anything else only reads;
 *         out: the level read back from the power line, 0 or 1
 *
 * Runs whole under the driver's power lock, so no two callers interleave
 * a change and its reset pulse; the lock comes after the module's
 * parameter lock and is never held with the register locks.  Never
 * touches a switch register.  The error line for a missing power line is
 * rate-limited: any reader of the pwr_ctrl parameter gets here.
 *
 * Return: 0, or -ENODEV when there is no power line (none was granted, or
 * its controller has gone away since; logged), the switch's bus has gone
 * away or tear-down has given the lines back (not logged), @state
 * untouched in every case.
 */
int qn7360_pwr_ctrl(int *state);

#endif /* QN_BOARD_CTRL_H */
