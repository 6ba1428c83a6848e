// SPDX-License-Identifier: GPL-2.0-only
/*
 * Who may drive the switch: only root writes its registers.  A child gives
 * up root (uid and gid 65534, no groups) and tries each way in; what the
 * kernel answered comes back through a pipe.  Once the node is given to a
 * group, a member without CAP_NET_ADMIN reads the switch but changes
 * nothing.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

struct Way {
	std::string path;
	int flags;
	int want; /* errno, 0 for allowed */
};

class Privilege : public BoardTest {};

TEST_F(Privilege, AnUnprivilegedProcessIsRefused)
{
	const std::vector<Way> ways = {
		{ kProcSmi, O_WRONLY, EACCES },
		{ kProcMib, O_WRONLY, EACCES },
		{ kDev, O_RDWR, EACCES },
		{ kDev, O_RDONLY, EACCES },
		{ kParams + "qn7360_debug", O_WRONLY, EACCES },
		{ kParams + "wol_action", O_WRONLY, EACCES },
		{ kParams + "pwr_ctrl", O_WRONLY, EACCES },
		/* reading a parameter is for everyone */
		{ kParams + "wol_action", O_RDONLY, 0 },
	};
	std::vector<int> got(ways.size(), -1);
	int pipefd[2];
	pid_t pid;
	int status = 0;

	ASSERT_EQ(pipe(pipefd), 0);
	Fd rd(pipefd[0]), wr(pipefd[1]);
	pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		/* only async-signal-safe calls in the child */
		if (setgroups(0, nullptr) || setgid(65534) || setuid(65534))
			_exit(2);
		for (const Way &w : ways) {
			int fd = open(w.path.c_str(), w.flags);
			int e = fd < 0 ? errno : 0;

			if (fd >= 0 && (w.flags & O_ACCMODE) != O_RDONLY &&
			    write(fd, "read 80100\n", 11) < 0)
				e = -errno;
			if (fd >= 0)
				close(fd);
			if (write(wr.get(), &e, sizeof(e)) != sizeof(e))
				_exit(3);
		}
		_exit(0);
	}
	wr = Fd();
	for (int &e : got)
		ASSERT_EQ(read(rd.get(), &e, sizeof(e)),
			  static_cast<ssize_t>(sizeof(e)));
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

	for (size_t i = 0; i < ways.size(); i++)
		EXPECT_EQ(got[i], ways[i].want)
			<< ways[i].path << " flags " << ways[i].flags;
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(read_line(kParams + "wol_action"), "1");
}

TEST_F(Privilege, TheProcFilesAreRootsToWriteOnly)
{
	for (const std::string &path : { kProcSmi, kProcMib }) {
		struct stat st {};

		ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
		EXPECT_EQ(st.st_mode & 07777, 0200u) << path;
		EXPECT_EQ(st.st_uid, 0u) << path;
	}
}

/* ---- a group that may open the node, without CAP_NET_ADMIN ---- */

/* one call as the child makes it: an ioctl with its record, or a text write */
struct Call {
	const char *name;
	unsigned long cmd; /* 0: write text to the device */
	uint32_t rec[2];
	const char *text;
};

constexpr uint32_t phy_rec(uint8_t phy, uint8_t reg, uint16_t val)
{
	return phy | reg << 8 | uint32_t{ val } << 16;
}

/*
 * Runs the calls in a child that dropped root for the monitoring group;
 * gives each call's errno (0 when it worked), in order.
 */
std::vector<int> run_as_monitor(const std::vector<Call> &calls,
				qn7360_batch *batch_reads,
				qn7360_batch *batch_write)
{
	std::vector<int> got(calls.size(), -1);
	int pipefd[2];
	int status = 0;
	pid_t pid;

	if (pipe(pipefd))
		throw std::runtime_error("pipe failed");
	Fd rd(pipefd[0]), wr(pipefd[1]);
	pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		/* only async-signal-safe calls in the child */
		int fd;

		if (!drop_root(true))
			_exit(2);
		fd = open(kDev.c_str(), O_RDWR);
		if (fd < 0)
			_exit(3);
		for (const Call &c : calls) {
			uint32_t rec[2] = { c.rec[0], c.rec[1] };
			void *arg = rec;
			long r;
			int e;

			if (c.cmd == QN7360_IOC_BATCH)
				arg = c.rec[0] ? batch_write : batch_reads;
			if (c.cmd)
				r = ioctl(fd, c.cmd, arg);
			else
				r = write(fd, c.text, strlen(c.text));
			e = r < 0 ? errno : 0;
			if (write(wr.get(), &e, sizeof(e)) != sizeof(e))
				_exit(4);
		}
		close(fd);
		_exit(0);
	}
	wr = Fd();
	for (int &e : got)
		if (read(rd.get(), &e, sizeof(e)) !=
		    static_cast<ssize_t>(sizeof(e)))
			break;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	return got;
}

