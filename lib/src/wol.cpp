// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Wake-on-LAN: arm, disarm, the read-clear of its status, what the switch
 * holds and the driver's last request.
 */
#include "internal.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "uapi/qn7360.h"

using namespace qn7360_lib;

extern "C" {

int qn7360_wol_enable(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return call(chip, QN7360_IOC_WOL_ENABLE, nullptr, "WOL enable");
	});
}

int qn7360_wol_disable(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return call(chip, QN7360_IOC_WOL_DISABLE, nullptr, "WOL disable");
	});
}

/*
 * The driver hands back the status register as the ioctl's result, and a
 * status from 0xFFFFF001 up lies in the range the system call reports as
 * an errno: 0xFFFFFFFF, a dark switch's all ones, arrives as EPERM, the
 * refusal of a caller without CAP_NET_ADMIN.  The driver refuses a change
 * before it looks at the record, so a register write without one tells a
 * refusal (EPERM again) from a caller it lets in (EFAULT, nothing done),
 * with nothing on the bus.  For a caller let in, a read of the check
 * register says the rest: an ioctl that fails there too is the failure
 * (the bus gone, not the driver's device), a switch that reads all ones
 * there is dark, and one that answers makes the number the status it is.
 */
int qn7360_wol_clear(struct qn7360_chip *chip, uint32_t *status)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "WOL clear";
		std::uint32_t check = 0;
		int r = open_device(chip);
		long ret, probe;

		if (r < 0)
			return r;
		ret = chip->io->ioctl(chip->ctx, QN7360_IOC_WOL_CLEAR, nullptr);
		if (ret >= 0 || ret < -4095) {
			if (status)
				*status = static_cast<std::uint32_t>(ret);
			return 0;
		}
		if (ret == -EPERM &&
		    chip->io->ioctl(chip->ctx, QN7360_IOC_SWITCH_WRITE,
				    nullptr) == -EPERM)
			return ioctl_failed(chip, what, EPERM);
		probe = read_check_reg(chip, &check);
		if (probe < 0)
			return ioctl_failed(chip, what, static_cast<int>(-probe));
		if (check == dark_word)
			return fail(EHOSTDOWN, dark_message);
		if (status)
			*status = static_cast<std::uint32_t>(ret);
		return 0;
	});
}

int qn7360_wol_state(struct qn7360_chip *chip, struct qn7360_wol *state)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::uint32_t mask = 0, hi = 0, lo = 0;
		int r;

		if (!state)
			return bad_argument("qn7360_wol_state: no result "
					    "(NULL)");
		if ((r = qn7360_reg_read(chip, intr_mask_reg, &mask)) < 0 ||
		    (r = qn7360_reg_read(chip, switch_mac_hi_reg, &hi)) < 0 ||
		    (r = qn7360_reg_read(chip, switch_mac_lo_reg, &lo)) < 0)
			return r;
		state->interrupt_enabled = (mask & wol_intr_bit) != 0;
		state->mac[0] = static_cast<std::uint8_t>(hi >> 24);
		state->mac[1] = static_cast<std::uint8_t>(hi >> 16);
		state->mac[2] = static_cast<std::uint8_t>(hi >> 8);
		state->mac[3] = static_cast<std::uint8_t>(hi);
		state->mac[4] = static_cast<std::uint8_t>(lo >> 8);
		state->mac[5] = static_cast<std::uint8_t>(lo);
		return 0;
	});
}

int qn7360_wol_action(struct qn7360_chip *chip, int *action)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::string path(wol_action_path);
		char buf[256];
		std::string text;
		std::size_t used = 0;
		int v = 0;
		long n;

		if (!action)
			return bad_argument("qn7360_wol_action: no result "
					    "(NULL)");
		n = chip->io->read_file(chip->ctx, path.c_str(), buf,
					sizeof(buf));
		if (n < 0)
			return fail(static_cast<int>(-n),
				    file_error(path, static_cast<int>(-n)));
		text.assign(buf, static_cast<std::size_t>(
					 std::min<long>(n, sizeof(buf))));
		try {
			v = std::stoi(text, &used, 10);
		} catch (const std::invalid_argument &) {
			used = 0;
		} catch (const std::out_of_range &) {
			used = 0;
		}
		while (used < text.size() && text[used] == '\n')
			used++;
		if (used == 0 || used != text.size())
			return fail(EIO, path + ": unexpected content \"" +
						 text + "\"");
		*action = v;
		return 0;
	});
}

}  // extern "C"
