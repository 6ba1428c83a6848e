// SPDX-License-Identifier: GPL-2.0-only
/*
 * Power control on the board: the switch goes dark when the driver drops
 * its power line and comes back with its reset defaults after the pulse;
 * the pwr_ctrl parameter and the power ioctl both drive it.  Also the
 * trace switch qn7360_debug.
 */
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

class Power : public BoardTest {
protected:
	// Asks for the state anew on each call. at() throws on an unknown key, so a misspelt name
	// fails the test where [] would yield 0.
	long st(const char *key) { return sim.state().at(key); }

	Device dev;
};

// Switching on logs both lines, even when the power was on already.
const std::vector<std::string> kOnLines = {
	info("qn7360_pwr_ctrl: set power ON"),
	info("qn7360_pwr_ctrl reset pin"),
};

TEST_F(Power, OffDarkensTheSwitchForEveryInterface)
{
	Fd smi = open_or_throw(kProcSmi, O_WRONLY);
	qn7360_reg_arg rec = { kHwCheck, 0 };

	// The 1 is the number of bytes written; with a line end, as in "1\n", it is 2.
	EXPECT_EQ(set_param("pwr_ctrl", "0"), (SysResult{ 1, 0 }));
	EXPECT_EQ(param("pwr_ctrl"), "0");
	EXPECT_EQ(st("power_level"), 0);
	EXPECT_EQ(st("answering"), 0);
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{
			  info("qn7360_pwr_ctrl: set power OFF") });

	set_param("qn7360_debug", "1");
	write_fd(smi.get(), "read 80100\n");
	set_param("qn7360_debug", "0");
	// The four step lines carry the address in halves, 0x0008 and 0x0100, so "80100" picks out
	// just the summary and the command's own line.
	EXPECT_EQ(grep(log.driver_lines(), "80100"),
		  (std::vector<std::string>{
			  dbg("r switch reg 0x00080100 regVal: 0xFFFFFFFF"),
			  dbg("read regAddr = 0x80100 regData = 0xffffffff") }));

	// A read of the dark switch still succeeds and returns all ones; it is the hardware check
	// below that turns this into ENODEV.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_SWITCH_READ, &rec), (SysResult{ 0, 0 }));
	EXPECT_EQ(rec.reg_val, 0xFFFFFFFFu);
	dev.write("read 80100\n");
	EXPECT_EQ(dev.read_all(),
		  "read regAddr = 0x80100 regData = 0xffffffff\n");
	EXPECT_EQ(dev.ioctl(QN7360_IOC_HW_CHECK), (SysResult{ -1, ENODEV }));
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{ err(
			  "Hardware check: not ready (read 0x80100, expect 0x7FA, but read val = 0xFFFFFFFF)") });
	/* a dark switch wakes on nothing */
	EXPECT_FALSE(sim.magic(kEth0Mac));
}

TEST_F(Power, OnPulsesResetAndBringsBackTheDefaults)
{
	long falls, rises;

	// A value that differs from the 0 expected after the pulse, so the later peek shows that the
	// reset really took place.
	sim.poke(0x90000, 0x1234);
	set_param("pwr_ctrl", "0");
	// The edge counts are taken after the power-off, so that only the edges of switching on are
	// measured.
	falls = st("reset_falls");
	rises = st("reset_rises");
	log.skip();

	EXPECT_EQ(set_param("pwr_ctrl", "1\n"), (SysResult{ 2, 0 }));
	EXPECT_EQ(param("pwr_ctrl"), "1");
	EXPECT_EQ(log.driver_lines(), kOnLines);
	EXPECT_EQ(st("power_level"), 1);
	EXPECT_EQ(st("answering"), 1);
	EXPECT_EQ(st("reset_falls"), falls + 1);
	EXPECT_EQ(st("reset_rises"), rises + 1);
	/* the pulse's width is the smoke check's: only that it was low here */
	EXPECT_GT(st("reset_last_low_us"), 0);
	EXPECT_EQ(sim.peek(0x90000), 0u);
	EXPECT_EQ(dev.reg_read(kHwCheck), 0x7FAu);

	/* neither the hardware check nor the WOL programming is repeated */
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	// Both the control bit and the packet show that wake-up is gone: the reset cleared it and
	// power-on does not program it again.
	EXPECT_EQ(sim.peek(kGlobalCtrl) & 0x4, 0u);
	EXPECT_FALSE(sim.magic(kEth0Mac));
}

