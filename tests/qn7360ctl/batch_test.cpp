// SPDX-License-Identifier: GPL-2.0-only
/*
 * The commands that go through the driver's batches: what each asks of the
 * driver (which ioctls, how many batches) and what it shows; and batch
 * files, from the grammar of their lines to a batch that stops at a busy
 * PHY.
 */
#include "ctl_fixture.hpp"

#include "uapi/qn7360.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace qn7360ctl_test {
namespace {

using Requests = std::vector<unsigned long>;
using Accesses = std::vector<std::pair<bool, std::uint32_t>>;

// Parentheses matter here: Requests(n, x) is n copies of x, while braces would make a list of the
// two values. Comparing with the result checks the kind of request as well as the count, since any
// other ioctl in the log makes the two differ.
Requests batches(std::size_t n)
{
	return Requests(n, QN7360_IOC_BATCH);
}

class CtlBatch : public CtlTest {
protected:
	void SetUp() override
	{
		CtlTest::SetUp();
		// Whatever the base set-up asked of the driver must not count towards a test's batches.
		clear_ioctl_requests();
	}

	void TearDown() override
	{
		// With an error_code, remove() reports a failure there instead of throwing, so one file
		// that can't be removed doesn't keep the rest, or the base tear-down, from running.
		std::error_code ec;

		for (const auto &p : files_)
			std::filesystem::remove(p, ec);
		CtlTest::TearDown();
	}

	// Writes text to a new temporary file and returns its path. The process id keeps parallel test
	// processes apart, and the number of files made so far keeps apart the files of one test.
	std::string file(const std::string &text)
	{
		auto p = std::filesystem::temp_directory_path() /
			 ("qn7360ctl-batch-" + std::to_string(::getpid()) +
			  "-" + std::to_string(files_.size()));
		// The unnamed stream is closed at the end of this statement, so the text is in the file
		// before the tool opens it.
		std::ofstream(p) << text;
		// This also moves the number in the next name on; without it a second call would overwrite
		// the first file.
		files_.push_back(p);
		return p.string();
	}

