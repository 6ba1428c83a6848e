// SPDX-License-Identifier: GPL-2.0-only
/*
 * /dev/qn7360's text side on the board: a read command leaves its answer
 * for every reader, positions belong to the open files, seeks stay inside
 * the text, any write empties the text first, and callers that share one
 * open file share its position without tearing it.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace qnboard {
namespace {

const std::string kHwText = "read regAddr = 0x80100 regData = 0x7fa\n";

class ChardevText : public BoardTest {
protected:
	Device dev;
};

TEST_F(ChardevText, ReadCommandLeavesItsAnswerUntilTheNextWrite)
{
	Device other;

	ASSERT_EQ(kHwText.size(), 39u);
	EXPECT_EQ(dev.write("read 80100\n"), (SysResult{ 11, 0 }));
	EXPECT_EQ(dev.read_all(), kHwText);
	EXPECT_EQ(dev.read_all(), "");
	/* reading does not consume it: another open file reads it all */
	EXPECT_EQ(other.read_all(), kHwText);
	EXPECT_EQ(Device().read_all(), kHwText);
}

TEST_F(ChardevText, ReadsOneByteAtATime)
{
	std::string got;
	char c;

	dev.write("read 80100\n");
	while (read(dev.fd(), &c, 1) == 1)
		got += c;
	EXPECT_EQ(got, kHwText);
}

TEST_F(ChardevText, PositionsBelongToTheOpenFiles)
{
	Device other;

	const std::string longer = "read regAddr = 0x90000 regData = 0x12345678\n";

	sim.poke(0x90000, 0x12345678);
	dev.write("read 80100\n");
	EXPECT_EQ(dev.read_all(), kHwText);
	/* another file's command: this one goes on from where it was */
	other.write("read 90000\n");
	EXPECT_EQ(dev.read_all(), longer.substr(kHwText.size()));
	EXPECT_EQ(dev.seek(0, SEEK_SET), (SysResult{ 0, 0 }));
	EXPECT_EQ(dev.read_all(), longer);
}

struct SeekCase {
	const char *name;
	off_t start;
	off_t offset;
	int whence;
	SysResult want;
	off_t pos_after;
};

void PrintTo(const SeekCase &c, std::ostream *os)
{
	*os << c.name;
}

class ChardevSeek : public ChardevText,
		    public ::testing::WithParamInterface<SeekCase> {};

TEST_P(ChardevSeek, StaysInsideTheText)
{
	const SeekCase &c = GetParam();

	dev.write("read 80100\n");
	ASSERT_EQ(dev.seek(c.start, SEEK_SET).ret, c.start);
	EXPECT_EQ(dev.seek(c.offset, c.whence), c.want);
	EXPECT_EQ(dev.read_all(), kHwText.substr(c.pos_after));
}

INSTANTIATE_TEST_SUITE_P(
	Whence, ChardevSeek,
	::testing::Values(
		SeekCase{ "end", 0, 0, SEEK_END, { 39, 0 }, 39 },
		SeekCase{ "end_back_9", 0, -9, SEEK_END, { 30, 0 }, 30 },
		SeekCase{ "set_5", 0, 5, SEEK_SET, { 5, 0 }, 5 },
		SeekCase{ "set_negative_clamps_to_0", 10, -5, SEEK_SET, { 0, 0 }, 0 },
		SeekCase{ "set_past_the_end_clamps", 0, 1000, SEEK_SET, { 39, 0 }, 39 },
		SeekCase{ "cur_back_1_at_0", 0, -1, SEEK_CUR, { 0, 0 }, 0 },
		SeekCase{ "cur_forward", 10, 4, SEEK_CUR, { 14, 0 }, 14 },
		SeekCase{ "whence_3_refused", 7, 0, 3, { -1, EINVAL }, 7 }),
	[](const auto &p) { return std::string(p.param.name); });

