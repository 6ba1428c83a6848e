// SPDX-License-Identifier: GPL-2.0-only
/*
 * qn_bench: the driver's CPU cost per command and under contention.
 *
 *	qn_bench [--benchmark_filter=REGEX] [other Google Benchmark flags]
 *
 * Cases are named cmd/<way in>/<command>/<bus> and
 * contention/<way in>/<bus>/threads:<n> and lock/<lock>/<bus>/threads:<n>;
 * see bench/README.md.
 */
#include "bench/bench_board.hpp"
#include "bench/bench_main.hpp"

#include <string>

namespace qnbench {

void check_violations(benchmark::State &state)
{
	auto v = qnhost::violations();

	if (v.empty())
		return;
	state.SkipWithError(("violation: " + qnhost::to_string(v[0])).c_str());
	qnhost::clear_violations();
}

}  // namespace qnbench

int main(int argc, char **argv)
{
	qnbench::register_cmd_benchmarks();
	qnbench::register_contention_benchmarks();
	qnbench::register_lock_benchmarks();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	/* the driver goes before the host kernel's own statics do */
	qnbench::release_board();
	return 0;
}
