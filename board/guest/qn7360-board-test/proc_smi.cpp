// SPDX-License-Identifier: GPL-2.0-only
/*
 * /proc/smi on the board: its commands reach the switch, its answers are
 * the kernel log's, and its grammar refuses what it must refuse before the
 * bus sees anything.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

// Writes register and PHY commands to the switch's proc file and checks the system call's result,
// the kernel log and the simulated switch behind the bus. The fixture keeps one write-only
// descriptor per test, and a command is one write through it. Answers do not come back through the
// descriptor: tests that want a value switch the debug trace on, send the command and read the
// log. Parameterised suites cover accepted texts, refused texts, PHY commands as parsed, and the
// polling limit of the PHY master.
class ProcSmi : public BoardTest {
protected:
	void SetUp() override
	{
		BoardTest::SetUp();
		smi_ = open_or_throw(kProcSmi, O_WRONLY);
	}

	SysResult smi(std::string_view text)
	{
		return write_fd(smi_.get(), text);
	}

	Fd smi_;
};

// The result of an accepted command: the whole text is consumed, including parts the grammar
// ignores, and errno is 0.
SysResult count(std::string_view text)
{
	return { static_cast<long>(text.size()), 0 };
}

// Grammar errors and memory faults share this result; they differ in whether the usage message is
// logged.
constexpr SysResult kEfault = { -1, EFAULT };

TEST_F(ProcSmi, ReadWithTraceLogsItsFourFramesTheValueAndTheCommand)
{
	// Asserted, because with the trace off there would be no lines to compare.
	ASSERT_EQ(set_param("qn7360_debug", "1").err, 0);
	EXPECT_EQ(smi("read 80100\n"), count("read 80100\n"));
	set_param("qn7360_debug", "0");

	// A read logs its bus frames first and the command line last, since that line contains the
	// value read. A write has it the other way round.
	EXPECT_EQ(log.driver_lines(),
		  cat({ read_trace(kHwCheck, kHwCheckValue),
			{ dbg("read regAddr = 0x80100 regData = 0x7fa") } }));
}

TEST_F(ProcSmi, ReadWithoutTraceReachesTheSwitchAndLogsNothing)
{
	EXPECT_EQ(smi("read 80100\n"), count("read 80100\n"));
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	// The same command without the trace still makes exactly one register read; silence in the log
	// does not mean that nothing happened.
	EXPECT_EQ(sim.accesses(),
		  (std::vector<Access>{ { false, kHwCheck, kHwCheckValue, 0 } }));
}

TEST_F(ProcSmi, WriteTracesTheCommandBeforeItsAccess)
{
	set_param("qn7360_debug", "1");
	EXPECT_EQ(smi("write 90000 abcd\n"), count("write 90000 abcd\n"));
	set_param("qn7360_debug", "0");

	EXPECT_EQ(log.driver_lines(),
		  cat({ { dbg("write regAddr = 0x90000 regData = 0xabcd") },
			write_trace(0x90000, 0xabcd) }));
	EXPECT_EQ(sim.peek(0x90000), 0xabcdu);
}

/* accepted commands and what the switch register holds afterwards */
struct WriteCase {
	const char *name;
	std::string text;
	// The register filled with a pattern before the command and read afterwards. It is the address
	// the command should reach, which may differ from the number in the text.
	uint32_t addr;
	uint32_t want;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
	*os << c.name;
}

class ProcSmiWrite : public ProcSmi,
		     public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProcSmiWrite, StoresWhatTheGrammarMakesOfTheText)
{
	const WriteCase &c = GetParam();

	// A non-zero pattern, so that the case expecting 0 proves a write took place.
	sim.poke(c.addr, 0x5a5a5a5a);
	EXPECT_EQ(smi(c.text), count(c.text));
	EXPECT_EQ(sim.peek(c.addr), c.want);
}

