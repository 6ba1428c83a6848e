// SPDX-License-Identifier: GPL-2.0-only
/*
 * The ioctl commands of /dev/qn7360, through the native and the 32-bit
 * entry: results, what is copied back, the accesses and log lines, the
 * faults of user memory and the numbers that are not commands.
 */
#include "include/uapi/qn7360.h"
#include "tests/interfaces/iface_fixture.hpp"
#include "tests/support/uapi_pins.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

namespace qniface {
namespace {

/* the records are handed to the driver as they are laid out in C */
static_assert(std::is_standard_layout_v<qn7360_reg_arg>);
static_assert(std::is_standard_layout_v<qn7360_phy_arg>);

class IoctlTest : public OpenDeviceTest {
protected:
	// Hides the base class's call() so that tests can pass a pointer; ioctl arguments travel as
	// unsigned long, hence the cast. A null pointer goes through as 0, which is how the commands
	// without a record are called.
	long call(unsigned cmd, void *arg, Entry e = Entry::Native)
	{
		return OpenDeviceTest::call(
			cmd, reinterpret_cast<unsigned long>(arg), e);
	}
};

/* ---- every command's happy path, through both entries ------------------- */

struct Record {
	// The raw image of what user space holds, so the copy-back is compared byte for byte, address
	// fields included. It stays empty for a command that takes no record.
	std::vector<std::uint8_t> bytes;
};

// Lays the record out just as a C program would hand it over: 8 bytes in host byte order, the
// address first and the value after it.
Record reg_rec(std::uint32_t addr, std::uint32_t val)
{
	qn7360_reg_arg r{addr, val};
	Record out{std::vector<std::uint8_t>(sizeof(r))};

	std::memcpy(out.bytes.data(), &r, sizeof(r));
	return out;
}

// Four bytes: PHY address, register, then the 16-bit value. The two addresses are full bytes, so a
// case can pass 33 or 0x22, beyond the 5 bits the master takes.
Record phy_rec(std::uint8_t phy, std::uint8_t reg, std::uint16_t val)
{
	qn7360_phy_arg r{phy, reg, val};
	Record out{std::vector<std::uint8_t>(sizeof(r))};

	std::memcpy(out.bytes.data(), &r, sizeof(r));
	return out;
}

Record word(std::uint32_t w)
{
	Record out{std::vector<std::uint8_t>(4)};

	std::memcpy(out.bytes.data(), &w, 4);
	return out;
}

struct CmdCase {
	const char *name;
	unsigned cmd;
	Record in; /* empty for commands without a record */
	long ret;
	Record out; /* the record afterwards */
	// Prepares the board before the logs are cleared, so whatever it does is not held against the
	// command. Left empty when the board is fine as loaded.
	std::function<void(qntest::Board &)> setup;
	// Adds the expected register accesses to the script. Left empty, it claims that the command
	// makes no access at all, as for a refused port number.
	std::function<void(Script &)> acc;
	// The complete list of expected log lines, prefix included; an empty list means the command
	// must log nothing.
	std::vector<std::string> log;
};

void PrintTo(const CmdCase &c, std::ostream *os)
{
	*os << c.name;
}

// The prefix is a string_view, which has no operator+ with a C string before C++26, hence the
// explicit std::string. It is constexpr, so it already has its value when kCases is built during
// static initialisation.
std::string info(const char *s)
{
	return std::string(kInfo) + s;
}

std::string err(const char *s)
{
	return std::string(kErr) + s;
}

/* one row a case, as a table reads best */
// clang-format off
const CmdCase kCases[] = {
	{"SwitchRead", QN7360_IOC_SWITCH_READ, reg_rec(kHwCheck, 0x1234), 0,
	 reg_rec(kHwCheck, kHwCheckValue), {},
	 [](Script &s) { s.rd(kHwCheck, kHwCheckValue); }, {}},
	{"SwitchWrite", QN7360_IOC_SWITCH_WRITE, reg_rec(kGlobalCtrl, 5), 0,
	 reg_rec(kGlobalCtrl, 5), {},
	 [](Script &s) { s.wr(kGlobalCtrl, 5); }, {}},
	{"PhyRead", QN7360_IOC_PHY_READ, phy_rec(1, 2, 0), 0,
	 phy_rec(1, 2, 0x7360), {},
	 [](Script &s) { s.phy_read(1, 2, 0x7360); }, {}},
	{"PhyReadKeepsAddresses", QN7360_IOC_PHY_READ, phy_rec(33, 0x22, 0xAAAA),
	 0, phy_rec(33, 0x22, 0x7360), {},
	 [](Script &s) { s.phy_read(1, 2, 0x7360); }, {}},
	{"PhyReadKeepsLow16Bits", QN7360_IOC_PHY_READ, phy_rec(1, 7, 0), 0,
	 phy_rec(1, 7, 0x5678),
	 [](qntest::Board &b) {
		 b.sim([](qn_sim &s) {
			 qn_sim_phy_poke(&s, 1, 7, 0x5678);
			 // The upper half makes the read-data register give 0x12345678, of which the record
			 // may keep only 0x5678.
			 qn_sim_set_rdata_upper(&s, 0x1234);
		 });
	 },
	 [](Script &s) { s.phy_read(1, 7, 0x12345678); }, {}},
	/* a result register of all ones is a value, not a time-out */
	{"PhyReadOfAllOnes", QN7360_IOC_PHY_READ, phy_rec(1, 7, 0), 0,
	 phy_rec(1, 7, 0xFFFF),
	 [](qntest::Board &b) {
		 b.sim([](qn_sim &s) {
			 qn_sim_phy_poke(&s, 1, 7, 0xFFFF);
			 // With both halves set the master's register reads 0xFFFFFFFF, and the command must
			 // still return 0. BusyPhy covers the time-out, which hands back the same 0xFFFF with
			 // an error.
			 qn_sim_set_rdata_upper(&s, 0xFFFF);
		 });
	 },
	 [](Script &s) { s.phy_read(1, 7, 0xFFFFFFFF); }, {}},
	{"PhyExtReadOfAllOnes", QN7360_IOC_PHY_EXT_READ, phy_rec(1, 0x1a, 0), 0,
	 phy_rec(1, 0x1a, 0xFFFF),
	 [](qntest::Board &b) {
		 b.sim([](qn_sim &s) {
			 qn_sim_phy_ext_poke(&s, 1, 0x1a, 0xFFFF);
			 qn_sim_set_rdata_upper(&s, 0xFFFF);
		 });
	 },
	 [](Script &s) {
		 // Spelled out instead of using ext_read(), which would take the expected value from a
		 // peek at the extended register; here the upper half set above has to be part of it.
		 s.phy_write(1, 30, 0x1a).phy_read(1, 31, 0xFFFFFFFF);
	 },
	 {}},
	{"PhyWrite", QN7360_IOC_PHY_WRITE, phy_rec(2, 4, 0x1e1), 0,
	 phy_rec(2, 4, 0x1e1), {},
	 [](Script &s) { s.phy_write(2, 4, 0x1e1); }, {}},
	{"PhyExtRead", QN7360_IOC_PHY_EXT_READ, phy_rec(1, 0x1a, 0), 0,
	 phy_rec(1, 0x1a, 0xbeef), {},
	 [](Script &s) { s.ext_read(1, 0x1a); }, {}},
	{"PhyExtWrite", QN7360_IOC_PHY_EXT_WRITE, phy_rec(1, 0x2b, 0x1234), 0,
	 phy_rec(1, 0x2b, 0x1234), {},
	 [](Script &s) { s.ext_write(1, 0x2b, 0x1234); }, {}},
	{"HwCheckReady", QN7360_IOC_HW_CHECK, {}, 0, {}, {},
	 [](Script &s) { s.rd(kHwCheck, kHwCheckValue); },
	 {info("Hardware check: ready (0x80100 == 0x7FA)\n")}},
	{"HwCheckNotReady", QN7360_IOC_HW_CHECK, {}, -ENODEV, {},
	 [](qntest::Board &b) { b.poke(kHwCheck, 0); },
	 [](Script &s) { s.rd(kHwCheck, 0); },
	 {err("Hardware check: not ready (read 0x80100, expect 0x7FA, but read val = 0x0)\n")}},
	{"LinkUp", QN7360_IOC_PORT_LINK_UP, word(3), 0, word(3), {},
	 [](Script &s) { s.phy_write(3, 0, 0x9140); },
	 {info("Port 3 link set to UP\n")}},
	{"LinkDown", QN7360_IOC_PORT_LINK_DOWN, word(2), 0, word(2), {},
	 [](Script &s) { s.phy_write(2, 0, 0x1940); },
	 {info("Port 2 link set to DOWN\n")}},
	{"LinkUpPort5", QN7360_IOC_PORT_LINK_UP, word(5), -EINVAL, word(5), {},
	 {}, {err("Invalid port number for link up: 5\n")}},
	{"LinkUpMinusOne", QN7360_IOC_PORT_LINK_UP, word(0xFFFFFFFF), -EINVAL,
	 word(0xFFFFFFFF), {}, {},
	 {err("Invalid port number for link up: -1\n")}},
	{"LinkDownPort7", QN7360_IOC_PORT_LINK_DOWN, word(7), -EINVAL, word(7),
	 {}, {}, {err("Invalid port number for link down: 7\n")}},
	{"LinkStatusUp", QN7360_IOC_PORT_LINK_STATUS, word(4), 0, word(1), {},
	 [](Script &s) { s.rd_now(port_status(4)); }, {}},
	{"LinkStatusDown", QN7360_IOC_PORT_LINK_STATUS, word(0), 0, word(0),
	 [](qntest::Board &b) {
		 // Without a cable on port 0 its status register reads 0, which the script below expects
		 // literally.
		 b.sim([](qn_sim &s) { qn_sim_set_cable(&s, 0, 0); });
	 },
	 [](Script &s) { s.rd(kPortStatus, 0); }, {}},
	{"LinkStatusPort5", QN7360_IOC_PORT_LINK_STATUS, word(5), -EINVAL,
	 word(5), {}, {}, {err("Invalid port number: 5\n")}},
	{"IntrReadClear", QN7360_IOC_INTR_READ_CLEAR, {}, 0, {},
	 [](qntest::Board &b) { b.poke(kIntrStatus, 0x04000001); },
	 [](Script &s) { s.rd(kIntrStatus, 0x04000001); },
	 {info("read clear 0x80044")}},
	{"PowerAskOnly", QN7360_IOC_PWR_CTRL, word(2), 0, word(1), {}, {}, {}},
};
// clang-format on

class Commands
	: public IoctlTest,
	  public ::testing::WithParamInterface<std::tuple<CmdCase, Entry>> {};

// Runs one row through one entry. The order matters: set up the board, clear the logs, write the
// script from the state the command will find, and only then make the call.
TEST_P(Commands, ResultCopyBackAccessesAndLog)
{
	const auto &[c, entry] = GetParam();

	if (c.setup)
		c.setup(board);
	settle();
	// Has to come after the setup and before the call: the constructor peeks at the MDIO control
	// word, which the first PHY transaction reads back before changing it. Taken after the call,
	// it would already hold the command's own value.
	Script want(board);

	if (c.acc)
		c.acc(want);

	qnhost::UserBuffer buf(c.in.bytes.size());

	std::copy(c.in.bytes.begin(), c.in.bytes.end(), buf.bytes().begin());
	// Commands without a record get a null argument, so they must succeed without any user memory
	// to work on.
	EXPECT_EQ(call(c.cmd, c.in.bytes.empty() ? nullptr : buf.user(), entry),
		  c.ret);
	// std::equal below walks just the expected bytes, so a shorter expectation would pass on a
	// matching prefix; comparing the sizes rules that out.
	EXPECT_EQ(buf.bytes().size(), c.out.bytes.size());
	EXPECT_TRUE(std::equal(c.out.bytes.begin(), c.out.bytes.end(),
			       buf.bytes().begin()));
	// Compares the whole sequence, so an extra, missing or reordered access fails the case even
	// when the result is right.
	EXPECT_EQ(board.accesses(), want.get());
	EXPECT_EQ(lines(board), c.log);
}

// Each row runs twice, once per entry, with the same expectations: the 32-bit entry has to behave
// exactly like the native one.
INSTANTIATE_TEST_SUITE_P(
	Cases, Commands,
	::testing::Combine(::testing::ValuesIn(kCases),
			   ::testing::Values(Entry::Native, Entry::Compat)),
	[](const auto &info) {
		// Gives names such as SwitchRead_Native. GoogleTest accepts just letters, digits and
		// underscores here and wants each name once, so row names must stay unique.
		return std::string(std::get<0>(info.param).name) +
		       (std::get<1>(info.param) == Entry::Native ? "_Native" :
								   "_Compat");
	});

/* ---- the side effects the table does not show ---------------------------- */

TEST_F(IoctlTest, LinkDownPowersThePortDownAndUpBringsItBack)
{
	std::uint32_t port = 2;
	qnhost::UserBuffer w(4);

	std::memcpy(w.user(), &port, 4);
	ASSERT_EQ(call(QN7360_IOC_PORT_LINK_DOWN, w.user()), 0);
	// The stored value is what the table's LinkDown row sees written. It differs from the 0x1140
	// left after link up by 0x0800, the power-down bit of the MII control register.
	EXPECT_EQ(board.sim([](qn_sim &s) { return qn_sim_phy_peek(&s, 2, 0); }),
		  0x1940);
	// Link down leaves the port number in the word, so it serves as input here; the status then
	// replaces it, turning 2 into 0.
	ASSERT_EQ(call(QN7360_IOC_PORT_LINK_STATUS, w.user()), 0);
	EXPECT_EQ(w.bytes()[0], 0);

	// The word now holds the status, 0, so the port has to be put back; otherwise the next command
	// would bring up port 0.
	std::memcpy(w.user(), &port, 4);
	ASSERT_EQ(call(QN7360_IOC_PORT_LINK_UP, w.user()), 0);
	/* the reset bit clears itself */
	EXPECT_EQ(board.sim([](qn_sim &s) { return qn_sim_phy_peek(&s, 2, 0); }),
		  0x1140);
	ASSERT_EQ(call(QN7360_IOC_PORT_LINK_STATUS, w.user()), 0);
	EXPECT_EQ(w.bytes()[0], 1);
}

TEST_F(IoctlTest, IntrReadClearClearsTheStatusAndKeepsWolAction)
{
	// Kept for comparison because WOL_CLEAR, which clears the same status register, does change
	// this parameter, to 2.
	std::string before = board.param_read("wol_action").text;

	board.poke(kIntrStatus, 0x04000000);
	EXPECT_EQ(call(QN7360_IOC_INTR_READ_CLEAR, nullptr), 0);
	EXPECT_EQ(board.peek(kIntrStatus), 0u);
	EXPECT_EQ(board.param_read("wol_action").text, before);
}

TEST_F(IoctlTest, PowerOffAndOn)
{
	std::uint32_t w = 0;
	qnhost::UserBuffer b(4);

	std::memcpy(b.user(), &w, 4);
	ASSERT_EQ(call(QN7360_IOC_PWR_CTRL, b.user()), 0);
	// The word comes back as the resulting power state, so it is read again after the call: 0
	// after switching off, 1 after switching on.
	std::memcpy(&w, b.user(), 4);
	EXPECT_EQ(w, 0u);
	EXPECT_EQ(board.power_line().value, 0);
	EXPECT_FALSE(board.answering());

	w = 1;
	std::memcpy(b.user(), &w, 4);
	ASSERT_EQ(call(QN7360_IOC_PWR_CTRL, b.user()), 0);
	std::memcpy(&w, b.user(), 4);
	EXPECT_EQ(w, 1u);
	EXPECT_TRUE(board.answering());
	EXPECT_EQ(board.reset_line().value, 1);
	/* nothing of it went over the bus */
	EXPECT_TRUE(board.frames().empty());
}

TEST_F(IoctlTest, PowerAskChangesNoLine)
{
	// The history is compared and not just the present level, so that a short off-and-on pulse
	// would show as well.
	auto before = board.power_history();
	// Neither 0 nor 1, so it merely asks, like the 2 used elsewhere; the answer is 1 because the
	// board is powered.
	std::uint32_t w = 7;
	qnhost::UserBuffer b(4);

	std::memcpy(b.user(), &w, 4);
	ASSERT_EQ(call(QN7360_IOC_PWR_CTRL, b.user()), 0);
	std::memcpy(&w, b.user(), 4);
	EXPECT_EQ(w, 1u);
	EXPECT_EQ(board.power_history(), before);
}

// Built on DriverTest because OpenDeviceTest has no constructor that passes board options on; the
// test therefore opens the device itself.
class NoPowerLine : public DriverTest {
protected:
	NoPowerLine() : DriverTest({}, options()) {}

