// SPDX-License-Identifier: GPL-2.0-only
/*
 * MIB counters and Wake-on-LAN through the tool.
 */
#include "ctl_fixture.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "uapi/qn7360.h"

namespace qn7360ctl_test {
namespace {

using CtlMib = CtlTest;

// The register address where a port's counters begin. The tests add a counter's byte offset to it,
// four bytes to a word.
constexpr std::uint32_t mib_block(unsigned int port)
{
	return qnsw::mib_block(port);
}

/* the 64-bit counters come from two words, the low one first */
TEST_F(CtlMib, ShowHasOneColumnPerPortAndAssemblesWideCounters)
{
	// Counts are planted straight into the registers, on two ports that are not neighbours, so a
	// value shown under the wrong port or name is noticed.
	board.poke(mib_block(0) + 0x00, 7);	     /* RX_BROADCAST */
	// With the high word 1 this makes 1 * 4294967296 + 16 = 4294967312. Swapped words would give
	// 0x1000000001 instead.
	board.poke(mib_block(0) + 0x3c, 0x10);	     /* RX_OKBYTE low */
	board.poke(mib_block(0) + 0x40, 0x1);	     /* RX_OKBYTE high */
	// 0xac is the last word of the block, so this value shows that the table runs to its end.
	board.poke(mib_block(0) + 0xac, 9);	     /* TX_OAM_COUNTER */
	// The high word stays 0, so the largest low word must come out as 4294967295 and not as a
	// negative number.
	board.poke(mib_block(8) + 0x44, 0xffffffff); /* RX_NOT_OKBYTE low */
	// Together with the high word 2 this is 2 * 4294967296 + 4294967294 = 12884901886.
	board.poke(mib_block(8) + 0x84, 0xfffffffe); /* TX_OK_BYTE low */
	board.poke(mib_block(8) + 0x88, 0x2);	     /* TX_OK_BYTE high */
	board.poke(mib_block(8) + 0x8c, 123456);     /* TX_COLLISION */
	start_counting();

	// The whole text is compared, which fixes names, order and spacing. Each port's column is as
	// wide as its longest entry: ten digits for port 0 (4294967312), eleven for port 8
	// (12884901886), with two spaces before each.
	EXPECT_EQ(ctl({"mib", "show", "0", "8"}),
		  ok("COUNTER                     PORT 0       PORT 8\n"
		     "RX_BROADCAST                     7            0\n"
		     "RX_PAUSE                         0            0\n"
		     "RX_MULTICAST                     0            0\n"
		     "RX_FCS_ERR                       0            0\n"
		     "RX_ALIGNMENT_ERR                 0            0\n"
		     "RX_UNDERSIZE                     0            0\n"
		     "RX_FRAGMENT                      0            0\n"
		     "RX_64B                           0            0\n"
		     "RX_65_127B                       0            0\n"
		     "RX_128_255B                      0            0\n"
		     "RX_256_511B                      0            0\n"
		     "RX_512_1023B                     0            0\n"
		     "RX_1024_1518B                    0            0\n"
		     "RX_JUMBO                         0            0\n"
		     "RX_MAX_BYTE                      0            0\n"
		     "RX_OKBYTE               4294967312            0\n"
		     "RX_NOT_OKBYTE                    0   4294967295\n"
		     "RX_OVERSIZE                      0            0\n"
		     "RX_DISCARD                       0            0\n"
		     "TX_BROADCAST                     0            0\n"
		     "TX_PAUSE                         0            0\n"
		     "TX_MULTICAST                     0            0\n"
		     "TX_UNDERSIZE                     0            0\n"
		     "TX_64B                           0            0\n"
		     "TX_65_127B                       0            0\n"
		     "TX_128_255B                      0            0\n"
		     "TX_256_511B                      0            0\n"
		     "TX_512_1023B                     0            0\n"
		     "TX_1024_1518B                    0            0\n"
		     "TX_JUMBO                         0            0\n"
		     "TX_OVERSIZE                      0            0\n"
		     "TX_OK_BYTE                       0  12884901886\n"
		     "TX_COLLISION                     0       123456\n"
		     "TX_EXCESSIVE_COLLISION           0            0\n"
		     "TX_MULTI_COLLISION               0            0\n"
		     "TX_SINGLE_COLLISION              0            0\n"
		     "TX_OK_PKT                        0            0\n"
		     "TX_DEFER                         0            0\n"
		     "TX_LATE_COLLISION                0            0\n"
		     "RX_OAM_COUNTER                   0            0\n"
		     "TX_OAM_COUNTER                   9            0\n"));
}

TEST_F(CtlMib, ShowAsJsonNamesEveryCounterInTableOrder)
{
	// The two words make 2^63 + 1, or 9223372036854775809. A signed 64-bit integer cannot hold it
	// and a double would round it to 2^63, so only unsigned 64-bit handling prints it right.
	board.poke(mib_block(10) + 0x3c, 0x1);
	board.poke(mib_block(10) + 0x40, 0x80000000);
	start_counting();

	// The counters are plain JSON numbers and keep the table's order, since the comparison is on
	// text and not on parsed objects.
	EXPECT_EQ(ctl({"--json", "mib", "show", "10"}),
		  ok("{\n"
		     "  \"counting\": true,\n"
		     "  \"ports\": [\n"
		     "    {\n"
		     "      \"port\": 10,\n"
		     "      \"counters\": {\n"
		     "        \"RX_BROADCAST\": 0,\n"
		     "        \"RX_PAUSE\": 0,\n"
		     "        \"RX_MULTICAST\": 0,\n"
		     "        \"RX_FCS_ERR\": 0,\n"
		     "        \"RX_ALIGNMENT_ERR\": 0,\n"
		     "        \"RX_UNDERSIZE\": 0,\n"
		     "        \"RX_FRAGMENT\": 0,\n"
		     "        \"RX_64B\": 0,\n"
		     "        \"RX_65_127B\": 0,\n"
		     "        \"RX_128_255B\": 0,\n"
		     "        \"RX_256_511B\": 0,\n"
		     "        \"RX_512_1023B\": 0,\n"
		     "        \"RX_1024_1518B\": 0,\n"
		     "        \"RX_JUMBO\": 0,\n"
		     "        \"RX_MAX_BYTE\": 0,\n"
		     "        \"RX_OKBYTE\": 9223372036854775809,\n"
		     "        \"RX_NOT_OKBYTE\": 0,\n"
		     "        \"RX_OVERSIZE\": 0,\n"
		     "        \"RX_DISCARD\": 0,\n"
		     "        \"TX_BROADCAST\": 0,\n"
		     "        \"TX_PAUSE\": 0,\n"
		     "        \"TX_MULTICAST\": 0,\n"
		     "        \"TX_UNDERSIZE\": 0,\n"
		     "        \"TX_64B\": 0,\n"
		     "        \"TX_65_127B\": 0,\n"
		     "        \"TX_128_255B\": 0,\n"
		     "        \"TX_256_511B\": 0,\n"
		     "        \"TX_512_1023B\": 0,\n"
		     "        \"TX_1024_1518B\": 0,\n"
		     "        \"TX_JUMBO\": 0,\n"
		     "        \"TX_OVERSIZE\": 0,\n"
		     "        \"TX_OK_BYTE\": 0,\n"
		     "        \"TX_COLLISION\": 0,\n"
		     "        \"TX_EXCESSIVE_COLLISION\": 0,\n"
		     "        \"TX_MULTI_COLLISION\": 0,\n"
		     "        \"TX_SINGLE_COLLISION\": 0,\n"
		     "        \"TX_OK_PKT\": 0,\n"
		     "        \"TX_DEFER\": 0,\n"
		     "        \"TX_LATE_COLLISION\": 0,\n"
		     "        \"RX_OAM_COUNTER\": 0,\n"
		     "        \"TX_OAM_COUNTER\": 0\n"
		     "      }\n"
		     "    }\n"
		     "  ]\n"
		     "}\n"));
}

/*
 * The text format of node_exporter's textfile collector: a counter family
 * per MIB counter, a sample per port, the 64-bit counters whole; checked by
 * Prometheus's own promtool.
 */
TEST_F(CtlMib, PrometheusFormatIsWhatPromtoolAccepts)
{
	// Counting is not started in this test. Unlike the table, this format is still printed with
	// exit status 0 when the switch is not counting.
	board.poke(mib_block(0) + 0x00, 7);   /* RX_BROADCAST */
	board.poke(mib_block(8) + 0x3c, 0x2); /* RX_OKBYTE low */
	// High word 3 and low word 2 give 3 * 4294967296 + 2 = 12884901890, the sample looked for
	// below.
	board.poke(mib_block(8) + 0x40, 0x3); /* RX_OKBYTE high */

	Outcome r = ctl({"mib", "show", "0", "8", "--format", "prometheus"});
	ASSERT_EQ(r.code, 0) << r;
	// Cuts out the first family by searching for the start of the second, so this also checks that
	// a family's samples stand together, directly after its HELP and TYPE lines.
	EXPECT_EQ(r.out.substr(0, r.out.find("# HELP qn7360_mib_rx_pause")),
		  "# HELP qn7360_mib_rx_broadcast_total QN7360 MIB counter "
		  "RX_BROADCAST of a switch port.\n"
		  "# TYPE qn7360_mib_rx_broadcast_total counter\n"
		  "qn7360_mib_rx_broadcast_total{port=\"0\"} 7\n"
		  "qn7360_mib_rx_broadcast_total{port=\"8\"} 0\n");
	EXPECT_NE(r.out.find("\nqn7360_mib_rx_okbyte_total{port=\"8\"} "
			     "12884901890\n"),
		  std::string::npos);
	// Each of the 41 counters takes four lines, HELP, TYPE and one sample for each of the two
	// ports, and three lines for qn7360_up close the text: 167 in all. The 4 depends on two ports
	// being asked for.
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 41 * 4 + 3);
	EXPECT_TRUE(r.out.ends_with("# TYPE qn7360_up gauge\nqn7360_up 1\n"))
		<< r;

