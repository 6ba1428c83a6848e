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
# the module the fixture registers its bus through with registrar=1
FIX_REG=qn7360_fixture_reg
FIX_REG_KO=/lib/modules/board/$FIX_REG.ko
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

# of_owner CALLER: the owner of a bus that CALLER registered with
# of_mdiobus_register() on the running kernel.  From 5.10 on that is a
# macro that makes its caller the owner; before, it is of_mdio's own
# function, and the owner is of_mdio where that is a module, none where it
# is built in (5.4 with CONFIG_OF_MDIO=y).
of_owner() {
	of_kver=$(uname -r)
	of_kmajor=${of_kver%%.*}
	of_kminor=${of_kver#*.}
	of_kminor=${of_kminor%%[!0-9]*}
	if [ "$of_kmajor" -gt 5 ] || { [ "$of_kmajor" -eq 5 ] && [ "$of_kminor" -ge 10 ]; }; then
		echo "$1"
	elif grep -q "^of_mdio " /proc/modules; then
		echo of_mdio
	else
		echo none
	fi
}

# mdio_gpio_bus: what makes the switch's bus mdio-gpio's on the running
# kernel, as "owner OWNER, parent bound to DRIVER": the owner
# of_mdiobus_register() gives mdio-gpio's bus here, and the driver of the
# bus's parent device, mdio-0; bus_seen gives the same of the bus there is
mdio_gpio_bus() {
	echo "owner $(of_owner mdio_gpio), parent bound to mdio-gpio"
}
bus_seen() {
	bus_drv=$(readlink /sys/bus/platform/devices/mdio-0/driver 2>/dev/null)
	echo "owner $(sim_get bus_owner), parent bound to ${bus_drv##*/}"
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

# On a kernel with kmemleak (the debug kernel), what a scan finds goes to
# the console, where the host's runner fails the boot on it.  A leaked
# object is never freed, so one scan after a check's unloads finds the
# leak of any of them; it reports objects at least 5 s old, so it waits
# that long first (kmemleak_settled).  And it holds back an object whose
# contents changed since the scan before, which the first scan to see an
# object always finds: a check scans twice.  The last check ends the boot
# (board_poweroff, and init after the program).
KMEMLEAK=/sys/kernel/debug/kmemleak

# fix_rmmod: rmmod of the fixture, then a wait for its platform drivers'
# sysfs folders to go.  The debug kernel's DEBUG_KOBJECT_RELEASE removes a
# driver's folder 1 to 4 s after rmmod returns, and a load of the fixture
# before then fails with -EEXIST ("cannot create duplicate filename").
fix_rmmod() {
	rmmod $FIX || return
	_i=0
	while ls -d /sys/bus/platform/drivers/qn7360-* >/dev/null 2>&1 &&
		[ $_i -lt 100 ]; do
		sleep 0.1
		_i=$((_i + 1))
	done
	return 0
}

kmemleak_scan() {
	[ -e $KMEMLEAK ] || return 0
	echo scan >$KMEMLEAK
	echo scan >$KMEMLEAK
	set -- "$1" "$(cat $KMEMLEAK)"
	if [ -n "$2" ]; then
		echo "board: kmemleak after $1:"
		printf '%s\n' "$2"
		# each suspect is reported once
		echo clear >$KMEMLEAK
	fi
}

# kmemleak_settled WHAT: the scan once everything WHAT allocated is old
# enough to be reported.
kmemleak_settled() {
	[ -e $KMEMLEAK ] || return 0
	sleep 6
	kmemleak_scan "$1"
}

# Hand the status to the host before a power-off that the check itself
# asks for: init never gets to print it then.
# On the wire (fixture wire=1) every frame of the boot decoded cleanly:
# the fixture counts no protocol error.
wire_verdict() {
	[ -r $SIM/protocol_errors ] && [ "$(sim_get bus_mode)" = wire ] ||
		return 0
	expect wire_without_protocol_errors 0 "$(sim_get total protocol_errors)"
	[ "$(sim_get total protocol_errors)" = 0 ] ||
		sed 's/^/    /' $SIM/protocol_errors
	[ "$(sim_get total protocol_errors)" = 0 ]
}

board_poweroff() {
	kmemleak_settled "the checks"
	wire_verdict || set -- 1
	echo "BOARD-STATUS $1"
	poweroff -f
}
