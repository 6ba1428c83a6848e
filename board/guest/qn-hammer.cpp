// SPDX-License-Identifier: GPL-2.0-only
/*
 * Threads that keep the switch's interfaces busy while the board takes the
 * bus away: one thread each for /proc/smi, the text commands of
 * /dev/qn7360, the register read ioctl and a batch.  Each thread goes on
 * until it has seen AFTER calls fail with ENODEV in a row (or LIMIT
 * seconds pass), then reports what it saw:
 *
 *   qn-hammer [AFTER [LIMIT]]
 *   hammer WAY ok=N enodev=N other=N order=kept|broken [errno=E]
 *
 * "order=kept" means the calls succeeded up to a point and failed with
 * ENODEV from then on, nothing else.  A line "hammer: running" tells the
 * script that every thread has made its first call.  Exit status 0 when
 * every way succeeded at least once, then saw the bus go and kept the
 * order, 1 otherwise.
 */
#include "uapi/qn7360.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/* 0 for success, else the errno */
using Call = std::function<int(int fd)>;

int text_write(int fd, const char *cmd)
{
	ssize_t n = write(fd, cmd, std::strlen(cmd));

	if (n < 0)
		return errno;
	return n == static_cast<ssize_t>(std::strlen(cmd)) ? 0 : EIO;
}

int proc_smi(int)
{
	int fd = open("/proc/smi", O_WRONLY);
	int err;

	if (fd < 0)
		return errno;
	err = text_write(fd, "read 80100\n");
	close(fd);
	return err;
}

int dev_text(int fd)
{
	return text_write(fd, "read 80100\n");
}

int switch_read(int fd)
{
	qn7360_reg_arg rec = { 0x80100, 0 };

	if (ioctl(fd, QN7360_IOC_SWITCH_READ, &rec) < 0)
		return errno;
	/* a read of the gone bus must never pass for an answer */
	return rec.reg_val == 0x7fa ? 0 : EIO;
}

int batch(int fd)
{
	qn7360_batch_op ops[3] = {};
	qn7360_batch b = {};

	ops[0].op = QN7360_OP_SWITCH_READ;
	ops[0].reg = 0x80100;
	ops[1].op = QN7360_OP_SWITCH_UPDATE;
	ops[1].reg = 0x80004;
	ops[2].op = QN7360_OP_PHY_READ;
	ops[2].phy_addr = 1;
	ops[2].reg = 2;
	b.ops = reinterpret_cast<std::uintptr_t>(ops);
	b.count = 3;
	if (ioctl(fd, QN7360_IOC_BATCH, &b) < 0)
		return errno;
	return ops[0].result == 0x7fa && b.failed == 3 ? 0 : EIO;
}

struct Way {
	const char *name;
	Call call;
	long ok = 0;
	long enodev = 0;
	long other = 0;
	int first_other = 0;
	bool broken = false;
};

void hammer(Way &w, int after, std::chrono::steady_clock::time_point end,
	    std::atomic<int> &started)
{
	int fd = open("/dev/qn7360", O_RDWR);
	int run = 0;
	bool first = true;

	while (run < after && std::chrono::steady_clock::now() < end) {
		int err = fd < 0 ? errno : w.call(fd);

		if (first) {
			started++;
			first = false;
		}
		if (!err) {
			w.ok++;
			if (w.enodev)
				w.broken = true;
			continue;
		}
		if (err == ENODEV) {
			w.enodev++;
			run++;
			continue;
		}
		if (!w.other)
			w.first_other = err;
		w.other++;
		run = 0;
	}
	if (fd >= 0)
		close(fd);
}

} // namespace

int main(int argc, char **argv)
{
	int after = argc > 1 ? std::atoi(argv[1]) : 20;
	int limit = argc > 2 ? std::atoi(argv[2]) : 60;
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
	std::vector<Way> ways = { { "proc_smi", proc_smi },
				  { "dev_text", dev_text },
				  { "switch_read", switch_read },
				  { "batch", batch } };
	std::vector<std::thread> threads;
	std::atomic<int> started{ 0 };
	bool good = true;

	for (Way &w : ways)
		threads.emplace_back(hammer, std::ref(w), after, end,
				     std::ref(started));
	while (started.load() < static_cast<int>(ways.size()) &&
	       std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	std::printf("hammer: running\n");
	std::fflush(stdout);
	for (std::thread &t : threads)
		t.join();

	for (const Way &w : ways) {
		bool ok = w.ok > 0 && w.enodev >= after && !w.other && !w.broken;

		std::printf("hammer %s ok=%ld enodev=%ld other=%ld order=%s",
			    w.name, w.ok, w.enodev, w.other,
			    w.broken ? "broken" : "kept");
		if (w.other)
			std::printf(" errno=%d", w.first_other);
		std::printf("\n");
		good = good && ok;
	}
	return good ? 0 : 1;
}