/* every write call empties the text, whatever becomes of the command */
struct EmptyCase {
	const char *name;
	std::string text;
	SysResult want;
};

void PrintTo(const EmptyCase &c, std::ostream *os)
{
	*os << c.name;
}

class ChardevEmpties : public ChardevText,
		       public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(ChardevEmpties, TheAnswerOfTheCommandBefore)
{
	const EmptyCase &c = GetParam();

	dev.write("read 80100\n");
	log.skip();
	sim.clear_log();
	EXPECT_EQ(dev.write(c.text), c.want);
	EXPECT_EQ(dev.seek(0, SEEK_SET).ret, 0);
	EXPECT_EQ(dev.read_all(), "");
	/* refusals are for the program, not for the log */
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	if (c.want.err) {
		EXPECT_EQ(sim.frame_total(), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Writes, ChardevEmpties,
	::testing::Values(
		EmptyCase{ "write_command", "write 90000 1\n", { 14, 0 } },
		EmptyCase{ "malformed", "intphy peek 1 2\n", { -1, EINVAL } },
		EmptyCase{ "upper_case", "READ 80100\n", { -1, EINVAL } },
		EmptyCase{ "missing_argument", "read", { -1, EINVAL } },
		EmptyCase{ "text_of_128_bytes",
			   "read 80100" + std::string(118, ' '),
			   { -1, EINVAL } },
		EmptyCase{ "empty_write", "", { 0, 0 } }),
	[](const auto &p) { return std::string(p.param.name); });

TEST_F(ChardevText, UserMemoryFaultsGiveEfault)
{
	FaultPages pages;
	std::string text = "read 80100\n";
	char *tail = pages.tail(4);

	EXPECT_EQ(sys_result(write(dev.fd(), null_buffer(), 5)),
		  (SysResult{ -1, EFAULT }));
	EXPECT_EQ(sys_result(write(dev.fd(), null_buffer(), 0)),
		  (SysResult{ -1, EFAULT }));
	text.copy(pages.tail(text.size() - 1), text.size() - 1);
	EXPECT_EQ(sys_result(write(dev.fd(), pages.tail(text.size() - 1),
				   text.size())),
		  (SysResult{ -1, EFAULT }));
	EXPECT_EQ(sim.frame_total(), 0);

	/* a read into memory that faults leaves the position where it was */
	dev.write("read 80100\n");
	EXPECT_EQ(sys_result(read(dev.fd(), tail, 10)),
		  (SysResult{ -1, EFAULT }));
	EXPECT_EQ(dev.read_all(), kHwText);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

struct AnswerCase {
	const char *name;
	const char *text;
	int busy;
	const char *answer;
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
	*os << c.name;
}

class ChardevAnswer : public ChardevText,
		      public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ChardevAnswer, IsTheLineOfItsCommand)
{
	const AnswerCase &c = GetParam();

	sim.phy_poke(1, 16, 0x4242);
	sim.ext_poke(1, 0x1a, 0xbeef);
	sim.busy_polls(c.busy);
	EXPECT_EQ(dev.write(c.text).err, 0);
	sim.busy_polls(0);
	EXPECT_EQ(dev.read_all(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
	Commands, ChardevAnswer,
	::testing::Values(
		AnswerCase{ "phy_read", "intphy read 1 10\n", 0,
			    "intphyAddr 1 read regAddr = 0x10 regData = 0x4242\n" },
		AnswerCase{
			"phy_read_timed_out", "intphy read 1 10\n", -1,
			"intphyAddr 1 read regAddr = 0x10 regData = 0xffffffff\n" },
		AnswerCase{
			"phy_address_kept_to_8_bits", "intphy read 257 10\n", 0,
			"intphyAddr 1 read regAddr = 0x10 regData = 0x4242\n" },
		AnswerCase{
			"extended_read", "intphy extread 1 1a\n", 0,
			"intphyAddr 1 read ext regAddr = 0x1a regData = 0xbeef\n" },
		AnswerCase{ "write_has_no_answer", "intphy write 1 10 1\n", 0,
			    "" }),
	[](const auto &p) { return std::string(p.param.name); });

TEST_F(ChardevText, CommandsGiveNoInterpreterTrace)
{
	set_param("qn7360_debug", "1");
	dev.write("read 80100\n");
	set_param("qn7360_debug", "0");
	EXPECT_EQ(log.driver_lines(), read_trace(kHwCheck, kHwCheckValue));
}

TEST_F(ChardevText, AnOpenFilePinsTheModule)
{
	const std::string refcnt = "/sys/module/" + kModule + "/refcnt";
	int before = std::stoi(read_line(refcnt));

	{
		Device second;

		EXPECT_GT(std::stoi(read_line(refcnt)), before);
	}
	EXPECT_EQ(std::stoi(read_line(refcnt)), before);
	/* the fixture's own open file: the module cannot go */
	EXPECT_EQ(sys_result(syscall(SYS_delete_module, kModule.c_str(),
				     O_NONBLOCK)),
		  (SysResult{ -1, EAGAIN }));
	EXPECT_EQ(access(kParams.c_str(), F_OK), 0);
}

/* the bytes one sharer of the file reads, one read(2) call each */
std::string read_bytes(int fd)
{
	std::string got;
	char c;

	while (read(fd, &c, 1) == 1)
		got += c;
	return got;
}

/*
 * One descriptor shared by two threads and a forked child, while a third
 * thread seeks by nothing (SEEK_CUR 0, which stores the position it saw).
 * The kernel copies the position before calling the driver and stores it
 * back afterwards; only its position lock keeps two sharers from reading
 * the same byte or a seek from putting an old position back.  Every byte
 * of the result is read exactly once, round after round.
 */
TEST_F(ChardevText, SharersOfOneFileReadEachByteOnce)
{
	constexpr int kRounds = 100;
	constexpr int kThreads = 2;
	std::string want = kHwText;

	std::sort(want.begin(), want.end());
	ASSERT_EQ(dev.write("read 80100\n"), (SysResult{ 11, 0 }));
	for (int round = 0; round < kRounds; round++) {
		std::string got[kThreads + 1];
		std::atomic<int> done{ 0 };
		std::vector<std::thread> t;
		int pipefd[2];
		pid_t child;
		int status = 0;
		char c;

		ASSERT_EQ(dev.seek(0, SEEK_SET), (SysResult{ 0, 0 }));
		ASSERT_EQ(pipe(pipefd), 0);
		child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			std::string mine = read_bytes(dev.fd());

			close(pipefd[0]);
			_exit(write(pipefd[1], mine.data(), mine.size()) ==
					      static_cast<ssize_t>(mine.size()) ?
				      0 :
				      1);
		}
		close(pipefd[1]);
		for (int i = 0; i < kThreads; i++)
			t.emplace_back([this, &got, &done, i] {
				got[i] = read_bytes(dev.fd());
				done++;
			});
		t.emplace_back([this, &done] {
			while (done.load() < kThreads + 1)
				dev.seek(0, SEEK_CUR);
		});
		while (read(pipefd[0], &c, 1) == 1)
			got[kThreads] += c;
		close(pipefd[0]);
		EXPECT_EQ(waitpid(child, &status, 0), child);
		done++;
		for (std::thread &th : t)
			th.join();
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

		std::string all = got[0] + got[1] + got[2];

		std::sort(all.begin(), all.end());
		ASSERT_EQ(all, want)
			<< "round " << round << ": \"" << got[0] << "\" \""
			<< got[1] << "\" \"" << got[2] << "\"";
		EXPECT_EQ(dev.seek(0, SEEK_CUR),
			  (SysResult{ static_cast<long>(kHwText.size()), 0 }));
	}
}

} // namespace
} // namespace qnboard
