// SPDX-License-Identifier: GPL-2.0-only
/*
 * Who may drive the switch: only root writes its registers.  A child gives
 * up root (uid and gid 65534, no groups) and tries each way in; what the
 * kernel answered comes back through a pipe.  Once the node is given to a
 * group, a member without CAP_NET_ADMIN reads the switch but changes
 * nothing, not even the interrupt status that a read clears.  And a text
 * command needs the capability of whoever opened the file as well as of
 * the writer: root writing to a descriptor opened without it changes
 * nothing.
 */
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

/*
 * one call as the child makes it: an ioctl with its record (for a batch,
 * rec[0] is the index of the batch), or a text write
 */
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
				qn7360_batch *const *batches)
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
				arg = batches[c.rec[0]];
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
		/* the interrupt status clears when read: reading it changes it */
		{ "SwitchReadOfIntrStatus",
		  QN7360_IOC_SWITCH_READ,
		  { kIntrStatus, 0 },
		  nullptr },
		{ "BatchReadingIntrStatus", QN7360_IOC_BATCH, { 2 }, nullptr },
		{ "TextReadOfIntrStatus", 0, {}, "read 80044\n" },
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
	qn7360_batch_op ops_intr[] = {
		{ QN7360_OP_SWITCH_READ, 0, 0, kHwCheck, 0, 0, 0, 0 },
		{ QN7360_OP_SWITCH_READ, 0, 0, kIntrStatus, 0, 0, 0, 0 },
	};
	qn7360_batch batch_intr = { reinterpret_cast<uintptr_t>(ops_intr), 2, 0,
				    0, 0 };
	qn7360_batch *const batches[] = { &batch_reads, &batch_write,
					  &batch_intr };
	NodeAccess group(kDev, kMonitorGid, 0660);
	std::vector<int> got;

	sim.poke(0x90010, 0);
	/* a wake event pending, for the refused reads to leave alone */
	sim.poke(kIntrStatus, kWolBit);
	sim.clear_log();
	got = run_as_monitor(changes, batches);
	for (size_t i = 0; i < changes.size(); i++)
		EXPECT_EQ(got[i], EPERM) << changes[i].name;
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(sim.peek(0x90010), 0u);
	EXPECT_EQ(sim.peek(kIntrStatus), kWolBit);
	EXPECT_EQ(sim.state().at("answering"), 1);
	EXPECT_EQ(read_line(kParams + "wol_action"), "1");

	got = run_as_monitor(reads, batches);
	for (size_t i = 0; i < reads.size(); i++)
		EXPECT_EQ(got[i], 0) << reads[i].name;
	EXPECT_GT(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{
			  info("Hardware check: ready (0x80100 == 0x7FA)") });
}

/* ---- whose capability a write needs ---- */

/*
 * The calling thread's effective CAP_NET_ADMIN, on or off; it stays
 * permitted, so it can be raised again.  Credentials are per thread: the
 * rest of the suite is not affected while it is off.
 */
bool set_net_admin(bool on)
{
	__user_cap_header_struct h = { _LINUX_CAPABILITY_VERSION_3, 0 };
	__user_cap_data_struct d[2] = {};
	const uint32_t bit = 1u << CAP_NET_ADMIN;

	if (syscall(SYS_capget, &h, d))
		return false;
	d[0].effective = on ? d[0].effective | bit : d[0].effective & ~bit;
	return !syscall(SYS_capset, &h, d);
}

/* a file opened with the calling thread's CAP_NET_ADMIN on or off */
Fd open_as(const std::string &path, int flags, bool net_admin)
{
	int fd;

	if (!set_net_admin(net_admin))
		throw std::runtime_error("capset failed");
	fd = open(path.c_str(), flags);
	if (!set_net_admin(true))
		throw std::runtime_error("capset failed");
	return Fd(fd);
}

/* errno of one write of text, 0 when all of it was taken */
int write_text(const Fd &fd, const std::string &text, bool net_admin)
{
	ssize_t n;
	int e;

	if (!set_net_admin(net_admin))
		throw std::runtime_error("capset failed");
	n = write(fd.get(), text.data(), text.size());
	e = n < 0 ? errno : 0;
	if (!set_net_admin(true))
		throw std::runtime_error("capset failed");
	if (n >= 0 && static_cast<size_t>(n) != text.size())
		return -1;
	return e;
}

/*
 * A privileged writer handed a descriptor that a task without
 * CAP_NET_ADMIN opened (as its standard output, say) is no deputy: what it
 * writes changes nothing, and a descriptor opened with the capability
 * does not lend it to a writer without.  Reads go through either way; an
 * ioctl is judged by its caller alone.
 */
TEST_F(Privilege, ATextChangeNeedsTheCapabilityOfTheOpenerAndTheWriter)
{
	struct Way {
		std::string path;
		int flags;
		std::string change;
		std::string read;
	};
	const Way ways[] = {
		{ kDev, O_RDWR, "write 800a0 5a5a\n", "read 80100\n" },
		{ kProcSmi, O_WRONLY, "write 800a0 5a5a\n", "read 80100\n" },
		{ kDev, O_RDWR, "read 80044\n", "read 80100\n" },
		{ kProcMib, O_WRONLY, "mib clear\n", "mib get 3\n" },
	};

	sim.poke(0x800a0, 0);
	sim.poke(kIntrStatus, kWolBit);
	sim.poke(kMibBase, 7);
	sim.clear_log();
	for (const Way &w : ways) {
		SCOPED_TRACE(w.path + " " + w.change);
		Fd unprivileged = open_as(w.path, w.flags, false);
		Fd privileged = open_as(w.path, w.flags, true);

		ASSERT_GE(unprivileged.get(), 0) << strerror(errno);
		ASSERT_GE(privileged.get(), 0) << strerror(errno);
		EXPECT_EQ(write_text(unprivileged, w.change, true), EPERM);
		EXPECT_EQ(write_text(privileged, w.change, false), EPERM);
		EXPECT_EQ(write_text(unprivileged, w.read, true), 0);
		EXPECT_EQ(write_text(privileged, w.read, false), 0);
	}
	EXPECT_EQ(sim.peek(0x800a0), 0u);
	EXPECT_EQ(sim.peek(kIntrStatus), kWolBit);
	EXPECT_EQ(sim.peek(kMibBase), 7u);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});

	/* the same descriptor's ioctl goes by the caller, who holds it */
	Fd unprivileged = open_as(kDev, O_RDWR, false);
	qn7360_reg_arg rec = { 0x800a0, 0x5a5a };

	EXPECT_EQ(ioctl(unprivileged.get(), QN7360_IOC_SWITCH_WRITE, &rec), 0)
		<< strerror(errno);
	EXPECT_EQ(sim.peek(0x800a0), 0x5a5au);
	/* and both holding it, the text command runs */
	EXPECT_EQ(write_text(open_as(kDev, O_RDWR, true), "write 800a0 1\n", true),
		  0);
	EXPECT_EQ(sim.peek(0x800a0), 1u);
}

} // namespace
} // namespace qnboard