	/* what a run did: the requests, then a clean slate for the next */
	Requests requests()
	{
		// Taken before the clearing below. The board's access log is emptied too, so a test must
		// look at accesses before it calls requests().
		Requests r = ioctl_requests();

		clear_ioctl_requests();
		board.clear_sim_log();
		return r;
	}

private:
	std::vector<std::filesystem::path> files_;
};

TEST_F(CtlBatch, MibShowReadsEachPortsBlockAsOneBatch)
{
	start_counting();
	Outcome r = ctl({"mib", "show", "3", "8"});

	EXPECT_EQ(r.code, 0) << r;
	/* whether it counts, then the blocks */
	EXPECT_EQ(ioctl_requests(),
		  (Requests{QN7360_IOC_SWITCH_READ, QN7360_IOC_BATCH,
			    QN7360_IOC_BATCH}));
	/* 41 counters per port, the three wide ones read high, low, high */
	EXPECT_EQ(board.accesses().size(), 1 + 94u);
}

TEST_F(CtlBatch, DumpIsOneBatchUpToTheDriversLimit)
{
	// The rows sit on both sides of the limit of 97 operations: 98 needs a second batch for its
	// last register, and 4096 is 42 full batches (4074) and one of 22.
	struct {
		const char *count;
		std::size_t batches;
	} cases[] = {
		{"1", 1},
		{"97", 1},
		{"98", 2},
		{"4096", 43},
	};

	for (const auto &c : cases) {
		Outcome r = ctl({"reg", "dump", "80000", c.count});

		EXPECT_EQ(r.code, 0) << c.count << r;
		/* the model's access log keeps the last 2048 */
		EXPECT_EQ(board.accesses().size(),
			  std::min<std::size_t>(std::stoul(c.count), 2048))
			<< c.count;
		// Comes after the access check, because requests() empties that log, and gives the next
		// row a fresh start.
		EXPECT_EQ(requests(), batches(c.batches)) << c.count;
	}
}

/*
 * Sixteen PHY reads are more than one batch may hold (each is weighed at
 * its worst case); the decoded three come first, in one batch.
 */
TEST_F(CtlBatch, PhyShowReadsTheDecodedRegistersInItsFirstBatch)
{
	EXPECT_EQ(ctl({"phy", "show", "1"}).code, 0);
	// A PHY read is weighed at 56 frames, so six (336) fit under the limit of 390 and seven (392)
	// don't: 16 reads need three batches. The call also clears the access log, leaving only port
	// 2's accesses for the loop below.
	EXPECT_EQ(requests(), batches(3));

	std::vector<unsigned> regs;

	ctl({"phy", "show", "2"});
	// Bits 16 to 20 of a value written to the MDIO control register hold the PHY register number,
	// so 0x000F0000 in that field gives 15. Reads of the control register are skipped, as they
	// start nothing.
	for (const qnsw::Access &a : board.accesses())
		if (a.write && a.addr == qnsw::kMdioCtrl)
			regs.push_back(a.val >> 16 & 0x1F);
	EXPECT_EQ(regs, (std::vector<unsigned>{0, 1, 15, 2, 3, 4, 5, 6, 7, 8, 9,
					       10, 11, 12, 13, 14}));
}

/* ---- one batch: the bit updates and batch files ------------------------ */

using Regs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct PhyReg {
	int phy, reg;
	std::uint16_t val;
};

/* a command that runs as exactly one batch, and all it shows and leaves */
struct OneBatch {
	// Also becomes the gtest name of the case, so it must be unique and hold only letters, digits
	// and underscores.
	const char *name;
	/* switch and PHY registers set before the run */
	Regs before;
	std::vector<PhyReg> phys = {};
	/* the batch file's text, appended to args, or none */
	const char *file = nullptr;
	std::vector<std::string> args = {};
	Outcome want = {};
	/* the run's accesses as (write, address), where the row gives them */
	std::optional<Accesses> accesses = {};
	// Only the registers listed here are checked after the run.
	Regs after = {};
};

// gtest finds this by the argument's type and prints the row's name in place of its raw bytes.
void PrintTo(const OneBatch &c, std::ostream *os)
{
	*os << c.name;
}

const OneBatch kOneBatch[] = {
	{.name = "SetBitsIsOneReadAndOneWrite",
	 .before = {{0x80010, 0x000000f0}},
	 .args = {"reg", "set-bits", "80010", "0x101"},
	 .want = ok("ADDRESS     BEFORE      AFTER\n"
		    "0x00080010  0x000000f0  0x000001f1\n"),
	 .accesses = Accesses{{false, 0x80010}, {true, 0x80010}},
	 .after = {{0x80010, 0x1f1}}},
	{.name = "ClearBitsInJson",
	 .before = {{0x80010, 0x000001f1}},
	 .args = {"--json", "reg", "clear-bits", "80010", "f0"},
	 .want = ok("{\n"
		    "  \"address\": 524304,\n"
		    "  \"before\": 497,\n"
		    "  \"after\": 257\n"
		    "}\n"),
	 .accesses = Accesses{{false, 0x80010}, {true, 0x80010}},
	 .after = {{0x80010, 0x101}}},
	{.name = "AFileOfEveryOperation",
	 .before = {{0x80010, 0xff}},
	 .phys = {{1, 4, 0x1e1}},
	 .file = "# bring port 1 up\n"
		 "reg read 80100\n"
		 "\n"
		 "reg write   80014 0x12345678   # a comment\n"
		 "reg set-bits 80010 100\n"
		 "reg clear-bits 80010 0f\n"
		 "phy read 1 4\n"
		 "phy write 1 0 1140\n"
		 "phy ext-write 1 1234 beef\n"
		 "phy ext-read 1 1234\n",
	 .args = {"batch"},
	 .want = ok(
		 "LINE  OPERATION                   RESULT                    STATUS\n"
		 "   2  reg read 80100              0x000007fa                ok\n"
		 "   4  reg write 80014 0x12345678                            ok\n"
		 "   5  reg set-bits 80010 100      0x000000ff -> 0x000001ff  ok\n"
		 "   6  reg clear-bits 80010 0f     0x000001ff -> 0x000001f0  ok\n"
		 "   7  phy read 1 4                0x01e1                    ok\n"
		 "   8  phy write 1 0 1140                                    ok\n"
		 "   9  phy ext-write 1 1234 beef                             ok\n"
		 "  10  phy ext-read 1 1234         0xbeef                    ok\n"),
	 .after = {{0x80014, 0x12345678}, {0x80010, 0x1f0}}},
	{.name = "AFileInJson",
	 .before = {{0x80010, 0x1f0}},
	 .file = "reg read 80100\n"
		 "reg set-bits 80010 1\n"
		 "phy write 1 0 1140\n",
	 .args = {"--json", "batch"},
	 .want = ok("{\n"
		    "  \"operations\": [\n"
		    "    {\n"
		    "      \"line\": 1,\n"
		    "      \"operation\": \"reg read 80100\",\n"
		    "      \"status\": \"ok\",\n"
		    "      \"value\": 2042\n"
		    "    },\n"
		    "    {\n"
		    "      \"line\": 2,\n"
		    "      \"operation\": \"reg set-bits 80010 1\",\n"
		    "      \"status\": \"ok\",\n"
		    "      \"before\": 496,\n"
		    "      \"after\": 497\n"
		    "    },\n"
		    "    {\n"
		    "      \"line\": 3,\n"
		    "      \"operation\": \"phy write 1 0 1140\",\n"
		    "      \"status\": \"ok\"\n"
		    "    }\n"
		    "  ],\n"
		    "  \"failed\": null\n"
		    "}\n"),
	 .after = {{0x80010, 0x1f1}}},
};

// CtlBatch already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CtlOneBatch : public CtlBatch,
		    public ::testing::WithParamInterface<OneBatch> {};

TEST_P(CtlOneBatch, ShowsEveryResult)
{
	const OneBatch &c = GetParam();
	std::vector<std::string> args = c.args;

	for (const auto &[addr, val] : c.before)
		board.poke(addr, val);
	for (const PhyReg &p : c.phys)
		phy_poke(p.phy, p.reg, p.val);
	// After the pokes, so that only the command's own accesses are compared.
	board.clear_sim_log();
	if (c.file)
		args.push_back(file(c.file));

	EXPECT_EQ(ctl(args), c.want);
	// A row without accesses skips this check, whereas an empty list would demand that there were
	// none. It must precede requests(), which clears the log.
	if (c.accesses) {
		EXPECT_EQ(accesses(), *c.accesses);
	}
	EXPECT_EQ(requests(), batches(1));
	for (const auto &[addr, val] : c.after)
		EXPECT_EQ(board.peek(addr), val) << std::hex << addr;
}

INSTANTIATE_TEST_SUITE_P(Commands, CtlOneBatch, ::testing::ValuesIn(kOneBatch),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

TEST_F(CtlBatch, ABadMaskAsksNothingOfTheDriver)
{
	// "g" is no hexadecimal digit, so the mask is refused while the arguments are parsed, before
	// any request is made.
	EXPECT_EQ(ctl({"reg", "set-bits", "80010", "1g"}).code, 2);
	EXPECT_EQ(requests(), Requests{});
}

TEST_F(CtlBatch, FileStopsAtABusyPhyAndSaysWhere)
{
	std::string f = file("reg write 80014 1\n"
			     "phy read 1 2\n"
			     "reg write 80014 2\n");

	// The model's PHY now never becomes idle, so the second operation can only time out. This
	// stays in force for the JSON run below as well.
	board.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
	});
	EXPECT_EQ(ctl({"batch", f}),
		  (Outcome{1,
			   "LINE  OPERATION          RESULT  STATUS\n"
			   "   1  reg write 80014 1          ok\n"
			   "   2  phy read 1 2               timed out\n"
			   "   3  reg write 80014 2          not run\n",
			   "qn7360ctl: " + f +
				   ":2: phy read 1 2: the internal PHY stayed "
				   "busy; the batch stopped there\n"}));
	// The write before the busy PHY stays done, and the one after it never ran, or this would be
	// 2.
	EXPECT_EQ(board.peek(0x80014), 1u);

