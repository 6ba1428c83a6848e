// SPDX-License-Identifier: GPL-2.0-only
/*
 * Wake-on-LAN end to end on the board: the rule start-up installs for
 * eth0's real address, a Magic Packet arriving at the switch, the clear
 * that reports it, and the wol_action parameter that drives it all.
 */
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <ostream>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

// Checks the wake-up chain from both ends: the driver is told what to do through ioctls or the
// wol_action parameter, and the simulated switch is offered Magic Packets and reports whether they
// matched. The tests start from the rule installed at start-up for eth0's address, then clear,
// disable or reinstall it and compare registers, log lines and return values. Tests that change
// eth0 itself hold a guard that restores its name and address on the way out.
class Wol : public BoardTest {
protected:
	Device dev;
};

TEST_F(Wol, StartUpArmedTheSwitchForEth0)
{
	EXPECT_EQ(read_line("/sys/class/net/eth0/address"), kEth0Mac);
	EXPECT_EQ(param("wol_action"), "1");
	EXPECT_EQ(sim.peek(kGlobalCtrl) & 0x4, 0x4u);
	EXPECT_EQ(sim.peek(kIntrMask) & kWolBit, kWolBit);
	// The address is split over two registers: the first four bytes 52:54:00:12 in the high one,
	// the last two, 34:56, in the low one.
	EXPECT_EQ(sim.peek(kMacLo), 0x3456u);
	EXPECT_EQ(sim.peek(kMacHi), 0x52540012u);
	/* six 0xFF bytes, then the address three times */
	EXPECT_EQ(sim.peek(0x204400), 0xFFFFFFFFu);
	// The pattern is 6 + 3 * 6 = 24 bytes, stored as six words 0x200 apart. This second word holds
	// the last two 0xFF bytes and the first two of the address.
	EXPECT_EQ(sim.peek(0x204600), 0xFFFF5254u);
	EXPECT_EQ(sim.peek(0x204800), 0x00123456u);
	EXPECT_EQ(sim.peek(0x204A00), 0x52540012u);
	EXPECT_EQ(sim.peek(0x204C00), 0x34565254u);
	EXPECT_EQ(sim.peek(0x204E00), 0x00123456u);
}

TEST_F(Wol, MagicPacketForEth0WakesAndTheClearReportsIt)
{
	EXPECT_TRUE(sim.magic(kEth0Mac));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), (SysResult{ 0x04000000, 0 }));
	// The first clear returns the pending wake bit and resets it, so a second one finds 0.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), (SysResult{ 0, 0 }));
	EXPECT_EQ(log.driver_lines(),
		  cat({ wol_clear_lines(true), wol_clear_lines(false) }));
}

TEST_F(Wol, ClearThroughTheParameterReportsTheWake)
{
	EXPECT_TRUE(sim.magic(kEth0Mac));
	EXPECT_EQ(set_param("wol_action", "2\n"), (SysResult{ 2, 0 }));
	// The line end counts in the write's result of 2 but is not part of the value read back.
	EXPECT_EQ(param("wol_action"), "2");
	EXPECT_EQ(sim.peek(kIntrStatus), 0u);
	EXPECT_EQ(log.driver_lines(),
		  (std::vector<std::string>{
			  info("Wol hit"),
			  info("INTR_STATUSM_REG 0x80044 VAL = 0x4000000"),
			  info("WOL cleared via wol_action param") }));
	/* the clear left the rule armed */
	EXPECT_TRUE(sim.magic(kEth0Mac));
}

class WolOtherMac : public Wol,
		    public ::testing::WithParamInterface<const char *> {};

TEST_P(WolOtherMac, DoesNotWake)
{
	EXPECT_FALSE(sim.magic(GetParam()));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), (SysResult{ 0, 0 }));
}

// Near misses: the last byte differs, the first byte differs, the bytes are in reverse order, and
// then the broadcast and all-zero addresses. A rule comparing part of the address, or in the wrong
// byte order, would wake on one of them.
INSTANTIATE_TEST_SUITE_P(
	Packets, WolOtherMac,
	::testing::Values("52:54:00:12:34:57", "53:54:00:12:34:56",
			  "56:34:12:00:54:52", "ff:ff:ff:ff:ff:ff",
			  "00:00:00:00:00:00"));