	const std::string dir = ::testing::TempDir();
	const std::string file = dir + "qn7360-mib.prom";
	const std::string report = dir + "qn7360-promtool.txt";
	{
		// The inner block closes the file, so its contents are written out before promtool opens
		// it.
		std::ofstream f(file);
		f << r.out;
	}
	// Runs through the shell for the redirections. Both output streams go to the report, so that
	// the reason for a failure can be shown. A promtool that is not installed also gives a status
	// other than 0.
	int rc = std::system(("promtool check metrics < '" + file + "' > '" +
			      report + "' 2>&1")
				     .c_str());
	std::ifstream rf(report);
	// The extra parentheses around the first iterator keep the line from being parsed as the
	// declaration of a function named said.
	std::string said((std::istreambuf_iterator<char>(rf)),
			 std::istreambuf_iterator<char>());
	EXPECT_EQ(rc, 0) << "promtool (Debian's prometheus package, installed "
			    "by scripts/deps.sh): "
			 << said;
	// Stricter than the exit status: a remark from promtool fails the test even when it accepts
	// the metrics.
	EXPECT_EQ(said, "");
}

TEST_F(CtlMib, FormatIsOneOfThreeAndAgreesWithJson)
{
	start_counting();
	// Complete outcomes are compared, so --format json must match --json in exit status and error
	// text as well as in the output.
	EXPECT_EQ(ctl({"mib", "show", "1", "--format", "json"}),
		  ctl({"--json", "mib", "show", "1"}));
	EXPECT_EQ(ctl({"mib", "show", "1", "--format", "table"}),
		  ctl({"mib", "show", "1"}));
	// Drops the reads made by the successful calls above, so the final check speaks only of the
	// two refused command lines.
	board.clear_sim_log();
	EXPECT_EQ(ctl({"mib", "show", "--format", "csv"}),
		  usage("invalid format \"csv\": one of table, json, prometheus",
			"qn7360ctl mib show"));
	// Neither option quietly wins over the other. --format json beside --json would ask for one
	// thing, but these two ask for different output.
	EXPECT_EQ(ctl({"--json", "mib", "show", "--format", "prometheus"}),
		  usage("--json and --format prometheus do not go together",
			"qn7360ctl mib show"));
	EXPECT_TRUE(accesses().empty());
}

/*
 * The port's block in order: a 32-bit counter once, a 64-bit one high word,
 * low word, high word again.
 */
TEST_F(CtlMib, ShowReadsEachCounterOnceAndWideOnesHighLowHigh)
{
	start_counting();
	ASSERT_EQ(ctl({"mib", "show", "3"}).code, 0);

	/* after the one look at whether the switch counts at all */
	std::vector<std::pair<bool, std::uint32_t>> want{
		{false, qnsw::kGlobalCtrl}};
	// Builds the expected reads word by word. The block has 0xb0 / 4 = 44 words, and three
	// counters use two of them, which leaves 41 counters. In the pairs, false marks a read.
	for (std::uint32_t off = 0; off < 0xb0; off += 4) {
		std::uint32_t a = mib_block(3) + off;

		if (off == 0x3c || off == 0x44 || off == 0x84) {
			// The high word is expected on both sides of the low one. If the low word overflows in
			// between, the two high readings differ, which a single reading could not show.
			want.insert(want.end(),
				    {{false, a + 4}, {false, a}, {false, a + 4}});
			// Steps over the high word, which belongs to the counter just added; the loop's own
			// step then passes the low one.
			off += 4;
		} else {
			want.emplace_back(false, a);
		}
	}
	// Compares the complete list in order, so an additional read, a repeated one or a write would
	// fail.
	EXPECT_EQ(accesses(), want);
}

TEST_F(CtlMib, NoPortOrAllMeansEveryPortAndRepeatsCountOnce)
{
	start_counting();
	Outcome every = ctl({"mib", "show"});

	ASSERT_EQ(every.code, 0) << every;
	// Port 10 is the highest, so its heading shows that the default reaches the end of the range.
	EXPECT_NE(every.out.find("PORT 10"), std::string::npos) << every;
	EXPECT_EQ(ctl({"mib", "show", "all"}), every);
	// A port named twice gets one column, and the result is the same as if it had been named once.
	EXPECT_EQ(ctl({"mib", "show", "2", "2", "5"}),
		  ctl({"mib", "show", "2", "5"}));
}

/* the lines of text, without their newlines */
std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);

	// getline drops the newline, and a newline at the very end adds no empty element. A blank line
	// in the middle is kept as an empty string, which the test below uses to find the gap between
	// blocks.
	for (std::string l; std::getline(in, l);)
		out.push_back(l);
	return out;
}

