#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The board stage of the project's checks: fetch and build what the board
# needs (W=1, sparse and checkpatch clean), then boot every kernel of
# BOARD_SERIES_ALL (Debian 11's 5.10, Debian 12's 6.1 and 6.12, Debian
# unstable's newest, and the 6.1 debug kernel) and run the guest checks,
# several boots at a time.
#
#   scripts/board-check.sh [--kernel SERIES]... [--boot PATTERN]... [-j JOBS]
#                          [--logs DIR]
#
# --boot keeps only the boots whose name (as the result lines give it,
# e.g. 6.1-debug/smoke, sid/expander/*, runner/hang) matches one of the
# shell patterns.
#
# Boots per series, on the board's own bus (the README's node: Linux's
# mdio-gpio and mdio-bitbang carrying every frame to the fixture's wire
# controller, the driver loaded by modprobe): smoke (the driver's
# start-up, its register path, 50 load cycles, 5 on the debug kernel, the
# bus driver pinned, power-off with WOL armed), controls (the fixture's
# test controls through the driver, power control), suite (the GoogleTest
# suite qn7360-board-test over every interface and the operator's tool,
# then power-off with WOL cleared), suite32 (the same suite built as a
# 32-bit ARM program, through the kernel's compatibility entry; skipped
# without arm-linux-gnueabihf-g++), wire (every frame decoded without a
# protocol error, the controls the wire cannot honour refused), unbind
# (mdio-gpio unbound and rebound under load), one per start-up failure
# case (no-node, no-bus, no-rst, no-power); modprobe-chain (`modprobe
# qn_smi_mib_rw` loads Linux's mdio-bitbang and mdio-gpio first, through
# the driver's soft dependency, and the driver starts on their bus: the
# pl061-bus tree, no fixture); smoke, controls and the suite's power and
# start-up tests again with the reset and power lines on a GPIO expander
# whose calls may sleep (expander/...), where a call that must not sleep
# WARNs, and that expander unbound under the driver.  On the fixture's
# instant bus (instant/...), only what a wire cannot show: controls with
# injected frame faults, ownerless (the bus registered as 5.4 does, with
# no owner and then owned by the module that registered it: its unload
# refused while the driver is loaded, allowed after), unbind (the bus's
# parent device, the fixture's, unbound under load), and on the debug
# kernel smoke's 50 load cycles.  Two boots check the runner itself: a
# guest that panics and one that hangs must be judged so; and on the
# debug kernel (6.1-debug) one commits a fault for each detector in
# turn, where each detector must report its own, and fail-nth
# (fail-nth32 through the 32-bit entry) makes every failure point of
# every call into the driver fail in turn, the driver's load and unload
# too (fail-nth/load-K: the load's points from the driver's start-up on,
# shared out among 4 boots; fail-nth/loader-K: the module loader's own
# points before it, among 4).
# GoogleTest programs run in a boot count test by test.  Every guest result
# line is printed with its boot's name; a boot that hangs, panics, logs a
# kernel WARNING/BUG/Oops or reports no status fails as a whole.  The last
# line is the tally, "board: N passed, N failed, N skipped"; a boot with a
# failure is followed by the kernel it ran, and the line before the tally
# gives the size of the caches.

set -uo pipefail
. "$(dirname "$0")/board-lib.sh"

series_list=
only=()
jobs=
logs=$BOARD_WORK/logs
while [ $# -gt 0 ]; do
	case "$1" in
	--kernel) board_series_check "$2"; series_list="$series_list $2"; shift ;;
	--boot) only+=("$2"); shift ;;
	-j) jobs=$2; shift ;;
	--logs) logs=$2; shift ;;
	-h|--help) script_help "$0"; exit 0 ;;
	*) board_die "unknown option $1" ;;
	esac
	shift
