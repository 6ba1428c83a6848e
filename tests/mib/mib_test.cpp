// SPDX-License-Identifier: GPL-2.0-only
/*
 * /proc/mib: the command grammar and its usage text, the read-modify-write
 * of the counting enable, the clear sequence, the dump's register addresses
 * and its lines, and the counters of the model moving under it.
 */
#include "tests/wol/trace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qnsw;
using mibwol::Line;
using mibwol::dbg;
using mibwol::err;
using qntest::Board;

constexpr unsigned kWords = 44;

const std::vector<Line> kUsage = {
	err("usage: \n"),
	err(" mib enable : for example, echo mib enable > /proc/mib\n"),
	err(" mib disable : for example, echo mib disable > /proc/mib\n"),
	err(" mib clear : for example, echo mib clear > /proc/mib\n"),
	err(" mib get port : for example, echo mib get 8> /proc/mib\n"),
	err(" get mib 8/9 for extern RGMII counter \n"),
};

/* the counters of a block, as the dump must name and size them */
struct Counter {
	const char *name;
	unsigned words;
};

const Counter kCounters[] = {
	{"RX_BROADCAST", 1},	   {"RX_PAUSE", 1},
	{"RX_MULTICAST", 1},	   {"RX_FCS_ERR", 1},
	{"RX_ALIGNMENT_ERR", 1},   {"RX_UNDERSIZE", 1},
	{"RX_FRAGMENT", 1},	   {"RX_64B", 1},
	{"RX_65_127B", 1},	   {"RX_128_255B", 1},
	{"RX_256_511B", 1},	   {"RX_512_1023B", 1},
	{"RX_1024_1518B", 1},	   {"RX_JUMBO", 1},
	{"RX_MAX_BYTE", 1},	   {"RX_OKBYTE", 2},
	{"RX_NOT_OKBYTE", 2},	   {"RX_OVERSIZE", 1},
	{"RX_DISCARD", 1},	   {"TX_BROADCAST", 1},
	{"TX_PAUSE", 1},	   {"TX_MULTICAST", 1},
	{"TX_UNDERSIZE", 1},	   {"TX_64B", 1},
	{"TX_65_127B", 1},	   {"TX_128_255B", 1},
	{"TX_256_511B", 1},	   {"TX_512_1023B", 1},
	{"TX_1024_1518B", 1},	   {"TX_JUMBO", 1},
	{"TX_OVERSIZE", 1},	   {"TX_OK_BYTE", 2},
	{"TX_COLLISION", 1},	   {"TX_EXCESSIVE_COLLISION", 1},
	{"TX_MULTI_COLLISION", 1}, {"TX_SINGLE_COLLISION", 1},
	{"TX_OK_PKT", 1},	   {"TX_DEFER", 1},
	{"TX_LATE_COLLISION", 1},  {"RX_OAM_COUNTER", 1},
	{"TX_OAM_COUNTER", 1},
};

/* one dump line: the name in 22 columns, a space, the value in 20 */
Line dump_line(const std::string &name, const std::string &value)
{
	std::string text = name;

	text.resize(22, ' ');
	text += ' ';
	text += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ');
	return dbg(text + value + "\n");
}

/* the 44 word reads of a dump of the block at base, all values 0 */
std::vector<Access> dump_reads(std::uint32_t base)
{
	std::vector<Access> v;

	for (unsigned i = 0; i < kWords; i++)
		v.push_back(R(base + 4 * i, 0));
	return v;
}

class MibProc : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board_.load(), 0);
		mark();
	}

	void TearDown() override
	{
		EXPECT_EQ(board_.unload(), 0);
		EXPECT_FALSE(qnhost::proc_exists("mib"));
		board_.expect_clean();
	}

	void mark()
	{
		board_.clear_sim_log();
		mark_ = qnhost::log_size();
	}

	void debug(bool on)
	{
		ASSERT_GT(board_.param_write("qn7360_debug", on ? "1\n" : "0\n"),
			  0);
		mark();
	}

	long write(std::string_view text)
	{
		return qnhost::proc_write("mib", text);
	}

	/* with qn7360_debug the transport traces every access as well */
	std::vector<Line> new_lines()
	{
		return mibwol::own_lines(board_, mark_);
	}

	std::vector<Access> new_accesses() { return mibwol::accesses(board_); }

	Board board_;
	std::size_t mark_ = 0;
};