// Numbers are hexadecimal with an optional prefix. Two spaces enclose an empty argument, which
// converts to 0 and turns the 55 into an ignored third one. 100090028 loses its bit 32 and becomes
// 0x90028. The longest text is 13 characters plus 114 spaces, 127 bytes.
INSTANTIATE_TEST_SUITE_P(
	Grammar, ProcSmiWrite,
	::testing::Values(
		WriteCase{ "plain", "write 90010 55\n", 0x90010, 0x55 },
		WriteCase{ "prefix_0x_and_0X", "write 0x90014 0X7\n", 0x90014, 7 },
		WriteCase{ "two_spaces_give_an_empty_value",
			   "write 90018  55\n", 0x90018, 0 },
		WriteCase{ "extra_argument_ignored", "write 9001c 5 6\n",
			   0x9001c, 5 },
		WriteCase{ "conversion_stops_at_a_non_digit",
			   "write 90020 12zz\n", 0x90020, 0x12 },
		WriteCase{ "all_ones", "write 90024 ffffffff\n", 0x90024,
			   0xffffffff },
		WriteCase{ "address_cut_to_32_bits", "write 100090028 9\n",
			   0x90028, 9 },
		WriteCase{ "no_line_end", "write 9002c 3", 0x9002c, 3 },
		WriteCase{ "longest_text_127_bytes",
			   "write 90030 1" + std::string(114, ' '), 0x90030, 1 }),
	[](const auto &p) { return std::string(p.param.name); });

/* refused texts: the usage message, -EFAULT, and not one frame on the bus */
class ProcSmiRefused : public ProcSmi,
		       public ::testing::WithParamInterface<const char *> {};

TEST_P(ProcSmiRefused, GivesTheUsageMessageAndTouchesNothing)
{
	std::string text = GetParam();

	EXPECT_EQ(smi(text), kEfault);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{ smi_usage() });
	EXPECT_EQ(sim.frame_total(), 0);
}

// Covers a wrong case, a leading space, an unknown subcommand, an empty line and commands short of
// an argument. The write forms need one argument more than the reads, so "intphy write 1 2" is
// refused.
INSTANTIATE_TEST_SUITE_P(
	Grammar, ProcSmiRefused,
	::testing::Values("READ 80100\n", " read 80100\n", "read\n", "read",
			  "write 90000\n", "write 90000", "intphy\n",
			  "intphy peek 1 2\n", "intphy read 1", "intphy write 1 2",
			  "intphy extwrite 1 2", "intphy extread 1", "\n"));

TEST_F(ProcSmi, TextOf128BytesGivesTheUsageMessage)
{
	// 13 characters and 115 spaces make 128 bytes, one past the longest accepted text, though the
	// command in front is well formed.
	std::string text = "write 90034 1" + std::string(115, ' ');

	ASSERT_EQ(text.size(), 128u);
	EXPECT_EQ(smi(text), kEfault);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{ smi_usage() });
	EXPECT_EQ(sim.frame_total(), 0);
}

TEST_F(ProcSmi, UserMemoryFaultsAreRefusedQuietly)
{
	FaultPages pages;
	std::string text = "write 90038 1\n";
	// The text has 14 bytes: 13 are placed to end at the page boundary, so the 14th, the line end,
	// lies in the faulting page.
	char *tail = pages.tail(text.size() - 1);

	/* all but the line end readable: the copy stops short */
	text.copy(tail, text.size() - 1);
	EXPECT_EQ(sys_result(write(smi_.get(), tail, text.size())), kEfault);
	EXPECT_EQ(sys_result(write(smi_.get(), pages.fault(), 5)), kEfault);
	EXPECT_EQ(sys_result(write(smi_.get(), null_buffer(), 5)), kEfault);
	// A null pointer is refused even with a length of 0, whereas an empty write from a valid
	// pointer returns 0.
	EXPECT_EQ(sys_result(write(smi_.get(), null_buffer(), 0)), kEfault);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(sim.frame_total(), 0);

	/* the size test comes first, with its message */
	EXPECT_EQ(sys_result(write(smi_.get(), null_buffer(), 200)), kEfault);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{ smi_usage() });
}

