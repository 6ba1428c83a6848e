/* SPDX-License-Identifier: GPL-2.0-only */
/* The real system: libqn7360 over the real device and files. */
#ifndef QN7360CTL_DEVICE_SYSTEM_HPP
#define QN7360CTL_DEVICE_SYSTEM_HPP

#include "system.hpp"

namespace qn7360ctl {

class DeviceSystem final : public System {
public:
	qn7360::Chip open_chip(const std::string &path) override
	{
		return qn7360::Chip::open(path, nullptr, QN7360_OPEN_DEFER);
	}
};

}  // namespace qn7360ctl

#endif