/*
 * Every port on an 80-column console: the ports in blocks of as many as
 * fit, a blank line apart, each with the counter names; wider counts make
 * narrower blocks, and every port is still there once.
 */
TEST_F(CtlMib, AllPortsFitEightyColumns)
{
	start_counting();
	std::vector<std::string> small = lines(ctl({"mib", "show"}).out);

	// A block is a header and 41 counters, 42 lines, and one blank line parts the two. Asserted
	// because the fixed indexes below would otherwise run past the end.
	ASSERT_EQ(small.size(), 2 * 42 + 1u);
	// Names take 22 columns and a port 2 + 6, so seven ports come to 22 + 7 * 8 = 78, and an
	// eighth would need 86. The other four ports go to the second block.
	EXPECT_EQ(small[0], "COUNTER                 PORT 0  PORT 1  PORT 2  "
			    "PORT 3  PORT 4  PORT 5  PORT 6");
	EXPECT_EQ(small[1], "RX_BROADCAST                 0       0       0  "
			    "     0       0       0       0");
	EXPECT_EQ(small[42], "");
	EXPECT_EQ(small[43], "COUNTER                 PORT 7  PORT 8  PORT 9  "
			     "PORT 10");

	/* a 20-digit count, and 10-digit ones on every port */
	board.poke(mib_block(3) + 0x3c, 0xffffffff);
	// Both words all ones give 2^64 - 1, the longest count possible. Port 3 then needs 2 + 20
	// columns and ports 0 to 2 need 2 + 10 each, so these four come to 22 + 36 + 22 = 80, exactly
	// the limit.
	board.poke(mib_block(3) + 0x40, 0xffffffff);
	for (unsigned int p = 0; p <= 10; p++)
		board.poke(mib_block(p) + 0x00, 4000000000u);
	std::string wide = ctl({"mib", "show"}).out;
	std::size_t ports = 0;

	for (const std::string &l : lines(wide)) {
		EXPECT_LE(l.size(), 80u) << l;
		// "COUNTER" has no P and each "PORT n" has one, so counting that letter in the header
		// lines counts the ports over all blocks. The total must be 11 however they are divided.
		if (l.starts_with("COUNTER"))
			ports += static_cast<std::size_t>(
				std::count(l.begin(), l.end(), 'P'));
	}
	EXPECT_EQ(ports, 11u) << wide;
	EXPECT_NE(wide.find("18446744073709551615"), std::string::npos);
}

