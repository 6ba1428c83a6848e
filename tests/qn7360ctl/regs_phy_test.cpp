// SPDX-License-Identifier: GPL-2.0-only
/*
 * Switch and internal-PHY registers through the tool: what reaches the
 * switch, and the table and JSON document of each kind of result.
 */
#include "ctl_fixture.hpp"

namespace qn7360ctl_test {
namespace {

using CtlReg = CtlTest;

// Runs the register and PHY commands in process over the simulated board and compares exit status,
// stdout and stderr, mostly as one Outcome. Register state is planted behind the tool's back with
// poke calls, then a command runs, and a peek or the access log shows what reached the switch.
// Tests that plant registers and then check the log clear it in between, so it holds the command's
// own accesses.
TEST_F(CtlReg, ReadShowsAddressAndValueAsTableAndJson)
{
	EXPECT_EQ(ctl({"reg", "read", "80100"}), ok("ADDRESS     VALUE\n"
						    "0x00080100  0x000007fa\n"));
	// JSON carries plain decimal numbers, so 0x80100 appears as 524544 and 0x7fa as 2042.
	EXPECT_EQ(ctl({"reg", "read", "0x80100", "--json"}),
		  ok("{\n"
		     "  \"registers\": [\n"
		     "    {\n"
		     "      \"address\": 524544,\n"
		     "      \"value\": 2042\n"
		     "    }\n"
		     "  ]\n"
		     "}\n"));
}

/* hexadecimal as the driver's text commands take it, 0x or not */
TEST_F(CtlReg, WriteTakesHexadecimalWithOrWithoutPrefix)
{
	struct Case {
		const char *addr;
		const char *val;
		std::uint32_t want_addr;
		std::uint32_t want_val;
	};
	const Case cases[] = {
		{"80300", "1234abcd", 0x80300, 0x1234abcd},
		{"0x80304", "0XFFFFFFFF", 0x80304, 0xffffffff},
		{"0X80308", "0x0", 0x80308, 0},
		{"00080310", "00000007", 0x80310, 7},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.addr) + " " + c.val);
		// The filler differs from every wanted value, so a write that never arrived shows up, even
		// where the wanted value is 0.
		board.poke(c.want_addr, 0x5a5a5a5a);
		board.clear_sim_log();
		EXPECT_EQ(ctl({"reg", "write", c.addr, c.val}), ok(""));
		EXPECT_EQ(board.peek(c.want_addr), c.want_val);
		// Exactly one write and no read: the command neither reads the register first nor reads it
		// back.
		EXPECT_EQ(accesses(),
			  (std::vector<std::pair<bool, std::uint32_t>>{
				  {true, c.want_addr}}));
	}
}

TEST_F(CtlReg, DumpReadsCountRegistersFourBytesApart)
{
	// A different value in each register exposes a swapped or repeated read: i = 2 puts 0x33333333
	// at 0x80308.
	for (std::uint32_t i = 0; i < 3; i++)
		board.poke(0x80300 + 4 * i, 0x11111111 * (i + 1));
	board.clear_sim_log();

	EXPECT_EQ(ctl({"reg", "dump", "80300", "3"}),
		  ok("ADDRESS     VALUE\n"
		     "0x00080300  0x11111111\n"
		     "0x00080304  0x22222222\n"
		     "0x00080308  0x33333333\n"));
	EXPECT_EQ(accesses(),
		  (std::vector<std::pair<bool, std::uint32_t>>{
			  {false, 0x80300}, {false, 0x80304}, {false, 0x80308}}));
}

/* the last register of the address space is reachable, one past is not */
TEST_F(CtlReg, DumpMayEndAtTheTopOfTheAddressSpace)
{
	// The second register is 0xfffffffc, the last aligned 32-bit address. The end of the range,
	// 0xfffffff8 + 8, no longer fits 32 bits and would wrap to 0, which a bounds check must not
	// take for a bad range.
	Outcome r = ctl({"reg", "dump", "fffffff8", "2"});

	EXPECT_EQ(r.code, 0) << r;
	EXPECT_EQ(accesses(), (std::vector<std::pair<bool, std::uint32_t>>{
				      {false, 0xfffffff8}, {false, 0xfffffffc}}));
}

