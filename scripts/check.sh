#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Everything the project tests, on a fresh Debian 12 machine: installs what
# is missing, checks that the module's folders include one another one way
# only (scripts/include-graph.sh), holds the C++ to .clang-format, then runs
# the host suites (plain, with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the concurrency suite with ThreadSanitizer), builds the host tree with
# clang, the fuzz targets for
# QN_FUZZ_SECONDS (20) each, the kernel builds against the amd64 headers of
# every kernel of the matrix (Debian 11's 5.10, Debian 12's 6.1 and 6.12,
# Debian unstable's newest) with W=1, sparse and checkpatch, the stages
# that list the tree's files and a kernel build again from a release
# tarball (git archive, no .git), the builds and
# installs of Yocto and Buildroot, the Debian packages (lintian, contents,
# dkms), the device-tree binding (dt-validate), and the virtual board (those
# kernels and the 6.1 debug kernel).  promtool and bash's completion run
# within the host suites.  The last line sums up every stage.
#
#   scripts/check.sh [--host-only]
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
host_only=0
[ "${1:-}" = --host-only ] && host_only=1

passed=0
failed=0
failures=()

# each stage's wall time, listed before the summary: the whole check has
# to fit a CI job
timings=()
stage_name=
stage_t0=
stage_end() {
	[ -n "$stage_name" ] &&
		timings+=("$(printf '%5ss  %s' $((SECONDS - stage_t0)) "$stage_name")")
	stage_name=
}
stage() {
	stage_end
	stage_name=$*
	stage_t0=$SECONDS
	printf '\n=== %s ===\n' "$*"
}
ok() { passed=$((passed + 1)); }
ko() { failed=$((failed + 1)); failures+=("$1"); }

