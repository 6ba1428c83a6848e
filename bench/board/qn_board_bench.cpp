// SPDX-License-Identifier: GPL-2.0-only
/*
 * qn_board_bench: single-command costs through the real kernel, on the
 * virtual board.  A static aarch64 program, run in the guest:
 *
 *	scripts/board-run.sh --exec build/bench/board/qn_board_bench
 *
 * Each case issues one command again and again for about a second of wall
 * time and prints calls per second, the time per call and the MDIO frames
 * per call (from the fixture's counters, when debugfs has them), as rows
 * of a markdown table.  "ioctl, unknown number" is the system call alone:
 * the driver refuses it before any lock or access.  The contention rows
 * run 1, 2 and 4 threads of ioctl register reads at once.
 *
 * The guest is emulated (QEMU TCG), so the times are the emulator's, not
 * the board's; what carries over is the ratio between the cases.
 *
 *	QN_BENCH_SECONDS	seconds per case (default 1)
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

double seconds_per_case()
{
	const char *v = std::getenv("QN_BENCH_SECONDS");
	double s = v ? std::atof(v) : 1.0;

	return s > 0 ? s : 1.0;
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

struct Result {
	unsigned long calls = 0;
	double secs = 0;
	long frames = -1;
	bool failed = false;
};

/* one call returns true when it gave the expected result */
Result run(const std::function<bool()> &call)
{
	const double limit = seconds_per_case();
	Result r;

	/* the emulator translates code on first use: not part of the cost */
	for (auto w = Clock::now(); Clock::now() - w < std::chrono::duration<
							     double>(limit / 5);) {
		if (!call()) {
			r.failed = true;
			return r;
		}
	}

	long f0 = frames();
	auto t0 = Clock::now();

	for (;;) {
		for (int i = 0; i < 64; i++) {
			if (!call()) {
				r.failed = true;
				return r;
			}
		}
		r.calls += 64;
		r.secs = std::chrono::duration<double>(Clock::now() - t0).count();
		if (r.secs >= limit)
			break;
	}
	long f1 = frames();

	if (f0 >= 0 && f1 >= 0)
		r.frames = f1 - f0;
	return r;
}

void row(const char *name, const Result &r)
{
	if (r.failed) {
		std::printf("| %s | failed | | | |\n", name);
		return;
	}
	char fpc[32] = "-";

	if (r.frames >= 0)
		std::snprintf(fpc, sizeof(fpc), "%.1f",
			      static_cast<double>(r.frames) / r.calls);
	std::printf("| %s | %lu | %.0f | %.0f | %s |\n", name, r.calls,
		    r.calls / r.secs, r.secs * 1e9 / r.calls, fpc);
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

	if (!dev.ok()) {
		std::printf("cannot open %s\n", kDev);
		return;
	}
	std::printf("| case | calls | calls/s | ns/call | frames/call |\n"
		    "|---|---:|---:|---:|---:|\n");

	row("ioctl, unknown number (system call only)", run([&] {
		    return ::ioctl(dev.get(), _IO(QN7360_IOC_MAGIC, 0x7f)) < 0 &&
			   errno == ENOTTY;
	    }));
	row("ioctl SWITCH_READ", run([&] {
		    qn7360_reg_arg a = {0x80100, 0};

		    return ::ioctl(dev.get(), QN7360_IOC_SWITCH_READ, &a) == 0 &&
			   a.reg_val == 0x7FA;
	    }));
	row("ioctl SWITCH_WRITE", run([&] {
		    qn7360_reg_arg a = {0x80010, 0x1234};

		    return ::ioctl(dev.get(), QN7360_IOC_SWITCH_WRITE, &a) == 0;
	    }));
	row("ioctl PHY_READ", run([&] {
		    qn7360_phy_arg a = {1, 2, 0};

		    return ::ioctl(dev.get(), QN7360_IOC_PHY_READ, &a) == 0;
	    }));
	row("ioctl PORT_LINK_STATUS", run([&] {
		    __u32 port = 4;

		    return ::ioctl(dev.get(), QN7360_IOC_PORT_LINK_STATUS,
				   &port) == 0;
	    }));
	row("ioctl WOL_CLEAR", run([&] {
		    return ::ioctl(dev.get(), QN7360_IOC_WOL_CLEAR) >= 0;
	    }));
	row("text write \"read 80100\"", run([&] {
		    return write_all(dev.get(), "read 80100\n");
	    }));
	row("text write \"read 80100\" + pread of the result", run([&] {
		    return write_all(dev.get(), "read 80100\n") &&
			   ::pread(dev.get(), buf, sizeof(buf), 0) == 39;
	    }));
	row("text write \"write 80010 1234\"", run([&] {
		    return write_all(dev.get(), "write 80010 1234\n");
	    }));
	if (smi.ok())
		row("/proc/smi \"read 80100\"", run([&] {
			    return write_all(smi.get(), "read 80100\n");
		    }));
	if (mib.ok())
		row("/proc/mib \"mib get 3\" (44 reads)", run([&] {
			    return write_all(mib.get(), "mib get 3\n");
		    }));
	if (wol.ok())
		row("wol_action=2 (WOL clear)", run([&] {
			    return ::pwrite(wol.get(), "2\n", 2, 0) == 2;
		    }));
}

/* n threads of ioctl register reads; prints totals and the spread */
void contention(int n)
{
	const double limit = seconds_per_case();
	std::vector<unsigned long> done(static_cast<std::size_t>(n));
	std::atomic<bool> go{false}, stop{false};
	std::atomic<int> ready{0}, bad{0};
	std::vector<std::thread> threads;

	for (int i = 0; i < n; i++) {
		threads.emplace_back([&, i] {
			Fd dev(kDev, O_RDWR);
			unsigned long c = 0;

			ready++;
			while (!go.load())
				std::this_thread::yield();
			while (!stop.load(std::memory_order_relaxed)) {
				qn7360_reg_arg a = {0x80100, 0};

				if (!dev.ok() ||
				    ::ioctl(dev.get(), QN7360_IOC_SWITCH_READ,
					    &a) != 0 ||
				    a.reg_val != 0x7FA)
					bad++;
				c++;
			}
			done[static_cast<std::size_t>(i)] = c;
		});
	}
	while (ready.load() < n)
		std::this_thread::yield();
	auto t0 = Clock::now();

	go = true;
	std::this_thread::sleep_for(std::chrono::duration<double>(limit));
	stop = true;
	for (std::thread &t : threads)
		t.join();
	double secs = std::chrono::duration<double>(Clock::now() - t0).count();
	unsigned long total = 0;

	for (unsigned long c : done)
		total += c;
	double avg = static_cast<double>(total) / n;
	auto [mn, mx] = std::minmax_element(done.begin(), done.end());

	std::printf("| %d | %lu | %.0f | %.2f | %.2f |%s\n", n, total,
		    total / secs, *mn / avg, *mx / avg,
		    bad.load() ? " wrong results!" : "");
	std::fflush(stdout);
}

}  // namespace

int main()
{
	std::printf("## Single commands through the kernel\n\n");
	single_commands();
	std::printf("\n## ioctl register reads from several threads\n\n"
		    "| threads | reads | reads/s | min/avg | max/avg |\n"
		    "|---:|---:|---:|---:|---:|\n");
	for (int n : {1, 2, 4})
		contention(n);
	return 0;
}
