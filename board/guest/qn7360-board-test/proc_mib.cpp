// SPDX-License-Identifier: GPL-2.0-only
/*
 * /proc/mib on the board: counting on and off, the clear sequence, and a
 * port's dump in the kernel log with traffic the switch counted.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

// Writes text commands to the counter proc file through one descriptor and compares three
// outcomes: the system call's result, the simulated switch's registers and access log, and the
// kernel log. Set-up clears the counters first and drops both logs afterwards, so a test sees its
// own traffic; tear-down switches counting off again. The row table is the model of a dump: the
// dump test walks it to build the expected log and checks that the addresses read are consecutive.
// Two parameterised suites reuse the fixture, one for the port a text selects and one for texts
// that are refused.
struct Counter {
	const char *name;
	int size;
	uint32_t offset;
};

// Row order and offsets are part of the expectation. Size counts 32-bit words, so a row of size 2
// moves the next offset by 8: RX_OKBYTE at 0x3C is followed by RX_NOT_OKBYTE at 0x44. The 41 rows,
// three of them double, cover 44 words from 0x00 to 0xAC without a gap.
const Counter kCounters[] = {
	{ "RX_BROADCAST", 1, 0x00 },
	{ "RX_PAUSE", 1, 0x04 },
	{ "RX_MULTICAST", 1, 0x08 },
	{ "RX_FCS_ERR", 1, 0x0C },
	{ "RX_ALIGNMENT_ERR", 1, 0x10 },
	{ "RX_UNDERSIZE", 1, 0x14 },
	{ "RX_FRAGMENT", 1, 0x18 },
	{ "RX_64B", 1, 0x1C },
	{ "RX_65_127B", 1, 0x20 },
	{ "RX_128_255B", 1, 0x24 },
	{ "RX_256_511B", 1, 0x28 },
	{ "RX_512_1023B", 1, 0x2C },
	{ "RX_1024_1518B", 1, 0x30 },
	{ "RX_JUMBO", 1, 0x34 },
	{ "RX_MAX_BYTE", 1, 0x38 },
	{ "RX_OKBYTE", 2, 0x3C },
	{ "RX_NOT_OKBYTE", 2, 0x44 },
	{ "RX_OVERSIZE", 1, 0x4C },
	{ "RX_DISCARD", 1, 0x50 },
	{ "TX_BROADCAST", 1, 0x54 },
	{ "TX_PAUSE", 1, 0x58 },
	{ "TX_MULTICAST", 1, 0x5C },
	{ "TX_UNDERSIZE", 1, 0x60 },
	{ "TX_64B", 1, 0x64 },
	{ "TX_65_127B", 1, 0x68 },
	{ "TX_128_255B", 1, 0x6C },
	{ "TX_256_511B", 1, 0x70 },
	{ "TX_512_1023B", 1, 0x74 },
	{ "TX_1024_1518B", 1, 0x78 },
	{ "TX_JUMBO", 1, 0x7C },
	{ "TX_OVERSIZE", 1, 0x80 },
	{ "TX_OK_BYTE", 2, 0x84 },
	{ "TX_COLLISION", 1, 0x8C },
	{ "TX_EXCESSIVE_COLLISION", 1, 0x90 },
	{ "TX_MULTI_COLLISION", 1, 0x94 },
	{ "TX_SINGLE_COLLISION", 1, 0x98 },
	{ "TX_OK_PKT", 1, 0x9C },
	{ "TX_DEFER", 1, 0xA0 },
	{ "TX_LATE_COLLISION", 1, 0xA4 },
	{ "RX_OAM_COUNTER", 1, 0xA8 },
	{ "TX_OAM_COUNTER", 1, 0xAC },
};

std::string counter_line(const Counter &c, uint64_t value)
{
	char buf[96];

	// The name is padded to 22 columns, which TX_EXCESSIVE_COLLISION fills exactly, and the value
	// is right-aligned in 20, enough for the largest 64-bit number. With the space that makes 43
	// characters.
	std::snprintf(buf, sizeof(buf), "%-22s %20" PRIu64, c.name, value);
	return dbg(buf);
}

/* the dump's first line ends in the two characters "/n", no line end */
std::string port_line(int port)
{
	char buf[96];

	std::snprintf(buf, sizeof(buf), "%-22s %20d/n", "port", port);
	return dbg(buf);
}

class ProcMib : public BoardTest {
protected:
	void SetUp() override
	{
		BoardTest::SetUp();
		mib_ = open_or_throw(kProcMib, O_WRONLY);
		// Needs the descriptor opened just above. Its own register accesses and log lines are
		// dropped by the next two calls, so they must stay after it.
		mib("mib clear\n");
		sim.clear_log();
		log.skip();
	}

