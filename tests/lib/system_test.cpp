// SPDX-License-Identifier: GPL-2.0-only
/*
 * The library over the real system's open(2) and ioctl(2), on files every
 * host has: the errno of each comes back with the tool's message for it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "qn7360/qn7360.h"

namespace qn7360_test {
namespace {

TEST(LibSystem, MissingDeviceNode)
{
	qn7360_chip *chip = nullptr;

	EXPECT_EQ(qn7360_open("/nonexistent/qn7360", &chip), -ENOENT);
	EXPECT_EQ(chip, nullptr);
	EXPECT_STREQ(qn7360_last_error(),
		     "/nonexistent/qn7360: No such file or directory: is the "
		     "qn_smi_mib_rw module loaded?");
}

/* a character device that is not the driver's refuses its ioctls */
TEST(LibSystem, DeviceThatDoesNotKnowTheCommands)
{
	qn7360_chip *chip = nullptr;
	std::uint32_t v = 0;

	ASSERT_EQ(qn7360_open("/dev/null", &chip), 0);
	EXPECT_EQ(qn7360_reg_read(chip, 0x80100, &v), -ENOTTY);
	EXPECT_STREQ(qn7360_last_error(),
		     "/dev/null: the driver does not know the switch register "
		     "read command: is this the qn7360 device, and the module "
		     "as new as the library?");
	EXPECT_EQ(qn7360_wol_clear(chip, &v), -ENOTTY);
	EXPECT_STREQ(qn7360_last_error(),
		     "/dev/null: the driver does not know the WOL clear "
		     "command: is this the qn7360 device, and the module as "
		     "new as the library?");
	qn7360_close(chip);
}

}  // namespace
}  // namespace qn7360_test