TEST_F(MibProc, IsAWriteOnlyFileForRootOnly)
{
	EXPECT_EQ(qnhost::proc_mode("mib"), 0200u);
	EXPECT_EQ(qnhost::proc_write("mib", "mib enable\n", qnhost::Cred::user()),
		  -EACCES);
	EXPECT_EQ(new_accesses(), std::vector<Access>{});
}

/* ---- the grammar ------------------------------------------------------- */

TEST_F(MibProc, RefusedCommandsPrintTheUsageAndTouchNothing)
{
	const char *refused[] = {
		"mib enable",	 /* echo -n: the newline is part of it */
		"mib  enable\n", /* two spaces: an empty second word */
		"MIB ENABLE\n",	 "mib ENABLE\n",  "mib\n",
		"mib",		 "mab enable\n",  " mib enable\n",
		"mib\tenable\n", "mib enable \n", "mib foo\n",
		"mib get\n", /* the second word is "get\n" */
		"mib get",   /* no port word */
		"mib get\t8\n",	 "mib clear",	  "\n",
	};

	for (const char *text : refused) {
		SCOPED_TRACE(::testing::PrintToString(std::string(text)));
		mark();
		EXPECT_EQ(write(text), -EFAULT);
		EXPECT_EQ(new_lines(), kUsage);
		EXPECT_EQ(new_accesses(), std::vector<Access>{});
	}
}

TEST_F(MibProc, TheCommandWordIsTracedAsWrittenBeforeItIsJudged)
{
	debug(true);
	EXPECT_EQ(write("mib foo\n"), -EFAULT);
	std::vector<Line> want = {dbg("=== cmd: foo\n ===\n")};

	want.insert(want.end(), kUsage.begin(), kUsage.end());
	EXPECT_EQ(new_lines(), want);

	mark();
	EXPECT_EQ(write("mib  enable\n"), -EFAULT);
	want[0] = dbg("=== cmd:  ===\n");
	EXPECT_EQ(new_lines(), want);

	/* no second word at all: nothing to trace */
	mark();
	EXPECT_EQ(write("mib\n"), -EFAULT);
	EXPECT_EQ(new_lines(), kUsage);
}

struct RmwCase {
	const char *text;
	std::uint32_t before;
	std::uint32_t after;
	const char *word; /* the traced command word */
};

TEST_F(MibProc, EnableAndDisableChangeOnlyTheCountingBit)
{
	const RmwCase cases[] = {
		{"mib enable\n", 0x80000004, 0x80000006, "enable\n"},
		{"mib enable\n", 0x2, 0x2, "enable\n"},
		{"mib disable\n", 0xFFFFFFFF, 0xFFFFFFFD, "disable\n"},
		{"mib disable\n", 0x4, 0x4, "disable\n"},
		{"mib enable\n and more", 0x0, 0x2, "enable\n"},
	};

	debug(true);
	for (const RmwCase &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
		board_.poke(kGlobalCtrl, c.before);
		mark();

		EXPECT_EQ(write(c.text), static_cast<long>(strlen(c.text)));
		EXPECT_EQ(new_accesses(),
			  (std::vector<Access>{R(kGlobalCtrl, c.before),
					       W(kGlobalCtrl, c.after)}));
		EXPECT_EQ(board_.peek(kGlobalCtrl), c.after);
		EXPECT_EQ(new_lines(),
			  std::vector<Line>{dbg(std::string("=== cmd: ") +
						c.word + " ===\n")});
	}
}