using CtlPhy = CtlTest;

TEST_F(CtlPhy, ReadAndExtReadShowTheValueAsTableAndJson)
{
	phy_poke(2, 4, 0x01e1);
	board.sim([](qn_sim &s) { qn_sim_phy_ext_poke(&s, 3, 0x1b, 0xbeef); });

	EXPECT_EQ(ctl({"phy", "read", "2", "4"}), ok("PHY  REG   VALUE\n"
						     "2    0x04  0x01e1\n"));
	EXPECT_EQ(ctl({"phy", "ext-read", "3", "1b"}), ok("PHY  EREG  VALUE\n"
							  "3    0x1b  0xbeef\n"));
	// The same read as above in decimal: 0x1b is 27 and 0xbeef is 48879. The "extended" member
	// tells this register 27 from the ordinary one.
	EXPECT_EQ(ctl({"--json", "phy", "ext-read", "3", "0x1b"}),
		  ok("{\n"
		     "  \"phy\": 3,\n"
		     "  \"register\": 27,\n"
		     "  \"extended\": true,\n"
		     "  \"value\": 48879\n"
		     "}\n"));
}

TEST_F(CtlPhy, WritesReachThePhyAndPrintNothing)
{
	EXPECT_EQ(ctl({"phy", "write", "2", "4", "1e1"}), ok(""));
	EXPECT_EQ(phy_peek(2, 4), 0x01e1);

	EXPECT_EQ(ctl({"phy", "ext-write", "3", "0x1b", "0xbeef"}), ok(""));
	// Peeks in the simulator rather than using ext-read, so an error shared by the tool's read and
	// write paths cannot hide itself.
	EXPECT_EQ(board.sim([](qn_sim &s) {
		return qn_sim_phy_ext_peek(&s, 3, 0x1b);
	}),
		  0xbeef);
	/* register 30 selects 16 bits: the one range a batch file has too */
	EXPECT_EQ(ctl({"phy", "ext-write", "3", "100", "0x77"}), ok(""));
	EXPECT_EQ(board.sim([](qn_sim &s) {
		return qn_sim_phy_ext_peek(&s, 3, 0x100);
	}),
		  0x77);
	// The five characters of 0x100 widen the EREG column, moving VALUE one place right compared
	// with a two-digit register.
	EXPECT_EQ(ctl({"phy", "ext-read", "3", "100"}),
		  ok("PHY  EREG   VALUE\n3    0x100  0x0077\n"));
}

TEST_F(CtlPhy, ShowListsTheStandardRegistersAndDecodesThem)
{
	// The decoded part follows from two values. BMCR 0x1140 has bits 12, 8 and 6 set:
	// auto-negotiation, full duplex, 1000 Mb/s. BMSR 0x796d has bits 14 to 11 for the four
	// abilities, bit 5 for negotiation complete and bit 2 for link. Its bit 8 announces ESTATUS,
	// but that register is 0, so no gigabit ability is listed.
	EXPECT_EQ(ctl({"phy", "show", "0"}),
		  ok("PHY 0\n"
		     "REG   NAME       VALUE\n"
		     "0x00  BMCR       0x1140\n"
		     "0x01  BMSR       0x796d\n"
		     "0x02  PHYSID1    0x7360\n"
		     "0x03  PHYSID2    0x0001\n"
		     "0x04  ADVERTISE  0x0000\n"
		     "0x05  LPA        0x0000\n"
		     "0x06  EXPANSION  0x0000\n"
		     "0x07  NPTX       0x0000\n"
		     "0x08  NPRX       0x0000\n"
		     "0x09  CTRL1000   0x0000\n"
		     "0x0a  STAT1000   0x0000\n"
		     "0x0b             0x0000\n"
		     "0x0c             0x0000\n"
		     "0x0d  MMD_CTRL   0x0000\n"
		     "0x0e  MMD_DATA   0x0000\n"
		     "0x0f  ESTATUS    0x0000\n"
		     "\n"
		     "control (BMCR):\n"
		     "  auto-negotiation  on\n"
		     "  speed selection   1000 Mb/s\n"
		     "  duplex selection  full\n"
		     "  power-down        off\n"
		     "  loopback          off\n"
		     "  isolate           off\n"
		     "  reset             off\n"
		     "status (BMSR):\n"
		     "  link              up\n"
		     "  auto-negotiation  complete\n"
		     "  remote fault      no\n"
		     "  abilities         10baseT-HD 10baseT-FD 100baseTX-HD "
		     "100baseTX-FD\n"));
}

