#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The board stage of the project's checks: fetch and build what the board
# needs (W=1, sparse and checkpatch clean), then boot every kernel of
# BOARD_SERIES_ALL (Debian 11's 5.10, Debian 12's 6.1 and 6.12, Debian
# unstable's newest, the 6.1 debug kernel, and each kernel given as
# packages with KERNEL_DEBS) and run the guest checks, several boots at a
# time.
#
#   scripts/board-check.sh [--kernel NAME]... [--boot REGEX]... [-L REGEX]...
#                          [-j JOBS] [--logs DIR] [--list]
#
# The boots are the rows of board/boots.txt (what each one boots, loads,
# runs and must give), made CTest tests in build/board/plan, which ctest
# runs by the slots each takes (below).
# --boot keeps the boots whose name (as the result lines give it, e.g.
# 6.1-debug/smoke, sid/expander/unbind, runner/hang) matches one of the
# regular expressions (ctest -R), -L those with a label that matches (ctest
# -L; each boot's labels are its kernel, its class and its tree); --list
# prints the names of the boots a run would start (in the table's order;
# the 32-bit suite's too, which a host without its compiler skips) and
# stops.
#
# GoogleTest programs run in a boot count test by test.  Every guest result
# line is printed with its boot's name; a boot that hangs, panics, logs a
# kernel WARNING/BUG/Oops or reports no status fails as a whole.  The last
# line is the tally, "board: N passed, N failed, N skipped"; a boot with a
# failure is followed by the kernel it ran, and the line before the tally
# gives the size of the caches.

set -uo pipefail
. "$(dirname "$0")/board-lib.sh"

series_list=
only=
labels=()
jobs=
logs=$BOARD_WORK/logs
list=0
while [ $# -gt 0 ]; do
	case "$1" in
	--kernel) board_series_check "$2"; series_list="$series_list $2"; shift ;;
	--boot) only=${only:+$only|}$2; shift ;;
	-L) labels+=(-L "$2"); shift ;;
	-j) jobs=$2; shift ;;
	--logs) logs=$2; shift ;;
	--list) list=1 ;;
	-h|--help) script_help "$0"; exit 0 ;;
	*) board_die "unknown option $1" ;;
	esac
	shift
done
series_list=${series_list:-$BOARD_SERIES_ALL}
read -r first _ <<<"$series_list"
filter=(${only:+-R "$only"} "${labels[@]}")
# Each guest has two vCPUs, idle while the driver sleeps but busy while
# the debug kernel runs its detectors: no more vCPUs than CPUs (two boots
# at the least), since a vCPU the host leaves waiting stalls the fixture's
# watcher and it misses a reset pulse.  That holds for the timed boots
# (board/boots.txt has the classes), which take a "vcpu" slot each.  Every
# boot but a waiting one takes a "boot" slot: the untimed ones spend most
# of their time waiting (the debug kernel's delayed kobject releases, which
# every unload waits out, 1 to 8 s each; kmemleak's 5 s age), so on a small
# host they go first, twice as wide (BOARD_WIDE), and the timed ones depend
# on them.  The waiting boots take a "wait" slot and nothing else, counted
# in no other limit: $jobs at a time and at least 6, which on a small host
# keeps them from being the stage's longest (BOARD_WAITING).
jobs=${jobs:-$(( $(nproc) / 2 > 8 ? 8 : ($(nproc) / 2 < 2 ? 2 : $(nproc) / 2) ))}
wide=${BOARD_WIDE:-$(( jobs < 4 ? 2 * jobs : jobs ))}
waiting_wide=${BOARD_WAITING:-$(( jobs < 6 ? 6 : jobs ))}

t0=$(date +%s.%N)
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# The suite once more as a 32-bit ARM program: the arm64 kernels run it
# through their compatibility entry, so every ioctl takes the driver's
# compat_ioctl path.
SUITE32=$BOARD_WORK/out/guest32/bin/qn7360-board-test
suite32_log=$BOARD_WORK/out/guest32-build.log
suite32=none
suite32_pid=
command -v arm-linux-gnueabihf-g++ >/dev/null && suite32=building
# the plan that --list shows is the same on every host
[ "$list" = 0 ] || suite32=built

