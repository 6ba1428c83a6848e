// SPDX-License-Identifier: GPL-2.0-only
/*
 * The C API over the host-built driver: opening, register and PHY access,
 * power with the WOL re-arm, links, the hardware check, and the error
 * model (a negative errno, the message in the failing thread only).
 */
#include "lib_fixture.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <thread>

#include "include/uapi/qn7360.h"

namespace qn7360_test {
namespace {

using LibOpen = LibTest;
using LibRegs = LibTest;
using LibPhy = LibTest;
using LibPower = LibTest;
using LibErrors = LibTest;

/* whether a magic packet for eth0 wakes the switch now */
bool wakes(qntest::Board &board)
{
	bool woke = board.inject_magic_packet();

	board.peek(qnsw::kIntrStatus); /* read-clears the wake */
	return woke;
}

TEST_F(LibOpen, FailuresGiveTheErrnoAndTheToolsMessage)
{
	struct Case {
		const char *path;
		qnhost::Cred cred;
		int error;
		const char *message;
	} cases[] = {
		{"/dev/qn7360x", qnhost::Cred::root(), -ENOENT,
		 "/dev/qn7360x: No such file or directory: is the "
		 "qn_smi_mib_rw module loaded?"},
		{"/dev/qn7360", qnhost::Cred::user(), -EACCES,
		 "/dev/qn7360: Permission denied: its owner and group may use "
		 "it, no one else"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		HostIo other(c.cred);
		qn7360_chip *chip = nullptr;

		EXPECT_EQ(qn7360_open_io(c.path, qn7360::Io::table(), &other, 0,
					 &chip),
			  c.error);
		EXPECT_EQ(chip, nullptr);
		EXPECT_STREQ(qn7360_last_error(), c.message);
	}
}

/* a deferred open fails at the first call that needs the device */
TEST_F(LibOpen, DeferredOpenFailsAtTheFirstDeviceCall)
{
	HostIo other(qnhost::Cred::root());
	ChipHandle chip;
	std::uint32_t v = 0;

	clear_ioctl_requests();
	ASSERT_EQ(qn7360_open_io("/dev/none", qn7360::Io::table(), &other,
				 QN7360_OPEN_DEFER, &chip.chip),
		  0);
	EXPECT_EQ(qn7360_mib_control(chip, QN7360_MIB_ENABLE), 0);
	EXPECT_EQ(qn7360_reg_read(chip, 0x80100, &v), -ENOENT);
	EXPECT_STREQ(qn7360_last_error(), "/dev/none: No such file or "
					  "directory: is the qn_smi_mib_rw "
					  "module loaded?");
	EXPECT_TRUE(ioctl_requests().empty());
}

/* a device whose open fails with the errno that also means "no power line" */
class NoDeviceIo final : public qn7360::Io {
public:
	int open(const char *) override { return -ENODEV; }
	long ioctl(unsigned long, void *) override { return -ENOTTY; }
	int write_file(const char *, std::string_view) override { return 0; }
	long read_file(const char *, std::span<char>) override { return 0; }
};

/*
 * A deferred open that fails is that failure, whatever the call: not the
 * meaning the same errno has for the call (the power line, the hardware
 * check), and it is tried again at the next call.
 */
TEST_F(LibOpen, DeferredOpenFailureIsNotTheCallsOwnErrno)
{
	NoDeviceIo none;
	ChipHandle chip;
	const char *gone = "/dev/qn7360: No such device: is the qn_smi_mib_rw "
			   "module loaded?";
	int on = 0;
	std::uint32_t v = 0;

	ASSERT_EQ(open(chip, none, QN7360_OPEN_DEFER), 0);
	EXPECT_EQ(qn7360_power(chip, QN7360_POWER_QUERY, 0, &on, nullptr),
		  -ENODEV);
	EXPECT_STREQ(qn7360_last_error(), gone);
	EXPECT_EQ(qn7360_check_ready(chip, &v), -ENODEV);
	EXPECT_STREQ(qn7360_last_error(), gone);
	EXPECT_EQ(qn7360_open_device(chip), -ENODEV);
	EXPECT_STREQ(qn7360_last_error(), gone);
}

TEST_F(LibRegs, ReadWriteAndUpdate)
{
	std::uint32_t v = 0, before = 0;

	ASSERT_EQ(qn7360_reg_read(handle, 0x80100, &v), 0);
	EXPECT_EQ(v, 0x7fau);
	ASSERT_EQ(qn7360_reg_write(handle, 0x80300, 0x12345678), 0);
	EXPECT_EQ(board.peek(0x80300), 0x12345678u);

	board.clear_sim_log();
	clear_ioctl_requests();
	ASSERT_EQ(qn7360_reg_update(handle, 0x80300, 0x0000ff00, 0xffffabff,
				    &before),
		  0);
	EXPECT_EQ(before, 0x12345678u);
	EXPECT_EQ(board.peek(0x80300), 0x1234ab78u);
	/* one read and one write, in one batch: nothing can fall between */
	EXPECT_EQ(accesses(), (std::vector<std::pair<bool, std::uint32_t>>{
				      {false, 0x80300}, {true, 0x80300}}));
	EXPECT_EQ(ioctl_requests(),
		  (std::vector<unsigned long>{QN7360_IOC_BATCH}));
}

/*
 * Every PHY call that meets a PHY which stays busy gives -ETIMEDOUT (the
 * writes too, which the driver reports as -1) with the tool's message.
 */
TEST_F(LibPhy, BusyPhyTimesOutWithTheToolsMessage)
{
	struct Case {
		const char *what;
		int (*call)(qn7360_chip *);
		const char *message;
	} cases[] = {
		{"read",
		 [](qn7360_chip *c) {
			 std::uint16_t v;
			 return qn7360_phy_read(c, 1, 2, &v);
		 },
		 "PHY 1 register 0x2: the internal PHY stayed busy, the read "
		 "timed out"},
		{"ext read",
		 [](qn7360_chip *c) {
			 std::uint16_t v;
			 return qn7360_phy_ext_read(c, 1, 0x1a, &v);
		 },
		 "PHY 1 extended register 0x1a: the internal PHY stayed busy, "
		 "the read timed out"},
		{"write",
		 [](qn7360_chip *c) { return qn7360_phy_write(c, 1, 0, 5); },
		 "PHY 1 register 0x0: the internal PHY stayed busy, the write "
		 "timed out"},
		{"ext write",
		 [](qn7360_chip *c) {
			 return qn7360_phy_ext_write(c, 1, 0x1b, 5);
		 },
		 "PHY 1 extended register 0x1b: the internal PHY stayed busy, "
		 "the write timed out"},
		{"link up", [](qn7360_chip *c) { return qn7360_link_up(c, 2); },
		 "port 2: the internal PHY stayed busy, the link was not set up"},
		{"link down",
		 [](qn7360_chip *c) { return qn7360_link_down(c, 3); },
		 "port 3: the internal PHY stayed busy, the link was not set "
		 "down"},
	};

	busy_phys();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(handle), -ETIMEDOUT);
		EXPECT_STREQ(qn7360_last_error(), c.message);
	}
}

TEST_F(LibPhy, ReadsAndWritesReachThePhy)
{
	std::uint16_t v = 0;

	ASSERT_EQ(qn7360_phy_write(handle, 2, 4, 0x01e1), 0);
	ASSERT_EQ(qn7360_phy_read(handle, 2, 4, &v), 0);
	EXPECT_EQ(v, 0x01e1);
	EXPECT_EQ(board.sim([](qn_sim &s) { return qn_sim_phy_peek(&s, 2, 4); }),
		  0x01e1);
	ASSERT_EQ(qn7360_link_down(handle, 2), 0);
	int up = 1;
	ASSERT_EQ(qn7360_link_status(handle, 2, &up), 0);
	EXPECT_EQ(up, 0);
}

/* numbers out of range are refused before anything reaches the driver */
TEST_F(LibErrors, OutOfRangeArgumentsAskNothingOfTheDriver)
{
	struct Case {
		const char *what;
		int (*call)(qn7360_chip *);
		const char *message;
	} cases[] = {
		{"phy",
		 [](qn7360_chip *c) { return qn7360_phy_write(c, 32, 0, 0); },
		 "PHY address 32 is out of range (0 to 31)"},
		{"mii reg",
		 [](qn7360_chip *c) {
			 std::uint16_t v;
			 return qn7360_phy_read(c, 0, 32, &v);
		 },
		 "MII register 0x20 is out of range (0 to 0x1f)"},
		{"ext reg",
		 [](qn7360_chip *c) {
			 return qn7360_phy_ext_write(c, 0, 0x10000, 0);
		 },
		 "extended register 0x10000 is out of range (0 to 0xffff)"},
		{"link port", [](qn7360_chip *c) { return qn7360_link_up(c, 5); },
		 "port 5 has no internal PHY (ports 0 to 4)"},
		{"mib port",
		 [](qn7360_chip *c) {
			 qn7360_mib m;
			 return qn7360_mib_read(c, 11, &m);
		 },
		 "port 11 has no MIB counters (ports 0 to 10)"},
	};

	clear_ioctl_requests();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(handle), -EINVAL);
		EXPECT_STREQ(qn7360_last_error(), c.message);
	}
	EXPECT_TRUE(ioctl_requests().empty());
	EXPECT_TRUE(board.accesses().empty());
}