done
series_list=${series_list:-$BOARD_SERIES_ALL}
# Each guest has two vCPUs, idle while the driver sleeps but busy while
# the debug kernel runs its detectors: no more vCPUs than CPUs (two boots
# at the least), since a vCPU the host leaves waiting stalls the fixture's
# watcher and it misses a reset pulse.
jobs=${jobs:-$(( $(nproc) / 2 > 8 ? 8 : ($(nproc) / 2 < 2 ? 2 : $(nproc) / 2) ))}
# That holds for the boots whose checks need the guest to keep time (see
# timed_boot below).  The others spend most of their time waiting: for the
# debug kernel's delayed kobject releases, which every module unload waits
# out (1 to 8 s each), and for kmemleak's 5 s age.  On a small host they
# run twice as wide while no timed boot runs (BOARD_WIDE sets the width).
wide=${BOARD_WIDE:-$(( jobs < 4 ? 2 * jobs : jobs ))}

t0=$(date +%s.%N)
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

"$BOARD_TOP/scripts/board-deps.sh" $series_list || board_die "dependencies"
tb=$(date +%s.%N)

# The suite once more as a 32-bit ARM program: the arm64 kernels run it
# through their compatibility entry, so every ioctl takes the driver's
# compat_ioctl path.  Built beside the board's own build (it needs nothing
# of it) and handed to its boots with --exec.
SUITE32=$BOARD_WORK/out/guest32/bin/qn7360-board-test
suite32_log=$BOARD_WORK/out/guest32-build.log
suite32=none
if command -v arm-linux-gnueabihf-g++ >/dev/null; then
	suite32=building
	mkdir -p "$BOARD_WORK/out"
	make -C "$BOARD_DIR/guest" CROSS=arm-linux-gnueabihf- \
		O="$BOARD_WORK/out/guest32" GTEST_BUILD="$BOARD_WORK/gtest-armhf" \
		-j"$(nproc)" "$SUITE32" >"$suite32_log" 2>&1 &
	suite32_pid=$!
fi
# shellcheck disable=SC2086
"$BOARD_TOP/scripts/board-build.sh" --check $series_list || {
	echo "board: 0 passed, 1 failed, 0 skipped"
	exit 1
}
if [ "$suite32" = building ]; then
	if wait "$suite32_pid"; then
		suite32=built
	else
		suite32=failed
	fi
fi
board_log "build: $(since "$tb") s"

rm -rf "$logs"
mkdir -p "$logs"

# name|expected exit status|board-run options
# The runner's own judgement first (the hang sits idle for its time-out
# beside the others): a panic and a hang must not pass.
read -r first _ <<<"$series_list"
boots=("runner/hang|124|--kernel $first --timeout 20 --exec $BOARD_DIR/tests/runner-hang.sh")
boots+=("runner/panic|126|--kernel $first --exec $BOARD_DIR/tests/runner-panic.sh")
# On the debug kernel one boot commits a deliberate fault of
# board/tests/faulty for each detector, in turn: the boot must be judged a
# kernel problem, and each fault's turn hold its detector's own report
# (scripts/board-detectors.sh).
detectors=$("$BOARD_TOP/scripts/board-detectors.sh" --faults)
for s in $series_list; do
	case "$s" in *-debug) ;; *) continue ;; esac
	boots+=("$s/detectors|126|--kernel $s --env FAULTS=$detectors --exec $BOARD_DIR/tests/runner-faulty.sh")
done
# The debug kernel's boots take several times as long as the others:
# they start first, so the stage does not end waiting for them alone.
boot_order=
for s in $series_list; do
	case "$s" in
	*-debug) boot_order="$s $boot_order" ;;
	*) boot_order="$boot_order $s" ;;
	esac