	// Static because it is called for the base class's constructor argument, before any part of
	// this object exists.
	static qntest::BoardOptions options()
	{
		qntest::BoardOptions o;

		o.power_gpio = false;
		return o;
	}
};

TEST_F(NoPowerLine, PowerControlFailsAndLeavesTheWord)
{
	// Being local, it is closed when the test body ends, before TearDown() unloads the driver; an
	// open file would make the unload fail as busy.
	qnhost::DevFile dev("/dev/qn7360");
	std::uint32_t w = 2;
	qnhost::UserBuffer b(4);

	ASSERT_TRUE(dev.is_open());
	std::memcpy(b.user(), &w, 4);
	qnhost::clear_log();
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PWR_CTRL,
			    reinterpret_cast<unsigned long>(b.user())),
		  -ENODEV);
	std::memcpy(&w, b.user(), 4);
	// On failure nothing is copied back: the word still holds the request, not a power state.
	EXPECT_EQ(w, 2u);
	EXPECT_EQ(lines(board),
		  std::vector<std::string>{
			  std::string(kErr) +
			  "qn7360_pwr_ctrl: power-gpio not available\n"});
}

/* ---- WOL ------------------------------------------------------------------ */

TEST_F(IoctlTest, WolClearReturnsTheStatus)
{
	// The status is returned as a signed 32-bit number, so a set top bit makes it negative:
	// 0x80000001 is 2147483649, and less 2^32 that gives -2147483647. A caller cannot take every
	// negative result for an error.
	struct {
		std::uint32_t status;
		long ret;
	} cases[] = {
		{0x04000000, 0x04000000},
		{0, 0},
		{0x80000001, -2147483647L},
	};

	for (const auto &c : cases) {
		board.poke(kIntrStatus, c.status);
		EXPECT_EQ(call(QN7360_IOC_WOL_CLEAR, nullptr), c.ret) << c.status;
		EXPECT_EQ(board.peek(kIntrStatus), 0u);
		// The parameter reads 2 after each clear, even in the row where the status was already 0.
		EXPECT_EQ(board.param_read("wol_action").text, "2\n");
	}
}

