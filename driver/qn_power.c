// SPDX-License-Identifier: GPL-2.0-only
/*
 * Power control of the switch through its power line, with a reset pulse
 * after every power-on, and the pwr_ctrl module parameter that offers it.
 */
#include "driver/qn_driver.h"
#include "switch/qn_switch.h"

// Both are NULL until start-up stores a granted line and again once tear-down takes it back, so
// readers take one READ_ONCE() copy and test that.
struct gpio_desc *mdio_reset_gpiod;
struct gpio_desc *mdio_power_gpiod;

static int pwr_ctrl = -1;

int qn7360_pwr_ctrl(int *state)
{
	struct gpio_desc *power = READ_ONCE(mdio_power_gpiod);
	struct gpio_desc *reset = READ_ONCE(mdio_reset_gpiod);
	// As unsigned, a negative request becomes large: -1 turns into 4294967295, fails the test
	// against 1 and so only reads the line.
	unsigned int req = (unsigned int)*state;

	if (!power) {
		pr_err(QN_ERR "%s: power-gpio not available\n", __func__);
		return -ENODEV;
	}

	if (req <= 1) {
		gpiod_set_value_cansleep(power, req);
		pr_info(QN_INFO "%s: set power %s\n", __func__,
			req ? "ON" : "OFF");
		// Without a reset line the power still comes on, just with no pulse after it.
		if (req && reset) {
			usleep_range(11 * USEC_PER_MSEC, 12 * USEC_PER_MSEC);
			pr_info(QN_INFO "%s reset pin\n", __func__);
			gpiod_set_value_cansleep(reset, 0);
			usleep_range(11 * USEC_PER_MSEC, 12 * USEC_PER_MSEC);
			gpiod_set_value_cansleep(reset, 1);
			msleep(101);
		}
	}

	*state = gpiod_get_value_cansleep(power) ? 1 : 0;
	return 0;
}

static int pwr_ctrl_set(const char *val, const struct kernel_param *kp)
{
	int state = 0;
	int ret;

	if (kstrtoint(val, 0, &state))
		return -EINVAL;
	// qn7360_pwr_ctrl() would take a 2 as a plain read and return 0, so it is refused here.
	if ((unsigned int)state > 1)
		return -EINVAL;

	ret = qn7360_pwr_ctrl(&state);
	if (ret)
		return ret;

	pwr_ctrl = state;
	return 0;
}

static int pwr_ctrl_get(char *buffer, const struct kernel_param *kp)
{
	// -1 asks for a read only and stays in place when there is no power line, so the parameter
	// then reads -1.
	int state = -1;

	qn7360_pwr_ctrl(&state);
	return scnprintf(buffer, PAGE_SIZE, "%d\n", state);
}

static const struct kernel_param_ops pwr_ctrl_ops = {
	.set = pwr_ctrl_set,
	.get = pwr_ctrl_get,
};

module_param_cb(pwr_ctrl, &pwr_ctrl_ops, &pwr_ctrl, 0644);
__MODULE_PARM_TYPE(pwr_ctrl, "int");
MODULE_PARM_DESC(pwr_ctrl,
		 "Power control for qn7360: echo 1/0 to on/off, cat to get status");