TEST_F(MibProc, ClearReadsThenWritesZeroThenTheClearBit)
{
	board_.poke(kMibCtrl, kMibClear);
	board_.poke(mib_block(5) + 0x54, 77);
	mark();

	EXPECT_EQ(write("mib clear\n"), 10);
	EXPECT_EQ(new_accesses(),
		  (std::vector<Access>{R(kMibCtrl, kMibClear), W(kMibCtrl, 0),
				       W(kMibCtrl, kMibClear)}));
	EXPECT_EQ(board_.peek(mib_block(5) + 0x54), 0u);
	EXPECT_EQ(new_lines(), std::vector<Line>{});
}

struct PortCase {
	const char *text;
	std::optional<std::uint32_t> base; /* none: nothing is read */
};

TEST_F(MibProc, GetReadsTheWholeBlockOfThePortItParses)
{
	const PortCase cases[] = {
		{"mib get 0\n", mib_block(0)},
		{"mib get 8\n", mib_block(8)},
		{"mib get 10\n", mib_block(10)},
		{"mib get 3", mib_block(3)},
		{"mib get 3x\n", mib_block(3)},	  /* the digits count */
		{"mib get 010\n", mib_block(10)}, /* decimal, not octal */
		{"mib get 8 9\n", mib_block(8)},  /* further words ignored */
		{"mib get \n", mib_block(0)},	  /* no digits: port 0 */
		{"mib get x\n", mib_block(0)},
		{"mib get -1\n", mib_block(0)},		/* no sign either */
		{"mib get 4294967304\n", mib_block(8)}, /* taken as 32 bits */
		{"mib get 11\n", std::nullopt},
		{"mib get 4294967295\n", std::nullopt},
	};

	for (const PortCase &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
		mark();
		EXPECT_EQ(write(c.text), static_cast<long>(strlen(c.text)));
		EXPECT_EQ(new_accesses(),
			  c.base ? dump_reads(*c.base) : std::vector<Access>{});
		/* the dump is debug output: silent without qn7360_debug */
		EXPECT_EQ(new_lines(), std::vector<Line>{});
	}
}

TEST_F(MibProc, PortAboveTenOnlyTracesTheCommandWord)
{
	debug(true);
	EXPECT_EQ(write("mib get 11\n"), 11);
	EXPECT_EQ(new_lines(), std::vector<Line>{dbg("=== cmd: get ===\n")});
	EXPECT_EQ(new_accesses(), std::vector<Access>{});
}

/*
 * Port 5 with a value in every counter: the 32-bit ones print unsigned,
 * the 64-bit ones join their high word, and the widest value fills the
 * column exactly.
 */
TEST_F(MibProc, DumpPrintsEveryCounterOfThePortInTableOrder)
{
	const std::uint32_t base = mib_block(5);
	std::vector<Line> want = {
		dbg("=== cmd: get ===\n"),
		dbg("port                                      5/n"),
	};
	unsigned word = 0;

	for (const Counter &c : kCounters) {
		std::uint64_t v;

		if (c.words == 1) {
			v = 1000 + word;
			board_.poke(base + 4 * word,
				    static_cast<std::uint32_t>(v));
		} else {
			v = (std::uint64_t)(word + 1) << 32 | (2000 + word);
			board_.poke(base + 4 * word, 2000 + word);
			board_.poke(base + 4 * word + 4, word + 1);
		}
		want.push_back(dump_line(c.name, std::to_string(v)));
		word += c.words;
	}
	ASSERT_EQ(word, kWords);
	board_.poke(base + 0x00, 0xFFFFFFFF);
	want[2] = dbg("RX_BROADCAST                     4294967295\n");
	board_.poke(base + 0x84, 0xFFFFFFFF);
	board_.poke(base + 0x88, 0xFFFFFFFF);
	want[2 + 31] = dbg("TX_OK_BYTE             18446744073709551615\n");
	debug(true);

	EXPECT_EQ(write("mib get 5\n"), 10);
	EXPECT_EQ(new_lines(), want);
	EXPECT_EQ(want[2 + 15],
		  dbg("RX_OKBYTE                       68719478751\n"));
	EXPECT_EQ(want[2 + 33],
		  dbg("TX_EXCESSIVE_COLLISION                 1036\n"));

	/* the high word is read right after its low word */
	std::vector<Access> reads = new_accesses();

	ASSERT_EQ(reads.size(), kWords);
	EXPECT_EQ(reads[15], R(base + 0x3C, 2015));
	EXPECT_EQ(reads[16], R(base + 0x40, 16));
}

