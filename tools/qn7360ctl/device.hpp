/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The driver as the tool uses it: one typed call per job, each a libqn7360
 * call whose failure becomes a Failure carrying the library's message.
 * Nothing here knows how results are shown, and nothing here talks to the
 * driver itself.
 */
#ifndef QN7360CTL_DEVICE_HPP
#define QN7360CTL_DEVICE_HPP

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "system.hpp"
#include "uapi/qn7360.h"

namespace qn7360ctl {

/* a power request that switches nothing and only reads the state */
inline constexpr std::uint32_t power_ask = QN7360_POWER_QUERY;

class Device {
public:
	Device(System &sys, std::string path)
		: sys_(sys), path_(std::move(path))
	{
	}

	const std::string &path() const { return path_; }

	/* the library's handle, for the calls that need no wrapping */
	qn7360::Chip &chip();

	std::uint32_t reg_read(std::uint32_t addr);
	void reg_write(std::uint32_t addr, std::uint32_t val);

	std::uint16_t phy_read(unsigned int phy, unsigned int reg);
	void phy_write(unsigned int phy, unsigned int reg, std::uint16_t val);
	std::uint16_t phy_ext_read(unsigned int phy, unsigned int ereg);
	void phy_ext_write(unsigned int phy, unsigned int ereg,
			   std::uint16_t val);

	void wol_enable();
	/* the interrupt status the driver read, and so cleared */
	std::uint32_t wol_clear();
	void wol_disable();

	/* false when the switch does not answer; *value what it read */
	bool hw_check(std::uint32_t *value);

	/*
	 * request 0 off, 1 on, 2 (power_ask) only asks; the state read back,
	 * or nullopt when the driver has no power line
	 */
	std::optional<bool> power(std::uint32_t request);
	/*
	 * power on; with rearm, WOL armed again when the driver's last
	 * request was enable (rearmed says whether it was)
	 */
	std::optional<bool> power_on(bool rearm, bool &rearmed);

	void link_up(unsigned int port);
	void link_down(unsigned int port);
	bool link_status(unsigned int port);

	void intr_read_clear();

	/*
	 * One batch: the operations run in order under one hold of the
	 * driver's locks, their results and statuses written back in place.
	 * The batch stops at the first that fails (a PHY that stayed busy):
	 * failed is its index and error its errno; failed is ops.size() and
	 * error 0 when all ran.  A batch the driver refuses is a Failure.
	 */
	struct BatchRun {
		std::size_t failed;
		int error;
	};
	BatchRun batch(std::span<qn7360_batch_op> ops);

	/* "enable", "disable" or "clear" through /proc/mib */
	void mib_command(std::string_view word);

	/* the module parameter wol_action, the driver's last WOL request */
	int wol_action();

private:
	System &sys_;
	std::string path_;
	qn7360::Chip chip_;
};

/* a failed library call: its message, as a Failure */
[[noreturn]] void library_failed();

/* ec set by a library call: a Failure with the library's message */
inline void check(const std::error_code &ec)
{
	if (ec)
		library_failed();
}

}  // namespace qn7360ctl

#endif