# plan: the rows of board/boots.txt for the kernels of this run as ctest's
# plan, $plan/CTestTestfile.cmake, and the slots they share,
# $plan/resources.json; names: the boots the filters keep, in the table's
# order.  The debug kernel's rows first, then the other kernels' in the
# run's order.  ctest starts the longest boots first by the times it keeps
# from the runs before in $plan (CTestCostData), and a first run in the
# table's order.  want, after and kern keep what the judgement needs.
plan=$BOARD_WORK/plan
declare -A want=() after=() kern=()
applies() {
	case "$1/$2" in
	first/first) ;;
	first/* | */first) return 1 ;;
	*/all | *-debug/debug) ;;
	*-debug/plain | */debug) return 1 ;;
	*/plain) ;;
	*) [ "$1" = "$2" ] ;;
	esac
}
make_plan() {
	local order='' k kn row name kernels class status tree judge runs opts o n untimed='' timed=() rows faults
	# a boot: board-run.sh with its options, its log, verdict and exit
	# status kept for the judgement; ctest's own verdict is the status's
	# shellcheck disable=SC2016 # the boot's shell expands them
	local run='"$0" --no-build --quiet --log "$1.log" "${@:3}" >/dev/null 2>"$1.verdict"; echo $? >"$1.rc"; [ "$(cat "$1.rc")" = "$2" ]'

	faults=$("$BOARD_TOP/scripts/board-detectors.sh" --faults)
	for k in $series_list; do
		case "$k" in *-debug) order="$k $order" ;; *) order="$order $k" ;; esac
	done
	mapfile -t rows < <(grep -v -e '^#' -e '^ *$' "$BOARD_DIR/boots.txt")
	mkdir -p "$plan"
	for k in first $order; do
		for row in "${rows[@]}"; do
			read -r name kernels class status tree judge runs opts <<<"$row"
			applies "$k" "$kernels" || continue
			# a slip in the table would change silently what is judged
			# or how the boot is scheduled
			[[ $class =~ ^(timed|waiting|other)$ && $status =~ ^[0-9]+$ &&
				$judge =~ ^(armed|cleared|gone|detectors|-)$ ]] ||
				board_die "boots.txt: a class, exit status or judgement the board does not know: $row"
			case "$runs" in
			@suite32) [ "$suite32" = built ] || continue; runs=$SUITE32 ;;
			*) runs=$BOARD_DIR/$runs ;;
			esac
			kn=$k
			[ "$k" != first ] || kn=$first
			n=${name//\{k\}/$kn}
			[ -z "${want[$n]:-}" ] || board_die "boots.txt: two boots named $n"
			want[$n]=$status after[$n]=$judge kern[$n]=$kn
			read -ra o <<<"${opts//\{faults\}/$faults}"
			printf 'add_test([==[%s]==]' "$n"
			printf ' [==[%s]==]' bash -c "$run" "$BOARD_TOP/scripts/board-run.sh" \
				"$logs/${n//\//-}" "$status" --kernel "$kn" --dtb "$tree" --exec "$runs" "${o[@]}"
			printf ')\nset_tests_properties([==[%s]==] PROPERTIES LABELS [==[%s;%s;%s]==] RESOURCE_GROUPS ' \
				"$n" "$kn" "$class" "$tree"
			case "$class" in
			timed) echo 'boot:1,vcpu:1)'; timed+=("$n") ;;
			waiting) echo 'wait:1)' ;;
			other) echo 'boot:1)'; untimed=${untimed:+$untimed;}$n ;;
			esac
		done
	done >"$plan/CTestTestfile.cmake"
	if [ "$wide" -gt "$jobs" ]; then
		for n in "${timed[@]}"; do
			printf 'set_tests_properties([==[%s]==] PROPERTIES DEPENDS [==[%s]==])\n' "$n" "$untimed"
		done >>"$plan/CTestTestfile.cmake"
	fi
	printf '{"version": {"major": 1, "minor": 0}, "local": [{"boot": [{"id": "0", "slots": %d}], "vcpu": [{"id": "0", "slots": %d}], "wait": [{"id": "0", "slots": %d}]}]}\n' \
		"$wide" "$jobs" "$waiting_wide" >"$plan/resources.json"
	mapfile -t names < <(ctest --test-dir "$plan" -N "${filter[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
	[ ${#names[@]} -gt 0 ] || board_die "no boot matches: ${filter[*]}"
}

if [ "$list" = 1 ]; then
	make_plan
	printf '%s\n' "${names[@]}"
	exit 0
fi

# shellcheck disable=SC2086
"$BOARD_TOP/scripts/board-deps.sh" $series_list || board_die "dependencies"
tb=$(date +%s.%N)

# Built beside the board's own build (it needs nothing of it), in a
# process group of its own, which a stage that stops early stops too.
if [ "$suite32" = building ]; then
	mkdir -p "$BOARD_WORK/out"
	# shellcheck disable=SC2086
	setsid -w make -C "$BOARD_DIR/guest" CROSS=arm-linux-gnueabihf- \
		O="$BOARD_WORK/out/guest32" GTEST_BUILD="$BOARD_WORK/gtest-armhf" \
		$QN_MAKE_J "$SUITE32" >"$suite32_log" 2>&1 &
	suite32_pid=$!
	trap '[ -z "$suite32_pid" ] || kill -- -"$suite32_pid" 2>/dev/null' EXIT
fi
# shellcheck disable=SC2086
"$BOARD_TOP/scripts/board-build.sh" --check $series_list || {
	echo "board: 0 passed, 1 failed, 0 skipped"
	exit 1
}
if [ "$suite32" = building ]; then
	if wait "$suite32_pid"; then suite32=built; else suite32=failed; fi
	suite32_pid=
fi
board_log "build: $(since "$tb") s"

rm -rf "$logs"
mkdir -p "$logs"
make_plan
tr0=$(date +%s.%N)
ctest --test-dir "$plan" -j $((wide + waiting_wide)) --resource-spec-file "$plan/resources.json" \
	"${filter[@]}" >"$logs/ctest.log" 2>&1
board_log "boots: $(since "$tr0") s for ${#names[@]} boots, $jobs timed at a time ($wide while no timed boot runs, and those that mostly wait beside them, $waiting_wide at a time; ctest's log: $logs/ctest.log)"

# Result lines of a boot: the check scripts' own, and GoogleTest's per-test
# lines, so a guest test program counts test by test.
results() {
	sed -n -E \
		-e 's/^\[       OK \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/PASS \1/' \
		-e 's/^\[  FAILED  \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/FAIL \1: see its log/' \
		-e 's/^\[  SKIPPED \] ([^ ]+)(, where .*)? \([0-9]+ ms\)$/SKIP \1: skipped/' \
		-e '/^(PASS|FAIL|SKIP) /p' "$1" 2>/dev/null
}

# The driver's second console line after the boot's BOARD-POWEROFF mark,
# by board/boots.txt's "after"; the first is always the same.
I='[qn7360][INFO]  '
declare -A poweroff=([armed]="${I}read clear 0x80044"
	[cleared]="${I}qn7360 wol_action=2, won't read clear"
	[gone]="${I}qn7360 mdio_bus gone, won't read clear")

passed=0
failed=0
skipped=0
# say WORD TEXT: a result line, counted
say() {
	echo "$*"
	case "$1" in
	PASS) passed=$((passed + 1)) ;;
	SKIP) skipped=$((skipped + 1)) ;;
	*) failed=$((failed + 1)) ;;
	esac
}
case "$suite32" in
none)
	for s in $series_list; do
		say SKIP "$s/suite32: no arm-linux-gnueabihf-g++ (Debian: g++-arm-linux-gnueabihf)"
	done ;;