/*
 * A power-on comes back with the switch's reset defaults; with
 * QN7360_POWER_REARM the library arms WOL again when the driver's last
 * request was enable, and only then.
 */
TEST_F(LibPower, OnReArmsWolOnlyWhenAskedAndTheLastRequestWasEnable)
{
	struct Case {
		int (*before)(qn7360_chip *);
		unsigned int flags;
		bool armed;
	} cases[] = {
		{qn7360_wol_enable, QN7360_POWER_REARM, true},
		{qn7360_wol_enable, 0, false},
		{qn7360_wol_disable, QN7360_POWER_REARM, false},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.flags);
		int on = -1, rearmed = -1;

		ASSERT_EQ(c.before(handle), 0);
		ASSERT_EQ(qn7360_power(handle, QN7360_POWER_OFF, 0, &on, nullptr),
			  0);
		EXPECT_EQ(on, 0);
		std::size_t from = log_lines().size();

		ASSERT_EQ(qn7360_power(handle, QN7360_POWER_ON, c.flags, &on,
				       &rearmed),
			  0);
		EXPECT_EQ(on, 1);
		EXPECT_EQ(rearmed, c.armed ? 1 : 0);
		EXPECT_EQ(wakes(board), c.armed);
		std::vector<std::string> lines = log_lines();
		EXPECT_EQ(std::count(lines.begin() + from, lines.end(),
				     "[qn7360][INFO]  Switch WOL enabled\n"),
			  c.armed ? 1 : 0);
	}
}