	void TearDown() override
	{
		// Runs before the base tear-down, while the descriptor is still open; the member closes it
		// later, when the fixture object is destroyed.
		mib("mib disable\n");
		BoardTest::TearDown();
	}

	// Passes the text in a single write(2), so the kernel sees the command whole, and hands back
	// the count or the errno for comparison.
	SysResult mib(std::string_view text)
	{
		return write_fd(mib_.get(), text);
	}

	Fd mib_;
};

TEST_F(ProcMib, EnableAndDisableChangeOnlyTheCountingBit)
{
	/* armed WOL holds bit 2 of the same register */
	sim.poke(kGlobalCtrl, 0x80000004);
	// The command lines compared below are logged with the trace on, so it is set before the first
	// command.
	set_param("qn7360_debug", "1");
	EXPECT_EQ(mib("mib enable\n"), (SysResult{ 11, 0 }));
	// Bit 1 is the counting bit: 0x80000004 becomes 0x80000006 and then returns to 0x80000004.
	// Bits 31 and 2 must survive both commands.
	EXPECT_EQ(sim.peek(kGlobalCtrl), 0x80000006u);
	EXPECT_EQ(mib("mib disable\n"), (SysResult{ 12, 0 }));
	EXPECT_EQ(sim.peek(kGlobalCtrl), 0x80000004u);
	set_param("qn7360_debug", "0");

	/* the command word keeps echo's line end */
	EXPECT_EQ(grep(log.driver_lines(), "=== cmd"),
		  (std::vector<std::string>{ dbg("=== cmd: enable\n ==="),
					     dbg("=== cmd: disable\n ===") }));
	sim.poke(kGlobalCtrl, 0x4);
}

TEST_F(ProcMib, DumpShowsTheTrafficTheSwitchCounted)
{
	const int port = 3;
	// Keyed by counter offset. The 64-bit values are chosen to tell the words apart: 0x100000002
	// must be read as 2 at 0x3C and as 1 at 0x40.
	std::map<uint32_t, uint64_t> traffic = {
		{ 0x00, 5 },		    /* first row */
		{ 0x3C, 0x100000002ull },   /* 64-bit, both words */
		{ 0x4C, 1 },		    /* the row after a 64-bit one */
		{ 0x84, 1234567890123ull }, /* 64-bit */
		{ 0x9C, 4294967295ull },    /* 32-bit, all ones */
		{ 0xAC, 7 },		    /* last row */
	};
	std::vector<std::string> want = {
		dbg("=== cmd: get ==="),
		port_line(port),
	};
	std::vector<Access> got;

	/* counted only while enabled */
	sim.mib_add(port, 0x00, 1000);
	EXPECT_EQ(mib("mib enable\n").err, 0);
	for (const auto &[offset, delta] : traffic)
		sim.mib_add(port, offset, delta);
	// Traffic on the neighbouring port must not show up in the dump of port 3.
	sim.mib_add(port + 1, 0x00, 99);
	/* with the trace on, each word's read shows its own five lines */
	for (const Counter &c : kCounters) {
		uint32_t addr = mib_block(3) + c.offset;
		// Counters without traffic are expected to be printed as 0; asking count first keeps the
		// lookup from inserting an entry.
		uint64_t v = traffic.count(c.offset) ? traffic[c.offset] : 0;

		want = cat({ want, read_trace(addr, static_cast<uint32_t>(v)) });
		if (c.size == 2)
			want = cat({ want,
				     read_trace(addr + 4,
						static_cast<uint32_t>(v >> 32)) });
		// The value line follows the traces of its own words, as the value is known once they have
		// been read.
		want.push_back(counter_line(c, v));
	}

	// Drops what the enable command and the preparation left behind, so that the access count and
	// the log below belong to the dump alone.
	sim.clear_log();
	log.skip();
	set_param("qn7360_debug", "1");
	EXPECT_EQ(mib("mib get 3\n"), (SysResult{ 10, 0 }));
	set_param("qn7360_debug", "0");
	EXPECT_EQ(log.driver_lines(), want);

	/* every word read once, in table order, the high word after the low */
	got = sim.accesses();
	// 38 single rows and three double ones: 38 + 6 = 44 words, the last at offset 4 * 43 = 0xAC.
	ASSERT_EQ(got.size(), 44u);
	for (size_t i = 0; i < got.size(); i++) {
		EXPECT_FALSE(got[i].write);
		EXPECT_EQ(got[i].addr, mib_block(3) + 4 * i);
	}
}

