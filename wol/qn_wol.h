/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * QN7360 Wake-on-LAN: arming, status clear, disable, the wol_action
 * parameter and the power-off hook.
 */
#ifndef QN_WOL_H
#define QN_WOL_H

#include "platform/qn_platform.h"

/*
 * wol_action records the last request, not the switch's state; any other
 * number written to the parameter is stored and does nothing.  A plain int,
 * read by the parameter's get operation without a lock: access it with
 * READ_ONCE() and WRITE_ONCE().
 */
#define QN_WOL_ENABLE		1
#define QN_WOL_CLEAR		2
#define QN_WOL_DISABLE		3
extern int wol_action;

/* registered by start-up after WOL is armed, unregistered at tear-down */
extern struct notifier_block qn7360_shutdown_notifier;

/**
 * qn7360_enable_wol() - install eth0's MAC and the wake rule, enable the
 * WOL interrupt, and record wol_action 1
 */
void qn7360_enable_wol(void);

/**
 * qn7360_clear_wol() - read-clear the interrupt status, record wol_action 2
 *
 * Return: the status read, as a signed int.
 */
int qn7360_clear_wol(void);

/**
 * qn7360_disable_wol() - clear the WOL interrupt enable, record wol_action 3
 */
void qn7360_disable_wol(void);

#endif /* QN_WOL_H */
