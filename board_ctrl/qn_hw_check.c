// SPDX-License-Identifier: GPL-2.0-only
/*
 * The hardware check: a switch that answers reads its fixed identity value
 * from HW_CHECK_REG; a dark one (no power, held in reset, not there at all)
 * reads something else.
 */
#include "board_ctrl/qn_board_ctrl.h"
#include "switch/qn_switch.h"

int qn7360_hw_check(void)
{
	u32 val = qn_smi_read(HW_CHECK_REG);

	/* any opener of the device may ask: both lines are rate-limited */
	if (val != HW_CHECK_VALUE) {
		pr_err_ratelimited(QN_ERR "Hardware check: not ready (read 0x%X, expect 0x%X, but read val = 0x%X)\n",
				   HW_CHECK_REG, HW_CHECK_VALUE, val);
		return -ENODEV;
	}
	pr_info_ratelimited(QN_INFO "Hardware check: ready (0x%X == 0x%X)\n",
			    HW_CHECK_REG, HW_CHECK_VALUE);
	return 0;
}