class PowerOn : public Power,
		public ::testing::WithParamInterface<const char *> {};

TEST_P(PowerOn, WhileOnPulsesResetAgain)
{
	long falls = st("reset_falls");
	long pfalls = st("power_falls");

	// Only err is compared, because the length written differs with the value: 1, 3 or 2 bytes.
	EXPECT_EQ(set_param("pwr_ctrl", GetParam()).err, 0);
	EXPECT_EQ(log.driver_lines(), kOnLines);
	EXPECT_EQ(st("reset_falls"), falls + 1);
	// Power stays up throughout; a repeated "on" pulses the reset line alone.
	EXPECT_EQ(st("power_falls"), pfalls);
	EXPECT_EQ(param("pwr_ctrl"), "1");
}

INSTANTIATE_TEST_SUITE_P(Values, PowerOn, ::testing::Values("1", "0x1", "01"));

class PowerRefused : public Power,
		     public ::testing::WithParamInterface<const char *> {};

TEST_P(PowerRefused, ChangesNeitherLine)
{
	// The whole state is compared, edge counts included, so even a short pulse that ended at the
	// old level would be noticed.
	auto before = sim.state();

	EXPECT_EQ(set_param("pwr_ctrl", GetParam()), (SysResult{ -1, EINVAL }));
	EXPECT_EQ(sim.state(), before);
	EXPECT_EQ(param("pwr_ctrl"), "1");
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

// 4294967297 is 2^32 + 1: cut to 32 bits it would pass as 1. "1x" starts with a valid number but
// has a tail.
INSTANTIATE_TEST_SUITE_P(Values, PowerRefused,
			 ::testing::Values("2", "-1", "abc", "0x2", "1x",
					   "4294967297"));

TEST_F(Power, ReadingTheParameterLogsNothing)
{
	EXPECT_EQ(read_file(kParams + "pwr_ctrl"), "1\n");
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

TEST_F(Power, IoctlSwitchesAndReportsThePower)
{
	// The word goes both ways: it carries the request in and the resulting power state out.
	uint32_t word = 2;
	long falls = st("reset_falls");

	/* any other value only asks */
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PWR_CTRL, &word), (SysResult{ 0, 0 }));
	EXPECT_EQ(word, 1u);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});

	word = 0;
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PWR_CTRL, &word), (SysResult{ 0, 0 }));
	EXPECT_EQ(word, 0u);
	EXPECT_EQ(st("answering"), 0);
	// Asked again while the power is off, so the answer is seen to follow the state and not to be
	// a fixed 1.
	word = 0xFFFFFFFF;
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PWR_CTRL, &word), (SysResult{ 0, 0 }));
	EXPECT_EQ(word, 0u);
	EXPECT_EQ(param("pwr_ctrl"), "0");

	word = 1;
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PWR_CTRL, &word), (SysResult{ 0, 0 }));
	EXPECT_EQ(word, 1u);
	EXPECT_EQ(st("answering"), 1);
	// One falling edge over the whole sequence: neither the queries nor the power-off pulse the
	// reset line.
	EXPECT_EQ(st("reset_falls"), falls + 1);
	EXPECT_EQ(log.driver_lines(),
		  (std::vector<std::string>{ info("qn7360_pwr_ctrl: set power OFF"),
					     kOnLines[0], kOnLines[1] }));
}

class Debug : public BoardTest {};

TEST_F(Debug, TraceFollowsTheParameter)
{
	Device dev;

	EXPECT_EQ(param("qn7360_debug"), "0");
	EXPECT_EQ(set_param("qn7360_debug", "1\n"), (SysResult{ 2, 0 }));
	EXPECT_EQ(param("qn7360_debug"), "1");
	dev.reg_write(0x90000, 0x04000000);
	EXPECT_EQ(set_param("qn7360_debug", "0"), (SysResult{ 1, 0 }));
	// This read runs with the trace off again. The log must hold exactly the five lines of the
	// write, so neither the read nor the parameter changes may add one.
	dev.reg_read(kHwCheck);
	EXPECT_EQ(log.driver_lines(), write_trace(0x90000, 0x04000000));

	// A refused value must leave the earlier setting in place.
	EXPECT_EQ(set_param("qn7360_debug", "abc"), (SysResult{ -1, EINVAL }));
	EXPECT_EQ(param("qn7360_debug"), "0");
}

} // namespace
} // namespace qnboard