done
for s in $boot_order; do
	# The board's default: the README's node on the fixture's wire, run by
	# Linux's mdio-gpio and mdio-bitbang, the driver loaded by modprobe.
	# The instant bus (--dtb instant, instant/...) only for what a wire
	# cannot show, and for load the wire makes too slow on the debug
	# kernel once the same checks have passed on the wire.
	v="--kernel $s --no-driver --exec $BOARD_DIR/tests/startup-variants.sh"
	n="--kernel $s --dtb instant"
	case "$s" in
	*-debug)
		# fifty load cycles take ten minutes there on the wire: a few
		# on the wire, the fifty on the instant bus
		boots+=("$s/smoke|0|--kernel $s --env SMOKE_CYCLES=5 --exec $BOARD_DIR/tests/smoke.sh")
		boots+=("$s/instant/smoke|0|$n --exec $BOARD_DIR/tests/smoke.sh")
		;;
	*) boots+=("$s/smoke|0|--kernel $s --exec $BOARD_DIR/tests/smoke.sh") ;;
	esac
	boots+=("$s/suite|0|--kernel $s --exec $BOARD_DIR/tests/suite.sh")
	# the operator's tool is a 64-bit program: the 64-bit suite covers it
	[ "$suite32" = built ] &&
		boots+=("$s/suite32|0|--kernel $s --env GTEST_FILTER=-Ctl.*:FailNth.* --exec $SUITE32")
	# every failure point of every call, where the kernel injects faults
	case "$s" in
	*-debug)
		boots+=("$s/fail-nth|0|--kernel $s --env QN_FAIL_NTH=1 --env GTEST_FILTER=FailNth.*:-FailNth.LoadAndUnload --exec $BOARD_DIR/tests/suite.sh")
		# the load's walk: each of its points waits out the late
		# release of the module's kobjects, mostly idle, so it is
		# shared out among boots that run side by side
		for k in 0 1 2 3; do
			boots+=("$s/fail-nth/load-$k|0|--kernel $s --env QN_FAIL_NTH=1 --env QN_FAIL_NTH_LOAD=$k/4 --env GTEST_FILTER=FailNth.LoadAndUnload --exec $BOARD_DIR/tests/suite.sh")
		done
		# the module loader's own points of the load: most of them
		# (its sysfs set-up and what it rides over) load and unload
		# the module, waiting 2 to 8 s each for its kobjects.  They
		# come before the driver's first line, so the bus is not
		# theirs to show: on the instant bus the start-up that most
		# of them go on to clocks no frame bit by bit, which on a
		# small host is CPU the other boots need.
		for k in 0 1 2 3; do
			boots+=("$s/fail-nth/loader-$k|0|$n --env QN_FAIL_NTH=1 --env QN_FAIL_NTH_LOADER=$k/4 --env GTEST_FILTER=FailNth.LoadAndUnload --exec $BOARD_DIR/tests/suite.sh")
		done
		[ "$suite32" = built ] &&
			boots+=("$s/fail-nth32|0|--kernel $s --env QN_FAIL_NTH=1 --env GTEST_FILTER=FailNth.EveryIoctl --exec $SUITE32")
		;;
	esac
	boots+=("$s/controls|0|--kernel $s --exec $BOARD_DIR/tests/controls.sh")
	# the wire's own checks: every frame decoded, the refused controls
	boots+=("$s/wire|0|--kernel $s --exec $BOARD_DIR/tests/wire.sh")
	# mdio-gpio unbound and rebound under load
	boots+=("$s/unbind|0|--kernel $s --exec $BOARD_DIR/tests/unbind.sh")
	boots+=("$s/no-node|0|$v --dtb no-node --env BOARD_CASE=no-node")
	boots+=("$s/no-bus|0|$v --no-fixture --env BOARD_CASE=no-bus")
	boots+=("$s/no-rst|0|$v --dtb no-rst --env BOARD_CASE=no-rst")
	boots+=("$s/no-power|0|$v --dtb no-power --env BOARD_CASE=no-power")
	# the driver's README load on Linux's own bus driver, no fixture
	boots+=("$s/modprobe-chain|0|--kernel $s --no-fixture --no-driver --dtb pl061-bus --exec $BOARD_DIR/tests/modprobe-chain.sh")
	# the lines on a controller that sleeps: no WARNING, the same pulses
	x="--kernel $s --dtb expander"
	case "$s" in
	*-debug) boots+=("$s/expander/smoke|0|$x --env SMOKE_CYCLES=5 --exec $BOARD_DIR/tests/smoke.sh") ;;
	*) boots+=("$s/expander/smoke|0|$x --exec $BOARD_DIR/tests/smoke.sh") ;;
	esac
	boots+=("$s/expander/controls|0|$x --exec $BOARD_DIR/tests/controls.sh")
	boots+=("$s/expander/suite|0|$x --env GTEST_FILTER=Power.*:Values/Power*:Lifecycle.* --exec $BOARD_DIR/tests/suite.sh")
	boots+=("$s/expander/unbind|0|$x --exec $BOARD_DIR/tests/unbind-expander.sh")
	# the instant bus: injected frame faults (a GPIO bus cannot fail a
	# frame), the 5.4 registration modes (a bus with no owner, or owned by
	# the module that registered it), and the bus's parent device taken
	# away under load (the fixture's own, unbound)
	boots+=("$s/instant/controls|0|$n --exec $BOARD_DIR/tests/controls.sh")
	boots+=("$s/instant/ownerless|0|$n --no-driver --exec $BOARD_DIR/tests/ownerless.sh")
	boots+=("$s/instant/unbind|0|$n --exec $BOARD_DIR/tests/unbind.sh")
