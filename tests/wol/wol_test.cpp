// SPDX-License-Identifier: GPL-2.0-only
/*
 * Wake-on-LAN: the arming sequence register by register, the status clear
 * and the disable, the wol_action parameter, the power-off hook, and a
 * wake from a Magic Packet through the switch model.
 */
#include "tests/wol/trace.hpp"

#include "include/uapi/qn7360.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qnsw;
using mibwol::Line;
using mibwol::err;
using mibwol::info;
using qntest::Board;
using qntest::BoardOptions;

using Mac = std::array<std::uint8_t, 6>;


/*
 * One arming: what the switch holds before, and what the driver must read
 * and write.  words[] are the first words of rule entries 2 to 6, the ones
 * that carry the MAC.
 */
struct ArmCase {
	const char *name;
	bool eth0;
	Mac mac;		 /* eth0's address */
	std::uint32_t lo_before; /* MAC registers, for a run without eth0 */
	std::uint32_t hi_before;
	// The written value is the one read with 0x4 set and its other bits kept, 0x80000001 to
	// 0x80000005; the interrupt mask gains 0x04000000 the same way.
	std::uint32_t global_before;
	std::uint32_t global_written;
	std::uint32_t mask_before;
	std::uint32_t mask_written;
	// lo ends in the last two MAC bytes and hi holds the first four: 02:00:5e:73:60:01 gives
	// 0x6001 and 0x02005E73.
	std::uint32_t lo; /* read back before the rule is built */
	std::uint32_t hi;
	// Read as bytes after the 0xFFFFFFFF of the entry before, these are the last two of six FF
	// bytes and then the MAC three times, the start of a Magic Packet. The words are 0xFFFF0000 |
	// hi >> 16, hi << 16 | lo, hi, lo << 16 | hi >> 16, and the second one again.
	std::array<std::uint32_t, 5> words;
};

// The last row pins what upper bits in LO do: they are ORed unmasked into the second and fifth
// words, 0x33440000 | 0xABCD4455 = 0xBBCD4455, while the shift drops them from the fourth,
// 0x44551122.
const ArmCase kArmCases[] = {
	{"eth0 present, counting on, interrupts masked",
	 true,
	 {0x02, 0x00, 0x5e, 0x73, 0x60, 0x01},
	 0,
	 0,
	 0x2,
	 0x6,
	 0,
	 0x04000000,
	 0x6001,
	 0x02005E73,
	 {0xFFFF0200, 0x5E736001, 0x02005E73, 0x60010200, 0x5E736001}},
	{"eth0 with high bytes, other bits set",
	 true,
	 {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5},
	 0,
	 0,
	 0x80000001,
	 0x80000005,
	 0x00000081,
	 0x04000081,
	 0xE4F5,
	 0xA0B1C2D3,
	 {0xFFFFA0B1, 0xC2D3E4F5, 0xA0B1C2D3, 0xE4F5A0B1, 0xC2D3E4F5}},
	{"no eth0, LO with upper bits, already armed",
	 false,
	 {},
	 0xABCD4455,
	 0x11223344,
	 0x6,
	 0x6,
	 0x04000000,
	 0x04000000,
	 0xABCD4455,
	 0x11223344,
	 {0xFFFF1122, 0xBBCD4455, 0x11223344, 0x44551122, 0xBBCD4455}},
};

