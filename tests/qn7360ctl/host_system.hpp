/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * qn7360ctl's system over the host-built driver, in process: the device
 * node, /proc/mib and the parameter files of the host kernel, as a user
 * with the given credentials.  Results follow the system calls'
 * conventions, as the real implementation sees them.
 */
#ifndef QN7360CTL_HOST_SYSTEM_HPP
#define QN7360CTL_HOST_SYSTEM_HPP

#include "host/qn_host.hpp"
#include "system.hpp"

#include <vector>

namespace qn7360ctl_test {

/* the ioctl requests every HostSystem made since the last clear, in order */
std::vector<unsigned long> ioctl_requests();
void clear_ioctl_requests();

class HostSystem final : public qn7360ctl::System {
public:
	explicit HostSystem(qnhost::Cred cred = qnhost::Cred::root())
		: cred_(cred)
	{
	}

	int open_device(const std::string &path) override;
	qn7360ctl::IoctlResult ioctl(unsigned long request, void *arg) override;
	int write_proc_mib(std::string_view text) override;
	int read_param(std::string_view name, std::string &text) override;

private:
	qnhost::Cred cred_;
	qnhost::DevFile file_;
};

}  // namespace qn7360ctl_test

#endif
