// SPDX-License-Identifier: GPL-2.0-only
/*
 * qn_board_bench: single-command costs through the real kernel, on the
 * virtual board.  A static aarch64 program, run in the guest:
 *
 *	scripts/board-run.sh --exec build/bench/board/qn_board_bench
 *
 * Each case issues one command again and again, in five rounds that go
 * round all the cases, and prints calls per second and the time per call
 * of its median round, its fastest round, and the MDIO frames per call
 * (from the fixture's counters, when debugfs has them), as rows of a
 * markdown table.  "ioctl, unknown number" is the system call alone:
 * the driver refuses it before any lock or access.  The contention rows
 * run 1 to 16 threads of ioctl register reads at once, by single ioctls
 * and by 44-read batches: first on the fixture's instant bus, then with
 * every frame held for its 25.6 us (the fixture's wire_ns), where the
 * fixture's bus time gives the share of the window the bus was busy.
 *
 * The guest is emulated (QEMU TCG), so the times are the emulator's, not
 * the board's; what carries over is the ratio between the cases.
 *
 *	QN_BENCH_SECONDS	seconds per case, all rounds (default 2)
 *	QN_BENCH_WIRE_SECONDS	seconds per wire-time contention row (default 5)
 */
#include "uapi/qn7360.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kDev[] = "/dev/qn7360";
const char kCounts[] = "/sys/kernel/debug/qn7360-sim/counts";
const char kWol[] = "/sys/module/qn_smi_mib_rw/parameters/wol_action";
const char kWire[] = "/sys/module/qn7360_fixture/parameters/wire_ns";
constexpr unsigned int kFrameNs = 25600; /* 64 bits at 2.5 MHz */

double seconds_per_case()
{
	const char *v = std::getenv("QN_BENCH_SECONDS");
	double s = v ? std::atof(v) : 2.0;

	return s > 0 ? s : 2.0;
}

/* long enough that 16 threads of 4.5 ms batches get some 70 each */
double wire_seconds()
{
	const char *v = std::getenv("QN_BENCH_WIRE_SECONDS");
	double s = v ? std::atof(v) : 5.0;

	return s > 0 ? s : 5.0;
}

/* the fixture's frame counter, or -1 without debugfs */
long frames()
{
	std::ifstream in(kCounts);
	std::string key;
	long val;

	while (in >> key >> val)
		if (key == "frames")
			return val;
	return -1;
}

class Fd {
public:
	Fd(const char *path, int flags) : fd_(::open(path, flags)) {}
	~Fd()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;

	int get() const { return fd_; }
	bool ok() const { return fd_ >= 0; }

private:
	int fd_;
};

/* one call returns true when it gave the expected result */
struct Case {
	std::string name;
	std::function<bool()> call;
	std::vector<double> ns; /* per call, one entry per round */
	unsigned long calls = 0;
	long frames = 0; /* -1 without the fixture's counters */
	bool failed = false;
};

constexpr int kRounds = 5;

