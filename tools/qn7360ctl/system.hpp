/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What qn7360ctl needs from the system, and nothing more: ioctls on the
 * driver's character device, a line written to /proc/mib, and a read of a
 * module parameter file.  The tool's core talks only to this interface, so the
 * same core runs over the real device (device_system.hpp) and, in the
 * tests, over the host-built driver in process.
 *
 * Errors are positive errno values, 0 for success, exactly as the system
 * calls report them: the core turns them into messages, so the messages
 * are the same whichever implementation is underneath.
 */
#ifndef QN7360CTL_SYSTEM_HPP
#define QN7360CTL_SYSTEM_HPP

#include <string>
#include <string_view>

namespace qn7360ctl {

inline constexpr std::string_view default_device = "/dev/qn7360";
inline constexpr std::string_view proc_mib_path = "/proc/mib";
inline constexpr std::string_view param_dir =
	"/sys/module/qn_smi_mib_rw/parameters/";

/* the result of ioctl(2): value when error is 0, else the errno */
struct IoctlResult {
	long value = 0;
	int error = 0;
};

class System {
public:
	virtual ~System() = default;

	/*
	 * Open the character device at path for reading and writing.  Called
	 * once, before the first ioctl; returns 0 or the errno of open(2).
	 */
	virtual int open_device(const std::string &path) = 0;

	/*
	 * One ioctl on the open device.  A driver result from -4095 to -1
	 * arrives as an error with the errno -result, any other result as the
	 * value: the convention of the ioctl(2) system call, which the host
	 * implementation follows as well.
	 */
	virtual IoctlResult ioctl(unsigned long request, void *arg) = 0;

	/* write text (one command, newline included) to /proc/mib in one call */
	virtual int write_proc_mib(std::string_view text) = 0;

	/* read the module parameter file of that name */
	virtual int read_param(std::string_view name, std::string &text) = 0;
};

}  // namespace qn7360ctl

#endif
