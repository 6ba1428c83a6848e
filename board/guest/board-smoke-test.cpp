// SPDX-License-Identifier: GPL-2.0-only
/*
 * The smallest guest test program: shows that a static GoogleTest binary
 * runs on the board and sees the board as the driver does.
 */
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string first_line(const char *path)
{
	std::ifstream in(path);
	std::string line;

	std::getline(in, line);
	return line;
}

TEST(Board, RunsOnArm64)
{
	struct utsname u {};

	ASSERT_EQ(uname(&u), 0);
	EXPECT_STREQ(u.machine, "aarch64");
}

TEST(Board, Eth0CarriesTheBoardsFixedAddress)
{
	EXPECT_EQ(first_line("/sys/class/net/eth0/address"), "52:54:00:12:34:56");
}

TEST(Board, FixtureServesTheSwitchBus)
{
	EXPECT_EQ(first_line("/sys/kernel/debug/qn7360-sim/state")
			  .rfind("power_line ", 0),
		  0u);
}

} // namespace