done

if [ ${#only[@]} -gt 0 ]; then
	kept=()
	for b in "${boots[@]}"; do
		for p in "${only[@]}"; do
			# shellcheck disable=SC2053 # a pattern, on purpose
			if [[ ${b%%|*} == $p ]]; then
				kept+=("$b")
				break
			fi
		done
	done
	[ ${#kept[@]} -gt 0 ] || board_die "no boot matches: ${only[*]}"
	boots=("${kept[@]}")
fi

run_boot() {
	local name=$1 opts=$2 f=$logs/${1//\//-}

	# shellcheck disable=SC2086
	"$BOARD_TOP/scripts/board-run.sh" --no-build --quiet --log "$f.log" $opts \
		>/dev/null 2>"$f.verdict"
	echo $? >"$f.rc"
}

# The boots whose checks need the guest to keep time: the fixture's
# watcher must see each reset pulse of 11 ms (smoke, controls, the suite's
# power tests), so their vCPUs must not wait long for a CPU.
timed_boot() {
	case "$1" in
	*/smoke | */controls | */suite | */suite32) return 0 ;;
	*) return 1 ;;
	esac
}

# The boots that wait nearly all the time: each of the detectors boot's
# fifty loads and each point of the load's walk waits out the debug
# kernel's late release of the module's kobjects (2 to 8 s an unload), and
# the hang sits out its time-out; they take a fifth of a host CPU or less
# (the verdicts give each boot's CPU).  They run in a stream of their own
# beside the others, counted in no other limit: $jobs at a time, and at
# least 6, which on a small host is what keeps that stream from being the
# stage's longest (BOARD_WAITING sets the width).
waiting_wide=${BOARD_WAITING:-$(( jobs < 6 ? 6 : jobs ))}
waiting_boot() {
	case "$1" in
	runner/hang | */detectors | */fail-nth/load-* | */fail-nth/loader-*) return 0 ;;
	*) return 1 ;;
	esac
}

# Where the stage runs wider, the untimed boots go first, all of them as
# wide as allowed, then the timed ones at most $jobs at a time; each group
# keeps its order (the debug kernel's long boots first).
waiting=()
others=()
for b in "${boots[@]}"; do
	if waiting_boot "${b%%|*}"; then
		waiting+=("$b")
	elif [ "$wide" -le "$jobs" ] || ! timed_boot "${b%%|*}"; then
		others+=("$b")
	fi
done
if [ "$wide" -gt "$jobs" ]; then
	for b in "${boots[@]}"; do
		! timed_boot "${b%%|*}" || others+=("$b")
	done
fi

tr0=$(date +%s.%N)
if [ ${#waiting[@]} -gt 0 ]; then
	(
		for b in "${waiting[@]}"; do
			while [ "$(jobs -rp | wc -l)" -ge "$waiting_wide" ]; do
				wait -n
			done
			run_boot "${b%%|*}" "${b#*|*|}" &
		done
		wait
	) &
	waiting_pid=$!
fi
declare -A timed_pid=()
for b in "${others[@]}"; do
	# a timed boot starts below $jobs; an untimed one below $wide, or
	# below $jobs while a timed boot runs
	while :; do
		running=$(jobs -rp)
		n=0
		t=0
		for p in $running; do
			[ "$p" != "${waiting_pid:-}" ] || continue
			n=$((n + 1))
			[ -z "${timed_pid[$p]:-}" ] || t=$((t + 1))
		done
		limit=$wide
		if timed_boot "${b%%|*}" || [ "$t" -gt 0 ]; then
			limit=$jobs
		fi
		[ "$n" -ge "$limit" ] || break
		wait -n
	done
	run_boot "${b%%|*}" "${b#*|*|}" &
	! timed_boot "${b%%|*}" || timed_pid[$!]=1
done
wait
board_log "boots: $(since "$tr0") s for ${#boots[@]} boots, $jobs at a time ($wide while no timed boot runs, and ${#waiting[@]} that mostly wait beside them, $waiting_wide at a time)"

# Result lines of a boot: the check scripts' own, and GoogleTest's per-test
# lines, so a guest test program counts test by test.
results() {
	sed -n -E \
		-e 's/^\[       OK \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/PASS \1/' \
		-e 's/^\[  FAILED  \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/FAIL \1: see its log/' \
		-e 's/^\[  SKIPPED \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/SKIP \1: skipped/' \
		-e '/^(PASS|FAIL|SKIP) /p' "$1" 2>/dev/null
}

# poweroff_lines BOOT: the driver's console lines expected after the
# boot's BOARD-POWEROFF mark.  smoke powers off with WOL armed (the last
# start-up enabled it), suite after writing 2 to wol_action, unbind with
# the bus gone.
I='[qn7360][INFO]  '
poweroff_lines() {
	case "$1" in
	*/smoke) printf '%s\n' "${I}qn7360 System is powering off" \
		"${I}read clear 0x80044" ;;
	*/suite) printf '%s\n' "${I}qn7360 System is powering off" \
		"${I}qn7360 wol_action=2, won't read clear" ;;
	*/expander/unbind) ;;
	*/unbind) printf '%s\n' "${I}qn7360 System is powering off" \
		"${I}qn7360 mdio_bus gone, won't read clear" ;;
	esac
}