// Order matters, since the tests compare whole vectors. The rule takes 54 accesses: 6 at the head,
// 12 offsets, 2 MAC reads, 28 for the 14 entries and 6 to finish. With eth0 the two MAC writes in
// front make 56.
std::vector<Access> arming(const ArmCase &c)
{
	std::vector<Access> v;

	if (c.eth0) {
		v.push_back(W(kMacLo, c.lo));
		v.push_back(W(kMacHi, c.hi));
	}
	/* the rule's entries: a word, and its control word at +4 */
	struct Entry {
		std::uint32_t addr, word, ctrl;
	};
	const Entry entries[] = {
		{0x204200, 0, 0x2C7D02},
		{0x204400, 0xFFFFFFFF, 0x2C7D20},
		{0x204600, c.words[0], 0x2C7D30},
		{0x204800, c.words[1], 0x2C7D40},
		{0x204A00, c.words[2], 0x2C7D50},
		{0x204C00, c.words[3], 0x2C7D60},
		{0x204E00, c.words[4], 0x2C7D70},
		{0x205200, 0, 7},
		{0x205400, 0xFFFFFFFF, 0},
		{0x205600, 0xFFFFFFFF, 0},
		{0x205800, 0xFFFFFFFF, 0},
		{0x205A00, 0xFFFFFFFF, 0},
		{0x205C00, 0xFFFFFFFF, 0},
		{0x205E00, 0xFFFFFFFF, 0},
	};
	std::vector<Access> rule = {
		R(kGlobalCtrl, c.global_before),
		W(kGlobalCtrl, c.global_written),
		W(0x202000, 0x31F),
		W(0x1806A0, 0x31F),
		R(kIntrMask, c.mask_before),
		W(kIntrMask, c.mask_written),
	};

	/* twelve pattern offsets, 0x7F08 on in steps of two */
	for (std::uint32_t i = 0; i < 12; i++)
		rule.push_back(W(0x210094 + 4 * i, 0x7F08 + 2 * i));
	// The rule is built from what the registers read back and not from eth0's address, which is
	// why a board without eth0 can be armed too.
	rule.push_back(R(kMacLo, c.lo));
	rule.push_back(R(kMacHi, c.hi));
	for (const Entry &e : entries) {
		rule.push_back(W(e.addr, e.word));
		rule.push_back(W(e.addr + 4, e.ctrl));
	}
	for (const Access &a :
	     {W(0x201000, 1), W(0x203000, 0x11111110), W(0x202004, 0),
	      W(0x1C0010, 0x20), W(0x1C0014, 0), W(0x1C0018, 0x400200)})
		rule.push_back(a);
	v.insert(v.end(), rule.begin(), rule.end());
	return v;
}

// Without eth0 an error line takes the place of the MAC line and arming still goes on. The line
// that names the parameter is left to the caller, because start-up arms without it.
std::vector<Line> arming_log(const ArmCase &c, const char *mac_text)
{
	std::vector<Line> v;

	if (c.eth0)
		v.push_back(info(std::string("Switch install MAC=") + mac_text +
				 "\n"));
	else
		v.push_back(err("Failed to get eth0 MAC address\n"));
	v.push_back(info("qn_switch_mac_install\n"));
	v.push_back(info("qn_wol_rule_install\n"));
	v.push_back(info("Switch WOL enabled\n"));
	return v;
}

BoardOptions with_eth0(const Mac &mac)
{
	BoardOptions o;

	o.mac = mac;
	return o;
}

BoardOptions without_eth0()
{
	BoardOptions o;

	o.eth0 = false;
	return o;
}

class WolDriver : public ::testing::Test {
protected:
	/* a loaded driver, with the model's log and the kernel log marked */
	Board &start(BoardOptions opts = {}, std::string_view args = {})
	{
		// The mark follows the load, so start-up's own arming stays out of what a test compares.
		// On return the switch is already armed and wol_action is 1.
		fresh(std::move(opts));
		EXPECT_EQ(board_->load(args), 0);
		mark();
		return *board_;
	}

	/* a new board, and with it a new kernel: the old one goes first */
	Board &fresh(BoardOptions opts = {})
	{
		board_.reset();
		board_ = std::make_unique<Board>(std::move(opts));
		return *board_;
	}

	// The model's log is emptied, but the kernel log is just marked by its length, so
	// mibwol::lines(*board_) still gives the earlier lines. fresh() leaves mark_ alone; tests that
	// load without start() therefore read the whole log and not new_lines().
	void mark()
	{
		board_->clear_sim_log();
		mark_ = qnhost::log_size();
	}

	std::vector<Line> new_lines() { return mibwol::lines(*board_, mark_); }

	std::vector<Access> new_accesses() { return mibwol::accesses(*board_); }

	std::string wol_action()
	{
		qnhost::ParamRead r = board_->param_read("wol_action");

		EXPECT_GT(r.rc, 0);
		return r.text;
	}

	void TearDown() override
	{
		if (!board_)
			return;
		// A test may have unloaded the driver itself or had its load refused; the check for
		// leftovers runs either way.
		if (board_->loaded()) {
			EXPECT_EQ(board_->unload(), 0);
		}
		board_->expect_clean();
	}