TEST_F(MibProc, CountersMoveOnlyWhileEnabledAndTheClearZeroesThem)
{
	auto traffic = [this](std::uint32_t offset, std::uint64_t n) {
		board_.sim([&](qn_sim &s) { qn_sim_mib_add(&s, 2, offset, n); });
	};
	const std::uint32_t base = mib_block(2);

	board_.poke(kGlobalCtrl, board_.peek(kGlobalCtrl) & ~0x2u);
	traffic(0x00, 5);
	EXPECT_EQ(board_.peek(base), 0u);

	EXPECT_EQ(write("mib enable\n"), 11);
	traffic(0x00, 5);
	traffic(0x3C, 0x100000003ull);
	debug(true);
	EXPECT_EQ(write("mib get 2\n"), 10);
	std::vector<Line> lines = new_lines();

	ASSERT_EQ(lines.size(), 2u + 41u);
	EXPECT_EQ(lines[2], dump_line("RX_BROADCAST", "5"));
	EXPECT_EQ(lines[2 + 15], dump_line("RX_OKBYTE", "4294967299"));

	EXPECT_EQ(write("mib disable\n"), 12);
	traffic(0x00, 5);
	EXPECT_EQ(board_.peek(base), 5u);

	EXPECT_EQ(write("mib clear\n"), 10);
	EXPECT_EQ(board_.peek(base), 0u);
	EXPECT_EQ(board_.peek(base + 0x40), 0u);

	/* and a second clear works as well */
	EXPECT_EQ(write("mib enable\n"), 11);
	traffic(0x00, 9);
	EXPECT_EQ(write("mib clear\n"), 10);
	EXPECT_EQ(board_.peek(base), 0u);
}

/* ---- user memory and lengths --------------------------------------------- */

TEST_F(MibProc, FaultsAndEmptyWrites)
{
	qnhost::UserBuffer buf("mib enable\n");

	EXPECT_EQ(qnhost::proc_write("mib", nullptr, 11), -EFAULT);
	EXPECT_EQ(qnhost::proc_write("mib", nullptr, 0), -EFAULT);
	buf.fault_from(4);
	EXPECT_EQ(qnhost::proc_write("mib", buf.user(), buf.size()), -EFAULT);
	buf.fault_from(buf.size());
	EXPECT_EQ(qnhost::proc_write("mib", buf.user(), 0), 0);
	EXPECT_EQ(new_lines(), std::vector<Line>{});
	EXPECT_EQ(new_accesses(), std::vector<Access>{});

	/* the same buffer, readable again, is a command */
	EXPECT_EQ(qnhost::proc_write("mib", buf.user(), buf.size()), 11);
}

TEST_F(MibProc, AtMostOneHundredTwentySevenBytes)
{
	std::string at_limit = "mib get 1 ";

	at_limit.resize(127, 'x');
	EXPECT_EQ(write(at_limit), 127);
	EXPECT_EQ(new_accesses(), dump_reads(mib_block(1)));

	mark();
	std::string over = at_limit + "x";

	EXPECT_EQ(write(over), -EFAULT);
	EXPECT_EQ(new_lines(), kUsage);
	EXPECT_EQ(new_accesses(), std::vector<Access>{});

	/* the length is judged before the buffer is looked at */
	mark();
	EXPECT_EQ(qnhost::proc_write("mib", nullptr, 128), -EFAULT);
	EXPECT_EQ(new_lines(), kUsage);
}

}  // namespace