failed)
	say FAIL "suite32: the 32-bit build failed:"
	grep -E 'error|Error' "$suite32_log" | head -n 20 | sed 's/^/      /' ;;
esac
for name in "${names[@]}"; do
	w=${want[$name]}
	f=$logs/${name//\//-}
	rc=$(cat "$f.rc")
	failed_before=$failed
	gtest=0
	grep -q '^\[==========\] Running ' "$f.log" 2>/dev/null && gtest=1
	script_failed=0
	while read -r word rest; do
		case "$word" in PASS | FAIL | SKIP) ;; *) continue ;; esac
		say "$word" "$name: $rest"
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
		[ "$got" -ge "$ran" ] ||
			say FAIL "$name: results: $ran tests started, $got results on the console"
	fi
	# the failing check scripts' details follow their FAIL lines
	if [ "$script_failed" = 1 ]; then
		grep -E '^    ' "$f.log" 2>/dev/null | sed "s|^|      |"
	fi

	# The power-off at the end of the boot: the reboot notifier's lines
	# on the console, in order, and nothing else of the driver's.
	if [ -n "${poweroff[${after[$name]}]:-}" ]; then
		po_want="${I}qn7360 System is powering off"$'\n'"${poweroff[${after[$name]}]}"
		syms=$(aarch64-linux-gnu-nm "$BOARD_WORK/out/${kern[$name]}/qn_smi_mib_rw.ko" 2>/dev/null)
		po_got=$(sed -n '/^\(\[ *[0-9.]*\] \)\{0,1\}BOARD-POWEROFF$/,$p' "$f.log" |
			sed 's/^\[ *[0-9.]*\] //' | grep -F '[qn7360]')
		if [ "$po_got" = "$po_want" ]; then
			say PASS "$name: poweroff_runs_the_reboot_notifier"
		elif ! grep -q ' qn7360_shutdown_handler$' <<<"$syms"; then
			say SKIP "$name: poweroff_runs_the_reboot_notifier: no notifier in this build"
		else
			say FAIL "$name: poweroff_runs_the_reboot_notifier: console shows:"
			printf '%s\n' "${po_got:-(no line of the driver)}" | sed 's/^/      /'
		fi
	fi

	if [ "$rc" != "$w" ]; then
		say FAIL "$name: boot: exit $rc, not $w: $(tail -n1 "$f.verdict")"
		grep -v '^\[board\]' "$f.verdict" | tail -n 40 | sed 's/^/      /'
	elif [ "${after[$name]}" = detectors ]; then
		while read -r word rest; do
			case "$word" in
			PASS) say PASS "$name: $rest" ;;
			*) echo "$word $name: $rest"; failed=$((failed + 1)) ;;
			esac
		done < <("$BOARD_TOP/scripts/board-detectors.sh" "$f.log" ||
			[ $? = 1 ] || echo "FAIL the judgement did not run")
	elif [ "$w" != 0 ]; then
		say PASS "$name: judged as exit $w"
	fi
	if [ "$failed" != "$failed_before" ]; then
		echo "      on kernel $(board_kernel_label "${kern[$name]}")"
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
