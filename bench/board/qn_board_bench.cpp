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
 * the driver refuses it before any lock or access.
 *
 * It runs on either bus of the board and says which in its titles: the
 * fixture's instant bus, where a frame takes no time, or the wire (fixture
 * wire=1), where Linux's mdio-gpio and mdio-bitbang clock every bit over
 * the fixture's GPIO lines.  On both it times a register read and write,
 * a 44-read batch (a port's MIB block) and the largest batches, wall
 * time and CPU time per call: the calling thread's CPU time as the kernel
 * counts it (clock_gettime(CLOCK_THREAD_CPUTIME_ID), user and system
 * time together), where a bit-banged bus spends the CPU on every bit.  On
 * the instant bus it also times every single command; on both it runs 1
 * to 16 threads of ioctl register reads at once, by single ioctls and by
 * 44-read batches.
 *
 * The guest is emulated (QEMU TCG), so the times are the emulator's, not
 * the board's; what carries over is the ratio between the cases.
 *
 *	QN_BENCH_SECONDS	seconds per case, all rounds (default 2)
 *	QN_BENCH_WIRE_SECONDS	seconds per contention row on the wire
 *				(default 5)
 */
#include "uapi/qn7360.h"

#include <fcntl.h>
#include <time.h>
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
const char kState[] = "/sys/kernel/debug/qn7360-sim/state";

double seconds_per_case()
{
	const char *v = std::getenv("QN_BENCH_SECONDS");
	double s = v ? std::atof(v) : 2.0;

	return s > 0 ? s : 2.0;
}

/* long enough that 16 threads of batches get several each */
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

/* whether Linux's bit-banged MDIO carries the frames (fixture wire=1) */
bool on_wire()
{
	std::ifstream in(kState);
	std::string key, val;

	while (in >> key >> val)
		if (key == "bus_mode")
			return val == "wire";
	return false;
}

/* the calling thread's CPU time, user and system, as the kernel counts it */
double thread_cpu_ns()
{
	timespec t{};

	::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) * 1e9 +
	       static_cast<double>(t.tv_nsec);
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
	std::vector<double> ns;	    /* per call, one entry per round */
	std::vector<double> cpu_ns; /* the thread's CPU per call, per round */
	unsigned long calls = 0;
	long frames = 0; /* -1 without the fixture's counters */
	bool failed = false;
};

constexpr int kRounds = 5;

/*
 * Calls between two looks at the clock: 16 where a call is a few emulated
 * microseconds; on the wire a batch takes long enough for one.
 */
int group = 16;

