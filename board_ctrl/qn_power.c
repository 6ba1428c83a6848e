// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch's power and reset lines: the power-on and the reset pulse at
 * start-up, power control with a reset pulse after every power-on, and the
 * pwr_ctrl module parameter that offers it.
 */
#include "board_ctrl/qn_board_ctrl.h"
#include "switch/qn_switch.h"

/*
 * The reset line is active low.  Before the pulse the line has been high
 * for a while: at start-up since it was granted, after a power-on while the
 * supply comes up.  After the pulse the switch needs its time to come out
 * of reset before anybody talks to it.
 */
#define QN_RESET_WAIT_START_US	(10 * USEC_PER_MSEC)
#define QN_RESET_WAIT_POWER_US	(11 * USEC_PER_MSEC)
#define QN_RESET_LOW_US		(11 * USEC_PER_MSEC)
#define QN_RESET_SETTLE_MS	101

/* NULL while start-up has not handed a line over, or when there is none */
static struct gpio_desc *mdio_reset_gpiod;
static struct gpio_desc *mdio_power_gpiod;

static int pwr_ctrl = -1;

/* every wait may take up to a millisecond more than it asks for */
static void qn7360_reset_pulse(struct gpio_desc *reset,
			       unsigned long first_wait_us)
{
	usleep_range(first_wait_us, first_wait_us + USEC_PER_MSEC);
	gpiod_set_value_cansleep(reset, 0);
	usleep_range(QN_RESET_LOW_US, QN_RESET_LOW_US + USEC_PER_MSEC);
	gpiod_set_value_cansleep(reset, 1);
	msleep(QN_RESET_SETTLE_MS);
}

void qn7360_board_power_on(struct gpio_desc *power)
{
	if (IS_ERR(power)) {
		pr_err(QN_ERR "=== can not get power-gpios ===\n");
		return;
	}
	pr_info(QN_INFO "=== mdio-gpio power-gpios set HIGH ===\n");
	WRITE_ONCE(mdio_power_gpiod, power);
	gpiod_set_value_cansleep(power, 1);
}

void qn7360_board_reset(struct gpio_desc *reset)
{
	if (IS_ERR(reset)) {
		pr_err(QN_ERR "=== can not get reset-gpios : %ld ===\n",
		       PTR_ERR(reset));
		return;
	}
	WRITE_ONCE(mdio_reset_gpiod, reset);
	pr_info(QN_INFO "=== mdio-gpio reset-gpios set LOW ===\n");
	qn7360_reset_pulse(reset, QN_RESET_WAIT_START_US);
	pr_info(QN_INFO "=== mdio-gpio reset-gpios set HIGH ===\n");
}

/*
 * The parameter lock keeps pwr_ctrl from using a line while it is given
 * back; the ioctl path cannot run here, an open file pins the module.
 */
void qn7360_board_put_lines(void)
{
	struct gpio_desc *power, *reset;

	kernel_param_lock(THIS_MODULE);
	power = mdio_power_gpiod;
	reset = mdio_reset_gpiod;
	WRITE_ONCE(mdio_power_gpiod, NULL);
	WRITE_ONCE(mdio_reset_gpiod, NULL);
	kernel_param_unlock(THIS_MODULE);

	if (power)
		gpiod_put(power);
	if (reset)
		gpiod_put(reset);
}

int qn7360_pwr_ctrl(int *state)
{
	struct gpio_desc *power = READ_ONCE(mdio_power_gpiod);
	struct gpio_desc *reset = READ_ONCE(mdio_reset_gpiod);
	unsigned int req = (unsigned int)*state;

	/* the switch is no longer ours to power: silent, it was logged */
	if (qn_smi_gone())
		return -ENODEV;
	/*
	 * A line whose controller went away is no line: gpiolib would ignore
	 * the request and read the line back as low.  The controller can
	 * still go right after the look; gpiolib copes with that.
	 */
	if (!power || qn_gpiod_chip_gone(power)) {
		pr_err(QN_ERR "%s: power-gpio not available\n", __func__);
		return -ENODEV;
	}

	if (req <= 1) {
		gpiod_set_value_cansleep(power, req);
		pr_info(QN_INFO "%s: set power %s\n", __func__,
			req ? "ON" : "OFF");
		if (req && reset) {
			pr_info(QN_INFO "%s reset pin\n", __func__);
			qn7360_reset_pulse(reset, QN_RESET_WAIT_POWER_US);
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