TEST_F(IoctlTest, WolEnableAndDisableRecordTheRequest)
{
	// Disabling comes first so that the enable below has to set the mask bit again, whatever its
	// state after loading.
	EXPECT_EQ(call(QN7360_IOC_WOL_DISABLE, nullptr), 0);
	EXPECT_EQ(lines(board), std::vector<std::string>{std::string(kInfo) +
							 "WOL disabled\n"});
	EXPECT_EQ(board.peek(kIntrMask) & kWolBit, 0u);
	EXPECT_EQ(board.param_read("wol_action").text, "3\n");

	EXPECT_EQ(call(QN7360_IOC_WOL_ENABLE, nullptr), 0);
	EXPECT_NE(board.peek(kIntrMask) & kWolBit, 0u);
	EXPECT_EQ(board.param_read("wol_action").text, "1\n");
}

/* ---- an internal PHY that stays busy ------------------------------------ */

TEST_F(IoctlTest, BusyPhy)
{
	// From here on no transaction finishes, so each PHY command below runs into its poll limit.
	board.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
	});
	qnhost::UserBuffer b(4);
	// Refills the user record before a command. The value 0x1111 is neither a register's content
	// here nor 0xFFFF, so finding 0xFFFF afterwards proves that the record was copied back despite
	// the error.
	auto rec = [&](std::uint8_t phy, std::uint8_t reg, std::uint16_t val) {
		qn7360_phy_arg r{phy, reg, val};

		std::memcpy(b.user(), &r, 4);
	};
	auto got = [&] {
		qn7360_phy_arg r;

		std::memcpy(&r, b.user(), 4);
		return r;
	};

	/* the reads still hand back 0xFFFF, and say that it is no value */
	rec(1, 2, 0x1111);
	EXPECT_EQ(call(QN7360_IOC_PHY_READ, b.user()), -ETIMEDOUT);
	EXPECT_EQ(got().phy_addr, 1);
	EXPECT_EQ(got().reg_addr, 2);
	EXPECT_EQ(got().reg_val, 0xFFFF);

	rec(1, 0x1a, 0x1111);
	EXPECT_EQ(call(QN7360_IOC_PHY_EXT_READ, b.user()), -ETIMEDOUT);
	EXPECT_EQ(got().phy_addr, 1);
	EXPECT_EQ(got().reg_addr, 0x1a);
	EXPECT_EQ(got().reg_val, 0xFFFF);

	/* the writes keep their -1, which programs see as EPERM */
	rec(1, 2, 0x1111);
	EXPECT_EQ(call(QN7360_IOC_PHY_WRITE, b.user()), -1);
	EXPECT_EQ(call(QN7360_IOC_PHY_EXT_WRITE, b.user()), -1);

	/* a link that was not set logs no "link set" line */
	const unsigned link_cmds[] = {QN7360_IOC_PORT_LINK_UP,
				      QN7360_IOC_PORT_LINK_DOWN};
	std::uint32_t port = 1;

	for (unsigned cmd : link_cmds) {
		// The buffer still holds a PHY record from the steps above, so the port number is written
		// over it before each command.
		std::memcpy(b.user(), &port, 4);
		qnhost::clear_log();
		// The link commands report the time-out as such, unlike the plain PHY writes above, which
		// return -1.
		EXPECT_EQ(call(cmd, b.user()), -ETIMEDOUT);
		EXPECT_TRUE(lines(board).empty())
			<< ::testing::PrintToString(lines(board));
	}
}

