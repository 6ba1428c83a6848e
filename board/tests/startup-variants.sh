#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Start-up on a board that lacks something, one case per boot, chosen by
# BOARD_CASE (the host boots with the matching device tree, without the
# driver, and for no-bus without the fixture):
#   no-node   no "virtual,mdio-gpio" node at all
#   no-bus    the node, but no bus registered on it
#   no-rst    the node without "rst-gpios"
#   no-power  the node without "power-gpios"
# Each load is made twice, so the second shows that the first gave back
# whatever it obtained.  On the wire (BOARD_DRIVER_LOAD=modprobe, the
# board's default) Linux's mdio-gpio is loaded first, as the driver's soft
# dependency loads it; without the fixture its lines have no controller and
# it registers no bus.
. /board/tests/lib.sh

tmp=/tmp/variants
mkdir -p $tmp

I="[qn7360][INFO]  "
E="[qn7360][ERROR] "
START="$I=== smi_mib_proc_init() Start ==="
NAME="$I=== mdio name: GPIO Bitbanged MDIO ==="
READY="${I}Hardware check: ready (0x80100 == 0x7FA)"

case "$BOARD_CASE" in
no-node)
	want="$START
$E=== can not find mdio-gpio node ==="
	want_err=-517 lines=2 held= ;;
no-bus)
	want="$START
$E=== can not find mdio_bus ==="
	want_err=-517 lines=2 held= ;;
no-rst)
	want="$START
$NAME
$I=== mdio-gpio power-gpios set HIGH ===
$E=== can not get reset-gpios : -2 ===
$READY"
	want_err='' lines=5 held="mdio-power out hi" ;;
no-power)
	want="$START
$NAME
$E=== can not get power-gpios ===
$I=== mdio-gpio reset-gpios set LOW ===
$I=== mdio-gpio reset-gpios set HIGH ===
$READY"
	want_err='' lines=6 held="mdio-rst out hi" ;;
*)
	fail variant "unknown BOARD_CASE '$BOARD_CASE'"
	t_done
	exit 1 ;;
esac

if [ "${BOARD_DRIVER_LOAD:-insmod}" = modprobe ]; then
	/sbin/modprobe mdio-gpio
	expect mdio_gpio_loaded 0 $?
fi

printf '%s\n' "$want" >$tmp/want
for attempt in first second; do
	t=${BOARD_CASE}_${attempt}_load
	klog_clear
	err=$(load $DRV_KO)
	expect "${t}_status" "$want_err" "$err"
	qn_log | head -n $lines >$tmp/got
	expect_lines "${t}_log" $tmp/want $tmp/got
	expect "${t}_lines_held" "$held" "$(gpio_held)"
	if [ -n "$want_err" ]; then
		if drv_loaded || [ -e /proc/smi ] || [ -e /dev/qn7360 ]; then
			fail "${t}_leaves_nothing" "module or entry point left"
		else
			pass "${t}_leaves_nothing"
		fi
	else
		rmmod $DRV
		expect "${t}_unload_gives_lines_back" "" "$(gpio_held)"
	fi
done
t_done
