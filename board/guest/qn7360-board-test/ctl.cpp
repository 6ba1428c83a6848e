// SPDX-License-Identifier: GPL-2.0-only
/*
 * qn7360ctl, the operator's tool, on the board: what it prints agrees with
 * what the switch behind the real driver holds, and what it does reaches
 * the switch.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace qnboard {
namespace {

/* where the arm64 qn7360ctl package installs it: the board unpacks it */
const std::string kCtl = "/usr/bin/qn7360ctl";

// One finished run of the tool. Both texts are complete, because ctl() reads each pipe to its end
// before it returns.
struct CtlRun {
	int status; /* exit status, -1 when it did not exit */
	std::string out;
	std::string err;
};

// Reads until read() returns 0 or an error. On a pipe the 0 comes only once every write end is
// closed, so the caller has to give up its own copy first or this waits for ever.
std::string drain(int fd)
{
	std::string text;
	char buf[4096];
	ssize_t n;

	while ((n = read(fd, buf, sizeof(buf))) > 0)
		text.append(buf, n);
	return text;
}

enum class As {
	Root,
	Nobody,	 /* uid and gid 65534, no groups */
	Monitor, /* the same in kMonitorGid: may open the node, no capability */
};

/*
 * Runs the tool with args.  Dropping root with setuid() clears the
 * capabilities too, so neither Nobody nor Monitor holds CAP_NET_ADMIN.
 */
CtlRun ctl(std::vector<std::string> args, As who = As::Root)
{
	std::vector<char *> argv;
	int out[2], errp[2];
	pid_t pid;
	int status = 0;
	CtlRun run;

	args.insert(args.begin(), kCtl);
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	if (pipe2(out, O_CLOEXEC) || pipe2(errp, O_CLOEXEC))
		throw std::runtime_error("pipe failed");
	Fd out_rd(out[0]), out_wr(out[1]), err_rd(errp[0]), err_wr(errp[1]);

	pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		if (dup2(out_wr.get(), 1) < 0 || dup2(err_wr.get(), 2) < 0)
			_exit(126);
		if (who != As::Root && !drop_root(who == As::Monitor))
			_exit(126);
		execv(argv[0], argv.data());
		_exit(127);
	}
	out_wr = Fd();
	err_wr = Fd();
	/* the tool's messages are a few lines: stdout cannot fill first */
	run.out = drain(out_rd.get());
	run.err = drain(err_rd.get());
	waitpid(pid, &status, 0);
	run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return run;
}

// Splits text into lines and lines into words at white space. Blank lines give no row, so every
// row has a first word, and back() is the last line with content, whatever headings precede it.
std::vector<std::vector<std::string>> rows(const std::string &text)
{
	std::vector<std::vector<std::string>> out;
	std::istringstream in(text);
	std::string line;

	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::vector<std::string> row;
		std::string w;

		while (words >> w)
			row.push_back(w);
		if (!row.empty())
			out.push_back(row);
	}
	return out;
}

/* "key   value..." lines, the key being the words before the value column */
std::map<std::string, std::string> fields(const std::string &text)
{
	std::map<std::string, std::string> out;
	std::istringstream in(text);
	std::string line;

	while (std::getline(in, line)) {
		// The first run of two spaces ends the key, so single spaces may stand inside it: "port 3
		// link   down" gives the key "port 3 link" and the value "down".
		size_t gap = line.find("  ");
		size_t value;

		if (gap == std::string::npos)
			continue;
		value = line.find_first_not_of(' ', gap);
		// When a key comes twice, the later line wins.
		out[line.substr(0, gap)] = line.substr(value);
	}
	return out;
}

class Ctl : public BoardTest {
protected:
	void SetUp() override
	{
		BoardTest::SetUp();
		// A fatal failure in SetUp() keeps gtest from running the test's body, so a missing tool
		// is reported once, by name.
		ASSERT_EQ(access(kCtl.c_str(), X_OK), 0)
			<< kCtl << ": the qn7360ctl package is not unpacked";
	}
};

TEST_F(Ctl, StatusShowsTheBoardAsTheDriverSeesIt)
{
	Device dev;
	uint32_t port = 3;
	CtlRun run;

	// The port goes down through the driver's ioctl and not through the tool, so "down" in the
	// output must have been read back. Port 2 is the contrast.
	dev.ioctl(QN7360_IOC_PORT_LINK_DOWN, &port);
	run = ctl({ "status" });
	ASSERT_EQ(run.status, 0) << run.err;
	// f[...] yields an empty string for a key that was not printed, so a missing line shows up as
	// a failed comparison.
	auto f = fields(run.out);
	EXPECT_EQ(f["hardware check"], "ready");
	EXPECT_EQ(f["power"], "on");
	EXPECT_EQ(f["wol_action"], "1 (enable)");
	EXPECT_EQ(f["wol interrupt"], "enabled");
	EXPECT_EQ(f["mac"], kEth0Mac);
	EXPECT_EQ(f["mib counting"], "off");
	EXPECT_EQ(f["port 2 link"], "up");
	EXPECT_EQ(f["port 3 link"], "down");
}

