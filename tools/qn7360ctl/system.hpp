/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Where qn7360ctl finds the switch: a libqn7360 handle on the driver's
 * character device, opened over the real system (device_system.hpp) or, in
 * the tests, over the host-built driver in process.  The library does
 * every ioctl and words every message, so the messages are the same
 * whichever system is underneath.
 *
 * The rest of what the tool takes from its surroundings comes through here
 * too, the real thing by default: standard input (batch -), the folder
 * sysfs is mounted on (the driver's version), whether the output is a
 * terminal, and the clock mib watch paces itself by, so that tests can
 * give their own and never sleep for real.
 */
#ifndef QN7360CTL_SYSTEM_HPP
#define QN7360CTL_SYSTEM_HPP

#include <chrono>
#include <string>
#include <string_view>

#include "qn7360/qn7360.hpp"

namespace qn7360ctl {

inline constexpr std::string_view default_device = QN7360_DEFAULT_DEVICE;
inline constexpr std::string_view proc_mib_path = "/proc/mib";
inline constexpr std::string_view param_dir =
	"/sys/module/qn_smi_mib_rw/parameters/";

class System {
public:
	using Clock = std::chrono::steady_clock;

	virtual ~System() = default;

	/*
	 * A handle on the device at path that opens it at its first use
	 * (QN7360_OPEN_DEFER): the commands on the module's files need none.
	 */
	virtual qn7360::Chip open_chip(const std::string &path) = 0;

	/* the descriptor batch - reads; the caller does not close it */
	virtual int input_fd();

	/* where sysfs is mounted: /sys */
	virtual std::string sys_root();

	/* whether standard output is a terminal (mib watch redraws then) */
	virtual bool output_is_terminal();

	virtual Clock::time_point now();

	/*
	 * Wait for d; a signal may end the wait early (mib watch then asks
	 * whether it was the one that stops it).
	 */
	virtual void sleep(Clock::duration d);
};

}  // namespace qn7360ctl

#endif
