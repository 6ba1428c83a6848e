// SPDX-License-Identifier: GPL-2.0-only
/*
 * The lock pattern of a register access without the driver: n threads each
 * take two locks, keep the CPU for one access's wire time (wire: 4 frames
 * at 2.5 MHz, 102.4 us; instant: not at all), release and start again.
 *
 *	lock/host_mutex	the host kernel's mutex substitute, the locks the
 *			driver's smi_reg_mutex and mdio_lock are on the host
 *	lock/fifo	a lock that serves its waiters in arrival order, as
 *			the kernel's mutex does once a waiter has been passed
 *			over (its hand-off); wire only
 *
 * If the spread of contention/<way>/wire is that of lock/host_mutex, it
 * is the lock's, not the driver's.
 */
#include "bench/bench_board.hpp"
#include "bench/bench_main.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qnbench {
namespace {

using Clock = std::chrono::steady_clock;

/* the bus time of one access, kept on the CPU as a bit-banged bus does */
thread_local bool wire;

void hold_for_one_access()
{
	if (!wire)
		return;
	auto until = Clock::now() + std::chrono::nanoseconds(static_cast<long>(
					    4 * kWireNsPerFrame));

	while (Clock::now() < until)
		;
}

class HostPair {
public:
	HostPair()
	{
		__mutex_init(&outer_, "bench_outer_mutex", nullptr);
		__mutex_init(&inner_, "bench_inner_mutex", nullptr);
	}

	void access()
	{
		mutex_lock(&outer_);
		mutex_lock(&inner_);
		hold_for_one_access();
		mutex_unlock(&inner_);
		mutex_unlock(&outer_);
	}

private:
	struct mutex outer_ = {};
	struct mutex inner_ = {};
};

/* a ticket lock: whoever came first goes first */
class Fifo {
public:
	void access()
	{
		unsigned t = next_.fetch_add(1);

		for (unsigned s = serving_.load(); s != t; s = serving_.load())
			serving_.wait(s);
		hold_for_one_access();
		serving_.fetch_add(1);
		serving_.notify_all();
	}

private:
	std::atomic<unsigned> next_{0};
	std::atomic<unsigned> serving_{0};
};

struct alignas(64) Slot {
	unsigned long done = 0;
};

template <typename Lock>
void run_lock(benchmark::State &state, bool on_wire, int nthreads)
{
	Lock lock;
	unsigned long total = 0;
	double secs = 0, lo = 0, hi = 0;

	for (auto _ : state) {
		std::vector<Slot> slots(static_cast<std::size_t>(nthreads));
		std::atomic<bool> go{false}, stop{false};
		std::vector<std::thread> threads;

		for (int i = 0; i < nthreads; i++) {
			threads.emplace_back([&, i] {
				Slot &s = slots[static_cast<std::size_t>(i)];

				wire = on_wire;
				while (!go.load())
					std::this_thread::yield();
				while (!stop.load(std::memory_order_relaxed)) {
					lock.access();
					s.done++;
				}
			});
		}
		auto t0 = Clock::now();

		go = true;
		std::this_thread::sleep_for(
			std::chrono::milliseconds(on_wire ? 1000 : 500));
		stop = true;
		for (std::thread &t : threads)
			t.join();
		secs = std::chrono::duration<double>(Clock::now() - t0).count();
		state.SetIterationTime(secs);

		unsigned long mn = ~0UL, mx = 0;

		total = 0;
		for (const Slot &s : slots) {
			total += s.done;
			mn = std::min(mn, s.done);
			mx = std::max(mx, s.done);
		}
		double avg = static_cast<double>(total) / nthreads;

		lo = avg ? mn / avg : 0;
		hi = avg ? mx / avg : 0;
	}
	state.counters["accesses/s"] = total / secs;
	state.counters["min/avg"] = lo;
	state.counters["max/avg"] = hi;
	if (on_wire)
		state.counters["bus%"] = total * 4 * kWireNsPerFrame * 1e-9 /
					 secs * 100;
	check_violations(state);
}

}  // namespace

void register_lock_benchmarks()
{
	for (bool on_wire : {false, true}) {
		for (int n : {1, 2, 4, 8, 16}) {
			std::string suffix = std::string(on_wire ? "/wire" :
								   "/instant") +
					     "/threads:" + std::to_string(n);

			benchmark::RegisterBenchmark(
				("lock/host_mutex" + suffix).c_str(),
				[on_wire, n](benchmark::State &s) {
					run_lock<HostPair>(s, on_wire, n);
				})
				->Iterations(1)
				->UseManualTime()
				->Unit(benchmark::kMillisecond);
			/* sleeping FIFO waiters only pay off for long holds */
			if (!on_wire)
				continue;
			benchmark::RegisterBenchmark(
				("lock/fifo" + suffix).c_str(),
				[on_wire, n](benchmark::State &s) {
					run_lock<Fifo>(s, on_wire, n);
				})
				->Iterations(1)
				->UseManualTime()
				->Unit(benchmark::kMillisecond);
		}
	}
}

}  // namespace qnbench