	std::unique_ptr<Board> board_;
	std::size_t mark_ = 0;
};

/* ---- arming ---------------------------------------------------------- */

TEST_F(WolDriver, ArmingMakesExactlyTheDocumentedAccessesAndLogLines)
{
	for (const ArmCase &c : kArmCases) {
		SCOPED_TRACE(c.name);
		// A new board per row keeps register values from carrying over. Start-up has armed it once
		// already, so the pokes below replace what that left.
		Board &board = start(c.eth0 ? with_eth0(c.mac) : without_eth0());
		char mac_text[18];

		std::snprintf(mac_text, sizeof(mac_text),
			      "%02x:%02x:%02x:%02x:%02x:%02x", c.mac[0],
			      c.mac[1], c.mac[2], c.mac[3], c.mac[4], c.mac[5]);
		if (!c.eth0) {
			board.poke(kMacLo, c.lo_before);
			board.poke(kMacHi, c.hi_before);
		}
		board.poke(kGlobalCtrl, c.global_before);
		board.poke(kIntrMask, c.mask_before);
		// Start-up left wol_action at 1. With 2 in its place, the read at the end proves that the
		// arming write stored its value.
		board.param_write("wol_action", "2\n");
		mark();

		EXPECT_EQ(board.param_write("wol_action", "1\n"), 2);

		std::vector<Access> want = arming(c);

		EXPECT_EQ(want.size(), c.eth0 ? 56u : 54u);
		EXPECT_EQ(new_accesses(), want);
		std::vector<Line> log = arming_log(c, mac_text);

		log.push_back(info("WOL enabled via wol_action param\n"));
		EXPECT_EQ(new_lines(), log);
		EXPECT_EQ(wol_action(), "1\n");
		// Done here because the next start() destroys this board, and TearDown sees just the last
		// one.
		EXPECT_EQ(board.unload(), 0);
		board.expect_clean();
	}
}

TEST_F(WolDriver, ASecondArmingRepeatsTheWholeSequence)
{
	Board &board = start();

	board.param_write("wol_action", "1\n");
	std::vector<Access> first = new_accesses();

	mark();
	board.param_write("wol_action", "1\n");
	EXPECT_EQ(first.size(), 56u);
	EXPECT_EQ(new_accesses(), first);
}

TEST_F(WolDriver, StartUpClearsTheStatusThenArmsAfterTheHardwareCheck)
{
	fresh();
	ASSERT_EQ(board_->load(), 0);

	// The name hides the fixture's fresh(), which is called before this point. A new board's
	// global control and mask are zero, so the values written are the enable bits alone.
	const ArmCase fresh = {"reset defaults",
			       true,
			       qntest::kEth0Mac,
			       0,
			       0,
			       0,
			       0x4,
			       0,
			       0x04000000,
			       0x6001,
			       0x02005E73,
			       {0xFFFF0200, 0x5E736001, 0x02005E73, 0x60010200,
				0x5E736001}};
	// Reading the status clears it, so an old wake bit is gone before arming enables it in the
	// mask.
	std::vector<Access> want = {R(kHwCheck, kHwCheckValue),
				    R(kIntrStatus, 0)};
	std::vector<Access> arm = arming(fresh);

	want.insert(want.end(), arm.begin(), arm.end());
	EXPECT_EQ(new_accesses(), want);

	std::vector<Line> log = mibwol::lines(*board_);
	std::vector<Line> tail = {
		info("Hardware check: ready (0x80100 == 0x7FA)\n"),
		info("Wol not hit\n"),
		info("INTR_STATUSM_REG 0x80044 VAL = 0x0\n"),
	};
	std::vector<Line> arm_log = arming_log(fresh, "02:00:5e:73:60:01");

	tail.insert(tail.end(), arm_log.begin(), arm_log.end());
	// Lines from earlier in the load are not compared. A shorter log has to stop the test, or the
	// subtraction below would form an iterator before the beginning.
	ASSERT_GE(log.size(), tail.size());
	EXPECT_EQ(std::vector<Line>(log.end() - tail.size(), log.end()), tail);
	EXPECT_EQ(wol_action(), "1\n");
	EXPECT_EQ(qnhost::reboot_notifiers(), 1);
}

