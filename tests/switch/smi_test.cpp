// SPDX-License-Identifier: GPL-2.0-only
/*
 * The register transport: the four MDIO frames of one access, upper half
 * first, their trace lines, and what a failing bus does to both.
 */
#include "tests/switch/switch_fixture.hpp"

#include <climits>

namespace {

using qntest::kWriteError;
using qntest::log_lines;
using qntest::step_line;
using qntest::strf;
using qntest::to_text;
using Strings = std::vector<std::string>;

/* a register the driver does not use, so any value can go there */
constexpr u32 kSpare = 0x80008;

std::string summary(char rw, u32 addr, u32 val)
{
	return strf("<7>[qn7360][DEBUG] %c switch reg 0x%08X regVal: 0x%08X\n",
		    rw, addr, val);
}

using Smi = qntest::SwitchTest;

/*
 * One access, traced: its four frames exactly, one step line per frame
 * and the summary, and the register (write) or the result (read).
 */
struct AccessCase {
	const char *name;
	bool write;
	u32 addr;
	u32 val;
	Strings frames;
};

void PrintTo(const AccessCase &c, std::ostream *os)
{
	*os << c.name;
}

const AccessCase kAccessCases[] = {
	{"ReadOfTheHardwareCheckIsTheWorkedExample",
	 false,
	 qnsw::kHwCheck,
	 qnsw::kHwCheckValue,
	 {"W29.13=0x0008", "W29.13=0x0100", "R29.15=0x0000", "R29.15=0x07FA"}},
	{"WriteSendsAddressThenValueUpperHalvesFirst",
	 true,
	 qnsw::kIntrMask,
	 qnsw::kWolBit,
	 {"W29.12=0x0008", "W29.12=0x0040", "W29.14=0x0400", "W29.14=0x0000"}},
};

class SmiAccess : public qntest::SwitchTest,
		  public ::testing::WithParamInterface<AccessCase> {};

TEST_P(SmiAccess, IsFourFramesWithAStepLineEachAndTheSummary)
{
	const AccessCase &c = GetParam();
	/* the address frames go to 12 (write) or 13 (read), data to 14 or 15 */
	const int areg = c.write ? qnsw::kSmiWriteAddr : qnsw::kSmiReadAddr;
	const int dreg = c.write ? qnsw::kSmiWriteData : qnsw::kSmiReadData;

	trace(true);
	clear_logs();
	if (c.write) {
		api->write(c.addr, c.val);
		EXPECT_EQ(board.peek(c.addr), c.val);
	} else {
		EXPECT_EQ(api->read(c.addr), c.val);
	}
	EXPECT_EQ(to_text(board.frames()), c.frames);
	EXPECT_EQ(log_lines(),
		  (Strings{step_line(1, areg, c.addr >> 16),
			   step_line(2, areg, c.addr & 0xFFFF),
			   step_line(3, dreg, c.val >> 16),
			   step_line(4, dreg, c.val & 0xFFFF),
			   summary(c.write ? 'w' : 'r', c.addr, c.val)}));
}

INSTANTIATE_TEST_SUITE_P(OneAccess, SmiAccess, ::testing::ValuesIn(kAccessCases),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

TEST_F(Smi, WithoutTracingAnAccessPrintsNothing)
{
	trace(false);
	clear_logs();

	api->write(kSpare, 0x12345678);
	EXPECT_EQ(api->read(kSpare), 0x12345678u);
	EXPECT_TRUE(qnhost::log().empty());
	EXPECT_EQ(board.frames().size(), 8u);
}

/* addresses and values are unsigned: bit 31 travels as it is */
TEST_F(Smi, HighBitsTravelUnchangedAndTraceInFourDigits)
{
	struct Case {
		u32 addr;
		u32 val;
	};
	const Case cases[] = {
		{0xFFFFFFFC, 0x80000001},
		{0x8000ABCD, 0xFEDCBA98},
		{0xFFFF0000, 0xFFFFFFFF},
	};

	trace(true);
	for (const Case &c : cases) {
		SCOPED_TRACE(strf("0x%08X", c.addr));
		clear_logs();
		api->write(c.addr, c.val);
		EXPECT_EQ(board.peek(c.addr), c.val);
		EXPECT_EQ(api->read(c.addr), c.val);

		u32 ah = c.addr >> 16, al = c.addr & 0xFFFF;
		u32 vh = c.val >> 16, vl = c.val & 0xFFFF;

		EXPECT_EQ(to_text(board.frames()),
			  (Strings{strf("W29.12=0x%04X", ah),
				   strf("W29.12=0x%04X", al),
				   strf("W29.14=0x%04X", vh),
				   strf("W29.14=0x%04X", vl),
				   strf("W29.13=0x%04X", ah),
				   strf("W29.13=0x%04X", al),
				   strf("R29.15=0x%04X", vh),
				   strf("R29.15=0x%04X", vl)}));
		EXPECT_EQ(
			log_lines(),
			(Strings{step_line(1, 0x0C, ah), step_line(2, 0x0C, al),
				 step_line(3, 0x0E, vh), step_line(4, 0x0E, vl),
				 summary('w', c.addr, c.val),
				 step_line(1, 0x0D, ah), step_line(2, 0x0D, al),
				 step_line(3, 0x0F, vh), step_line(4, 0x0F, vl),
				 summary('r', c.addr, c.val)}));
	}
}

/* ---- a failing bus --------------------------------------------------------- */

void fail_writes(qntest::Board &b, int err)
{
	b.sim([err](qn_sim &s) { qn_sim_fail_frames(&s, 1, 0, UINT_MAX, err); });
}

void fail_reads(qntest::Board &b, unsigned skip, unsigned count, int err)
{
	b.sim([=](qn_sim &s) { qn_sim_fail_frames(&s, 0, skip, count, err); });
}

TEST_F(Smi, FailingWritesAreLoggedEachAndEveryFrameIsStillSent)
{
	fail_writes(board, -EIO);

	api->write(kSpare, 0x11112222);
	EXPECT_EQ(log_lines(), Strings(4, kWriteError));
	EXPECT_EQ(to_text(board.frames()),
		  (Strings{"W29.12=0x0008!fail", "W29.12=0x0008!fail",
			   "W29.14=0x1111!fail", "W29.14=0x2222!fail"}));

	clear_logs();
	(void)api->read(kSpare);
	EXPECT_EQ(log_lines(), Strings(2, kWriteError));
	ASSERT_EQ(board.frames().size(), 4u);
	EXPECT_FALSE(board.frames()[2].write);
	EXPECT_FALSE(board.frames()[3].write);
}

TEST_F(Smi, WithTracingEachWriteErrorComesBeforeItsStepLine)
{
	fail_writes(board, -EIO);
	trace(true);
	clear_logs();

	api->write(kSpare, 0x11112222);
	EXPECT_EQ(log_lines(), (Strings{kWriteError, step_line(1, 0x0C, 0x0008),
					kWriteError, step_line(2, 0x0C, 0x0008),
					kWriteError, step_line(3, 0x0E, 0x1111),
					kWriteError, step_line(4, 0x0E, 0x2222),
					summary('w', kSpare, 0x11112222)}));

	clear_logs();
	/* the switch never got the address: it answers all ones */
	EXPECT_EQ(api->read(kSpare), 0xFFFFFFFFu);
	EXPECT_EQ(log_lines(), (Strings{kWriteError, step_line(1, 0x0D, 0x0008),
					kWriteError, step_line(2, 0x0D, 0x0008),
					step_line(3, 0x0F, 0xFFFF),
					step_line(4, 0x0F, 0xFFFF),
					summary('r', kSpare, 0xFFFFFFFF)}));
}

TEST_F(Smi, FailingReadsGiveTheirErrorCodeAsTheHalfUnnoticed)
{
	board.poke(kSpare, 0x12345678);

	fail_reads(board, 0, UINT_MAX, -5);
	EXPECT_EQ(api->read(kSpare), 0xFFFBFFFBu);
	EXPECT_TRUE(qnhost::log().empty());

	/* only the lower half failing: the upper half is the register's */
	fail_reads(board, 1, 1, -5);
	trace(true);
	clear_logs();
	EXPECT_EQ(api->read(kSpare), 0x1234FFFBu);
	EXPECT_EQ(log_lines(),
		  (Strings{step_line(1, 0x0D, 0x0008), step_line(2, 0x0D, 0x0008),
			   step_line(3, 0x0F, 0x1234), step_line(4, 0x0F, 0xFFFB),
			   summary('r', kSpare, 0x1234FFFB)}));
}

/* ---- the trace switch is read for every line ------------------------------ */

/*
 * A bus write operation that flips qn7360_debug while the frame numbered
 * flip_at (1-based, over write frames) is on the bus, as if an operator
 * wrote the parameter just then.
 */
struct Flipper {
	static inline int (*inner)(struct mii_bus *, int, int, u16);
	static inline int *debug;
	static inline int flip_at;
	static inline int seen;

	static int write(struct mii_bus *bus, int addr, int reg, u16 val)
	{
		int ret = inner(bus, addr, reg, val);

		if (++seen == flip_at)
			*debug = !*debug;
		return ret;
	}
};

TEST_F(Smi, TracingChangedDuringAnAccessAffectsOnlyTheLinesAfter)
{
	struct mii_bus *bus = board.bus();

	Flipper::inner = bus->write;
	Flipper::debug = api->debug;
	bus->write = Flipper::write;

	/* on, turned off on frame 3: the trace lines of frames 1 and 2 only */
	trace(true);
	clear_logs();
	Flipper::seen = 0;
	Flipper::flip_at = 3;
	api->write(kSpare, 0x0000ABCD);
	EXPECT_EQ(log_lines(), (Strings{step_line(1, 0x0C, 0x0008),
					step_line(2, 0x0C, 0x0008)}));

	/* off, turned on on a read's frame 2: its lines from step 2 on */
	clear_logs();
	Flipper::seen = 0;
	Flipper::flip_at = 2;
	EXPECT_EQ(api->read(kSpare), 0x0000ABCDu);
	EXPECT_EQ(log_lines(), (Strings{step_line(2, 0x0D, 0x0008),
					step_line(3, 0x0F, 0x0000),
					step_line(4, 0x0F, 0xABCD),
					summary('r', kSpare, 0xABCD)}));

	bus->write = Flipper::inner;
}

TEST_F(Smi, TraceSwitchIsAnIntParameterAnyoneCanRead)
{
	auto info = qnhost::param_info(qntest::kModuleName, "qn7360_debug");

	ASSERT_TRUE(info);
	EXPECT_EQ(info->type, "int");
	EXPECT_EQ(info->perm, 0644u);
	EXPECT_EQ(info->desc, "Enable debug log for qn7360 driver");
	EXPECT_EQ(board.param_read("qn7360_debug").text, "0\n");

	/* any non-zero value turns it on */
	ASSERT_EQ(board.param_write("qn7360_debug", "-7\n"), 3);
	clear_logs();
	(void)api->read(qnsw::kHwCheck);
	EXPECT_EQ(log_lines().size(), 5u);
}

}  // namespace