/*
 * With the MIB enable off the counters stand still: the table is replaced
 * by what to do about it, before any counter is read; JSON carries the
 * counts and says so.
 */
TEST_F(CtlMib, ShowSaysWhenCountingIsOff)
{
	// A count that is already there while the switch is not counting. It must not appear in the
	// table, but it must appear in the JSON and again after counting is enabled.
	board.poke(mib_block(1), 5);
	EXPECT_EQ(ctl({"mib", "show"}),
		  failed("counting is off: qn7360ctl mib enable"));
	EXPECT_EQ(ctl({"mib", "show", "1", "--format", "table"}),
		  failed("counting is off: qn7360ctl mib enable"));
	// One read for each of the two calls: the control register is looked at first, and the call
	// ends there.
	EXPECT_EQ(accesses(), (std::vector<std::pair<bool, std::uint32_t>>{
				      {false, qnsw::kGlobalCtrl},
				      {false, qnsw::kGlobalCtrl}}));

	Outcome j = ctl({"--json", "mib", "show", "1"});
	EXPECT_EQ(j.code, 0) << j;
	// 25 characters are the opening brace, the counting line and the indent of the next line, so
	// the flag has to come first in the object.
	EXPECT_EQ(j.out.substr(0, 25), "{\n  \"counting\": false,\n  ");
	EXPECT_NE(j.out.find("\"RX_BROADCAST\": 5,"), std::string::npos) << j;

	ASSERT_EQ(ctl({"mib", "enable"}).code, 0);
	// Element 0 is the header and element 1 the first counter. The 5 is still there, so enabling
	// starts the counting without clearing.
	EXPECT_EQ(lines(ctl({"mib", "show", "1"}).out)[1],
		  "RX_BROADCAST                 5");
}