/* a register that holds 0xFFFF reads as such: only a time-out fails */
TEST_F(IoctlTest, PhyReadOfAllOnesSucceeds)
{
	qnhost::UserBuffer b(4);
	qn7360_phy_arg r{2, 3, 0};

	board.sim([](qn_sim &s) {
		qn_sim_phy_poke(&s, 2, 3, 0xFFFF);
		qn_sim_phy_ext_poke(&s, 2, 0x44, 0xFFFF);
	});
	std::memcpy(b.user(), &r, 4);
	EXPECT_EQ(call(QN7360_IOC_PHY_READ, b.user()), 0);
	std::memcpy(&r, b.user(), 4);
	EXPECT_EQ(r.reg_val, 0xFFFF);
	// Starts again from value 0, since the first read left 0xFFFF in r and a second read that
	// stored nothing would go unnoticed.
	r = {2, 0x44, 0};
	std::memcpy(b.user(), &r, 4);
	EXPECT_EQ(call(QN7360_IOC_PHY_EXT_READ, b.user()), 0);
	std::memcpy(&r, b.user(), 4);
	EXPECT_EQ(r.reg_val, 0xFFFF);
}

/*
 * The extended write fails when either of its writes times out: failing
 * the start polls of one transaction (a failed read frame reads as busy)
 * times out just that one.  Read frames: two for the control word, then
 * two per poll; the select's polls end at the first that reads 0.
 */