struct DisableCase {
	const char *name;
	bool by_param;
};

void PrintTo(const DisableCase &c, std::ostream *os)
{
	*os << c.name;
}

class WolDisabled : public Wol,
		    public ::testing::WithParamInterface<DisableCase> {};

TEST_P(WolDisabled, WakesOnNothingUntilEnabledAgain)
{
	if (GetParam().by_param) {
		EXPECT_EQ(set_param("wol_action", "3").err, 0);
	} else {
		EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_DISABLE).err, 0);
	}
	EXPECT_FALSE(sim.magic(kEth0Mac));
	// The packet sent while disabled must not leave a pending status that a later clear would
	// report as a wake.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), (SysResult{ 0, 0 }));

	// Enabling goes through the ioctl in both cases, so a disable by parameter is also shown to be
	// undone by the other interface.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_ENABLE).err, 0);
	EXPECT_TRUE(sim.magic(kEth0Mac));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), (SysResult{ 0x04000000, 0 }));
}

INSTANTIATE_TEST_SUITE_P(Ways, WolDisabled,
			 ::testing::Values(DisableCase{ "ioctl", false },
					   DisableCase{ "parameter", true }),
			 [](const auto &p) { return std::string(p.param.name); });

/* puts eth0 back as the board has it, whatever the test did to it */
class Eth0Guard {
public:
	~Eth0Guard()
	{
		// Destructors are noexcept by default, so an exception leaving this one would end the
		// whole test program; it becomes a test failure instead.
		try {
			// access() is non-zero when eth0 is missing. The name has to come back first, because
			// the address check below reads through the eth0 path.
			if (access("/sys/class/net/eth0", F_OK))
				rename_if("qn0", "eth0");
			if (read_line("/sys/class/net/eth0/address") != kEth0Mac)
				set_eth0_mac("eth0", kEth0Mac);
		} catch (const std::exception &e) {
			ADD_FAILURE() << "eth0 not restored: " << e.what();
		}
	}
};

TEST_F(Wol, EnableInstallsEth0sAddressOfTheMoment)
{
	const std::string mac = "02:11:22:33:44:55";
	// Declared before the change, so eth0 is restored however the test ends, including by an
	// exception from a helper.
	Eth0Guard guard;

	set_eth0_mac("eth0", mac);
	// Drops anything logged while the address changed, leaving the lines of the enable command.
	log.skip();
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_ENABLE).err, 0);
	EXPECT_EQ(log.driver_lines(), wol_enable_lines(mac));
	EXPECT_EQ(sim.peek(kMacLo), 0x4455u);
	EXPECT_EQ(sim.peek(kMacHi), 0x02112233u);
	// The new rule replaces the old one: the former address must stop waking the switch.
	EXPECT_FALSE(sim.magic(kEth0Mac));
	EXPECT_TRUE(sim.magic(mac));
}

TEST_F(Wol, WithoutEth0TheRuleUsesTheAddressTheSwitchHolds)
{
	Eth0Guard guard;

	// With no eth0 to ask, these two registers are the source of the address: 02:c0:ff:ee from the
	// high one and be:ef from the low one.
	sim.poke(kMacLo, 0xbeef);
	sim.poke(kMacHi, 0x02c0ffee);
	rename_if("eth0", "qn0");
	log.skip();
	// The missing interface is logged as an error, yet the ioctl succeeds and the rule is
	// installed.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_ENABLE).err, 0);
	EXPECT_EQ(log.driver_lines(),
		  (std::vector<std::string>{ err("Failed to get eth0 MAC address"),
					     info("qn_switch_mac_install"),
					     info("qn_wol_rule_install"),
					     info("Switch WOL enabled") }));
	EXPECT_EQ(sim.peek(kMacLo), 0xbeefu);
	EXPECT_EQ(sim.peek(kMacHi), 0x02c0ffeeu);
	EXPECT_TRUE(sim.magic("02:c0:ff:ee:be:ef"));
	EXPECT_FALSE(sim.magic(kEth0Mac));
}