/*
 * Every ioctl and a text command of each kind, by a process in the group
 * the node was given to (it opens the node) without capabilities: each
 * change is refused with EPERM before a frame reaches the bus or a line the
 * log, and each read works.
 */
TEST_F(Privilege, AGroupThatMayOpenTheNodeReadsButChangesNothing)
{
	const std::vector<Call> changes = {
		{ "SwitchWrite", QN7360_IOC_SWITCH_WRITE, { 0x90010, 5 }, nullptr },
		{ "PhyWrite",
		  QN7360_IOC_PHY_WRITE,
		  { phy_rec(2, 4, 0x1e1) },
		  nullptr },
		{ "PhyExtWrite",
		  QN7360_IOC_PHY_EXT_WRITE,
		  { phy_rec(1, 0x2b, 1) },
		  nullptr },
		{ "WolEnable", QN7360_IOC_WOL_ENABLE, {}, nullptr },
		{ "WolClear", QN7360_IOC_WOL_CLEAR, {}, nullptr },
		{ "WolDisable", QN7360_IOC_WOL_DISABLE, {}, nullptr },
		{ "PowerOff", QN7360_IOC_PWR_CTRL, { 0 }, nullptr },
		{ "PowerOn", QN7360_IOC_PWR_CTRL, { 1 }, nullptr },
		{ "LinkUp", QN7360_IOC_PORT_LINK_UP, { 3 }, nullptr },
		{ "LinkUpBadPort", QN7360_IOC_PORT_LINK_UP, { 5 }, nullptr },
		{ "LinkDown", QN7360_IOC_PORT_LINK_DOWN, { 2 }, nullptr },
		{ "IntrReadClear", QN7360_IOC_INTR_READ_CLEAR, {}, nullptr },
		{ "BatchWithAWrite", QN7360_IOC_BATCH, { 1 }, nullptr },
		{ "TextWrite", 0, {}, "write 90010 5\n" },
		{ "TextPhyWrite", 0, {}, "intphy write 2 0 1940\n" },
	};
	const std::vector<Call> reads = {
		{ "SwitchRead", QN7360_IOC_SWITCH_READ, { kHwCheck, 0 }, nullptr },
		{ "PhyRead", QN7360_IOC_PHY_READ, { phy_rec(1, 2, 0) }, nullptr },
		{ "PhyExtRead",
		  QN7360_IOC_PHY_EXT_READ,
		  { phy_rec(1, 0x1a, 0) },
		  nullptr },
		{ "HwCheck", QN7360_IOC_HW_CHECK, {}, nullptr },
		{ "PowerAsk", QN7360_IOC_PWR_CTRL, { 2 }, nullptr },
		{ "LinkStatus", QN7360_IOC_PORT_LINK_STATUS, { 4 }, nullptr },
		{ "BatchOfReads", QN7360_IOC_BATCH, { 0 }, nullptr },
		{ "TextRead", 0, {}, "read 80100\n" },
	};
	qn7360_batch_op ops_reads[] = {
		{ QN7360_OP_SWITCH_READ, 0, 0, kHwCheck, 0, 0, 0, 0 },
		{ QN7360_OP_PHY_READ, 1, 0, 2, 0, 0, 0, 0 },
	};
	qn7360_batch_op ops_write[] = {
		{ QN7360_OP_SWITCH_READ, 0, 0, kHwCheck, 0, 0, 0, 0 },
		{ QN7360_OP_SWITCH_WRITE, 0, 0, 0x90010, 5, 0, 0, 0 },
	};
	qn7360_batch batch_reads = { reinterpret_cast<uintptr_t>(ops_reads), 2,
				     0, 0, 0 };
	qn7360_batch batch_write = { reinterpret_cast<uintptr_t>(ops_write), 2,
				     0, 0, 0 };
	NodeAccess group(kDev, kMonitorGid, 0660);
	std::vector<int> got;

	sim.poke(0x90010, 0);
	sim.clear_log();
	got = run_as_monitor(changes, &batch_reads, &batch_write);
	for (size_t i = 0; i < changes.size(); i++)
		EXPECT_EQ(got[i], EPERM) << changes[i].name;
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(sim.peek(0x90010), 0u);
	EXPECT_EQ(sim.state().at("answering"), 1);
	EXPECT_EQ(read_line(kParams + "wol_action"), "1");

	got = run_as_monitor(reads, &batch_reads, &batch_write);
	for (size_t i = 0; i < reads.size(); i++)
		EXPECT_EQ(got[i], 0) << reads[i].name;
	EXPECT_GT(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{
			  info("Hardware check: ready (0x80100 == 0x7FA)") });
}

} // namespace
} // namespace qnboard