TEST_F(IoctlTest, ExtWriteReportsEitherWrite)
{
	struct {
		const char *what;
		// Read frames let through before the failures begin. For the select that is 2, its control
		// word. For the data write it is 6: 2 for the select's control word, 2 for its single
		// poll, and 2 for the data write's own control word.
		unsigned skip;
		long ret;
	} cases[] = {
		{"select times out", 2, -1},
		{"data write times out", 6, -1},
	};
	qnhost::UserBuffer b(4);
	qn7360_phy_arg r{1, 0x2b, 0x4321};

	for (const auto &c : cases) {
		board.sim([&](qn_sim &s) {
			qn_sim_fail_frames(&s, 0, c.skip, 20, -EIO);
		});
		std::memcpy(b.user(), &r, 4);
		EXPECT_EQ(call(QN7360_IOC_PHY_EXT_WRITE, b.user()), c.ret)
			<< c.what;
		// Takes the failures off again, so that the next row's skip counts from its own first
		// frame.
		board.sim([](qn_sim &s) { qn_sim_fail_frames(&s, 0, 0, 0, 0); });
	}
}

/* ---- user memory faults -------------------------------------------------- */

struct FaultCase {
	const char *name;
	unsigned cmd;
	// Size of the command's record in bytes; CopyIn uses it to place the fault on the last one.
	std::size_t size;
};