/* what each number written to wol_action does, and what it reads back */
struct ActionCase {
	const char *name;
	const char *text;
	// The value read back is in plain decimal, so it can differ from the text written: "0x3" and
	// "03\n" both read as 3.
	const char *reads;
	std::vector<std::string> lines;
	// False demands that no frame reached the bus. True demands nothing by itself; the expected
	// log lines cover those cases.
	bool touches_switch;
};

void PrintTo(const ActionCase &c, std::ostream *os)
{
	*os << c.name;
}

class WolAction : public Wol, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(WolAction, DispatchesAndRecordsTheNumber)
{
	const ActionCase &c = GetParam();

	EXPECT_EQ(set_param("wol_action", c.text),
		  (SysResult{ static_cast<long>(std::string(c.text).size()), 0 }));
	EXPECT_EQ(param("wol_action"), c.reads);
	EXPECT_EQ(log.driver_lines(), c.lines);
	if (!c.touches_switch) {
		EXPECT_EQ(sim.frame_total(), 0);
	}
}

const std::vector<std::string> kDisableLines = {
	info("WOL disabled"), info("WOL disabled via wol_action param")
};

// The number's base follows its prefix, so 0x3, 03 and 3 all disable. 1 enables and 2 clears,
// while 0, 4 and -1 are stored without any action, log line or bus traffic.
INSTANTIATE_TEST_SUITE_P(
	Parameter, WolAction,
	::testing::Values(
		ActionCase{ "disable", "3", "3", kDisableLines, true },
		ActionCase{ "disable_hex", "0x3", "3", kDisableLines, true },
		ActionCase{ "disable_octal", "03\n", "3", kDisableLines, true },
		ActionCase{ "clear",
			    "2",
			    "2",
			    { qnboard::info("Wol not hit"),
			      qnboard::info("INTR_STATUSM_REG 0x80044 VAL = 0x0"),
			      qnboard::info("WOL cleared via wol_action param") },
			    true },
		ActionCase{ "enable", "1", "1",
			    cat({ wol_enable_lines(kEth0Mac),
				  { qnboard::info(
					  "WOL enabled via wol_action param") } }),
			    true },
		ActionCase{ "zero_only_stored", "0", "0", {}, false },
		ActionCase{ "four_only_stored", "4", "4", {}, false },
		ActionCase{ "minus_one_only_stored", "-1", "-1", {}, false }),
	[](const auto &p) { return std::string(p.param.name); });

TEST_F(Wol, DisableByParameterClearsOnlyTheInterruptEnable)
{
	// An unrelated enable bit is set beside the wake bit; it must survive, which shows that the
	// disable changes one bit and does not zero the register.
	sim.poke(kIntrMask, kWolBit | 0x10);
	set_param("wol_action", "3");
	EXPECT_EQ(sim.peek(kIntrMask), 0x10u);
	// The switch's own wake bit stays on: disabling masks the interrupt and leaves this register
	// alone.
	EXPECT_EQ(sim.peek(kGlobalCtrl) & 0x4, 0x4u);
	EXPECT_EQ(sim.accesses(),
		  (std::vector<Access>{ { false, kIntrMask, kWolBit | 0x10, 0 },
					{ true, kIntrMask, 0x10, 0 } }));
}

class WolActionRefused : public Wol,
			 public ::testing::WithParamInterface<const char *> {};

TEST_P(WolActionRefused, KeepsTheValue)
{
	// 4 is stored without side effects and matches none of the refused texts, so reading it back
	// proves that the refusal changed nothing.
	set_param("wol_action", "4");
	sim.clear_log();
	log.skip();
	EXPECT_EQ(set_param("wol_action", GetParam()), (SysResult{ -1, EINVAL }));
	EXPECT_EQ(param("wol_action"), "4");
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(sim.frame_total(), 0);
}

// A single line end is accepted elsewhere, but a second one is not. Trailing letters, a leading
// space and a prefix without digits are refused as well, even where a valid number could be picked
// out, as in "1x".
INSTANTIATE_TEST_SUITE_P(Parameter, WolActionRefused,
			 ::testing::Values("abc", "1x", "3\n\n", "0x", " 1"));

} // namespace
} // namespace qnboard
