// SPDX-License-Identifier: GPL-2.0-only
/*
 * libqn7360 on the board, linked statically into this suite (64-bit, and
 * 32-bit through the kernel's compatibility entry): its calls reach the
 * switch behind the real driver, its batches are one hold of the bus, and
 * the C production test of examples/ runs and reports what the switch
 * holds.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "qn7360/qn7360.h"
#include "qn7360/qn7360.hpp"

/* the example's main, built into this suite under another name */
extern "C" int qn7360_example_production_test(int argc, char **argv);

namespace qnboard {
namespace {

class Lib : public BoardTest {
protected:
	void SetUp() override
	{
		BoardTest::SetUp();
		ASSERT_EQ(qn7360_open(nullptr, &chip), 0) << qn7360_last_error();
	}
	void TearDown() override
	{
		qn7360_close(chip);
		BoardTest::TearDown();
	}

	qn7360_chip *chip = nullptr;
};

TEST_F(Lib, RegistersAndTheAtomicUpdateReachTheSwitch)
{
	uint32_t v = 0, before = 0;

	ASSERT_EQ(qn7360_reg_read(chip, kHwCheck, &v), 0);
	EXPECT_EQ(v, kHwCheckValue);
	sim.poke(0x80300, 0x12345678);
	sim.clear_log();
	ASSERT_EQ(qn7360_reg_update(chip, 0x80300, 0xff00, 0xab00, &before), 0);
	EXPECT_EQ(before, 0x12345678u);
	EXPECT_EQ(sim.peek(0x80300), 0x1234ab78u);
	std::vector<Access> acc = sim.accesses();
	ASSERT_EQ(acc.size(), 2u);
	EXPECT_FALSE(acc[0].write);
	EXPECT_TRUE(acc[1].write);
}

TEST_F(Lib, BatchSplitsAtTheDriversLimitOnlyWhenAllowed)
{
	qn7360_batch_list *b = nullptr;
	const size_t n = QN7360_BATCH_OPS + 1;

	ASSERT_EQ(qn7360_batch_new(&b), 0);
	for (size_t i = 0; i < n; i++) {
		sim.poke(0x81000 + 4 * i, 0x1000 + i);
		ASSERT_EQ(qn7360_batch_add_reg_read(b, 0x81000 + 4 * i), int(i));
	}
	EXPECT_EQ(qn7360_batch_run(chip, b, 0), -E2BIG);
	ASSERT_EQ(qn7360_batch_run(chip, b, QN7360_BATCH_SPLIT), 0)
		<< qn7360_last_error();
	for (size_t i = 0; i < n; i++) {
		uint32_t v = 0;

		EXPECT_EQ(qn7360_batch_result(b, i, &v), 0);
		EXPECT_EQ(v, 0x1000 + i);
	}
	qn7360_batch_free(b);
}

TEST_F(Lib, BusyPhyIsATimeOutWithTheToolsMessage)
{
	uint16_t v;

	sim.busy_polls(-1);
	EXPECT_EQ(qn7360_phy_read(chip, 1, 2, &v), -ETIMEDOUT);
	EXPECT_STREQ(qn7360_last_error(), "PHY 1 register 0x2: the internal "
					  "PHY stayed busy, the read timed out");
	EXPECT_EQ(qn7360_phy_write(chip, 1, 0, 5), -ETIMEDOUT);
	sim.busy_polls(0);
	ASSERT_EQ(qn7360_phy_write(chip, 2, 4, 0x01e1), 0);
	ASSERT_EQ(qn7360_phy_read(chip, 2, 4, &v), 0);
	EXPECT_EQ(v, 0x01e1);
}

TEST_F(Lib, MibSnapshotAssemblesWideCounters)
{
	qn7360::Chip c = qn7360::Chip::open();

	sim.poke(mib_block(3) + 0x3c, 0x10); /* RX_OKBYTE low */
	sim.poke(mib_block(3) + 0x40, 0x2);  /* RX_OKBYTE high */
	sim.poke(mib_block(3) + 0x0c, 7);    /* RX_FCS_ERR */
	qn7360::Mib m = c.mib(3);
	EXPECT_EQ(qn7360::mib_name(15), "RX_OKBYTE");
	EXPECT_EQ(m.values[15], 0x200000010ull);
	EXPECT_EQ(m.values[3], 7u);
	for (uint32_t off : { 0x3cu, 0x40u, 0x0cu })
		sim.poke(mib_block(3) + off, 0);
}

/* the C example, run in this process: its exit status and its report */
struct Report {
	int status;
	std::string out;
};

Report production_test(std::vector<std::string> args)
{
	std::vector<char *> argv;
	char path[] = "/tmp/qn7360-production-test.XXXXXX";
	int fd = mkstemp(path);
	int saved = dup(1);
	Report r{};
	char buf[4096];
	ssize_t n;

	args.insert(args.begin(), "qn7360-production-test");
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	fflush(stdout);
	dup2(fd, 1);
	r.status = qn7360_example_production_test(int(args.size()), argv.data());
	fflush(stdout);
	dup2(saved, 1);
	close(saved);
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		r.out.append(buf, n);
	close(fd);
	unlink(path);
	return r;
}

TEST_F(Lib, ProductionTestExampleReportsWhatTheSwitchHolds)
{
	/* no receive errors anywhere, whatever earlier tests counted */
	for (unsigned int port = 0; port < QN7360_MIB_PORTS; port++)
		sim.poke(mib_block(port) + 0x0c, 0);
	sim.poke(kGlobalCtrl, sim.peek(kGlobalCtrl) & ~kGlobalMibEn);
	Report pass = production_test({});

	EXPECT_EQ(pass.status, 0) << pass.out;
	EXPECT_NE(pass.out.find("switch    ready (0x7fa)\n"), std::string::npos)
		<< pass.out;
	EXPECT_NE(pass.out.find("update    0x80004: "), std::string::npos);
	EXPECT_NE(sim.peek(kGlobalCtrl) & kGlobalMibEn, 0u);
	EXPECT_NE(pass.out.find("result    PASS\n"), std::string::npos);

	sim.poke(mib_block(9) + 0x0c, 3); /* RX_FCS_ERR on port 9 */
	Report fail = production_test({ "-d", kDev, "80300", "ff", "5a" });
	EXPECT_EQ(fail.status, 1) << fail.out;
	EXPECT_EQ(sim.peek(0x80300) & 0xff, 0x5au);
	EXPECT_NE(fail.out.find("\n9    "), std::string::npos) << fail.out;
	EXPECT_NE(fail.out.find("result    FAIL: receive errors\n"),
		  std::string::npos);
	sim.poke(mib_block(9) + 0x0c, 0);
}

/* the example as its own static program, where this board carries it */
TEST_F(Lib, ProductionTestProgramRuns)
{
	const char *prog = "/board/bin/qn7360-production-test";
	int status = 0;
	pid_t pid;

	for (unsigned int port = 0; port < QN7360_MIB_PORTS; port++)
		sim.poke(mib_block(port) + 0x0c, 0);
	if (access(prog, X_OK) != 0)
		GTEST_SKIP() << "no " << prog << " (the 32-bit suite has none)";
	pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);

		dup2(null, 1);
		execl(prog, prog, (char *)nullptr);
		_exit(127);
	}
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace qnboard