const FaultCase kRecordCmds[] = {
	{"SwitchRead", QN7360_IOC_SWITCH_READ, 8},
	{"SwitchWrite", QN7360_IOC_SWITCH_WRITE, 8},
	{"PhyRead", QN7360_IOC_PHY_READ, 4},
	{"PhyWrite", QN7360_IOC_PHY_WRITE, 4},
	{"PhyExtRead", QN7360_IOC_PHY_EXT_READ, 4},
	{"PhyExtWrite", QN7360_IOC_PHY_EXT_WRITE, 4},
	{"PwrCtrl", QN7360_IOC_PWR_CTRL, 4},
	{"LinkUp", QN7360_IOC_PORT_LINK_UP, 4},
	{"LinkDown", QN7360_IOC_PORT_LINK_DOWN, 4},
	{"LinkStatus", QN7360_IOC_PORT_LINK_STATUS, 4},
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
	*os << c.name;
}

class CopyIn : public IoctlTest,
	       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CopyIn, FaultDoesNothing)
{
	const FaultCase &c = GetParam();
	// Switching power makes no bus frames, so for PWR_CTRL the empty frame list below proves
	// nothing; the line's history does.
	auto power = board.power_history();
	qnhost::UserBuffer b(c.size);

	/* an otherwise valid record: port 1, power off */
	b.bytes()[0] = c.cmd == QN7360_IOC_PWR_CTRL ? 0 : 1;
	EXPECT_EQ(call(c.cmd, nullptr), -EFAULT);
	/* the record's last byte is past the end of the mapping */
	b.fault_from(c.size - 1);
	// All but one byte can be read, so this also shows that a partly copied record is never acted
	// on. With 4 bytes the fault sits at offset 3.
	EXPECT_EQ(call(c.cmd, b.user()), -EFAULT);
	EXPECT_EQ(call(c.cmd, b.user(), Entry::Compat), -EFAULT);
	EXPECT_TRUE(board.frames().empty());
	EXPECT_TRUE(lines(board).empty());
	EXPECT_EQ(board.power_history(), power);
}