/* the proc file's commands, and the counters they start, stop and clear */
TEST_F(CtlMib, EnableDisableAndClearDriveTheCounting)
{
	// Adds five broadcasts on port 1 through the simulator's own counting, which takes notice of
	// the enable bit. A poke would set the register whether counting is on or off.
	auto count_broadcast = [this] {
		board.sim([](qn_sim &s) { qn_sim_mib_add(&s, 1, 0x00, 5); });
	};
	std::uint32_t ctrl = board.peek(qnsw::kGlobalCtrl);

	// The test has to start with counting off, or the change made by enable could not be seen.
	ASSERT_EQ(ctrl & qnsw::kGlobalMibEn, 0u);
	EXPECT_EQ(ctl({"mib", "enable"}), ok(""));
	// Comparing the whole register shows that only the enable bit was changed and its other bits
	// were kept.
	EXPECT_EQ(board.peek(qnsw::kGlobalCtrl), ctrl | qnsw::kGlobalMibEn);
	count_broadcast();
	EXPECT_EQ(board.peek(mib_block(1)), 5u);

	EXPECT_EQ(ctl({"mib", "clear"}), ok(""));
	EXPECT_EQ(board.peek(mib_block(1)), 0u);

	EXPECT_EQ(ctl({"mib", "disable"}), ok(""));
	// Back to the starting value, so neither clear nor disable left another bit changed.
	EXPECT_EQ(board.peek(qnsw::kGlobalCtrl), ctrl);
	count_broadcast();
	// The same call that gave 5 before now leaves 0, because the switch is no longer counting.
	EXPECT_EQ(board.peek(mib_block(1)), 0u);
}

using CtlWol = CtlTest;