TEST(LibPowerLine, WithoutOneIsEOPNOTSUPPWithTheToolsMessage)
{
	qntest::BoardOptions opts;
	opts.power_gpio = false;
	qntest::Board board(opts);
	HostIo io;
	ChipHandle chip;
	int on = 7;

	ASSERT_EQ(board.load(), 0);
	ASSERT_EQ(qn7360_open_io(nullptr, qn7360::Io::table(), &io, 0, &chip.chip),
		  0);
	EXPECT_EQ(qn7360_power(chip, QN7360_POWER_QUERY, 0, &on, nullptr),
		  -EOPNOTSUPP);
	EXPECT_EQ(on, 7);
	EXPECT_STREQ(qn7360_last_error(),
		     "power control is not available: the driver has no power "
		     "line (no power-gpios in the device tree)");
	qn7360_close(chip.chip);
	chip.chip = nullptr;
	EXPECT_EQ(board.unload(), 0);
}

TEST_F(LibRegs, HardwareCheckSaysWhatTheRegisterRead)
{
	std::uint32_t v = 0;

	EXPECT_EQ(qn7360_check_ready(handle, &v), 0);
	EXPECT_EQ(v, 0x7fau);
	/* an answer, but not the check value: not the errno of a dark switch */
	board.poke(0x80100, 0);
	EXPECT_EQ(qn7360_check_ready(handle, &v), -EIO);
	EXPECT_EQ(v, 0u);
	EXPECT_STREQ(qn7360_last_error(), "the switch is not ready: register "
					  "0x80100 reads 0x0, not 0x7fa");
}

TEST_F(LibRegs, WolStateIsTheMacAndTheInterruptTheDriverArmed)
{
	qn7360_wol w{};

	ASSERT_EQ(qn7360_wol_state(handle, &w), 0);
	EXPECT_EQ(w.interrupt_enabled, 1);
	EXPECT_EQ(0, std::memcmp(w.mac, qntest::kEth0Mac.data(), 6));
	ASSERT_EQ(qn7360_wol_disable(handle), 0);
	ASSERT_EQ(qn7360_wol_state(handle, &w), 0);
	EXPECT_EQ(w.interrupt_enabled, 0);
	int action = 0;
	ASSERT_EQ(qn7360_wol_action(handle, &action), 0);
	EXPECT_EQ(action, 3);
}

/* the message belongs to the thread whose call failed */
TEST_F(LibErrors, MessageIsThePerThreadLastFailure)
{
	std::string other;

	EXPECT_EQ(qn7360_link_up(handle, 9), -EINVAL);
	std::thread t([&] {
		other = qn7360_last_error();
		std::uint16_t v;
		EXPECT_EQ(qn7360_phy_read(handle, 40, 0, &v), -EINVAL);
	});
	t.join();
	EXPECT_EQ(other, "");
	EXPECT_STREQ(qn7360_last_error(),
		     "port 9 has no internal PHY (ports 0 to 4)");
	/* the last failure's errno gives its message, any other its text */
	EXPECT_STREQ(qn7360_strerror(-EINVAL),
		     "port 9 has no internal PHY (ports 0 to 4)");
	EXPECT_STREQ(qn7360_strerror(EINVAL),
		     "port 9 has no internal PHY (ports 0 to 4)");
	EXPECT_STREQ(qn7360_strerror(-ETIMEDOUT), "Connection timed out");
	EXPECT_STREQ(qn7360_strerror(EACCES), "Permission denied");
}

/* the C++ API: the same calls, errors as exceptions or error codes */
TEST_F(LibErrors, CxxThrowsTheMessageOrSetsTheCode)
{
	HostIo other;
	qn7360::Chip chip = qn7360::Chip::open({}, &other);
	std::error_code ec;

	EXPECT_EQ(chip.reg_read(0x80100), 0x7fau);
	busy_phys();
	try {
		chip.phy_read(1, 2);
		ADD_FAILURE() << "no exception";
	} catch (const qn7360::error &e) {
		EXPECT_EQ(e.code(), std::errc::timed_out);
		EXPECT_STREQ(e.what(), "PHY 1 register 0x2: the internal PHY "
				       "stayed busy, the read timed out");
	}
	chip.link_up(7, &ec);
	EXPECT_EQ(ec, std::errc::invalid_argument);
	chip.reg_write(0x80300, 1, &ec);
	EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace qn7360_test
