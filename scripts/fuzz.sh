#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Builds the libFuzzer targets of the command interfaces with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, and runs
# each for SECONDS (default 20) from its seeds in tests/fuzz/seeds/.  Any
# finding (a crash, a sanitizer report, a failed check) fails the script;
# the input that caused it is left in build/fuzz/findings/.  The targets
# run QN_FUZZ_JOBS at a time (default: half the CPUs, at least one), each
# into its own log; what each found is printed in the targets' order.
#
#   scripts/fuzz.sh [SECONDS]
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-20}
out=$top/build/fuzz
targets=(fuzz_smi_proc fuzz_chardev_text fuzz_ioctl fuzz_batch)

cd "$top"
mkdir -p "$out"
if ! CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DQN_FUZZ=ON \
	-DQN_SANITIZE=address,undefined >"$out.configure.log" 2>&1 ||
   ! cmake --build "$out" --target qn_fuzzers >"$out.build.log" 2>&1; then
	tail -60 "$out.configure.log" "$out.build.log" 2>/dev/null
	echo "fuzz: build failed"
	exit 1
fi

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

jobs=${QN_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
case "$jobs" in
'' | *[!0-9]*) echo "fuzz: QN_FUZZ_JOBS wants a number, not '$jobs'"; exit 1 ;;
esac
[ "$jobs" -ge 1 ] || jobs=1

run_target() {
	local t=$1 corpus=$out/corpus/$1 findings=$out/findings/$1

	rm -f "$out/$t.rc"
	mkdir -p "$corpus" "$findings"
	# new inputs go to the first directory; the seeds stay untouched
	"$out/tests/fuzz/$t" -max_total_time="$secs" -timeout=10 \
		-rss_limit_mb=2048 -max_len=256 -print_final_stats=1 \
		-artifact_prefix="$findings/" "$corpus" \
		"$top/tests/fuzz/seeds/$t" >"$out/$t.log" 2>&1
	echo $? >"$out/$t.rc"
}

echo "fuzz: ${#targets[@]} targets for ${secs}s each, $jobs at a time"
export -f run_target
export out secs top
# shellcheck disable=SC2016 # expanded by the target's own shell
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}

failed=()
for t in "${targets[@]}"; do
	log=$out/$t.log
	echo "fuzz: $t"
	if [ "$(cat "$out/$t.rc" 2>/dev/null)" = 0 ]; then
		grep -E '^stat::number_of_executed_units|^Done ' "$log" | tail -2
	else
		tail -40 "$log"
		failed+=("$t")
	fi
done

if [ ${#failed[@]} -gt 0 ]; then
	echo "fuzz: findings in ${failed[*]} (inputs in $out/findings/)"
	exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings"
