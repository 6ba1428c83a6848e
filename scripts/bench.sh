#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Every figure of bench/README.md, in one go:
#
#   scripts/bench.sh [--out DIR] [--quick] [--no-profile] [--no-board]
#                    [--kernel NAME]
#
#   1. MDIO frames per operation against the protocol's minimum
#      (frames.md; the same check is the frames_test suite)
#   2. CPU per command and 3. contention, with Google Benchmark
#      (bench.json, bench.txt, and bench.md rendered from the JSON)
#      plus where the instructions of a few commands go, by callgrind
#      (profile.md; needs valgrind), and where the time of a register
#      read goes, by perf where it can sample (perf.md)
#   4. single-command costs through the real kernel on the virtual board,
#      batches against the single ioctl, and 1 to 16 threads, in two
#      boots: on the fixture's instant bus, and on the real bus, Linux's
#      mdio-gpio and mdio-bitbang clocking every bit over the fixture's
#      wire (board.md; needs what scripts/board-deps.sh installs): wall
#      and CPU time per register access, per 44-read batch and per largest
#      batch on each; bench.md's batch section sets them beside the host's
#      batch figures and checks the batch goals; on the board's kernel
#      NAME (scripts/board-run.sh --kernel: a kernel given as packages
#      with KERNEL_DEBS is the default then, else 6.1)
#
# The build is Release at -O2 without sanitizers, in build/bench.  Results
# go to build/bench/results unless --out says otherwise.  Every case runs
# three times, the repetitions of all cases shuffled so that a slow stretch
# of the machine does not fall on one case; a command's cost is its fastest
# repetition, a contention figure the median one.  --quick runs each once,
# the CPU cases for 0.1 s instead of 0.5 s.  Exits 1 when an operation
# makes more frames than its minimum; the other figures never fail the
# script.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
out=
min_time=0.5
reps=3
profile=1
board=1
kernel=()
while [ $# -gt 0 ]; do
	case "$1" in
	--out) out=$2; shift ;;
	--quick) min_time=0.1; reps=1 ;;
	--no-profile) profile=0 ;;
	--no-board) board=0 ;;
	--kernel) kernel=(--kernel "$2"); shift ;;
	-h|--help) . "$(dirname "$0")/setup-lib.sh"; script_help "$0"; exit 0 ;;
	*) echo "bench: unknown option $1 (see --help)" >&2; exit 2 ;;
	esac
	shift
done
out=${out:-$build/results}
mkdir -p "$out"
say() { echo "bench: $*" >&2; }

say "building in $build (Release, -O2, no sanitizers)"
cmake -S "$root" -B "$build" -G Ninja -DQN_BENCH=ON \
	-DCMAKE_BUILD_TYPE=Release -DQN_SANITIZE= \
	-DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
	-DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --target qn_bench qn_bench_report frames_table \
	qn_smi_mib_rw >/dev/null