TEST_F(WolDriver, UnloadLeavesTheSwitchArmedAndUnregistersTheHook)
{
	Board &board = start();

	EXPECT_EQ(qnhost::reboot_notifiers(), 1);
	ASSERT_EQ(board.unload(), 0);
	EXPECT_EQ(qnhost::reboot_notifiers(), 0);
	EXPECT_EQ(new_accesses(), std::vector<Access>{});
	// The armed state has to outlive the driver. 0x204A00 is the rule entry that carries the whole
	// hi word of the MAC.
	EXPECT_EQ(board.peek(kGlobalCtrl) & kGlobalWolEn, kGlobalWolEn);
	EXPECT_EQ(board.peek(kIntrMask) & kWolBit, kWolBit);
	EXPECT_EQ(board.peek(0x204A00), 0x02005E73u);
}

TEST_F(WolDriver, FailedStartUpLeavesNoHookAndNoProcFiles)
{
	fresh();
	// Planned after fresh(), which brings a new kernel, and before the load. The load then returns
	// -1 and not the -EBUSY of the failed call.
	qnhost::fail_call(qnhost::Service::alloc_chrdev_region, 1, -EBUSY);

	EXPECT_EQ(board_->load(), -1);
	EXPECT_EQ(qnhost::reboot_notifiers(), 0);
	EXPECT_FALSE(qnhost::proc_exists("mib"));
	EXPECT_FALSE(qnhost::proc_exists("smi"));
}

/* ---- the parameter ---------------------------------------------------- */

TEST_F(WolDriver, ParameterIsDeclaredWithItsOwnOperations)
{
	start();
	std::optional<qnhost::ParamInfo> p =
		qnhost::param_info(qntest::kModuleName, "wol_action");

	ASSERT_TRUE(p);
	EXPECT_EQ(p->desc,
		  "1: enable WOL, 2: clear WOL, 3: disable WOL interrupt/status");
	EXPECT_EQ(p->type, "");
	EXPECT_EQ(p->perm, 0644u);
}

struct ParamCase {
	const char *text;
	// On success the number of bytes written, newline included; otherwise a negative errno.
	long rc;
	std::vector<Access> accesses;
	std::vector<Line> log;
	const char *reads; /* nullptr: the value before stays */
};

/* before each write: mask 0x84000001, status 0x04000010, wol_action 1 */
const std::vector<ParamCase> &param_cases()
{
	static const std::vector<Line> disabled = {
		info("WOL disabled\n"),
		info("WOL disabled via wol_action param\n"),
	};
	// Disabling drops bit 26 alone, 0x84000001 & ~0x04000000 = 0x80000001, and does not touch the
	// status.
	static const std::vector<Access> disable = {
		R(kIntrMask, 0x84000001),
		W(kIntrMask, 0x80000001),
	};
	// Prefixes select hex or octal, and one closing newline is optional; a blank before it or a
	// second newline is refused. Numbers other than 1 to 3 are stored without a register access or
	// a log line. 0x7fffffff is the largest int, so 2147483648 gives -ERANGE, and a refused write
	// leaves the old value.
	static const std::vector<ParamCase> cases = {
		{"3\n", 2, disable, disabled, "3\n"},
		{"0x3\n", 4, disable, disabled, "3\n"},
		{"03\n", 3, disable, disabled, "3\n"},
		{"3", 1, disable, disabled, "3\n"},
		{"2\n",
		 2,
		 {R(kIntrStatus, 0x04000010)},
		 {info("Wol hit\n"),
		  info("INTR_STATUSM_REG 0x80044 VAL = 0x4000010\n"),
		  info("WOL cleared via wol_action param\n")},
		 "2\n"},
		{"0\n", 2, {}, {}, "0\n"},
		{"4\n", 2, {}, {}, "4\n"},
		{"-1\n", 3, {}, {}, "-1\n"},
		{"0x7fffffff\n", 11, {}, {}, "2147483647\n"},
		{"abc\n", -EINVAL, {}, {}, nullptr},
		{"\n", -EINVAL, {}, {}, nullptr},
		{"3x\n", -EINVAL, {}, {}, nullptr},
		{"1 \n", -EINVAL, {}, {}, nullptr},
		{"2\n\n", -EINVAL, {}, {}, nullptr},
		{"2147483648\n", -ERANGE, {}, {}, nullptr},
	};
	return cases;
}

