// SPDX-License-Identifier: GPL-2.0-only
/*
 * Contention: 1 to 16 threads issuing register reads at once through one
 * way in, for a fixed window of wall time.
 *
 *	accesses/s	register reads completed per second, all threads
 *	ns/access	wall time per completed read, all threads together
 *	min/avg		the slowest thread's reads over the average thread's
 *	max/avg		the fastest thread's, likewise
 *	bus%		(wire bus) the share of the window the bus was busy
 *
 * On the wire bus every frame keeps the bus for 25.6 us, so 9766 reads a
 * second is the ceiling: the figure to reach is that ceiling at every
 * thread count, with every thread getting its share.
 */
#include "bench/bench_board.hpp"
#include "bench/bench_cmds.hpp"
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

struct alignas(64) Slot {
	unsigned long done = 0;
	long bad = 0; /* a result other than the command's own */
};

void run_contention(benchmark::State &state, Bus bus, const Cmd &cmd,
		    int nthreads, std::chrono::milliseconds window)
{
	BenchBoard &b = board(bus);
	unsigned long total = 0;
	double secs = 0;
	double lo = 0, hi = 0;

	for (auto _ : state) {
		std::vector<Slot> slots(static_cast<std::size_t>(nthreads));
		std::atomic<int> ready{0};
		std::atomic<bool> go{false}, stop{false};
		std::vector<std::thread> threads;

		b.reset_frames();
		for (int i = 0; i < nthreads; i++) {
			threads.emplace_back([&, i] {
				Issue issue = cmd.prepare();
				Slot &s = slots[static_cast<std::size_t>(i)];

				ready++;
				while (!go.load(std::memory_order_acquire))
					std::this_thread::yield();
				while (!stop.load(std::memory_order_relaxed)) {
					if (issue() != cmd.want)
						s.bad++;
					s.done++;
				}
			});
		}
		while (ready.load() < nthreads)
			std::this_thread::yield();
		auto t0 = Clock::now();

		go.store(true, std::memory_order_release);
		std::this_thread::sleep_for(window);
		stop.store(true);
		for (std::thread &t : threads)
			t.join();
		secs = std::chrono::duration<double>(Clock::now() - t0).count();
		state.SetIterationTime(secs);

		total = 0;
		unsigned long mn = ~0UL, mx = 0;
		long bad = 0;

		for (const Slot &s : slots) {
			total += s.done;
			mn = std::min(mn, s.done);
			mx = std::max(mx, s.done);
			bad += s.bad;
		}
		double avg = static_cast<double>(total) / nthreads;

		lo = avg ? mn / avg : 0;
		hi = avg ? mx / avg : 0;
		if (bad) {
			state.SkipWithError("a read returned the wrong result");
			return;
		}
		if (b.frames() != total * 4) {
			state.SkipWithError("frames other than 4 per read");
			return;
		}
	}
	double t = static_cast<double>(total);

	state.counters["accesses/s"] = t / secs;
	state.counters["ns/access"] = t ? secs * 1e9 / t : 0;
	state.counters["min/avg"] = lo;
	state.counters["max/avg"] = hi;
	if (bus == Bus::wire)
		state.counters["bus%"] = t * 4 * kWireNsPerFrame * 1e-9 / secs *
					 100;
	check_violations(state);
}

}  // namespace

void register_contention_benchmarks()
{
	for (Bus bus : {Bus::instant, Bus::wire}) {
		auto window = std::chrono::milliseconds(bus == Bus::wire ? 1000 :
									   500);

		for (const char *way : {"proc_smi", "text", "ioctl"}) {
			const Cmd &c = register_read(way);

			for (int n : {1, 2, 4, 8, 16}) {
				std::string name =
					"contention/" + std::string(way) + "/" +
					std::string(bus_name(bus)) +
					"/threads:" + std::to_string(n);

				benchmark::RegisterBenchmark(
					name.c_str(),
					[bus, &c, n, window](benchmark::State &s) {
						run_contention(s, bus, c, n,
							       window);
					})
					->Iterations(1)
					->UseManualTime()
					->Unit(benchmark::kMillisecond);
			}
		}
	}
}

}  // namespace qnbench