INSTANTIATE_TEST_SUITE_P(Records, CopyIn, ::testing::ValuesIn(kRecordCmds),
			 [](const auto &info) { return info.param.name; });

// The commands that write their record back. The write and link up/down commands leave it alone
// and so have no place here.
const FaultCase kCopyBackCmds[] = {
	{"SwitchRead", QN7360_IOC_SWITCH_READ, 8},
	{"PhyRead", QN7360_IOC_PHY_READ, 4},
	{"PhyExtRead", QN7360_IOC_PHY_EXT_READ, 4},
	{"PwrCtrl", QN7360_IOC_PWR_CTRL, 4},
	{"LinkStatus", QN7360_IOC_PORT_LINK_STATUS, 4},
};

class CopyOut : public IoctlTest,
		public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CopyOut, FaultComesAfterTheOperation)
{
	const FaultCase &c = GetParam();
	qnhost::UserBuffer b(c.size);

	// Power control is only asked (2), so the board stays on; for the others the first byte is a
	// valid port or PHY address, 1.
	b.bytes()[0] = c.cmd == QN7360_IOC_PWR_CTRL ? 2 : 1;
	if (c.cmd == QN7360_IOC_SWITCH_READ)
		b.bytes()[2] = 0x08; /* 0x80001: any register will do */
	unsigned long before = qnhost::calls(qnhost::Service::copy_to_user);

	// Fails the next copy to user space while the copy in still works, which a faulting buffer
	// could not do, as both use the same memory.
	qnhost::fail_call(qnhost::Service::copy_to_user, 1, 0);
	EXPECT_EQ(call(c.cmd, b.user()), -EFAULT);
	qnhost::clear_faults();
	// Asking for the power state touches no register, so there is no access to look for.
	if (c.cmd != QN7360_IOC_PWR_CTRL) {
		EXPECT_FALSE(board.accesses().empty());
	}
	// One attempt and no more: a failed copy is not tried again.
	EXPECT_EQ(qnhost::calls(qnhost::Service::copy_to_user) - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(Records, CopyOut, ::testing::ValuesIn(kCopyBackCmds),
			 [](const auto &info) { return info.param.name; });

/* ---- numbers that are not commands -------------------------------------- */

struct NotCmd {
	const char *name;
	unsigned cmd;
};

// Linux packs an ioctl number as 2 bits of direction, 14 of size, 8 of type and 8 of number.
// 0xC0045901 is read and write, size 4, type 0x59, number 1, while the switch read's record has 8
// bytes. A mismatch in a single field must be enough for refusal.
const NotCmd kNotCmds[] = {
	{"ReadWithoutDirAndSize", 0x5901},
	{"ReadWithWrongSize", 0xC0045901},
	{"PwrCtrlWithoutDirAndSize", 0x590B},
	{"ExtReadAsWrite", 0x40045905},
	{"LinkStatusAsWrite", 0x4004590E},
	{"LinkDownAsRead", 0x8004590D},
	{"NumberZero", 0x5900},
	{"NumberSixteen", 0x5910},
	{"BatchAsWrite", 0x40185910},
	{"BatchWithWrongSize", 0xC0105910},
	{"NumberSeventeen", 0xC0185911},
	{"OtherMagic", 0xC0085801},
	{"WolEnableWithSize", 0x40045907},
	{"Zero", 0},
	{"AllOnes", 0xFFFFFFFF},
};

void PrintTo(const NotCmd &c, std::ostream *os)
{
	*os << c.name;
}

class NotACommand : public IoctlTest,
		    public ::testing::WithParamInterface<NotCmd> {};

TEST_P(NotACommand, IsRefusedUntouched)
{
	qnhost::UserBuffer b(8);
	// The counters run on from earlier calls, so they are noted here and must stand unchanged at
	// the end.
	unsigned long from = qnhost::calls(qnhost::Service::copy_from_user);
	unsigned long to = qnhost::calls(qnhost::Service::copy_to_user);

	// A recognisable filling: any byte stored in the buffer with another value shows up in the
	// loop below.
	std::memset(b.user(), 0x5A, 8);
	EXPECT_EQ(call(GetParam().cmd, b.user()), -ENOTTY);
	EXPECT_EQ(call(GetParam().cmd, b.user(), Entry::Compat), -ENOTTY);
	// No copy in either direction: the number is refused before user memory is touched.
	EXPECT_EQ(qnhost::calls(qnhost::Service::copy_from_user), from);
	EXPECT_EQ(qnhost::calls(qnhost::Service::copy_to_user), to);
	for (std::uint8_t v : b.bytes())
		EXPECT_EQ(v, 0x5A);
	EXPECT_TRUE(board.frames().empty());
	EXPECT_TRUE(lines(board).empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, NotACommand, ::testing::ValuesIn(kNotCmds),
			 [](const auto &info) { return info.param.name; });

/* the handler keeps away from the text interface's result */
TEST_F(IoctlTest, LeavesTheResultTextAlone)
{
	ASSERT_EQ(dev.write("read 80100\n"), 11);
	qnhost::UserBuffer b(8);
	// A different register from the one in the text, so a result stored in the shared buffer would
	// change what is read below.
	qn7360_reg_arg r{kGlobalCtrl, 0};

	std::memcpy(b.user(), &r, 8);
	ASSERT_EQ(call(QN7360_IOC_SWITCH_READ, b.user()), 0);
	qnhost::UserBuffer out(64);

	// No seek is needed: the write left the file position at 0, so the read returns the whole
	// 39-byte text.
	EXPECT_EQ(dev.read(out.user(), 64), 39);
	EXPECT_EQ(out.text(39), "read regAddr = 0x80100 regData = 0x7fa\n");
}

}  // namespace
}  // namespace qniface