passed=0
failed=0
skipped=0
case "$suite32" in
none)
	for s in $series_list; do
		echo "SKIP $s/suite32: no arm-linux-gnueabihf-g++ (Debian: g++-arm-linux-gnueabihf)"
		skipped=$((skipped + 1))
	done ;;
failed)
	echo "FAIL suite32: the 32-bit build failed:"
	grep -E 'error|Error' "$suite32_log" | head -n 20 | sed 's/^/      /'
	failed=$((failed + 1)) ;;
esac
for b in "${boots[@]}"; do
	name=${b%%|*}
	want=${b#*|}
	want=${want%%|*}
	f=$logs/${name//\//-}
	rc=$(cat "$f.rc")
	failed_before=$failed
	gtest=0
	grep -q '^\[==========\] Running ' "$f.log" 2>/dev/null && gtest=1
	script_failed=0
	while read -r word rest; do
		case "$word" in
		PASS) passed=$((passed + 1)) ;;
		FAIL) failed=$((failed + 1)) ;;
		SKIP) skipped=$((skipped + 1)) ;;
		*) continue ;;
		esac
		echo "$word $name: $rest"
		[ "$word" = FAIL ] || continue
		case "$rest" in
		*": see its log") ;;
		*) script_failed=1; continue ;;
		esac
		# a failed GoogleTest test: its own output, from RUN to FAILED
		if [ "$gtest" = 1 ]; then
			awk -v t="${rest%%: see its log}" '
				$0 == "[ RUN      ] " t { on = 1; next }
				on && index($0, "[  FAILED  ] " t " ") == 1 { exit }
				on { print "      " $0 }' "$f.log" | head -n 60
		fi
	done < <(results "$f.log")
	# every GoogleTest test that started must have left its result (a
	# program's line the console mangled would otherwise go uncounted)
	if [ "$gtest" = 1 ]; then
		ran=$(grep -c '^\[ RUN      \] ' "$f.log")
		got=$(results "$f.log" | grep -cE '^(PASS|FAIL|SKIP) ')
		if [ "$got" -lt "$ran" ]; then
			echo "FAIL $name: results: $ran tests started, $got results on the console"
			failed=$((failed + 1))
		fi
	fi
	# the failing check scripts' details follow their FAIL lines
	if [ "$script_failed" = 1 ]; then
		grep -E '^    ' "$f.log" 2>/dev/null | sed "s|^|      |"
	fi

	# The power-off at the end of the boot: the reboot notifier's lines
	# on the console, in order, and nothing else of the driver's.
	po_want=$(poweroff_lines "$name")
	if [ -n "$po_want" ]; then
		s=${name%%/*}
		syms=$(aarch64-linux-gnu-nm "$BOARD_WORK/out/$s/qn_smi_mib_rw.ko" 2>/dev/null)
		po_got=$(sed -n '/^\(\[ *[0-9.]*\] \)\{0,1\}BOARD-POWEROFF$/,$p' "$f.log" |
			sed 's/^\[ *[0-9.]*\] //' | grep -F '[qn7360]')
		if [ "$po_got" = "$po_want" ]; then
			echo "PASS $name: poweroff_runs_the_reboot_notifier"
			passed=$((passed + 1))
		elif ! grep -q ' qn7360_shutdown_handler$' <<<"$syms"; then
			echo "SKIP $name: poweroff_runs_the_reboot_notifier: no notifier in this build"
			skipped=$((skipped + 1))
		else
			echo "FAIL $name: poweroff_runs_the_reboot_notifier: console shows:"
			printf '%s\n' "${po_got:-(no line of the driver)}" | sed 's/^/      /'
			failed=$((failed + 1))
		fi
	fi

	if [ "$rc" != "$want" ]; then
		echo "FAIL $name: boot: exit $rc, not $want: $(tail -n1 "$f.verdict")"
		grep -v '^\[board\]' "$f.verdict" | tail -n 40 | sed 's/^/      /'
		failed=$((failed + 1))
	elif [ "${name##*/}" = detectors ]; then
		while read -r word rest; do
			case "$word" in
			PASS) passed=$((passed + 1)) ;;
			*) failed=$((failed + 1)) ;;
			esac
			echo "$word $name: $rest"
		done < <("$BOARD_TOP/scripts/board-detectors.sh" "$f.log" ||
			[ $? = 1 ] || echo "FAIL the judgement did not run")
	elif [ "$want" != 0 ]; then
		echo "PASS $name: judged as exit $want"
		passed=$((passed + 1))
	fi
	if [ "$failed" != "$failed_before" ]; then
		k=${name%%/*}
		[ "$k" = runner ] && k=$first
		echo "      on kernel $(board_kernel_label "$k")"
	fi
	board_log "$name: $(grep '^\[board\] ' "$f.verdict" | tail -n1 | sed 's/^\[board\] //')"
done

# what a second run on this machine starts from
for c in "$BOARD_CACHE" "$QN_CACHE"; do
	board_log "cache: $(du -sh "$c" 2>/dev/null | cut -f1) in $c"
done

board_log "board stage: $(since "$t0") s in all (logs in $logs)"
echo "board: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