# ctest prints "N% tests passed, F tests failed out of T"
count_ctest() {
	local fail total
	read -r fail total < <(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\1 \2/p' "$1" | tail -n1)
	[ -n "${total:-}" ] || { ko "$2: no test ran"; return; }
	passed=$((passed + total - fail))
	failed=$((failed + fail))
	[ "$fail" = 0 ] || failures+=("$2: $fail failed")
}

host_suite() {
	local name=$1 dir=$2 sanitize=$3 filter=${4:-}
	stage "host suites: $name"
	if ! cmake -S . -B "$dir" -G Ninja -DQN_SANITIZE="$sanitize" >"$dir.configure.log" 2>&1 ||
	   ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
		cat "$dir.configure.log" "$dir.build.log" 2>/dev/null | tail -60
		ko "$name: build failed"
		return
	fi
	local args=(--test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300)
	[ -n "$filter" ] && args+=(-L "$filter")
	ctest "${args[@]}" 2>&1 | tee "$dir.ctest.log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
	count_ctest "$dir.ctest.log" "$name"
}

# one apt-get update at most for the whole run, whichever script needs it
export QN_SETUP_RUN=${QN_SETUP_RUN:-check-$$-$(date +%s)}

stage "dependencies"
if ! bash scripts/deps.sh; then
	echo "check: 0 passed, 1 failed"
	exit 1
fi
# Kernels given as packages (KERNEL_DEBS, README: "Your board's own
# kernel") are checked before anything runs: a folder that is no board
# kernel stops the run with what is wrong.
if [ "$host_only" = 0 ]; then
	IFS=: read -r -a debs_dirs <<<"${KERNEL_DEBS:-}"
	for d in "${debs_dirs[@]}"; do
		[ -n "$d" ] || continue
		if ! line=$(bash scripts/kernel-debs.sh --check "$d"); then
			echo "check: KERNEL_DEBS: $d is not a board kernel"
			echo "check: 0 passed, 1 failed"
			exit 1
		fi
		echo "kernel given as packages: ${line%% *} (${d})"
	done
	if [ -z "${KERNEL_DEBS:-}" ]; then
		echo "no kernel given as packages (KERNEL_DEBS): Linux 5.4, the boards' own series, is neither built nor booted here (README: \"Your board's own kernel\")"
	fi
fi
mkdir -p build
# every compiler of the run through the compiler cache (scripts/ccache-env.sh)
. scripts/ccache-env.sh
qn_ccache_env "$top" "$(bash -c '. scripts/setup-lib.sh && echo "$QN_CACHE"')"
[ -n "${CCACHE_DIR:-}" ] && ccache -z >/dev/null 2>&1

# The virtual board runs beside the host stages, from here to its end: its
# boots mostly wait (for the debug kernel's late kobject releases, for
# kmemleak's age, for a reset's settling), which is time the host stages'
# compilers can use.  It fetches and builds its kernels first (the debug
# kernel's build is the longest step of a first run; a second run finds it
# in the cache).  The host stages yield to it: this shell and all it starts
# from here on run at a lower priority, so that a boot whose checks need
# the guest to keep time (scripts/board-check.sh) gets its CPU at once.
board_pid=
if [ "$host_only" = 0 ] && [ -x scripts/board-check.sh ]; then
	# the board counts its own checks: "board: N passed, N failed, N skipped"
	bash scripts/board-check.sh >build/board.log 2>&1 &
	board_pid=$!
	renice -n 10 -p $$ >/dev/null
fi

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage "include graph: the module's folders include one another one way only"
if bash scripts/include-graph.sh; then ok; else ko "include graph"; fi

stage "C++ layout: clang-format"
if bash scripts/format-check.sh; then ok; else ko "C++ layout"; fi

host_suite plain build/host ""
host_suite "asan+ubsan" build/asan "address,undefined"
# The fuzz targets run for their time whatever else runs: beside the
# ThreadSanitizer suite, into a log of their own, shown after it.
bash scripts/fuzz.sh "${QN_FUZZ_SECONDS:-20}" >build/fuzz.stage.log 2>&1 &
fuzz_pid=$!
host_suite tsan build/tsan thread concurrency

# gcc takes some C++ that clang (Debian 12's is 14) refuses: the host tree
# is built with clang too, a build only (its tests ran above), while the
# fuzz targets, which run for a fixed time, go on beside it
stage "host build: clang"
if CC=clang CXX=clang++ cmake -S . -B build/clang -G Ninja >build/clang.configure.log 2>&1 &&
   cmake --build build/clang -j "$jobs" >build/clang.build.log 2>&1; then
	echo "clang: the host tree builds"
	ok
else
	cat build/clang.configure.log build/clang.build.log 2>/dev/null | grep -E 'error|Error' | head -40
	ko "host build: clang"
fi

stage "fuzzing: /proc/smi, /dev/qn7360 text, ioctl entry, batches (beside tsan: the wait after it)"
fuzz_rc=0
wait "$fuzz_pid" || fuzz_rc=$?
cat build/fuzz.stage.log
if [ "$fuzz_rc" = 0 ]; then ok; else ko fuzzing; fi

if [ "$host_only" = 0 ]; then
	stage "kernel builds"
	if heads=$(bash scripts/kernel-headers.sh --all); then
		while read -r -a kargs; do
			kdir=${kargs[${#kargs[@]}-1]}
			if bash scripts/kbuild.sh "${kargs[@]}"; then ok; else ko "kbuild $(basename "$kdir")"; fi
		done <<<"$heads"
	else
		ko "kernel headers"
	fi

	stage "release tarball: the file lists without git, a kernel build from git archive"
	if bash scripts/tarball-check.sh; then ok; else ko "release tarball"; fi

	stage "build conventions: Yocto's module class, Buildroot's kernel-module infrastructure"
	if bash scripts/kbuild-conventions.sh; then ok; else ko "build conventions"; fi

	stage "Debian packages: debhelper, lintian, contents; dkms with the packaged sources"
	if bash scripts/deb-check.sh; then ok; else ko "Debian packages and dkms"; fi

	stage "device-tree binding: dt-doc-validate, dt-validate"
	if bash scripts/dt-check.sh; then ok; else ko "device-tree binding"; fi

	stage "checkpatch --strict"
	if out=$(bash scripts/checkpatch.sh 2>&1) && ! grep -qE '(WARNING|ERROR|CHECK):' <<<"$out"; then
		echo "checkpatch: clean"
		ok
	else
		echo "$out"
		ko checkpatch
	fi

	if [ -n "$board_pid" ]; then
		stage "virtual board (beside the host stages: the wait after them)"
		wait "$board_pid"
		brc=$?
		board_ran=1
		cat build/board.log
		bp='' bf=''
		read -r bp bf < <(sed -nE 's/^board: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/p' build/board.log | tail -n1)
		if [ -n "$bf" ]; then
			passed=$((passed + bp))
			failed=$((failed + bf))
			[ "$bf" = 0 ] || failures+=("virtual board: $bf failed")
		fi
		if [ -z "$bf" ] || [ "$brc" != 0 ]; then
			ko "virtual board"
		fi
	fi
fi

stage_end
stage "timings"
printf '%s\n' "${timings[@]}"
printf '%5ss  %s\n' "$SECONDS" "in all"
# what the compiler cache saved this run
if [ -n "${CCACHE_DIR:-}" ]; then
	ccache --print-stats 2>/dev/null | awk -F'\t' '
		$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
		$1 == "cache_miss" { miss = $2 }
		END { printf "       compiler cache: %d hits, %d misses (%s)\n", hit, miss, ENVIRON["CCACHE_DIR"] }'
fi
# the board's boots per kernel, from each boot's verdict line
# "[board] NAME: ... (kernel K, dtb D, S s, C s of CPU)": where a slower
# board stage comes from, and whether it waited or worked
if [ "${board_ran:-0}" = 1 ]; then
	awk '/^\[board\] [^ ]+: .*\(kernel [^,]+, dtb [^,]+, [0-9.]+ s, [0-9.]+ s of CPU\)$/ {
		k = $0
		sub(/.*\(kernel /, "", k)
		sub(/,.*/, "", k)
		t = $0
		sub(/.*, dtb [^,]+, /, "", t)
		split(t, f, / s(, | of CPU\))/)
		if (!(k in secs))
			order[++n] = k
		secs[k] += f[1]
		cpu[k] += f[2]
		boots[k]++
	}
	END {
		for (i = 1; i <= n; i++)
			printf "%5ds  boots of %s (%d boots, %d s of the host'"'"'s CPU)\n", secs[order[i]] + 0.5, order[i], boots[order[i]], cpu[order[i]] + 0.5
	}' build/board.log
	sed -n -E 's/^\[board\] board stage: ([0-9]+)(\.[0-9]+)? s in all.*/\1/p' build/board.log |
		awk '{ printf "%5ds  virtual board in all, beside the host stages\n", $1 }'
fi
stage_name=
if [ ${#failures[@]} -gt 0 ]; then
	stage "failures"
	printf '  %s\n' "${failures[@]}"
fi
echo
echo "check: $passed passed, $failed failed"
[ "$failed" = 0 ]