TEST_F(WolDriver, ParameterValuesAndParseErrors)
{
	Board &board = start();

	for (const ParamCase &c : param_cases()) {
		SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
		// Puts back the 1 that a refused write must leave in place. The mark comes after it, so
		// the arming it causes is not compared.
		board.param_write("wol_action", "1\n");
		board.poke(kIntrMask, 0x84000001);
		board.poke(kIntrStatus, 0x04000010);
		mark();

		EXPECT_EQ(board.param_write("wol_action", c.text), c.rc);
		EXPECT_EQ(new_accesses(), c.accesses);
		EXPECT_EQ(new_lines(), c.log);
		EXPECT_EQ(wol_action(), c.reads ? c.reads : "1\n");
	}
}

TEST_F(WolDriver, ClearWithoutAWakeSaysNotHit)
{
	Board &board = start();

	// Bit 4 is set without the WOL bit: the driver reports no hit, yet its read clears the whole
	// register.
	board.poke(kIntrStatus, 0x10);
	EXPECT_EQ(board.param_write("wol_action", "2\n"), 2);
	EXPECT_EQ(new_lines(),
		  (std::vector<Line>{info("Wol not hit\n"),
				     info("INTR_STATUSM_REG 0x80044 VAL = 0x10\n"),
				     info("WOL cleared via wol_action param\n")}));
	EXPECT_EQ(board.peek(kIntrStatus), 0u);
}

TEST_F(WolDriver, DisableLeavesTheRuleAndTheOtherRegistersAlone)
{
	Board &board = start();
	std::uint32_t global = board.peek(kGlobalCtrl);

	board.param_write("wol_action", "3\n");
	EXPECT_EQ(board.peek(kIntrMask), 0u);
	EXPECT_EQ(board.peek(kGlobalCtrl), global);
	EXPECT_EQ(board.peek(0x204400), 0xFFFFFFFFu);
	EXPECT_EQ(board.peek(0x205204), 7u);
}

/*
 * The values on the load line are applied before start-up has found the
 * bus: they are stored and reach no register, and start-up's own clear and
 * arming then leave wol_action at 1.
 */
TEST_F(WolDriver, LoadLineValueIsOnlyStored)
{
	for (const char *args : {"wol_action=1", "wol_action=2", "wol_action=3",
				 "wol_action=0x3", "wol_action=9"}) {
		SCOPED_TRACE(args);
		fresh();
		ASSERT_EQ(board_->load(args), 0);

		std::vector<Access> got = new_accesses();

		// The hardware check, one status read and the 56 accesses of a single arming. A 1, 2 or 3
		// from the load line that acted would add to these.
		ASSERT_EQ(got.size(), 58u);
		EXPECT_EQ(got[0], R(kHwCheck, kHwCheckValue));
		EXPECT_EQ(got[1], R(kIntrStatus, 0));
		for (const Line &l : mibwol::lines(*board_))
			EXPECT_EQ(l.text.find("via wol_action param"),
				  std::string::npos)
				<< l;
		EXPECT_EQ(wol_action(), "1\n");
		EXPECT_EQ(board_->unload(), 0);
		board_->expect_clean();
	}
}

TEST_F(WolDriver, LoadLineParseErrorRefusesTheLoad)
{
	fresh();
	EXPECT_EQ(board_->load("wol_action=abc"), -EINVAL);
	EXPECT_FALSE(board_->loaded());
	EXPECT_EQ(new_accesses(), std::vector<Access>{});
}

/*
 * A write that lands while start-up is still pulsing the reset line, before
 * the register lock exists: stored, no switch access, no log line.
 */
