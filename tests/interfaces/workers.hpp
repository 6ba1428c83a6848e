/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the concurrency suites' worker threads share: the faults they saw,
 * gathered under a lock so a test can check them all once the threads are
 * done; a start that lets every worker go at the same moment, so they
 * overlap from their first access; an ioctl of one record; and the
 * /proc/smi worker both suites set against the others.
 */
#ifndef QN_TESTS_IFACE_WORKERS_HPP
#define QN_TESTS_IFACE_WORKERS_HPP

#include "host/qn_host.hpp"
#include "tests/interfaces/iface_fixture.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qniface {

class Failures {
public:
	void add(std::string what)
	{
		std::lock_guard<std::mutex> g(mu_);

		list_.push_back(std::move(what));
	}

	std::vector<std::string> list() const
	{
		std::lock_guard<std::mutex> g(mu_);

		return list_;
	}

private:
	mutable std::mutex mu_;
	std::vector<std::string> list_;
};

/* each worker in a thread of its own, all let go together; back when all end */
inline void run_together(const std::vector<std::function<void()>> &workers)
{
	std::vector<std::thread> th;
	std::latch go(static_cast<std::ptrdiff_t>(workers.size()));

	for (const std::function<void()> &w : workers)
		th.emplace_back([&go, &w] {
			go.arrive_and_wait();
			w();
		});
	for (std::thread &t : th)
		t.join();
}

/*
 * One ioctl of a record: rec goes in through the user buffer b and comes
 * back as the driver left it.  Whether the call succeeded.
 */
template <typename Rec>
bool record_ioctl(qnhost::DevFile &f, qnhost::UserBuffer &b, unsigned int cmd,
		  Rec &rec, Entry e = Entry::Native)
{
	auto arg = reinterpret_cast<unsigned long>(b.user());
	long ret;

	std::memcpy(b.user(), &rec, sizeof(rec));
	ret = e == Entry::Native ? f.ioctl(cmd, arg) : f.compat_ioctl(cmd, arg);
	std::memcpy(&rec, b.user(), sizeof(rec));
	return ret == 0;
}

/*
 * /proc/smi: extended writes of 1, 2, ... rounds to register 0x2b of PHY 1,
 * each followed by a switch read.
 */
inline void proc_smi_worker(Failures &failures, int rounds)
{
	for (int i = 0; i < rounds; i++) {
		char cmd[64];
		int n = std::snprintf(cmd, sizeof(cmd),
				      "intphy extwrite 1 2b %x\n", i + 1);

		if (qnhost::proc_write("smi", cmd) != n)
			failures.add("proc extwrite");
		if (qnhost::proc_write("smi", "read 80100\n") != 11)
			failures.add("proc read");
	}
}

}  // namespace qniface

#endif /* QN_TESTS_IFACE_WORKERS_HPP */