TEST_F(ProcMib, ClearZeroesTheCounters)
{
	mib("mib enable\n");
	sim.mib_add(0, 0x00, 5);
	// This value has a zero low word, so it proves that the high word at 0x3C + 4 = 0x40 is
	// cleared too.
	sim.mib_add(10, 0x3C, 0x100000000ull);
	ASSERT_EQ(sim.peek(kMibBase), 5u);
	sim.clear_log();

	EXPECT_EQ(mib("mib clear\n"), (SysResult{ 10, 0 }));
	// One read, then two writes: bit 30 goes to zero and is set again. The order matters, as the
	// other way round would leave the bit off.
	EXPECT_EQ(sim.accesses(),
		  (std::vector<Access>{ { false, kMibCtrl, 0x40000000, 0 },
					{ true, kMibCtrl, 0, 0 },
					{ true, kMibCtrl, 0x40000000, 0 } }));
	EXPECT_EQ(sim.peek(kMibBase), 0u);
	EXPECT_EQ(sim.peek(mib_block(10) + 0x40), 0u);
}

struct PortCase {
	const char *name;
	std::string text;
	// Expected number of register reads: 44 for a full dump, 0 when the port is out of range. The
	// first address is compared when there was a read at all.
	size_t reads;
	uint32_t first;
};

// Found by googletest through argument-dependent lookup, so a failure shows the case name instead
// of raw bytes.
void PrintTo(const PortCase &c, std::ostream *os)
{
	*os << c.name;
}

class ProcMibPort : public ProcMib,
		    public ::testing::WithParamInterface<PortCase> {};

TEST_P(ProcMibPort, SelectsTheCounterBlock)
{
	const PortCase &c = GetParam();
	std::vector<Access> got;

	// A port out of range is not an error to the writer: "mib get 11\n" still returns its full
	// length.
	EXPECT_EQ(mib(c.text),
		  (SysResult{ static_cast<long>(c.text.size()), 0 }));
	got = sim.accesses();
	EXPECT_EQ(got.size(), c.reads);
	// Port 11 gives an empty list, and front() on an empty vector is undefined.
	if (!got.empty()) {
		EXPECT_EQ(got.front().addr, c.first);
	}
	/* without the trace a dump reads everything and prints nothing */
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

// The limit case is 9 characters plus 118 spaces, 127 bytes. In "mib get 2x 9\n" the number ends
// at the x, giving port 2, and the second argument is not used.
INSTANTIATE_TEST_SUITE_P(
	Get, ProcMibPort,
	::testing::Values(
		PortCase{ "port_8", "mib get 8\n", 44, mib_block(8) },
		PortCase{ "port_10", "mib get 10\n", 44, mib_block(10) },
		PortCase{ "port_11_reads_nothing", "mib get 11\n", 0, 0 },
		PortCase{ "space_then_line_end_is_port_0", "mib get \n", 44,
			  mib_block(0) },
		PortCase{ "letter_is_port_0", "mib get x", 44, mib_block(0) },
		PortCase{ "trailing_text_ignored", "mib get 2x 9\n", 44,
			  mib_block(2) },
		PortCase{ "longest_text_127_bytes",
			  "mib get 1" + std::string(118, ' '), 44, mib_block(1) }),
	[](const auto &p) { return std::string(p.param.name); });

class ProcMibRefused : public ProcMib,
		       public ::testing::WithParamInterface<std::string> {};

TEST_P(ProcMibRefused, GivesTheUsageLinesAndTouchesNothing)
{
	EXPECT_EQ(mib(GetParam()), (SysResult{ -1, EFAULT }));
	EXPECT_EQ(log.driver_lines(), mib_usage());
	EXPECT_EQ(sim.frame_total(), 0);
}

// The line end counts as part of the command word, so "mib enable" without it is refused, and "mib
// get\n" is refused where "mib get \n" means port 0. The last text is 9 + 119 = 128 bytes, one
// more than the longest accepted.
INSTANTIATE_TEST_SUITE_P(Grammar, ProcMibRefused,
			 ::testing::Values("mib enable", "mib  enable\n",
					   "MIB enable\n", "mib ENABLE\n",
					   "mib\n", "mib", "mib get\n", "mib get",
					   "mib reset\n", " mib enable\n",
					   "mib get 1" + std::string(119, ' ')));

TEST_F(ProcMib, NullBufferFaultAndEmptyWrite)
{
	FaultPages pages;

	// Unlike a refused text, a bad pointer gives EFAULT without usage lines; the log check below
	// tells the two apart.
	EXPECT_EQ(sys_result(write(mib_.get(), null_buffer(), 5)),
		  (SysResult{ -1, EFAULT }));
	EXPECT_EQ(sys_result(write(mib_.get(), pages.fault(), 5)),
		  (SysResult{ -1, EFAULT }));
	EXPECT_EQ(mib(""), (SysResult{ 0, 0 }));
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(sim.frame_total(), 0);
}

} // namespace
} // namespace qnboard
