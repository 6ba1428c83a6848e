// SPDX-License-Identifier: GPL-2.0-only
/*
 * Whether the switch can be reached: start-up publishes it once it has the
 * bus and the register lock, tear-down withdraws it before it gives the bus
 * back.  Module parameters are set under the parameter lock, and so is
 * this flag, so a parameter handler sees it stay put while it runs.
 */
#include "board_ctrl/qn_board_ctrl.h"

static bool qn7360_ready;

bool qn7360_switch_ready(void)
{
	return qn7360_ready;
}

void qn7360_set_switch_ready(bool ready)
{
	kernel_param_lock(THIS_MODULE);
	qn7360_ready = ready;
	kernel_param_unlock(THIS_MODULE);
}