TEST_F(Ctl, StatusOfADarkSwitchShowsWhatItCannotKnow)
{
	set_param("pwr_ctrl", "0");
	CtlRun run = ctl({ "status" });

	/* the summary still comes, and the failure says why */
	EXPECT_EQ(run.status, 1) << run.err;
	EXPECT_NE(run.err.find("the switch does not answer"), std::string::npos)
		<< run.err;
	auto f = fields(run.out);
	EXPECT_EQ(f["power"], "off");
	EXPECT_EQ(f["hardware check"].rfind("not ready", 0), 0u)
		<< f["hardware check"];
	EXPECT_EQ(f["mac"].rfind("unknown", 0), 0u) << f["mac"];

	run = ctl({ "power", "on" });
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(fields(run.out)["power"], "on");
	EXPECT_EQ(sim.state().at("answering"), 1);
}

TEST_F(Ctl, MibShowReadsTheCountedTraffic)
{
	Fd mib = open_or_throw(kProcMib, O_WRONLY);
	std::map<std::string, std::vector<std::string>> got;
	CtlRun run;

	// Clearing first lets the counters that are not fed below be expected as 0.
	write_fd(mib.get(), "mib clear\n");
	run = ctl({ "mib", "enable" });
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(sim.peek(kGlobalCtrl) & 0x2, 0x2u);
	sim.mib_add(3, 0x00, 5);
	// 0x100000002 is 4294967298, just over 32 bits: output that lost the upper half would show 2.
	sim.mib_add(3, 0x3C, 0x100000002ull);
	sim.mib_add(4, 0x84, 1234567890123ull);
	sim.mib_add(4, 0xAC, 7);

	run = ctl({ "mib", "show", "3", "4" });
	ASSERT_EQ(run.status, 0) << run.err;
	// The first word becomes the key; the rest are the values in the order the ports were given, 3
	// and then 4.
	for (const auto &row : rows(run.out))
		got[row[0]] = std::vector<std::string>(row.begin() + 1,
						       row.end());
	EXPECT_EQ(got.size(), 42u); /* the heading and 41 counters */
	EXPECT_EQ(got["RX_BROADCAST"], (std::vector<std::string>{ "5", "0" }));
	EXPECT_EQ(got["RX_OKBYTE"],
		  (std::vector<std::string>{ "4294967298", "0" }));
	EXPECT_EQ(got["TX_OK_BYTE"],
		  (std::vector<std::string>{ "0", "1234567890123" }));
	EXPECT_EQ(got["TX_OAM_COUNTER"], (std::vector<std::string>{ "0", "7" }));
	EXPECT_EQ(got["RX_PAUSE"], (std::vector<std::string>{ "0", "0" }));

	EXPECT_EQ(ctl({ "mib", "disable" }).status, 0);
	EXPECT_EQ(sim.peek(kGlobalCtrl) & 0x2, 0u);
}

/* the words of each line, counted as they start: how many begin with what */
size_t lines_starting(const std::string &text, const std::string &start)
{
	std::istringstream in(text);
	size_t n = 0;

	for (std::string line; std::getline(in, line);)
		n += line.rfind(start, 0) == 0;
	return n;
}

/*
 * mib watch through a pipe, as a log or a script reads it: one plain line
 * per port per look, the first look at once without rates, the second no
 * sooner than a second later (later where a look of eleven ports takes
 * longer, as on the debug kernel's bit-banged bus) with them.
 */
TEST_F(Ctl, MibWatchThroughAPipeIsALinePerPortPerLook)
{
	Fd mib = open_or_throw(kProcMib, O_WRONLY);
	CtlRun run;

	write_fd(mib.get(), "mib clear\n");
	write_fd(mib.get(), "mib enable\n");
	sim.mib_add(3, 0x3C, 1500);
	run = ctl({ "mib", "watch", "-n", "1", "-c", "2" });
	write_fd(mib.get(), "mib disable\n");

	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
	EXPECT_EQ(rows(run.out).size(), 22u) << run.out;
	EXPECT_EQ(lines_starting(run.out, "t=0.000 port="), 11u) << run.out;
	EXPECT_EQ(lines_starting(run.out, "t=0."), 11u) << run.out;
	EXPECT_NE(run.out.find("t=0.000 port=3 link=up RX_OKBYTE=1500 "
			       "RX_OKBYTE/s=- "),
		  std::string::npos)
		<< run.out;
	EXPECT_NE(run.out.find(" port=3 link=up RX_OKBYTE=1500 "
			       "RX_OKBYTE/s=0.0 "),
		  std::string::npos)
		<< run.out;
	EXPECT_NE(run.out.find(" port=10 link=- "), std::string::npos) << run.out;
}