TEST_F(CtlPhy, ShowAsJsonAfterTheLinkWentDown)
{
	ASSERT_EQ(ctl({"link", "down", "1"}), ok(""));
	phy_poke(1, 15, 0x3000); /* 1000BASE-T both duplexes */

	Outcome r = ctl({"phy", "show", "1", "--json"});
	// Must stop here on failure: without the "control" key, find gives npos and substr throws.
	ASSERT_EQ(r.code, 0) << r;
	/* the register list is the table's; the decoded part is what counts */
	std::string tail = r.out.substr(r.out.find("  \"control\""));

	EXPECT_EQ(tail, "  \"control\": {\n"
			"    \"autoneg\": true,\n"
			"    \"speed\": 1000,\n"
			"    \"full_duplex\": true,\n"
			"    \"power_down\": true,\n"
			"    \"loopback\": false,\n"
			"    \"isolate\": false,\n"
			"    \"reset\": false\n"
			"  },\n"
			"  \"status\": {\n"
			"    \"link\": false,\n"
			"    \"autoneg_capable\": true,\n"
			"    \"autoneg_complete\": false,\n"
			"    \"remote_fault\": false,\n"
			"    \"abilities\": [\n"
			"      \"10baseT-HD\",\n"
			"      \"10baseT-FD\",\n"
			"      \"100baseTX-HD\",\n"
			"      \"100baseTX-FD\",\n"
			"      \"1000baseT-HD\",\n"
			"      \"1000baseT-FD\"\n"
			"    ]\n"
			"  }\n"
			"}\n");
	// 6464 is 0x1940, the initial 0x1140 plus the power-down bit 0x0800 that link down set.
	EXPECT_NE(r.out.find("      \"name\": \"BMCR\",\n"
			     "      \"value\": 6464\n"),
		  std::string::npos)
		<< r.out;
	/* a register without a standard name still has a string */
	EXPECT_NE(r.out.find("      \"register\": 11,\n"
			     "      \"name\": \"\",\n"),
		  std::string::npos)
		<< r.out;
}