TEST_F(WolDriver, WriteWhileStartUpHasNoBusIsOnlyStored)
{
	fresh();
	Board &board = *board_;
	long rc = 0;
	bool written = false;

	// Installed before the load so that it sees the reset pulse. It passes the raw level on to the
	// model's reset input and takes the first event with value 0 as the moment for the write; the
	// flag keeps later events from writing again.
	qnhost::gpio_set_observer(
		qntest::kGpioChip, qntest::kResetLine,
		[&](const qnhost::GpioEvent &e) {
			board.sim([&](qn_sim &s) { qn_sim_set_reset(&s, e.raw); });
			if (e.value == 0 && !written) {
				written = true;
				rc = board.param_write("wol_action", "3\n");
			}
		});
	ASSERT_EQ(board.load(), 0);
	// Proves that the line went to 0 during the load; otherwise no write took place and the checks
	// below say nothing about one.
	ASSERT_TRUE(written);
	EXPECT_EQ(rc, 2);

	std::vector<Access> got = new_accesses();

	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got[0], R(kHwCheck, kHwCheckValue));
	// The same count as an undisturbed load: the stored 3 does not hold off start-up's arming,
	// which then sets wol_action to 1.
	EXPECT_EQ(got.size(), 58u);
	for (const Line &l : mibwol::lines(board))
		EXPECT_EQ(l.text.find("WOL disabled"), std::string::npos) << l;
	EXPECT_EQ(wol_action(), "1\n");
}

/* ---- the power-off hook ----------------------------------------------- */

struct RebootCase {
	const char *name;
	const char *wol_action;
	unsigned long event;
	std::vector<Access> accesses;
	std::vector<Line> log;
};

TEST_F(WolDriver, RebootEventsAndThePowerOffReadClear)
{
	// The status is read just for a power-off with wol_action at 1. Restart and halt log one line,
	// and unknown events log none. The read-clear text ends without a newline, and the comparison
	// is exact.
	const std::vector<RebootCase> cases = {
		{"restart",
		 "1\n",
		 SYS_DOWN,
		 {},
		 {info("qn7360 System is going down\n")}},
		{"halt", "1\n", SYS_HALT, {}, {info("qn7360 System is halting\n")}},
		{"power-off armed",
		 "1\n",
		 SYS_POWER_OFF,
		 {R(kIntrStatus, kWolBit)},
		 {info("qn7360 System is powering off\n"),
		  info("read clear 0x80044")}},
		{"power-off after clear",
		 "2\n",
		 SYS_POWER_OFF,
		 {},
		 {info("qn7360 System is powering off\n"),
		  info("qn7360 wol_action=2, won't read clear\n")}},
		{"power-off after disable",
		 "3\n",
		 SYS_POWER_OFF,
		 {},
		 {info("qn7360 System is powering off\n"),
		  info("qn7360 wol_action=3, won't read clear\n")}},
		{"power-off after another number",
		 "-7\n",
		 SYS_POWER_OFF,
		 {},
		 {info("qn7360 System is powering off\n"),
		  info("qn7360 wol_action=-7, won't read clear\n")}},
		{"unknown event 0", "1\n", 0, {}, {}},
		{"unknown event 42", "1\n", 42, {}, {}},
	};
	Board &board = start();

	for (const RebootCase &c : cases) {
		SCOPED_TRACE(c.name);
		board.param_write("wol_action", c.wol_action);
		// Has to follow the parameter write: a 2 read-clears the status, and that row would then
		// have no pending wake for the hook to leave alone.
		board.poke(kIntrStatus, kWolBit);
		mark();

		qnhost::RebootResult r = qnhost::reboot_notify(c.event);

		// One result means one registered hook. It answers NOTIFY_OK even to events it does not
		// know.
		EXPECT_EQ(r.results, std::vector<int>{NOTIFY_OK});
		EXPECT_EQ(new_accesses(), c.accesses);
		EXPECT_EQ(new_lines(), c.log);
		EXPECT_EQ(board.peek(kIntrStatus),
			  c.accesses.empty() ? kWolBit : 0u);
	}
}

/* ---- a wake, end to end ------------------------------------------------- */

class WolWake : public WolDriver {
protected:
	// The packet goes straight into the model without driver code, so whether it wakes depends on
	// the registers that arming left behind.
	bool send_magic(const Mac &mac)
	{
		std::uint8_t frame[128];
		std::size_t len = qn_sim_build_magic_packet(frame, sizeof(frame),
							    mac.data());

		EXPECT_GT(len, 0u);
		return board_->sim([&](qn_sim &s) {
			return qn_sim_inject_packet(&s, frame, len) != 0;
		});
	}

