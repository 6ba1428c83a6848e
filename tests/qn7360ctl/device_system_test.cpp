// SPDX-License-Identifier: GPL-2.0-only
/*
 * The real system's open(2) and ioctl(2), on files every host has: the
 * errno of each comes back as the tool's message for it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli.hpp"
#include "ctl_fixture.hpp"
#include "device_system.hpp"

namespace qn7360ctl_test {
namespace {

Outcome real(std::vector<std::string> args)
{
	qn7360ctl::DeviceSystem sys;
	std::ostringstream out, err;
	int code = qn7360ctl::run(args, sys, out, err);

	return {code, out.str(), err.str()};
}

TEST(CtlDeviceSystem, MissingDeviceNode)
{
	EXPECT_EQ(real({"--device", "/nonexistent/qn7360", "status"}),
		  failed("/nonexistent/qn7360: No such file or directory: is "
			 "the qn_smi_mib_rw module loaded?"));
}

/* a character device that is not the driver's refuses its ioctls */
TEST(CtlDeviceSystem, DeviceThatDoesNotKnowTheCommands)
{
	EXPECT_EQ(real({"--device", "/dev/null", "reg", "read", "80100"}),
		  failed("/dev/null: the driver does not know the switch "
			 "register read command: is this the qn7360 device, and "
			 "the module as new as the tool?"));
	EXPECT_EQ(real({"--device", "/dev/null", "wol", "clear"}),
		  failed("/dev/null: the driver does not know the WOL clear "
			 "command: is this the qn7360 device, and the module as "
			 "new as the tool?"));
}

}  // namespace
}  // namespace qn7360ctl_test
