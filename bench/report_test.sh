#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# qn_bench_report on what is not Google Benchmark's JSON: one line saying
# so and exit status 1, never an abort; and an empty run still reports.
#
#   report_test.sh QN_BENCH_REPORT
set -uo pipefail

report=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# input|what it is
cases=(
	'{"benchmarks": [{"run_name": "cmd/reg_read"}]}|a record without a name'
	'{"benchmarks": [{"name": 7}]}|a name that is no string'
	'{"benchmarks": [{"name": "cmd/x", "run_name": 7}]}|a run name that is no string'
	'{"benchmarks": [3]}|a record that is no object'
	'{"benchmarks": {}}|benchmarks that are no array'
	'[1, 2]|an array'
	'{"context": {}}|no benchmarks'
	'{"benchmarks": [|not JSON at all'
	'{"benchmarks": [{"name": "lock/x", "repetitions": "3"}]}|a field of the wrong type'
)
for c in "${cases[@]}"; do
	printf '%s\n' "${c%%|*}" >"$dir/in.json"
	out=$("$report" "$dir/in.json" 2>&1 >/dev/null)
	rc=$?
	case $out in
	"$dir/in.json: not Google Benchmark JSON"*) ;;
	*) rc=99 ;;
	esac
	if [ "$rc" != 1 ] || [ "$(wc -l <<<"$out")" != 1 ]; then
		echo "FAIL: ${c#*|}: exit $rc, said: $out"
		failed=1
	fi
done

printf '%s\n' '{"benchmarks": []}' >"$dir/empty.json"
if ! out=$("$report" "$dir/empty.json" 2>&1) ||
   ! grep -qx '### CPU per command' <<<"$out"; then
	echo "FAIL: an empty run: $out"
	failed=1
fi

[ "$failed" = 0 ] && echo "qn_bench_report: every case"
exit "$failed"
