/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the benchmark files share: their registration and the check that
 * a case broke none of the kernel's rules.
 */
#ifndef QN_BENCH_MAIN_HPP
#define QN_BENCH_MAIN_HPP

#include <benchmark/benchmark.h>

namespace qnbench {

void register_cmd_benchmarks();
void register_contention_benchmarks();
void register_lock_benchmarks();

/* a figure from a run that broke a lock rule is no figure */
void check_violations(benchmark::State &state);

}  // namespace qnbench

#endif /* QN_BENCH_MAIN_HPP */