{
	echo "# $(uname -n): $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
	echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"

# 1. frames
say "frames per operation -> $out/frames.md"
frames_rc=0
"$build/tests/frames/frames_table" >"$out/frames.md" || frames_rc=$?

# 2. and 3. CPU per command, contention, the lock pattern alone
say "CPU per command and contention -> $out/bench.md (takes a few minutes)"
"$build/bench/qn_bench" --benchmark_min_time="$min_time" \
	--benchmark_repetitions="$reps" --benchmark_display_aggregates_only=true \
	--benchmark_enable_random_interleaving=true \
	--benchmark_out="$out/bench.json" --benchmark_out_format=json \
	>"$out/bench.txt" 2>&1

# where the instructions go: exclusive cost per object, from the measured
# loop only, over a fixed number of commands
cg_split() {
	local file=$1 n=$2
	callgrind_annotate --inclusive=no --threshold=100 "$file" 2>/dev/null |
	awk -v n="$n" '
		/^ *[0-9,]+ +\( *[0-9.]+%\) +.*\[.*\]$/ {
			c = $1; gsub(",", "", c)
			o = $NF; sub(/^\[/, "", o); sub(/\]$/, "", o)
			sub(/.*\//, "", o)
			if (o ~ /^qn_smi_mib_rw/) k = "driver"
			else if (o ~ /^libqn_host/ || o ~ /^ld-linux/) k = "host"
			else if (o ~ /^libc\.so/ || o ~ /^libstdc\+\+/ || o ~ /^libgcc/) k = "libc"
			else k = "bench"
			s[k] += c; t += c
		}
		END {
			if (!t) { print "| no data | | | | | |"; exit }
			printf "%.0f | %.0f%% | %.0f%% | %.0f%% | %.0f%% |\n",
				t / n, 100 * s["driver"] / t, 100 * s["host"] / t,
				100 * s["libc"] / t, 100 * s["bench"] / t
		}'
}

if [ "$profile" = 1 ] && command -v valgrind >/dev/null; then
	say "callgrind profiles -> $out/profile.md"
	iters=2000
	{
		echo "| case | instructions/command | driver | host substitutes (with their TLS lookups) | libc, libstdc++ | bench loop, bus |"
		echo "|---|---:|---:|---:|---:|---:|"
		for c in cmd/ioctl/switch_read/instant cmd/text/read/instant \
			cmd/proc_smi/read/instant cmd/ioctl/phy_read/instant \
			cmd/proc_mib/dump/instant cmd/ioctl/wol_enable/instant \
			cmd/wol_action/clear/instant; do
			f=$out/callgrind.$(echo "$c" | tr / _).out
			QN_BENCH_ITERATIONS=$iters valgrind --tool=callgrind \
				--toggle-collect='*timed_loop*' \
				--callgrind-out-file="$f" "$build/bench/qn_bench" \
				--benchmark_filter="^$c(/iterations:[0-9]+)?\$" \
				>/dev/null 2>&1
			echo "| $c | $(cg_split "$f" "$iters")"
		done
		echo
		echo "Heaviest functions of cmd/ioctl/switch_read/instant (exclusive):"
		echo
		echo '```'
		callgrind_annotate --inclusive=no \
			"$out/callgrind.cmd_ioctl_switch_read_instant.out" 2>/dev/null |
			grep -E '^ *[0-9,]+ +\(' | sed -n '2,16p'
		echo '```'
	} >"$out/profile.md"
elif [ "$profile" = 1 ]; then
	say "no valgrind: instruction profiles skipped"
fi

# the same by time, where perf can sample (a software clock is enough)
if [ "$profile" = 1 ] && command -v perf >/dev/null &&
	perf record -o /dev/null true >/dev/null 2>&1; then
	say "perf profile of cmd/ioctl/switch_read/instant -> $out/perf.md"
	perf record -o "$out/perf.data" "$build/bench/qn_bench" \
		--benchmark_filter='^cmd/ioctl/switch_read/instant$' \
		--benchmark_min_time=1 >/dev/null 2>&1
	event=$(perf report -i "$out/perf.data" --header-only 2>/dev/null |
		sed -n 's/^# event : name = \([^,]*\).*/\1/p' | sed -n 1p)
	{
		echo "Time of cmd/ioctl/switch_read/instant by object and by" \
			"function (perf, $event):"
		echo
		echo '```'
		perf report -i "$out/perf.data" --no-children --sort dso 2>/dev/null |
			grep -vE '^(#|$)' | sed -n 1,8p
		echo
		perf report -i "$out/perf.data" --no-children --sort dso,sym 2>/dev/null |
			grep -vE '^(#|$)' | sed -n 1,16p
		echo '```'
	} >"$out/perf.md"
fi

# 4. the virtual board: the instant bus, then the real one
if [ "$board" = 1 ]; then
	say "the kernel on the board, instant and bit-banged bus -> $out/board.md"
	mkdir -p "$build/board"
	aarch64-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread \
		-I"$root/include" "$root/bench/board/qn_board_bench.cpp" \
		-o "$build/board/qn_board_bench" -static -pthread
	: >"$out/board.md"
	for bus in instant wire; do
		case $bus in
		instant) args=(--dtb instant) ;;
		wire) args=(--dtb full) ;;
		esac
		if "$root/scripts/board-run.sh" "${kernel[@]}" "${args[@]}" \
			--exec "$build/board/qn_board_bench" --timeout 900 \
			--log "$out/board-console-$bus.log" \
			>"$out/board-run-$bus.log" 2>&1; then
			awk '/^## / { print ""; print; print ""; next } /^\|/' \
				"$out/board-console-$bus.log" >>"$out/board.md"
		else
			say "the board run on the $bus bus failed (status $?): see $out/board-run-$bus.log"
		fi
	done
fi

# the report last, so its batch section has the board's figures of this run
report_args=("$out/bench.json")
[ "$board" = 1 ] && [ -s "$out/board.md" ] && report_args+=("$out/board.md")
"$build/bench/qn_bench_report" "${report_args[@]}" >"$out/bench.md"
grep -E '^Goal' "$out/bench.md" | sed 's/^/bench: /' >&2 || true

say "done: $out"
if [ "$frames_rc" != 0 ]; then
	say "an operation makes more frames than the protocol needs:"
	grep -vE '\| 0 \| [0-9.]+ us \|' "$out/frames.md" >&2 || true
	exit 1
fi