TEST_F(CtlWol, StatusShowsTheLastRequestTheInterruptAndTheMac)
{
	// No wol command has run before this one, so these are the values the driver starts with:
	// enable as the request and the interrupt on.
	EXPECT_EQ(ctl({"wol", "status"}),
		  ok("wol_action     1 (enable)\n"
		     "wol interrupt  enabled\n"
		     "mac            02:00:5e:73:60:01\n"));
	EXPECT_EQ(ctl({"wol", "status", "--json"}),
		  ok("{\n"
		     "  \"wol_action\": 1,\n"
		     "  \"last_request\": \"enable\",\n"
		     "  \"interrupt_enabled\": true,\n"
		     "  \"mac\": \"02:00:5e:73:60:01\"\n"
		     "}\n"));
}

TEST_F(CtlWol, DisableAndEnableChangeTheInterruptAndTheRequest)
{
	EXPECT_EQ(ctl({"wol", "disable"}), ok(""));
	// Looks at the mask register itself, so the test does not rest on the status command alone. A
	// cleared bit here means the interrupt is disabled.
	EXPECT_EQ(board.peek(qnsw::kIntrMask) & qnsw::kWolBit, 0u);
	EXPECT_EQ(ctl({"wol", "status"}),
		  ok("wol_action     3 (disable)\n"
		     "wol interrupt  disabled\n"
		     "mac            02:00:5e:73:60:01\n"));

	EXPECT_EQ(ctl({"wol", "enable"}), ok(""));
	EXPECT_EQ(ctl({"wol", "status"}),
		  ok("wol_action     1 (enable)\n"
		     "wol interrupt  enabled\n"
		     "mac            02:00:5e:73:60:01\n"));
}

TEST_F(CtlWol, ClearReportsAWakeEventOnce)
{
	// Asserted, since without a wake event there would be nothing for the first clear to report.
	ASSERT_TRUE(board.inject_magic_packet());
	EXPECT_EQ(ctl({"wol", "clear"}), ok("wake event        seen\n"
					    "interrupt status  0x04000000\n"));
	// The first clear read the status away, so the second finds 0 and no event. In JSON the status
	// is a plain number, not the eight-digit hexadecimal text of the table.
	EXPECT_EQ(ctl({"wol", "clear", "--json"}), ok("{\n"
						      "  \"wake_event\": false,\n"
						      "  \"interrupt_status\": 0\n"
						      "}\n"));
	// clear is recorded as a request of its own, so wol_action now shows 2 in place of 1.
	EXPECT_EQ(first_line(ctl({"wol", "status"}).out),
		  "wol_action     2 (clear)");
}

/*
 * A dark switch reads all ones, a status the ioctl system call hands over
 * as the errno EPERM: no status and no refusal, but the switch's silence.
 */
TEST_F(CtlWol, ClearOnASwitchThatDoesNotAnswer)
{
	ASSERT_EQ(ctl({"power", "off"}).code, 0);

	EXPECT_EQ(ctl({"wol", "clear"}),
		  failed("the switch does not answer: is it powered?"));
	// --json does not change how a failure is reported: the same message and status, and no JSON
	// object.
	EXPECT_EQ(ctl({"--json", "wol", "clear"}),
		  failed("the switch does not answer: is it powered?"));
}

/* the status bits the driver read are gone; the request stays as it was */
TEST_F(CtlWol, IntrClearReadsAndClearsTheStatus)
{
	// Two bits are set, so that the check below shows the whole status being cleared and not just
	// the wake bit.
	board.poke(qnsw::kIntrStatus, qnsw::kWolBit | 0x1);
	board.clear_sim_log();

	EXPECT_EQ(ctl({"intr", "clear"}), ok(""));
	EXPECT_EQ(board.peek(qnsw::kIntrStatus), 0u);
	// A single read and no write: reading the register is what clears it.
	EXPECT_EQ(accesses(), (std::vector<std::pair<bool, std::uint32_t>>{
				      {false, qnsw::kIntrStatus}}));
	// wol clear would have left 2 here. intr clear empties the same register without counting as a
	// Wake-on-LAN request.
	EXPECT_EQ(first_line(ctl({"wol", "status"}).out),
		  "wol_action     1 (enable)");
}

}  // namespace
}  // namespace qn7360ctl_test
