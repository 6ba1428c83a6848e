#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The controller of the reset and power lines goes away while the driver
# holds them: the fixture's expander (board variant "expander") unbound
# through sysfs.  No oops (the runner judges the console).  Where the
# kernel links the bus's node to the controller its lines are on
# (fw_devlink), the driver core unbinds the bus driver first: the driver
# sees its bus go (one error line) and every call fails with ENODEV.
# Where it does not, the bus stays: power control fails as without a
# power line, and register commands still reach the bus.  Either way rmmod
# is clean, and after a rebind of both a reload gets the lines and the bus
# again (and on the instant bus a ready switch: on the wire the fixture's
# switch keeps watching the first expander's lines).
. /board/tests/lib.sh

EXPDRV=/sys/bus/platform/drivers/qn7360-expander
FIXDRV=/sys/bus/platform/drivers/qn7360-fixture
READY="[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)"
NOPOWER="[qn7360][ERROR] qn7360_pwr_ctrl: power-gpio not available"
GONE_RE='^\[qn7360\]\[ERROR\] === mdio_bus .* is going away: switch access stopped ===$'
BUSDRV=$FIXDRV
wire=0
if [ "$(sim_get bus_mode)" = wire ]; then
	BUSDRV=/sys/bus/platform/drivers/mdio-gpio
	wire=1
fi

bound_dev() {
	for l in "$1"/*; do
		[ -L "$l" ] && [ "${l##*/}" != module ] && echo "${l##*/}"
	done
}

expect driver_loaded yes "$(drv_loaded && echo yes)"
exp=$(bound_dev $EXPDRV)
bus=$(bound_dev $BUSDRV)
expect expander_bound yes "$([ -n "$exp" ] && echo yes)"
expect power_on_before 1 "$(cat $PARAMS/pwr_ctrl)"

klog_clear
echo "$exp" >$EXPDRV/unbind
klog | sed 's/^/    /'
expect expander_unbound "" "$(bound_dev $EXPDRV)"

if [ -z "$(bound_dev $BUSDRV)" ]; then
	echo "    the bus driver went first (device link)"
	expect linked_one_error_line_for_the_bus 1 "$(qn_log | grep -c "$GONE_RE")"
	expect linked_only_that_error 1 "$(qn_log | grep -c ERROR)"
	klog_clear
	if (echo 0 >$PARAMS/pwr_ctrl) 2>/dev/null; then
		fail linked_power_off_refused "write succeeded"
	else
		pass linked_power_off_refused
	fi
	err=$( (echo read 80100 >/dev/qn7360) 2>&1)
	case $err in
	*"No such device"*) pass linked_registers_say_no_such_device ;;
	*) fail linked_registers_say_no_such_device "got [$err]" ;;
	esac
	expect linked_nothing_logged_by_later_calls "" "$(qn_log)"
else
	echo "    the bus stays (no device link)"
	expect unlinked_no_error_yet 0 "$(qn_log | grep -c ERROR)"
	klog_clear
	if (echo 0 >$PARAMS/pwr_ctrl) 2>/dev/null; then
		fail unlinked_power_off_refused "write succeeded"
	else
		pass unlinked_power_off_refused
	fi
	expect unlinked_power_reads_minus_one -1 "$(cat $PARAMS/pwr_ctrl)"
	expect unlinked_power_failure_logged_as_no_line "$NOPOWER
$NOPOWER" "$(qn_log)"
	# the bus still carries the command (what the model answers with
	# its power line gone is the model's)
	if echo read 80100 >/dev/qn7360; then
		pass unlinked_registers_still_reached
	else
		fail unlinked_registers_still_reached "write failed"
	fi
	case $(cat /dev/qn7360) in
	"read regAddr = 0x80100 regData = "*) pass unlinked_read_has_its_result ;;
	*) fail unlinked_read_has_its_result "no result text" ;;
	esac
fi
expect power_reads_minus_one -1 "$(cat $PARAMS/pwr_ctrl)"

klog_clear
rmmod $DRV
expect driver_unloads no "$(drv_loaded && echo yes || echo no)"
expect unload_logs_only_its_two_lines \
	"[qn7360][INFO]  === smi_mib_proc_exit() start ===
[qn7360][INFO]  === smi_mib_proc_exit() end ===" "$(qn_log)"

# the fixture looks its lines up when it binds: it follows the new chip
[ -n "$(bound_dev $BUSDRV)" ] && echo "$bus" >$BUSDRV/unbind
echo "$exp" >$EXPDRV/bind
# with the device link the driver core may have bound it again already
(echo "$bus" >$BUSDRV/bind) 2>/dev/null
expect expander_bound_again "$exp" "$(bound_dev $EXPDRV)"
expect bus_driver_bound_again "$bus" "$(bound_dev $BUSDRV)"
klog_clear
err=$(load $DRV_KO)
expect driver_reloads "" "$err"
if [ $wire = 1 ]; then
	# the fixture's switch lives on its wire controller, which no unbind
	# reaches: it still watches the lines of the expander it found when it
	# came up, so the new expander's pulse does not reach the model
	skip reload_ready "the fixture's switch watches the old expander's lines"
else
	expect reload_ready "$READY" "$(qn_log | grep -F -x "$READY")"
	expect reload_logs_no_error 0 "$(qn_log | grep -c ERROR)"
fi
expect reload_power_on 1 "$(cat $PARAMS/pwr_ctrl)"
expect reload_holds_both_lines "mdio-rst out hi
mdio-power out hi" "$(gpio_held)"

t_done
