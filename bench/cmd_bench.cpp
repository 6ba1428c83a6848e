// SPDX-License-Identifier: GPL-2.0-only
/*
 * CPU per command: one command through each way in, against the
 * host-built driver.
 *
 * Besides the time per command, each case reports the MDIO frames the
 * command made and sets the CPU time against them:
 *
 *	frames		frames per command
 *	ns/access	CPU time per switch register access (4 frames)
 *	ns/frame	CPU time per frame
 *	%wire		CPU time as a share of the frames' wire time at
 *			2.5 MHz (25.6 us a frame)
 *
 * With the instant bus the bus costs next to nothing, so the CPU time is
 * the driver's own plus that of the host kernel services it calls (the
 * mutexes, the user copies, printk, the proc and parameter plumbing).
 */
#include "bench/bench_board.hpp"
#include "bench/bench_cmds.hpp"
#include "bench/bench_main.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qnbench {
namespace {

using benchmark::Counter;

/* a rate counter, inverted: CPU time divided by v */
Counter per(double v)
{
	return Counter(v, Counter::kIsRate | Counter::kInvert);
}

void set_frame_counters(benchmark::State &state, unsigned long frames)
{
	double f = static_cast<double>(frames);

	state.counters["frames"] = Counter(f, Counter::kAvgIterations);
	if (!frames)
		return;
	state.counters["ns/access"] = per(f / 4 * 1e-9);
	state.counters["ns/frame"] = per(f * 1e-9);
	state.counters["%wire"] = per(f * kWireNsPerFrame * 1e-9 * 1e-2);
}

/*
 * The measured loop, apart so that a profiler can collect exactly it
 * (valgrind --toggle-collect='*timed_loop*').
 */
[[gnu::noinline]] void timed_loop(benchmark::State &state, const Issue &issue)
{
	unsigned n = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(issue());
		/* the kernel log is kept in memory: keep it small */
		if ((++n & 1023) == 0) {
			state.PauseTiming();
			qnhost::clear_log();
			state.ResumeTiming();
		}
	}
}

void run_cmd(benchmark::State &state, Bus bus, const Cmd &cmd, bool trace)
{
	BenchBoard &b = board(bus);
	Issue issue = cmd.prepare();
	long got = issue();

	if (got != cmd.want) {
		state.SkipWithError(("returned " + std::to_string(got) +
				     ", not " + std::to_string(cmd.want))
					    .c_str());
		return;
	}
	if (trace)
		qnhost::param_write(qntest::kModuleName, "qn7360_debug", "1\n");
	qnhost::clear_log();
	b.reset_frames();
	timed_loop(state, issue);
	set_frame_counters(state, b.frames());
	if (trace)
		qnhost::param_write(qntest::kModuleName, "qn7360_debug", "0\n");
	qnhost::clear_log();
	check_violations(state);
}

/* QN_BENCH_ITERATIONS fixes the count, for profiling; else 0 */
benchmark::IterationCount fixed_iterations()
{
	const char *v = std::getenv("QN_BENCH_ITERATIONS");

	return v ? std::strtoll(v, nullptr, 10) : 0;
}

}  // namespace

void register_cmd_benchmarks()
{
	benchmark::IterationCount iters = fixed_iterations();

	for (Bus bus : {Bus::instant, Bus::model}) {
		std::string suffix = "/" + std::string(bus_name(bus));
		std::vector<benchmark::internal::Benchmark *> added;

		for (const Cmd &c : commands()) {
			std::string name = "cmd/" + c.way + "/" + c.name + suffix;

			added.push_back(benchmark::RegisterBenchmark(
				name.c_str(), [bus, &c](benchmark::State &s) {
					run_cmd(s, bus, c, false);
				}));
		}
		const Cmd &rd = register_read("proc_smi");

		added.push_back(benchmark::RegisterBenchmark(
			("cmd/proc_smi/read_traced" + suffix).c_str(),
			[bus, &rd](benchmark::State &s) {
				run_cmd(s, bus, rd, true);
			}));
		for (auto *b : added)
			if (iters > 0)
				b->Iterations(iters);
	}
}

}  // namespace qnbench
