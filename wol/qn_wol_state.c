// SPDX-License-Identifier: GPL-2.0-only
/*
 * Wake-on-LAN state: the status clear, the disable, the wol_action module
 * parameter that drives them, and the hook that read-clears the status once
 * more when the system powers off with WOL armed.
 */
#include "board_ctrl/qn_board_ctrl.h"
#include "switch/qn_switch.h"
#include "wol/qn_wol.h"

int wol_action;

int qn7360_clear_wol(void)
{
	u32 status;

	WRITE_ONCE(wol_action, QN_WOL_CLEAR);
	/* the switch clears the status as it is read */
	status = qn_smi_read(INTR_STATUSM_REG);
	if (status & WOL_INTR_BIT)
		pr_info(QN_INFO "Wol hit\n");
	else
		pr_info(QN_INFO "Wol not hit\n");
	pr_info(QN_INFO "INTR_STATUSM_REG 0x%X VAL = 0x%X\n",
		INTR_STATUSM_REG, status);
	return (int)status;
}

/* the rule stays installed: only the interrupt enable goes off */
void qn7360_disable_wol(void)
{
	WRITE_ONCE(wol_action, QN_WOL_DISABLE);
	qn_smi_update(INTR_MASK_REG, WOL_INTR_BIT, 0);
	pr_info(QN_INFO "WOL disabled\n");
}

/*
 * Runs with the module's parameter lock held, which is what the switch's
 * readiness is published under.  A value given on the load line, written
 * while start-up has no bus yet, or after tear-down gave it back, is only
 * stored: there is no switch to reach.  Start-up's own clear and enable
 * overwrite it.
 */
static int do_wol_action(const char *val, const struct kernel_param *kp)
{
	int action = 0;
	int ret;

	ret = kstrtoint(val, 0, &action);
	if (ret)
		return ret;
	/* nothing is stored: the action could not be carried out */
	if (qn_smi_gone())
		return -ENODEV;

	if (qn7360_switch_ready()) {
		switch (action) {
		case QN_WOL_DISABLE:
			qn7360_disable_wol();
			pr_info(QN_INFO "WOL disabled via wol_action param\n");
			break;
		case QN_WOL_CLEAR:
			qn7360_clear_wol();
			pr_info(QN_INFO "WOL cleared via wol_action param\n");
			break;
		case QN_WOL_ENABLE:
			qn7360_enable_wol();
			pr_info(QN_INFO "WOL enabled via wol_action param\n");
			break;
		default:
			break;
		}
	}

	WRITE_ONCE(wol_action, action);
	return 0;
}

static const struct kernel_param_ops wol_action_ops = {
	.flags = 0,
	.set = do_wol_action,
	.get = param_get_int,
};

module_param_cb(wol_action, &wol_action_ops, &wol_action, 0644);
MODULE_PARM_DESC(wol_action,
		 "1: enable WOL, 2: clear WOL, 3: disable WOL interrupt/status");

/* a status read-clear, so the switch powers down with nothing pending */
static void qn7360_wol_power_off(void)
{
	int action = READ_ONCE(wol_action);

	if (qn_smi_gone()) {
		pr_info(QN_INFO "qn7360 mdio_bus gone, won't read clear\n");
		return;
	}
	if (action != QN_WOL_ENABLE) {
		pr_info(QN_INFO "qn7360 wol_action=%d, won't read clear\n",
			action);
		return;
	}
	qn_smi_read(INTR_STATUSM_REG);
	pr_info(QN_INFO "read clear 0x%X", INTR_STATUSM_REG);
}

static int qn7360_shutdown_handler(struct notifier_block *nb,
				   unsigned long event, void *data)
{
	switch (event) {
	case SYS_DOWN:
		pr_info(QN_INFO "qn7360 System is going down\n");
		break;
	case SYS_HALT:
		pr_info(QN_INFO "qn7360 System is halting\n");
		break;
	case SYS_POWER_OFF:
		pr_info(QN_INFO "qn7360 System is powering off\n");
		qn7360_wol_power_off();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

struct notifier_block qn7360_shutdown_notifier = {
	.notifier_call = qn7360_shutdown_handler,
	.priority = 0,
};