/* the control register's bits, one by one, as the table shows them */
TEST_F(CtlPhy, ShowDecodesEachControlBit)
{
	struct Case {
		std::uint16_t bmcr;
		const char *control;
	};
	// Auto-negotiation, bit 12, is clear in all four. Speed comes from bits 6 and 13 together:
	// 0x2100 has only 13 (100 Mb/s), 0x0000 neither (10), 0xc440 only 6 (1000), and 0x2840 both.
	// 0xc440 also sets reset (15), loopback (14) and isolate (10); 0x2840 sets power-down (11).
	const Case cases[] = {
		{0x2100, "  auto-negotiation  off\n"
			 "  speed selection   100 Mb/s\n"
			 "  duplex selection  full\n"
			 "  power-down        off\n"
			 "  loopback          off\n"
			 "  isolate           off\n"
			 "  reset             off\n"},
		{0x0000, "  auto-negotiation  off\n"
			 "  speed selection   10 Mb/s\n"
			 "  duplex selection  half\n"
			 "  power-down        off\n"
			 "  loopback          off\n"
			 "  isolate           off\n"
			 "  reset             off\n"},
		{0xc440, "  auto-negotiation  off\n"
			 "  speed selection   1000 Mb/s\n"
			 "  duplex selection  half\n"
			 "  power-down        off\n"
			 "  loopback          on\n"
			 "  isolate           on\n"
			 "  reset             on\n"},
		{0x2840, "  auto-negotiation  off\n"
			 "  speed selection   reserved (bits 6 and 13 both set)\n"
			 "  duplex selection  half\n"
			 "  power-down        on\n"
			 "  loopback          off\n"
			 "  isolate           off\n"
			 "  reset             off\n"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.bmcr);
		phy_poke(4, 0, c.bmcr);
		Outcome r = ctl({"phy", "show", "4"});
		ASSERT_EQ(r.code, 0) << r;
		std::size_t from = r.out.find("control (BMCR):\n");
		std::size_t to = r.out.find("status (BMSR):\n");

		ASSERT_NE(from, std::string::npos) << r.out;
		// Skips the heading itself, 16 characters with its newline, leaving just the seven control
		// lines up to the status heading.
		from += 16;
		EXPECT_EQ(r.out.substr(from, to - from), c.control);
	}
}

/* register 15 only counts when the status register says it is there */
TEST_F(CtlPhy, ShowTakesGigabitAbilitiesOnlyWithExtendedStatus)
{
	phy_poke(0, 15, 0x3000);
	phy_poke(0, 1, 0x7849); /* bit 8 (extended status) clear */

	Outcome r = ctl({"phy", "show", "0"});
	// The newline right after 100baseTX-FD matters: a gigabit ability appended to the line would
	// break the match.
	EXPECT_NE(r.out.find("  abilities         10baseT-HD 10baseT-FD "
			     "100baseTX-HD 100baseTX-FD\n"),
		  std::string::npos)
		<< r;
}

/*
 * Every call that reaches a PHY which stays busy says so and exits 1: the
 * driver fails the reads and the link commands with ETIMEDOUT and the
 * writes with EPERM.
 */
TEST_F(CtlPhy, ABusyPhyIsReportedAsSuch)
{
	struct Case {
		std::vector<std::string> args;
		const char *message;
	};
	const Case cases[] = {
		{{"phy", "read", "1", "2"},
		 "PHY 1 register 0x2: the internal PHY stayed busy, the read "
		 "timed out"},
		{{"phy", "ext-read", "1", "1a"},
		 "PHY 1 extended register 0x1a: the internal PHY stayed busy, "
		 "the read timed out"},
		{{"phy", "write", "1", "0", "1140"},
		 "PHY 1 register 0x0: the internal PHY stayed busy, the write "
		 "timed out"},
		{{"phy", "ext-write", "1", "1b", "1"},
		 "PHY 1 extended register 0x1b: the internal PHY stayed busy, "
		 "the write timed out"},
		{{"phy", "show", "1"},
		 "PHY 1 register 0x0: the internal PHY stayed busy, the read "
		 "timed out"},
		{{"link", "up", "2"},
		 "port 2: the internal PHY stayed busy, the link was not set up"},
		{{"link", "down", "3"},
		 "port 3: the internal PHY stayed busy, the link was not set "
		 "down"},
	};

	// Set once, and it holds for every case below.
	board.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
	});
	for (const Case &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.args));
		// Expects empty stdout too, so phy show gives up at its first read, register 0, without
		// printing part of a table.
		EXPECT_EQ(ctl(c.args), failed(c.message));
	}
}

TEST_F(CtlPhy, ShowOfAnAddressWithoutAPhyFails)
{
	// The absent PHY is recognised by the all-ones values, not by a failed read, which would give
	// a message like those of the busy PHY.
	EXPECT_EQ(ctl({"phy", "show", "7"}),
		  failed("PHY 7 does not answer: BMCR and BMSR read 0xffff "
			 "(there is no internal PHY 7, or the switch is not "
			 "powered)"));
}

}  // namespace
}  // namespace qn7360ctl_test