	Outcome r = ctl({"--json", "batch", f});

	EXPECT_EQ(r.code, 1);
	EXPECT_NE(r.out.find("\"failed\": 2\n"), std::string::npos) << r;
	EXPECT_NE(r.out.find("\"status\": \"not run\"\n"), std::string::npos)
		<< r;
}

TEST_F(CtlBatch, FileLinesAreCheckedBeforeAnythingRuns)
{
	struct {
		const char *text;
		std::string message;
	} cases[] = {
		{"reg read 80100\nwol enable\n",
		 ":2: unknown operation \"wol enable\" (a batch holds reg and "
		 "phy operations)"},
		{"reg peek 80100\n", ":1: unknown operation \"reg peek\""},
		{"reg write 80100\n", ":1: \"reg write\" takes 2 arguments"},
		{"reg read 80100 1\n", ":1: \"reg read\" takes 1 argument"},
		{"phy read 32 1\n",
		 ":1: invalid PHY address \"32\": out of range 0..31"},
		{"phy write 1 0 10000\n",
		 ":1: invalid PHY register value \"10000\": out of range "
		 "0x0..0xffff"},
		{"phy ext-read 1 10000\n",
		 ":1: invalid extended register \"10000\": out of range "
		 "0x0..0xffff"},
		{"# nothing\n\n", ": no operations"},
	};

	for (const auto &c : cases) {
		std::string f = file(c.text);

		EXPECT_EQ(ctl({"batch", f}), usage(f + c.message, "qn7360ctl batch"))
			<< c.text;
	}

	std::string seven;

	for (int i = 0; i < 7; i++)
		seven += "phy read 1 2\n";
	std::string f = file(seven);

	EXPECT_EQ(ctl({"batch", f}),
		  usage(f + ": 7 operations of up to 392 MDIO frames do not fit "
			    "one batch (at most 97 operations and 390 frames)",
			"qn7360ctl batch"));
	EXPECT_EQ(ioctl_requests(), Requests{});
	EXPECT_TRUE(board.accesses().empty());
}

