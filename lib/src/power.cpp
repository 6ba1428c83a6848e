// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Power with the WOL re-arm, the links of the ports with internal PHYs, the
 * hardware check and the interrupt read-clear.
 */
#include "internal.hpp"

#include <cerrno>
#include <string>

#include "uapi/qn7360.h"

using namespace qn7360_lib;

namespace {

int link_cmd(qn7360_chip *chip, unsigned long request, unsigned int port,
	     const char *outcome, const char *what)
{
	__u32 word = port;
	int r = check_port(port, QN7360_LINK_PORTS, "internal PHY");

	if (r < 0)
		return r;
	return phy_call(chip, request, &word, ETIMEDOUT,
			strprintf("port %u", port), outcome, what);
}

}  // namespace

namespace qn7360_lib {

int check_port(unsigned int port, unsigned int ports, const char *what)
{
	if (port >= ports)
		return bad_argument(strprintf("port %u has no %s (ports 0 to "
					      "%u)",
					      port, what, ports - 1));
	return 0;
}

}  // namespace qn7360_lib

extern "C" {

/*
 * Power-on pulses the reset line, and the switch comes back with its reset
 * defaults: no MAC, no wake rule, the WOL interrupt off.  The driver does
 * not program it again, so the library does when asked to and the
 * driver's last request was to have WOL armed.  The request is read before
 * anything changes, so a driver that cannot say leaves the power as it
 * was.
 *
 * The driver answers ENODEV both for a board without a power line and
 * once its bus has gone; a register read, which needs no power line,
 * tells the two apart.
 */
int qn7360_power(struct qn7360_chip *chip, int request, unsigned int flags,
		 int *on, int *rearmed)
{
	if (rearmed)
		*rearmed = 0;
	if (!chip)
		return no_chip();
	return guarded([&] {
		__u32 word = static_cast<__u32>(request);
		std::uint32_t check = 0;
		int action = 0;
		long ret;
		int r;

		if (request != QN7360_POWER_OFF && request != QN7360_POWER_ON &&
		    request != QN7360_POWER_QUERY)
			return bad_argument(strprintf("unknown power request "
						      "%d",
						      request));
		if (flags & ~QN7360_POWER_REARM)
			return bad_argument("qn7360_power: unknown flags");
		if (request == QN7360_POWER_ON && (flags & QN7360_POWER_REARM)) {
			r = qn7360_wol_action(chip, &action);
			if (r < 0)
				return r;
		}
		r = open_device(chip);
		if (r < 0)
			return r;
		ret = chip->io->ioctl(chip->ctx, QN7360_IOC_PWR_CTRL, &word);
		if (ret == -ENODEV && read_check_reg(chip, &check) != -ENODEV)
			return fail(EOPNOTSUPP,
				    "power control is not available: the "
				    "driver has no power line (no power-gpios "
				    "in the device tree)");
		if (ret < 0)
			return ioctl_failed(chip, "power control",
					    static_cast<int>(-ret));
		if (on)
			*on = word != 0;
		if (word != 0 && action == wol_action_enable) {
			r = qn7360_wol_enable(chip);
			if (r < 0)
				return r;
			if (rearmed)
				*rearmed = 1;
		}
		return 0;
	});
}

int qn7360_link_up(struct qn7360_chip *chip, unsigned int port)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return link_cmd(chip, QN7360_IOC_PORT_LINK_UP, port,
				"the link was not set up", "link up");
	});
}

int qn7360_link_down(struct qn7360_chip *chip, unsigned int port)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return link_cmd(chip, QN7360_IOC_PORT_LINK_DOWN, port,
				"the link was not set down", "link down");
	});
}

/* a dark switch's status register reads all ones: every link up */
int qn7360_link_status(struct qn7360_chip *chip, unsigned int port, int *up)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "link status";
		__u32 word = port;
		int r = check_port(port, QN7360_LINK_PORTS, "internal PHY");

		if (r < 0)
			return r;
		r = call(chip, QN7360_IOC_PORT_LINK_STATUS, &word, what);
		if (r == 0 && word != 0)
			r = switch_answers(chip, what);
		if (r == 0 && up)
			*up = word != 0;
		return r;
	});
}

/*
 * The driver compares and answers ENODEV for a switch that fails the
 * check and for a bus that has gone; only a failed check needs the value,
 * and the read of it tells the cases apart.
 */
int qn7360_check_ready(struct qn7360_chip *chip, uint32_t *value)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "hardware check";
		std::uint32_t v = 0;
		int r = open_device(chip);
		long ret;

		if (r < 0)
			return r;
		ret = chip->io->ioctl(chip->ctx, QN7360_IOC_HW_CHECK, nullptr);
		if (ret == -ENODEV) {
			ret = read_check_reg(chip, &v);
			if (ret < 0)
				return ioctl_failed(chip, what,
						    static_cast<int>(-ret));
			if (value)
				*value = v;
			if (v == dark_word)
				return fail(EHOSTDOWN, dark_message);
			return fail(EIO,
				    strprintf("the switch is not ready: "
					      "register 0x%x reads 0x%x, "
					      "not 0x%x",
					      hw_check_reg, v, hw_check_value));
		}
		if (ret < 0)
			return ioctl_failed(chip, what, static_cast<int>(-ret));
		if (value)
			*value = hw_check_value;
		return 0;
	});
}

int qn7360_intr_read_clear(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return call(chip, QN7360_IOC_INTR_READ_CLEAR, nullptr,
			    "interrupt read-clear");
	});
}

}  // extern "C"
