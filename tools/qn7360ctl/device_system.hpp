/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The real system: the character device through open(2) and ioctl(2),
 * /proc/mib and the parameter file through plain writes and reads.
 */
#ifndef QN7360CTL_DEVICE_SYSTEM_HPP
#define QN7360CTL_DEVICE_SYSTEM_HPP

#include "system.hpp"

namespace qn7360ctl {

class DeviceSystem final : public System {
public:
	DeviceSystem() = default;
	DeviceSystem(const DeviceSystem &) = delete;
	DeviceSystem &operator=(const DeviceSystem &) = delete;
	~DeviceSystem() override;

	int open_device(const std::string &path) override;
	IoctlResult ioctl(unsigned long request, void *arg) override;
	int write_proc_mib(std::string_view text) override;
	int read_param(std::string_view name, std::string &text) override;

private:
	int fd_ = -1;
};

}  // namespace qn7360ctl

#endif