/*
 * On a terminal (a pseudo-terminal here, as an ssh session has): the view
 * is drawn in place and the cursor it hid is shown again at the end.
 */
TEST_F(Ctl, MibWatchOnATerminalRedrawsInPlace)
{
	Fd mib = open_or_throw(kProcMib, O_WRONLY);
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	std::string out;
	char buf[4096];
	ssize_t n;
	int status = 0;
	pid_t pid;

	ASSERT_GE(master, 0) << "no pseudo-terminal: " << strerror(errno);
	Fd m(master);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	std::string slave = ptsname(master);

	write_fd(mib.get(), "mib enable\n");
	pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		int fd = open(slave.c_str(), O_RDWR);

		if (fd < 0 || dup2(fd, 1) < 0)
			_exit(126);
		execl(kCtl.c_str(), kCtl.c_str(), "mib", "watch", "-n", "1",
		      "-c", "2", "0", "1", (char *)nullptr);
		_exit(127);
	}
	/* the terminal's end reads EIO once the tool has closed its side */
	while ((n = read(master, buf, sizeof(buf))) > 0 ||
	       (n < 0 && errno == EINTR))
		if (n > 0)
			out.append(buf, n);
	waitpid(pid, &status, 0);
	write_fd(mib.get(), "mib disable\n");

	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
	EXPECT_EQ(out.rfind("\033[?25l\033[H\033[2J", 0), 0u) << out;
	EXPECT_NE(out.find("qn7360ctl mib watch: every 1 s, look 2 "),
		  std::string::npos)
		<< out;
	EXPECT_NE(out.find("PORT  LINK   RX_OKBYTE  "), std::string::npos) << out;
	EXPECT_NE(out.find("\033[?25h"), std::string::npos) << out;
	EXPECT_EQ(out.find("t=0.000"), std::string::npos) << out;
}

TEST_F(Ctl, RegisterRoundTrip)
{
	// The address is given without 0x and still counts as hexadecimal: 90000 must reach register
	// 0x90000.
	CtlRun run = ctl({ "reg", "write", "90000", "0x1234" });

	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(sim.peek(0x90000), 0x1234u);

	sim.poke(0x90004, 0xcafef00d);
	run = ctl({ "reg", "read", "90004" });
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(rows(run.out).back(),
		  (std::vector<std::string>{ "0x00090004", "0xcafef00d" }));
	EXPECT_EQ(sim.accesses().back(),
		  (Access{ false, 0x90004, 0xcafef00d, 0 }));
}

TEST_F(Ctl, LinkDownAndUp)
{
	CtlRun run = ctl({ "link", "down", "2" });

	ASSERT_EQ(run.status, 0) << run.err;
	// 0x1940 and 0x1140 differ only in 0x0800, the power-down bit of the standard MII control
	// register 0.
	EXPECT_EQ(sim.phy_peek(2, 0), 0x1940);
	EXPECT_EQ(rows(ctl({ "link", "status", "2" }).out).back(),
		  (std::vector<std::string>{ "2", "down" }));

	run = ctl({ "link", "up", "2" });
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(sim.phy_peek(2, 0), 0x1140);
	EXPECT_EQ(rows(ctl({ "link", "status", "2" }).out).back(),
		  (std::vector<std::string>{ "2", "up" }));
	// The whole list is compared, so the status queries in between must not add driver lines.
	EXPECT_EQ(log.driver_lines(),
		  (std::vector<std::string>{ info("Port 2 link set to DOWN"),
					     info("Port 2 link set to UP") }));
}

TEST_F(Ctl, WolCycle)
{
	CtlRun run;

	EXPECT_EQ(fields(ctl({ "wol", "status" }).out)["wol interrupt"],
		  "enabled");
	ASSERT_TRUE(sim.magic(kEth0Mac));
	// The first clear reports the packet's event and uses it up, which is why the second one must
	// say "not seen".
	run = ctl({ "wol", "clear" });
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(fields(run.out)["wake event"], "seen");
	EXPECT_EQ(fields(run.out)["interrupt status"], "0x04000000");
	EXPECT_EQ(fields(ctl({ "wol", "clear" }).out)["wake event"], "not seen");

	EXPECT_EQ(ctl({ "wol", "disable" }).status, 0);
	run = ctl({ "wol", "status" });
	EXPECT_EQ(fields(run.out)["wol_action"], "3 (disable)");
	EXPECT_EQ(fields(run.out)["wol interrupt"], "disabled");
	EXPECT_FALSE(sim.magic(kEth0Mac));

	EXPECT_EQ(ctl({ "wol", "enable" }).status, 0);
	EXPECT_EQ(fields(ctl({ "wol", "status" }).out)["wol interrupt"],
		  "enabled");
	EXPECT_TRUE(sim.magic(kEth0Mac));
	EXPECT_EQ(fields(ctl({ "wol", "clear" }).out)["wake event"], "seen");
}