/* one round of a case: as many calls as fit into the time given */
void round(Case &c, double secs)
{
	unsigned long n = 0;
	long f0 = frames();
	auto t0 = Clock::now();
	double took;

	do {
		for (int i = 0; i < 16; i++) {
			if (!c.call()) {
				c.failed = true;
				return;
			}
		}
		n += 16;
		took = std::chrono::duration<double>(Clock::now() - t0).count();
	} while (took < secs);
	long f1 = frames();

	c.ns.push_back(took * 1e9 / n);
	c.calls += n;
	if (f0 < 0 || f1 < 0 || c.frames < 0)
		c.frames = -1;
	else
		c.frames += f1 - f0;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

/*
 * The rounds go round the cases, so a slow stretch of the emulator falls
 * on all of them alike; each case reports its median round.
 */
void run_all(std::vector<Case> &cases)
{
	const double per_round = seconds_per_case() / kRounds;

	/* the emulator translates code on first use: not part of the cost */
	for (Case &c : cases)
		round(c, per_round / 2);
	for (Case &c : cases) {
		c.ns.clear();
		c.calls = 0;
		c.frames = 0;
	}
	for (int r = 0; r < kRounds; r++)
		for (Case &c : cases)
			if (!c.failed)
				round(c, per_round);

	std::printf("| case | calls | calls/s | ns/call (median of %d) | "
		    "fastest round | frames/call |\n"
		    "|---|---:|---:|---:|---:|---:|\n",
		    kRounds);
	for (const Case &c : cases) {
		if (c.failed) {
			std::printf("| %s | failed | | | | |\n", c.name.c_str());
			continue;
		}
		double med = median(c.ns);
		char fpc[32] = "-";

		if (c.frames >= 0)
			std::snprintf(fpc, sizeof(fpc), "%.1f",
				      static_cast<double>(c.frames) / c.calls);
		std::printf("| %s | %lu | %.0f | %.0f | %.0f | %s |\n",
			    c.name.c_str(), c.calls, 1e9 / med, med,
			    *std::min_element(c.ns.begin(), c.ns.end()), fpc);
	}
	std::fflush(stdout);
}

bool write_all(int fd, const std::string &s)
{
	return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

void single_commands()
{
	Fd dev(kDev, O_RDWR);
	Fd smi("/proc/smi", O_WRONLY);
	Fd mib("/proc/mib", O_WRONLY);
	Fd wol(kWol, O_WRONLY);
	char buf[128];
	std::vector<Case> cases;
	auto add = [&cases](std::string name, std::function<bool()> call) {
		cases.push_back(
			{std::move(name), std::move(call), {}, 0, 0, false});
	};

	if (!dev.ok()) {
		std::printf("cannot open %s\n", kDev);
		return;
	}
	add("ioctl, unknown number (system call only)", [&] {
		return ::ioctl(dev.get(), _IO(QN7360_IOC_MAGIC, 0x7f)) < 0 &&
		       errno == ENOTTY;
	});
	add("ioctl SWITCH_READ", [&] {
		qn7360_reg_arg a = {0x80100, 0};

		return ::ioctl(dev.get(), QN7360_IOC_SWITCH_READ, &a) == 0 &&
		       a.reg_val == 0x7FA;
	});
	add("ioctl SWITCH_WRITE", [&] {
		qn7360_reg_arg a = {0x80010, 0x1234};

		return ::ioctl(dev.get(), QN7360_IOC_SWITCH_WRITE, &a) == 0;
	});
	add("ioctl PHY_READ", [&] {
		qn7360_phy_arg a = {1, 2, 0};

		return ::ioctl(dev.get(), QN7360_IOC_PHY_READ, &a) == 0;
	});
	add("ioctl PORT_LINK_STATUS", [&] {
		__u32 port = 4;

		return ::ioctl(dev.get(), QN7360_IOC_PORT_LINK_STATUS, &port) ==
		       0;
	});
	add("ioctl WOL_CLEAR",
	    [&] { return ::ioctl(dev.get(), QN7360_IOC_WOL_CLEAR) >= 0; });
	add("text write \"read 80100\"",
	    [&] { return write_all(dev.get(), "read 80100\n"); });
	add("text write \"read 80100\" + pread of the result", [&] {
		return write_all(dev.get(), "read 80100\n") &&
		       ::pread(dev.get(), buf, sizeof(buf), 0) == 39;
	});
	add("text write \"write 80010 1234\"",
	    [&] { return write_all(dev.get(), "write 80010 1234\n"); });
	if (smi.ok())
		add("/proc/smi \"read 80100\"",
		    [&] { return write_all(smi.get(), "read 80100\n"); });
	if (mib.ok())
		add("/proc/mib \"mib get 3\" (44 reads)",
		    [&] { return write_all(mib.get(), "mib get 3\n"); });
	if (wol.ok())
		add("wol_action=2 (WOL clear)",
		    [&] { return ::pwrite(wol.get(), "2\n", 2, 0) == 2; });

	/* batches of register reads, a port's counter block for 44 */
	static std::vector<qn7360_batch_op> ops[4];
	const unsigned int sizes[] = {1, 4, 44, QN7360_BATCH_MAX_OPS};
	std::size_t first_batch = cases.size();

	for (int k = 0; k < 4; k++) {
		ops[k].assign(sizes[k], qn7360_batch_op{});
		for (unsigned int i = 0; i < sizes[k]; i++) {
			ops[k][i].op = QN7360_OP_SWITCH_READ;
			ops[k][i].reg = 0xC0400 + 4 * (i % 44);
		}
		add("ioctl BATCH of " + std::to_string(sizes[k]) + " reads", [&dev,
									      k] {
			qn7360_batch b{};

			b.ops = reinterpret_cast<std::uintptr_t>(ops[k].data());
			b.count = static_cast<__u32>(ops[k].size());
			return ::ioctl(dev.get(), QN7360_IOC_BATCH, &b) == 0 &&
			       b.failed == b.count;
		});
	}
	run_all(cases);

	/* the same run's figures, per register read */
	double single = median(cases[1].ns);

	std::printf("\n## Batches against the single-register ioctl (same run)\n\n"
		    "| reads per call | ns/call | ns/read | per read vs "
		    "SWITCH_READ |\n|---:|---:|---:|---:|\n");
	std::printf("| 1 (SWITCH_READ) | %.0f | %.0f | 1.00 |\n", single, single);
	for (int k = 0; k < 4; k++) {
		const Case &c = cases[first_batch + k];
		double med = median(c.ns);

		if (c.failed) {
			std::printf("| %u | failed | | |\n", sizes[k]);
			continue;
		}
		std::printf("| %u | %.0f | %.0f | %.3f |\n", sizes[k], med,
			    med / sizes[k], med / sizes[k] / single);
	}
	std::fflush(stdout);
}

/* the fixture's time on the wire so far, ns; -1 without it */
long long busy_ns()
{
	std::ifstream in(kCounts);
	std::string key;
	long long val;

	while (in >> key >> val)
		if (key == "busy_ns")
			return val;
	return -1;
}

bool set_wire_ns(unsigned int ns)
{
	std::ofstream out(kWire);

	out << ns << '\n';
	out.flush();
	return out.good();
}

/*
 * n threads of register reads, by single ioctls or by 44-read batches;
 * prints reads in total, the spread between threads and, on the
 * wire-time bus, the share of the window the bus carried frames
 */
void contention(int n, bool batches, bool wire)
{
	const double limit = wire ? wire_seconds() : seconds_per_case();
	std::vector<unsigned long> done(static_cast<std::size_t>(n));
	std::atomic<bool> go{false}, stop{false};
	std::atomic<int> ready{0}, bad{0};
	std::vector<std::thread> threads;

	for (int i = 0; i < n; i++) {
		threads.emplace_back([&, i] {
			Fd dev(kDev, O_RDWR);
			std::vector<qn7360_batch_op> ops(44);
			unsigned long c = 0;

			for (unsigned int k = 0; k < ops.size(); k++) {
				ops[k].op = QN7360_OP_SWITCH_READ;
				ops[k].reg = 0x80100;
			}
			ready++;
			while (!go.load())
				std::this_thread::yield();
			while (!stop.load(std::memory_order_relaxed)) {
				qn7360_reg_arg a = {0x80100, 0};
				qn7360_batch b{};

				b.ops = reinterpret_cast<std::uintptr_t>(
					ops.data());
				b.count = 44;
				if (!dev.ok())
					bad++;
				else if (batches)
					bad += ::ioctl(dev.get(),
						       QN7360_IOC_BATCH,
						       &b) != 0 ||
					       ops[43].result != 0x7FA;
				else
					bad += ::ioctl(dev.get(),
						       QN7360_IOC_SWITCH_READ,
						       &a) != 0 ||
					       a.reg_val != 0x7FA;
				c += batches ? 44 : 1;
			}
			done[static_cast<std::size_t>(i)] = c;
		});
	}
	while (ready.load() < n)
		std::this_thread::yield();
	long long b0 = busy_ns();
	long f0 = frames();
	auto t0 = Clock::now();

	go = true;
	std::this_thread::sleep_for(std::chrono::duration<double>(limit));
	long long b1 = busy_ns();
	long f1 = frames();
	double window = std::chrono::duration<double>(Clock::now() - t0).count();

	stop = true;
	for (std::thread &t : threads)
		t.join();
	double secs = std::chrono::duration<double>(Clock::now() - t0).count();
	unsigned long total = 0;

	for (unsigned long c : done)
		total += c;
	double avg = static_cast<double>(total) / n;
	auto [mn, mx] = std::minmax_element(done.begin(), done.end());
	char busy[64] = "";

	if (wire && b0 >= 0 && b1 >= 0 && f1 > f0)
		std::snprintf(busy, sizeof(busy), " %.1f%% | %.1f |",
			      100.0 * static_cast<double>(b1 - b0) / 1e9 / window,
			      static_cast<double>(b1 - b0) / 1e3 /
				      static_cast<double>(f1 - f0));
	else if (wire)
		std::snprintf(busy, sizeof(busy), " - | - |");
	std::printf("| %s | %d | %lu | %.0f | %.2f | %.2f |%s%s\n",
		    batches ? "44-read batches" : "single ioctls", n, total,
		    total / secs, *mn / avg, *mx / avg, busy,
		    bad.load() ? " wrong results!" : "");
	std::fflush(stdout);
}

}  // namespace

int main()
{
	std::printf("## Single commands through the kernel\n\n");
	single_commands();
	std::printf("\n## ioctl register reads from several threads\n\n"
		    "| calls | threads | reads | reads/s | min/avg | max/avg |\n"
		    "|---|---:|---:|---:|---:|---:|\n");
	for (bool batches : {false, true})
		for (int n : {1, 2, 4, 8, 16})
			contention(n, batches, false);

	if (!set_wire_ns(kFrameNs)) {
		std::printf("\ncannot set %s: no wire-time table\n", kWire);
		return 0;
	}
	std::printf("\n## The same on the wire-time bus (%u ns a frame, %u CPUs)"
		    "\n\n| calls | threads | reads | reads/s | min/avg | "
		    "max/avg | bus busy | us held per frame |\n"
		    "|---|---:|---:|---:|---:|---:|---:|---:|\n",
		    kFrameNs, std::thread::hardware_concurrency());
	for (bool batches : {false, true})
		for (int n : {1, 2, 4, 8, 16})
			contention(n, batches, true);
	set_wire_ns(0);
	return 0;
}
