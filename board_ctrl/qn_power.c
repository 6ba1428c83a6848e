// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch's power and reset lines: the power-on and the reset pulse at
 * start-up, power control with a reset pulse after every power-on, and the
 * pwr_ctrl module parameter that offers it.
 */
#include "board_ctrl/qn_board_ctrl.h"
#include "platform/qn_trace.h"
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

/*
 * Start-up and a power-on give the same pulse but tell the log about it at
 * different points: start-up names the low edge before it waits for it and
 * the high edge as it comes, a power-on says once, when its supply has had
 * its wait, that the pulse begins.  A NULL line logs nothing at that point.
 */
struct qn_reset_pulse {
	unsigned long first_wait_us;
	const char *before_wait;	/* before the first wait */
	const char *before_low;		/* after it, before the line goes low */
	const char *before_high;	/* before the line goes high again */
};

static const struct qn_reset_pulse qn_start_pulse = {
	.first_wait_us = QN_RESET_WAIT_START_US,
	.before_wait = QN_INFO "=== mdio-gpio reset-gpios set LOW ===\n",
	.before_high = QN_INFO "=== mdio-gpio reset-gpios set HIGH ===\n",
};

static const struct qn_reset_pulse qn_power_on_pulse = {
	.first_wait_us = QN_RESET_WAIT_POWER_US,
	.before_low = QN_INFO "qn7360_pwr_ctrl reset pin\n",
};

/* NULL while start-up has not handed a line over, or when there is none */
static struct gpio_desc *mdio_reset_gpiod;
static struct gpio_desc *mdio_power_gpiod;
/* set once tear-down has given the lines back: the module is going away */
static bool qn7360_lines_put;

/*
 * Power control runs whole, one caller at a time: a power-on's change, its
 * reset pulse and the level read back.  Two power-ons that interleaved
 * would tell one caller the switch is up while the other's pulse holds it
 * in reset.  Taken after the module's parameter lock (the pwr_ctrl
 * parameter holds that one), never together with the register locks.
 */
static DEFINE_MUTEX(qn7360_power_mutex);

static int pwr_ctrl = -1;

/* every change of the two lines goes through here, for its trace event */
static void qn7360_set_line(struct gpio_desc *line, int which, int value)
{
	gpiod_set_value_cansleep(line, value);
	trace_qn7360_line(which, value);
}

static void qn_reset_pulse_log(const char *line)
{
	if (line)
		pr_info("%s", line);
}

/* every wait may take up to a millisecond more than it asks for */
static void qn7360_reset_pulse(struct gpio_desc *reset,
			       const struct qn_reset_pulse *p)
{
	qn_reset_pulse_log(p->before_wait);
	usleep_range(p->first_wait_us, p->first_wait_us + USEC_PER_MSEC);
	qn_reset_pulse_log(p->before_low);
	qn7360_set_line(reset, QN_TRACE_LINE_RESET, 0);
	usleep_range(QN_RESET_LOW_US, QN_RESET_LOW_US + USEC_PER_MSEC);
	qn_reset_pulse_log(p->before_high);
	qn7360_set_line(reset, QN_TRACE_LINE_RESET, 1);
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
	qn7360_set_line(power, QN_TRACE_LINE_POWER, 1);
}

void qn7360_board_reset(struct gpio_desc *reset)
{
	if (IS_ERR(reset)) {
		pr_err(QN_ERR "=== can not get reset-gpios : %ld ===\n",
		       PTR_ERR(reset));
		return;
	}
	WRITE_ONCE(mdio_reset_gpiod, reset);
	qn7360_reset_pulse(reset, &qn_start_pulse);
}

/*
 * The parameter lock keeps pwr_ctrl from using a line while it is given
 * back, and the power lock any power control; the ioctl path cannot run
 * here, an open file pins the module.
 */
void qn7360_board_put_lines(void)
{
	struct gpio_desc *power, *reset;

	kernel_param_lock(THIS_MODULE);
	mutex_lock(&qn7360_power_mutex);
	power = mdio_power_gpiod;
	reset = mdio_reset_gpiod;
	WRITE_ONCE(mdio_power_gpiod, NULL);
	WRITE_ONCE(mdio_reset_gpiod, NULL);
	qn7360_lines_put = true;
	mutex_unlock(&qn7360_power_mutex);
	kernel_param_unlock(THIS_MODULE);

	if (power)
		gpiod_put(power);
	if (reset)
		gpiod_put(reset);
}

int qn7360_pwr_ctrl(int *state)
{
	struct gpio_desc *power, *reset;
	unsigned int req = (unsigned int)*state;
	int ret = 0;

	/* the switch is no longer ours to power: silent, it was logged */
	if (qn_smi_gone())
		return -ENODEV;

	mutex_lock(&qn7360_power_mutex);
	/* unloading: the board is not to blame for lines given back */
	if (qn7360_lines_put) {
		ret = -ENODEV;
		goto out;
	}
	power = READ_ONCE(mdio_power_gpiod);
	reset = READ_ONCE(mdio_reset_gpiod);
	/*
	 * A line whose controller went away is no line: gpiolib would ignore
	 * the request and read the line back as low.  The controller can
	 * still go right after the look; gpiolib copes with that.  Any
	 * reader of the parameter gets here, so the line is rate-limited.
	 */
	if (!power || qn_gpiod_chip_gone(power)) {
		pr_err_ratelimited(QN_ERR "%s: power-gpio not available\n",
				   __func__);
		ret = -ENODEV;
		goto out;
	}

	if (req <= 1) {
		qn7360_set_line(power, QN_TRACE_LINE_POWER, req);
		pr_info(QN_INFO "%s: set power %s\n", __func__,
			req ? "ON" : "OFF");
		if (req && reset)
			qn7360_reset_pulse(reset, &qn_power_on_pulse);
	}

	*state = gpiod_get_value_cansleep(power) ? 1 : 0;
out:
	mutex_unlock(&qn7360_power_mutex);
	return ret;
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
MODULE_PARM_DESC(pwr_ctrl,
		 "Power control for qn7360: echo 1/0 to on/off, cat to get status");