/* ---- batch -: standard input, and how much of a file is read ---------- */

/* the descriptor of an open copy of text, as standard input would be */
class Input {
public:
	explicit Input(const std::string &path)
		: fd_(::open(path.c_str(), O_RDONLY))
	{
	}
	~Input() { ::close(fd_); }
	int fd() const { return fd_; }

private:
	int fd_;
};

TEST_F(CtlBatch, DashReadsTheBatchFromStandardInput)
{
	Input in(file("reg write 80014 0x5a\n"
		      "reg read 80014\n"));
	HostSystem sys;

	sys.input = in.fd();
	EXPECT_EQ(ctl({"batch", "-"}, sys),
		  ok("LINE  OPERATION             RESULT      STATUS\n"
		     "   1  reg write 80014 0x5a              ok\n"
		     "   2  reg read 80014        0x0000005a  ok\n"));
	EXPECT_EQ(requests(), batches(1));

	/* its messages name it as what it is */
	Input bad(file("reg read 80100\nreg peek 1\n"));

	sys.input = bad.fd();
	EXPECT_EQ(ctl({"batch", "-"}, sys),
		  usage("standard input:2: unknown operation \"reg peek\"",
			"qn7360ctl batch"));
	EXPECT_EQ(requests(), Requests{});
}

/*
 * The largest batch the driver takes, every line commented at length,
 * still runs; a file larger than the limit is refused, whatever it holds,
 * before it is read to its end (/dev/zero has none), from a file or from
 * standard input, and nothing reaches the driver.
 */
TEST_F(CtlBatch, FileIsReadOnlyUpToALimitAboveTheLargestBatch)
{
	std::string largest;

	for (unsigned int i = 0; i < QN7360_BATCH_MAX_OPS; i++)
		largest += "reg read 80100  # " + std::string(600, '.') + "\n";
	ASSERT_LT(largest.size(), 65536u);
	Outcome r = ctl({"batch", file(largest)});
	EXPECT_EQ(r.code, 0) << r;
	EXPECT_EQ(requests(), batches(1));

	const std::string message =
		": longer than 65536 bytes, more than any batch (at most 97 "
		"operations)";
	std::string big = file(std::string(65536, '#') + "\nreg read 80100\n");

	EXPECT_EQ(ctl({"batch", big}), usage(big + message, "qn7360ctl batch"));
	EXPECT_EQ(ctl({"batch", "/dev/zero"}),
		  usage("/dev/zero" + message, "qn7360ctl batch"));

	Input zero("/dev/zero");
	HostSystem sys;

	sys.input = zero.fd();
	EXPECT_EQ(ctl({"batch", "-"}, sys),
		  usage("standard input" + message, "qn7360ctl batch"));
	EXPECT_EQ(requests(), Requests{});
}

/* a file that cannot be read: the system's own reason, and nothing run */
TEST_F(CtlBatch, FileThatCannotBeReadSaysWhy)
{
	std::string f = file("reg write 80014 1\n");
	std::string dir = std::filesystem::path(f).parent_path();
	struct {
		std::string path;
		std::string reason;
	} cases[] = {
		{"/nonexistent/ops", "No such file or directory"},
		{dir, "Is a directory"},
		{f + "/ops", "Not a directory"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(ctl({"batch", c.path}),
			  failed(c.path + ": " + c.reason));
	EXPECT_EQ(ioctl_requests(), Requests{});
	EXPECT_TRUE(board.accesses().empty());
}

/*
 * What an operator without the right to read the file sees.  Root reads a
 * file of mode 000, so a root run reads it as nobody: a file-system user
 * other than 0 drops the override of file permissions, for this thread.
 */
TEST_F(CtlBatch, FileWithoutReadPermissionSaysSo)
{
	std::string f = file("reg write 80014 1\n");
	bool root = ::geteuid() == 0;

	std::filesystem::permissions(f, std::filesystem::perms::none);
	if (root)
		::setfsuid(65534);
	Outcome r = ctl({"batch", f});
	if (root)
		::setfsuid(0);
	EXPECT_EQ(r, failed(f + ": Permission denied"));
	EXPECT_TRUE(board.accesses().empty());
}

}  // namespace
}  // namespace qn7360ctl_test