/* one round of a case: as many calls as fit into the time given */
void round(Case &c, double secs)
{
	unsigned long n = 0;
	long f0 = frames();
	double c0 = thread_cpu_ns();
	auto t0 = Clock::now();
	double took;

	do {
		for (int i = 0; i < group; i++) {
			if (!c.call()) {
				c.failed = true;
				return;
			}
		}
		n += group;
		took = std::chrono::duration<double>(Clock::now() - t0).count();
	} while (took < secs);
	double c1 = thread_cpu_ns();
	long f1 = frames();

	c.ns.push_back(took * 1e9 / n);
	c.cpu_ns.push_back((c1 - c0) / n);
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
void run_rounds(std::vector<Case> &cases)
{
	const double per_round = seconds_per_case() / kRounds;

	/* the emulator translates code on first use: not part of the cost */
	for (Case &c : cases)
		round(c, per_round / 2);
	for (Case &c : cases) {
		c.ns.clear();
		c.cpu_ns.clear();
		c.calls = 0;
		c.frames = 0;
	}
	for (int r = 0; r < kRounds; r++)
		for (Case &c : cases)
			if (!c.failed)
				round(c, per_round);
}

void run_all(std::vector<Case> &cases)
{
	run_rounds(cases);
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

/* the cases timed on every bus: the system call alone, a register read and write */
template <typename Add>
void add_register_cases(Add &add, Fd &dev)
{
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
			{std::move(name), std::move(call), {}, {}, 0, 0, false});
	};

	if (!dev.ok()) {
		std::printf("cannot open %s\n", kDev);
		return;
	}
	add_register_cases(add, dev);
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

/* a batch of COUNT register reads (or writes) over a port's MIB block */
std::vector<qn7360_batch_op> reg_ops(unsigned int count, bool write)
{
	std::vector<qn7360_batch_op> ops(count);

	for (unsigned int i = 0; i < count; i++) {
		ops[i].op = write ? QN7360_OP_SWITCH_WRITE :
				    QN7360_OP_SWITCH_READ;
		ops[i].reg = write ? 0x80010 : 0xC0400 + 4 * (i % 44);
		ops[i].val = write ? i : 0;
	}
	return ops;
}

/*
 * A register access alone and in batches up to the limit, by wall time
 * and by the calling thread's CPU time: on a bit-banged bus the CPU
 * clocks every bit itself, so the two come close
 */
void register_access(const char *bus)
{
	Fd dev(kDev, O_RDWR);
	static std::vector<qn7360_batch_op> ops[3];
	const unsigned int accesses[] = {
		0, 1, 1, 44, QN7360_BATCH_MAX_OPS, QN7360_BATCH_MAX_OPS};
	std::vector<Case> cases;
	auto add = [&cases](std::string name, std::function<bool()> call) {
		cases.push_back(
			{std::move(name), std::move(call), {}, {}, 0, 0, false});
	};
	auto batch = [&dev](std::vector<qn7360_batch_op> &o) {
		qn7360_batch b{};

		b.ops = reinterpret_cast<std::uintptr_t>(o.data());
		b.count = static_cast<__u32>(o.size());
		return ::ioctl(dev.get(), QN7360_IOC_BATCH, &b) == 0 &&
		       b.failed == b.count;
	};

	if (!dev.ok()) {
		std::printf("cannot open %s\n", kDev);
		return;
	}
	ops[0] = reg_ops(44, false);
	ops[1] = reg_ops(QN7360_BATCH_MAX_OPS, false);
	ops[2] = reg_ops(QN7360_BATCH_MAX_OPS, true);
	add_register_cases(add, dev);
	add("BATCH of 44 reads (a port's MIB block)",
	    [&] { return batch(ops[0]); });
	add("BATCH of " + std::to_string(QN7360_BATCH_MAX_OPS) +
		    " reads (the largest)",
	    [&] { return batch(ops[1]); });
	add("BATCH of " + std::to_string(QN7360_BATCH_MAX_OPS) +
		    " writes (the largest)",
	    [&] { return batch(ops[2]); });
	run_rounds(cases);

	std::printf("\n## Register access on the %s bus (limit %u frames)\n\n"
		    "| case | calls | us/call (median of %d) | us/access | "
		    "CPU us/call | CPU us/access | CPU/wall | frames/call |\n"
		    "|---|---:|---:|---:|---:|---:|---:|---:|\n",
		    bus, QN7360_BATCH_MAX_FRAMES, kRounds);
	for (std::size_t k = 0; k < cases.size(); k++) {
		const Case &c = cases[k];
		double med = median(c.ns), cpu = median(c.cpu_ns);
		unsigned int n = accesses[k];
		char per[32] = "-", cper[32] = "-", fpc[32] = "-";

		if (c.failed) {
			std::printf("| %s | failed | | | | | | |\n",
				    c.name.c_str());
			continue;
		}
		if (n) {
			std::snprintf(per, sizeof(per), "%.1f", med / 1e3 / n);
			std::snprintf(cper, sizeof(cper), "%.1f", cpu / 1e3 / n);
		}
		if (c.frames >= 0)
			std::snprintf(fpc, sizeof(fpc), "%.1f",
				      static_cast<double>(c.frames) / c.calls);
		std::printf("| %s | %lu | %.1f | %s | %.1f | %s | %.2f | %s |\n",
			    c.name.c_str(), c.calls, med / 1e3, per, cpu / 1e3,
			    cper, med > 0 ? cpu / med : 0, fpc);
	}
	std::fflush(stdout);
}

/*
 * n threads of register reads, by single ioctls or by 44-read batches;
 * prints reads in total and the spread between threads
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

	std::printf("| %s | %d | %lu | %.0f | %.2f | %.2f |%s\n",
		    batches ? "44-read batches" : "single ioctls", n, total,
		    total / secs, *mn / avg, *mx / avg,
		    bad.load() ? " wrong results!" : "");
	std::fflush(stdout);
}

}  // namespace

int main()
{
	const bool wire = on_wire();
	const char *bus = wire ? "bit-banged" : "instant";

	if (wire) {
		group = 1;
	} else {
		std::printf("## Single commands through the kernel\n\n");
		single_commands();
	}
	register_access(bus);
	std::printf("\n## ioctl register reads from several threads on the "
		    "%s bus (%u CPUs)\n\n"
		    "| calls | threads | reads | reads/s | min/avg | max/avg |\n"
		    "|---|---:|---:|---:|---:|---:|\n",
		    bus, std::thread::hardware_concurrency());
	for (bool batches : {false, true})
		for (int n : {1, 2, 4, 8, 16})
			contention(n, batches, wire);
	return 0;
}