/*
 * The driver's ETIMEDOUT of a PHY read and its -1 (errno EPERM) of a PHY
 * write that stays busy: the tool takes both for the time-out they are.
 */
TEST_F(Ctl, BusyPhyIsReportedAsTheTimeOut)
{
	const std::vector<std::string> cmds[] = {
		{ "phy", "read", "1", "10" },
		{ "phy", "write", "1", "10", "1" },
		{ "link", "up", "1" },
	};

	for (const std::vector<std::string> &cmd : cmds) {
		CtlRun run;

		SCOPED_TRACE(cmd[0] + " " + cmd[1]);
		sim.busy_polls(-1);
		run = ctl(cmd);
		// The PHY is released before anything is checked, so a failed expectation cannot leave it
		// busy for the next command.
		sim.busy_polls(0);
		EXPECT_EQ(run.status, 1);
		EXPECT_NE(run.err.find("stayed busy"), std::string::npos)
			<< run.err;
	}
}

/*
 * The tool on the board is the arm64 package's: it carries the version the
 * package's own changelog names ("qn7360 (VERSION) unstable; ...").
 */
TEST_F(Ctl, IsThePackagedToolAtThePackagesVersion)
{
	std::string head, version;
	char line[256] = "";
	FILE *zcat;
	CtlRun run;

	zcat = popen("zcat /usr/share/doc/qn7360ctl/changelog.gz", "r");
	ASSERT_NE(zcat, nullptr);
	if (!fgets(line, sizeof(line), zcat))
		line[0] = 0;
	pclose(zcat);
	head = line;
	ASSERT_EQ(head.rfind("qn7360 (", 0), 0u) << head;
	version = head.substr(8, head.find(')') - 8);

	/* the library is linked in; the driver, built from the same tree,
	 * is the one loaded now */
	std::string loaded = read_file("/sys/module/qn_smi_mib_rw/version");
	if (!loaded.empty() && loaded.back() == '\n')
		loaded.pop_back();
	EXPECT_EQ(loaded, version);
	run = ctl({ "--version" });
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "qn7360ctl " + version + "\n" + "libqn7360 " + version +
				   "\n" + "qn_smi_mib_rw " + loaded + "\n");
}

TEST_F(Ctl, UnprivilegedUserIsTold)
{
	CtlRun run = ctl({ "status" }, As::Nobody);

	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err, "");
	EXPECT_EQ(sim.frame_total(), 0);
}

/*
 * A monitoring job in the group that may open the node, without
 * CAP_NET_ADMIN: it reads the counters, and is refused every change with
 * a message that names what it lacks, before a frame reaches the bus.
 */
TEST_F(Ctl, AMonitoringGroupReadsCountersButChangesNothing)
{
	const std::string refused = ": Operation not permitted: changing the "
				    "switch needs CAP_NET_ADMIN\n";
	NodeAccess group(kDev, kMonitorGid, 0660);
	Fd mib = open_or_throw(kProcMib, O_WRONLY);
	CtlRun run;

	write_fd(mib.get(), "mib clear\n");
	write_fd(mib.get(), "mib enable\n");
	sim.mib_add(3, 0x00, 5);
	run = ctl({ "mib", "show", "3" }, As::Monitor);
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(rows(run.out).size(), 42u) << run.out;
	EXPECT_EQ(rows(run.out)[1], (std::vector<std::string>{ "RX_BROADCAST", "5" }))
		<< run.out;
	EXPECT_GT(sim.frame_total(), 0);
	write_fd(mib.get(), "mib disable\n");

	sim.poke(0x90008, 0);
	sim.clear_log();
	run = ctl({ "reg", "write", "90008", "0x1234" }, As::Monitor);
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.err, "qn7360ctl: switch register write refused" + refused);
	run = ctl({ "power", "off" }, As::Monitor);
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "qn7360ctl: power control refused" + refused);
	run = ctl({ "phy", "write", "1", "0", "1940" }, As::Monitor);
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "qn7360ctl: PHY register write refused" + refused);
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(sim.peek(0x90008), 0u);
	EXPECT_EQ(sim.state().at("answering"), 1);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});

	/* root keeps everything */
	run = ctl({ "reg", "write", "90008", "0x1234" });
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(sim.peek(0x90008), 0x1234u);
}

} // namespace
} // namespace qnboard