TEST_F(ProcSmi, EmptyWriteReturnsZero)
{
	EXPECT_EQ(smi(""), (SysResult{ 0, 0 }));
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

/* internal PHY commands: the interpreter's trace line and the PHY's state */
struct PhyCase {
	const char *name;
	const char *text;
	// The expected log text without the prefix, which dbg() adds at the comparison.
	const char *line;
};

void PrintTo(const PhyCase &c, std::ostream *os)
{
	*os << c.name;
}

class ProcSmiPhy : public ProcSmi,
		   public ::testing::WithParamInterface<PhyCase> {};

TEST_P(ProcSmiPhy, TracesTheValuesAsParsed)
{
	const PhyCase &c = GetParam();

	// Distinct values per PHY and register, so the logged data shows which one the command really
	// reached.
	sim.phy_poke(1, 16, 0x3333);
	sim.phy_poke(2, 16, 0x2222);
	sim.ext_poke(3, 0x1b, 0xcafe);
	set_param("qn7360_debug", "1");
	EXPECT_EQ(smi(c.text), count(c.text));
	set_param("qn7360_debug", "0");
	// The trace also logs the bus frames of the PHY master, so the interpreter's own line is
	// picked out.
	EXPECT_EQ(grep(log.driver_lines(), "intphyAddr"),
		  std::vector<std::string>{ dbg(c.line) });
}

// The PHY address is parsed as decimal, so "0x1" stops at the x and gives 0. The log shows it cut
// to 8 bits and the bus uses the low 5: 300 is logged as 300 - 256 = 44 and reaches PHY 44 - 32 =
// 12. Registers are hexadecimal and also wrap at 32: 0x30 is 48, which lands on 16.
INSTANTIATE_TEST_SUITE_P(
	Commands, ProcSmiPhy,
	::testing::Values(
		PhyCase{ "read", "intphy read 2 10\n",
			 "intphyAddr 2 read regAddr = 0x10 regData = 0x2222" },
		PhyCase{ "read_identifier", "intphy read 4 2\n",
			 "intphyAddr 4 read regAddr = 0x2 regData = 0x7360" },
		PhyCase{ "phy_address_is_decimal", "intphy read 0x1 2\n",
			 "intphyAddr 0 read regAddr = 0x2 regData = 0x7360" },
		PhyCase{ "phy_33_goes_to_phy_1", "intphy read 33 10\n",
			 "intphyAddr 33 read regAddr = 0x10 regData = 0x3333" },
		PhyCase{ "phy_300_goes_to_absent_phy_12", "intphy read 300 1\n",
			 "intphyAddr 44 read regAddr = 0x1 regData = 0xffff" },
		PhyCase{ "register_0x30_goes_to_16", "intphy read 2 30\n",
			 "intphyAddr 2 read regAddr = 0x30 regData = 0x2222" },
		PhyCase{ "extended_read", "intphy extread 3 1b\n",
			 "intphyAddr 3 read ext regAddr = 0x1b regData = 0xcafe" },
		PhyCase{ "write", "intphy write 2 11 beef\n",
			 "intphyAddr 2 write regAddr = 0x11 regData = 0xbeef" },
		PhyCase{ "extended_write", "intphy extwrite 3 1a 1234\n",
			 "intphyAddr 3 write ext regAddr = 0x1a regData = 0x1234" }),
	[](const auto &p) { return std::string(p.param.name); });

TEST_F(ProcSmi, PhyWritesLandInThePhy)
{
	EXPECT_EQ(smi("intphy write 2 11 beef\n").err, 0);
	// PHY 34 wraps to 2, register 12 is hexadecimal for 18, and 1ffff is cut to the 16 bits of a
	// PHY register.
	EXPECT_EQ(smi("intphy write 34 12 1ffff\n").err, 0);
	EXPECT_EQ(smi("intphy extwrite 3 1a 1234\n").err, 0);
	EXPECT_EQ(sim.phy_peek(2, 17), 0xbeef);
	EXPECT_EQ(sim.phy_peek(2, 18), 0xffff);
	EXPECT_EQ(sim.ext_peek(3, 0x1a), 0x1234);
	// An extended write goes through register 30, which keeps the number of the extended register
	// it selected.
	EXPECT_EQ(sim.phy_peek(3, 30), 0x1a);
}

/*
 * The master's start register is polled ten times, back to back: a
 * transaction still busy at the tenth poll is given up without reading
 * the data register.
 */
struct PollCase {
	// How many polls find the master busy; -1 keeps it busy for ever.
	int busy;
	size_t polls;
	bool data_read;
	const char *value;
};

class ProcSmiPoll : public ProcSmi,
		    public ::testing::WithParamInterface<PollCase> {};

TEST_P(ProcSmiPoll, GivesUpAfterTheTenthPoll)
{
	const PollCase &c = GetParam();
	std::vector<Access> got;
	size_t polls = 0;
	bool data_read = false;

	// Must be set before the command, as the polls happen inside that one write.
	sim.busy_polls(c.busy);
	set_param("qn7360_debug", "1");
	smi("intphy read 1 2\n");
	set_param("qn7360_debug", "0");

	got = sim.accesses();
	// The checks below index the first three accesses, so a shorter list ends the test here.
	ASSERT_GE(got.size(), 3u);
	EXPECT_EQ(got[0].addr, kMdioCtrl);
	EXPECT_FALSE(got[0].write);
	EXPECT_EQ(got[1].addr, kMdioCtrl);
	// The mask keeps the fields under test: PHY 1 from bit 21, register 2 from bit 16, and bits 1
	// to 3, which must hold 0x8. Together that is 0x220008.
	EXPECT_EQ(got[1].val & 0x03FF000E, (1u << 21) | (2u << 16) | 0x8);
	EXPECT_EQ(got[2], (Access{ true, kMdioStart, 1, 0 }));
	for (size_t i = 3; i < got.size(); i++) {
		if (!got[i].write && got[i].addr == kMdioStart)
			polls++;
		else if (!got[i].write && got[i].addr == kMdioRdata)
			data_read = true;
	}
	EXPECT_EQ(polls, c.polls);
	EXPECT_EQ(data_read, c.data_read);
	// Rules out accesses the loop did not classify: 3 + 1 + 1 = 5 when idle, 3 + 10 + 1 = 14 after
	// nine busy polls, and 3 + 10 = 13 when given up.
	EXPECT_EQ(got.size(), 3 + c.polls + (c.data_read ? 1 : 0));
	EXPECT_EQ(grep(log.driver_lines(), "intphyAddr"),
		  std::vector<std::string>{ dbg(
			  std::string("intphyAddr 1 read regAddr = 0x2 regData = ") +
			  c.value) });
}

// Nine busy polls is the last count that succeeds, on the tenth poll. With ten the data register
// is not read and the logged value is all ones.
INSTANTIATE_TEST_SUITE_P(
	Master, ProcSmiPoll,
	::testing::Values(PollCase{ 0, 1, true, "0x7360" },
			  PollCase{ 9, 10, true, "0x7360" },
			  PollCase{ 10, 10, false, "0xffffffff" },
			  PollCase{ -1, 10, false, "0xffffffff" }),
	[](const auto &p) {
		// A minus sign is not allowed in a googletest name, so the negative case gets a word.
		int busy = p.param.busy;

		return busy < 0 ? std::string("busy_for_ever") :
				  "busy_" + std::to_string(busy);
	});

} // namespace
} // namespace qnboard
