/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The driver as the tool uses it: one typed call per ioctl command and per
 * file the tool touches, each turning the system's errno into a message an
 * operator can act on (thrown as Failure).  Nothing here knows how results
 * are shown.
 */
#ifndef QN7360CTL_DEVICE_HPP
#define QN7360CTL_DEVICE_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "system.hpp"
#include "uapi/qn7360.h"

namespace qn7360ctl {

/* a power request that switches nothing and only reads the state */
inline constexpr std::uint32_t power_ask = 2;

class Device {
public:
	Device(System &sys, std::string path)
		: sys_(sys), path_(std::move(path))
	{
	}

	const std::string &path() const { return path_; }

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

	/* false when the switch does not answer with its check value */
	bool hw_check();

	/*
	 * request 0 off, 1 on, anything else only asks; the state read back,
	 * or nullopt when the driver has no power line
	 */
	std::optional<bool> power(std::uint32_t request);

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
	void open();
	IoctlResult call(unsigned long request, void *arg, std::string_view what);
	[[noreturn]] void ioctl_failed(std::string_view what, int error);
	/* a call that reports a busy internal PHY as errno busy_error */
	void phy_call(unsigned long request, void *arg, int busy_error,
		      const std::string &subject, std::string_view outcome,
		      std::string_view what);
	std::uint16_t phy_read_cmd(unsigned long request, unsigned int phy,
				   unsigned int reg, const std::string &reg_name,
				   std::string_view what);
	void phy_write_cmd(unsigned long request, unsigned int phy,
			   unsigned int reg, std::uint16_t val,
			   const std::string &reg_name, std::string_view what);

	System &sys_;
	std::string path_;
	bool open_ = false;
};

}  // namespace qn7360ctl

#endif
