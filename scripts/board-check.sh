#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The board stage of the project's checks: fetch and build what the board
# needs (W=1, sparse and checkpatch clean), then boot both kernel series and
# run the guest checks, several boots at a time.
#
#   scripts/board-check.sh [--kernel SERIES]... [-j JOBS] [--logs DIR]
#
# Boots per series: smoke (the driver's start-up, its register path, 50
# load cycles, the bus driver pinned, power-off), controls (the fixture's
# test controls through the driver, power control), and one per start-up
# failure case (no-node, no-bus, no-rst, no-power); and two that check the
# runner itself: a guest that panics and one that hangs must be judged so.
# GoogleTest programs run in a boot count test by test.  Every guest result
# line is printed with its boot's name; a boot that hangs, panics, logs a
# kernel WARNING/BUG/Oops or reports no status fails as a whole.  The last
# line is the tally, "board: N passed, N failed, N skipped".

set -uo pipefail
. "$(dirname "$0")/board-lib.sh"

series_list=
jobs=
logs=$BOARD_CACHE/logs
while [ $# -gt 0 ]; do
	case "$1" in
	--kernel) board_series_check "$2"; series_list="$series_list $2"; shift ;;
	-j) jobs=$2; shift ;;
	--logs) logs=$2; shift ;;
	-h|--help) sed -n '4,15p' "$0"; exit 0 ;;
	*) board_die "unknown option $1" ;;
	esac
	shift
done
series_list=${series_list:-$BOARD_SERIES_ALL}
# Each guest has two vCPUs, mostly idle while the driver sleeps.
jobs=${jobs:-$(( $(nproc) > 8 ? 8 : ($(nproc) < 2 ? 2 : $(nproc)) ))}

t0=$(date +%s.%N)
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

"$BOARD_TOP/scripts/board-deps.sh" $series_list || board_die "dependencies"
tb=$(date +%s.%N)
# shellcheck disable=SC2086
"$BOARD_TOP/scripts/board-build.sh" --check $series_list || {
	echo "board: 0 passed, 1 failed, 0 skipped"
	exit 1
}
board_log "build: $(since "$tb") s"

rm -rf "$logs"
mkdir -p "$logs"

# name|expected exit status|board-run options
# The runner's own judgement first (the hang sits idle for its time-out
# beside the others): a panic and a hang must not pass.
read -r first _ <<<"$series_list"
boots=("runner/hang|124|--kernel $first --timeout 20 --exec $BOARD_DIR/tests/runner-hang.sh")
boots+=("runner/panic|126|--kernel $first --exec $BOARD_DIR/tests/runner-panic.sh")
for s in $series_list; do
	v="--kernel $s --no-driver --exec $BOARD_DIR/tests/startup-variants.sh"
	boots+=("$s/smoke|0|--kernel $s --exec $BOARD_DIR/tests/smoke.sh")
	boots+=("$s/controls|0|--kernel $s --exec $BOARD_DIR/tests/controls.sh")
	boots+=("$s/no-node|0|$v --dtb no-node --env BOARD_CASE=no-node")
	boots+=("$s/no-bus|0|$v --no-fixture --env BOARD_CASE=no-bus")
	boots+=("$s/no-rst|0|$v --dtb no-rst --env BOARD_CASE=no-rst")
	boots+=("$s/no-power|0|$v --dtb no-power --env BOARD_CASE=no-power")
done

run_boot() {
	local name=$1 opts=$2 f=$logs/${1//\//-}

	# shellcheck disable=SC2086
	"$BOARD_TOP/scripts/board-run.sh" --no-build --quiet --log "$f.log" $opts \
		>/dev/null 2>"$f.verdict"
	echo $? >"$f.rc"
}

tr0=$(date +%s.%N)
for b in "${boots[@]}"; do
	while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
		wait -n
	done
	run_boot "${b%%|*}" "${b#*|*|}" &
done
wait
board_log "boots: $(since "$tr0") s for ${#boots[@]} boots, $jobs at a time"

# Result lines of a boot: the check scripts' own, and GoogleTest's per-test
# lines, so a guest test program counts test by test.
results() {
	sed -n -E \
		-e 's/^\[       OK \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/PASS \1/' \
		-e 's/^\[  FAILED  \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/FAIL \1: see its log/' \
		-e 's/^\[  SKIPPED \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/SKIP \1: skipped/' \
		-e '/^(PASS|FAIL|SKIP) /p' "$1" 2>/dev/null
}

passed=0
failed=0
skipped=0
for b in "${boots[@]}"; do
	name=${b%%|*}
	want=${b#*|}
	want=${want%%|*}
	f=$logs/${name//\//-}
	rc=$(cat "$f.rc")
	while read -r word rest; do
		case "$word" in
		PASS) passed=$((passed + 1)) ;;
		FAIL) failed=$((failed + 1)) ;;
		SKIP) skipped=$((skipped + 1)) ;;
		*) continue ;;
		esac
		echo "$word $name: $rest"
	done < <(results "$f.log")
	# the failing results' details follow their FAIL lines
	grep -E '^    ' "$f.log" 2>/dev/null | sed "s|^|      |"

	if [ "$name" = "${name%/smoke}/smoke" ]; then
		s=${name%/smoke}
		syms=$(aarch64-linux-gnu-nm "$BOARD_CACHE/out/$s/qn_smi_mib_rw.ko" 2>/dev/null)
		if sed -n '/^BOARD-POWEROFF$/,$p' "$f.log" |
		   grep -F '[qn7360][INFO]  qn7360 System is powering off' >/dev/null; then
			echo "PASS $name: poweroff_runs_the_reboot_notifier"
			passed=$((passed + 1))
		elif ! grep -q ' qn7360_shutdown_handler$' <<<"$syms"; then
			echo "SKIP $name: poweroff_runs_the_reboot_notifier: no notifier in this build"
			skipped=$((skipped + 1))
		else
			echo "FAIL $name: poweroff_runs_the_reboot_notifier: no line on the console"
			failed=$((failed + 1))
		fi
	fi

	if [ "$rc" != "$want" ]; then
		echo "FAIL $name: boot: exit $rc, not $want: $(tail -n1 "$f.verdict")"
		grep -v '^\[board\]' "$f.verdict" | tail -n 40 | sed 's/^/      /'
		failed=$((failed + 1))
	elif [ "$want" != 0 ]; then
		echo "PASS $name: judged as exit $want"
		passed=$((passed + 1))
	fi
	board_log "$name: $(grep '^\[board\] ' "$f.verdict" | tail -n1 | sed 's/^\[board\] //')"
done

board_log "board stage: $(since "$t0") s in all (logs in $logs)"
echo "board: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