	/* the WOL clear ioctl, which hands back the status it read */
	long clear_ioctl()
	{
		qnhost::DevFile dev("/dev/qn7360");

		EXPECT_TRUE(dev.is_open()) << dev.error();
		return dev.ioctl(QN7360_IOC_WOL_CLEAR, 0);
	}
};

/*
 * Only a packet for the MAC the rule holds wakes the switch; the clear
 * reports the status it read, read-clears it, and leaves the switch armed
 * for the next wake whatever came before.
 */
TEST_F(WolWake, MagicPacketWakesOnlyForItsMacAndTheClearReportsIt)
{
	const std::vector<Line> not_hit = {
		info("Wol not hit\n"),
		info("INTR_STATUSM_REG 0x80044 VAL = 0x0\n")};
	// The two misses differ in the last and in the first byte, one from each MAC register, so a
	// rule that compared just lo or just hi would fail a row.
	const struct {
		const char *name;
		Mac mac;
		bool wakes;
		long status;
		std::vector<Line> log;
	} cases[] = {
		{"eth0's MAC",
		 qntest::kEth0Mac,
		 true,
		 kWolBit,
		 {info("Wol hit\n"),
		  info("INTR_STATUSM_REG 0x80044 VAL = 0x4000000\n")}},
		{"another last byte",
		 {0x02, 0x00, 0x5e, 0x73, 0x60, 0x02},
		 false,
		 0,
		 not_hit},
		{"another first byte",
		 {0x12, 0x00, 0x5e, 0x73, 0x60, 0x01},
		 false,
		 0,
		 not_hit},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Board &board = start();

		EXPECT_EQ(send_magic(c.mac), c.wakes);
		mark();
		EXPECT_EQ(clear_ioctl(), c.status);
		EXPECT_EQ(new_lines(), c.log);
		// The ioctl stores 2 as the parameter write does, but logs no line about the parameter.
		// The 2 does not mean disarmed: mask and rule stay, as the second packet below shows.
		EXPECT_EQ(wol_action(), "2\n");

		/* the read cleared it; the switch is still armed */
		mark();
		EXPECT_EQ(clear_ioctl(), 0);
		EXPECT_EQ(new_lines(), not_hit);
		EXPECT_TRUE(send_magic(qntest::kEth0Mac));
		EXPECT_EQ(board.unload(), 0);
		board.expect_clean();
	}
}

TEST_F(WolWake, StatusWithBitThirtyOneComesBackNegative)
{
	Board &board = start();

	board.poke(kIntrStatus, 0x84000000);
	// The status comes back as a signed 32-bit value widened to long, so 0x84000000 arrives as
	// -2080374784. The sign alone does not mark an error.
	EXPECT_EQ(clear_ioctl(),
		  static_cast<long>(static_cast<std::int32_t>(0x84000000)));
}

TEST_F(WolWake, DisableStopsWakesAndArmingAgainRestoresThem)
{
	Board &board = start();

	board.param_write("wol_action", "3\n");
	EXPECT_FALSE(send_magic(qntest::kEth0Mac));
	EXPECT_EQ(board.peek(kIntrStatus), 0u);

	board.param_write("wol_action", "1\n");
	EXPECT_TRUE(send_magic(qntest::kEth0Mac));
}

TEST_F(WolWake, WithoutEth0TheSwitchWakesOnTheMacItHolds)
{
	const Mac held = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
	Board &board = start(without_eth0());

	// Start-up's arming built the rule from the earlier register values; the write of 1 below
	// rebuilds it from these. The unchanged LO then shows that no other MAC was installed over
	// them.
	board.poke(kMacLo, 0x4E5F);
	board.poke(kMacHi, 0x0A1B2C3D);
	board.param_write("wol_action", "1\n");
	EXPECT_EQ(board.peek(kMacLo), 0x4E5Fu);
	EXPECT_TRUE(send_magic(held));
	EXPECT_FALSE(send_magic(qntest::kEth0Mac));
}

TEST_F(WolWake, PowerOffClearsAPendingWake)
{
	Board &board = start();

	ASSERT_TRUE(send_magic(qntest::kEth0Mac));
	// start() left wol_action at 1, the value with which the hook reads the status.
	qnhost::reboot_notify(SYS_POWER_OFF);
	EXPECT_EQ(board.peek(kIntrStatus), 0u);
}

}  // namespace
