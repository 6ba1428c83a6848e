// SPDX-License-Identifier: GPL-2.0-only
#include "host_system.hpp"

namespace qn7360ctl_test {

// Gives each chip its own HostIo, held in ios_ because the chip gets a bare pointer.
qn7360::Chip HostSystem::open_chip(const std::string &path)
{
	ios_.push_back(std::make_unique<HostIo>(cred_));
	return qn7360::Chip::open(path, ios_.back().get(), QN7360_OPEN_DEFER);
}

}  // namespace qn7360ctl_test
