# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=sh
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# Helpers of the guest checks (busybox sh), sourced by each check script.
# Results go to the console one per line, "PASS name", "FAIL name: why" or
# "SKIP name: why", which the host's runner collects; t_done prints the
# script's own tally and gives its exit status.

T_PASS=0
T_FAIL=0
T_SKIP=0

DRV=qn_smi_mib_rw
DRV_KO=/lib/modules/board/$DRV.ko
FIX=qn7360_fixture
FIX_KO=/lib/modules/board/$FIX.ko
PARAMS=/sys/module/$DRV/parameters
SIM=/sys/kernel/debug/qn7360-sim

pass() {
	echo "PASS $1"
	T_PASS=$((T_PASS + 1))
}

fail() {
	echo "FAIL $1: $2"
	T_FAIL=$((T_FAIL + 1))
}

skip() {
	echo "SKIP $1: $2"
	T_SKIP=$((T_SKIP + 1))
}

t_done() {
	echo "guest: $T_PASS passed, $T_FAIL failed, $T_SKIP skipped"
	[ "$T_FAIL" = 0 ]
}

# expect NAME EXPECTED ACTUAL: pass when equal, else show both.
expect() {
	if [ "$2" = "$3" ]; then
		pass "$1"
	else
		fail "$1" "expected [$2], got [$3]"
	fi
}

# expect_lines NAME FILE-WITH-EXPECTED-LINES ACTUAL-FILE
expect_lines() {
	if cmp -s "$2" "$3"; then
		pass "$1"
	else
		fail "$1" "log differs:"
		diff "$2" "$3" | sed 's/^/    /'
	fi
}

# The kernel log since the last klog_clear, without time stamps.
klog_clear() {
	dmesg -c >/dev/null
}

klog() {
	dmesg | sed 's/^\[[ 0-9.]*\] //'
}

# Only the driver's lines.
qn_log() {
	klog | grep '^\[qn7360\]'
}

# sim_get KEY [FILE]: a value of the fixture's "key value" views.
sim_get() {
	awk -v k="$1" '$1 == k { print $2 }' "$SIM/${2:-state}"
}

drv_loaded() {
	grep -q "^$DRV " /proc/modules
}

# The lines the driver holds, as the GPIO core lists them.
gpio_held() {
	grep -E -o 'mdio-(rst|power) *\) *out *(hi|lo)' /sys/kernel/debug/gpio |
		tr -s ' ' | sed 's/ *) */ /'
}

# Load with one attempt (see qn-insmod); prints the error code on failure.
load() {
	qn-insmod "$@" 2>&1 | sed -n 's/.*: error \(-[0-9]*\)$/\1/p'
}

# Hand the status to the host before a power-off that the check itself
# asks for: init never gets to print it then.
board_poweroff() {
	echo "BOARD-STATUS $1"
	poweroff -f
}
