#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The bus driver lets go of the bus under a loaded driver.  Threads keep
# /proc/smi, the text commands of /dev/qn7360, the register ioctl and a
# batch busy (qn-hammer) while the driver of the bus's parent device is
# unbound through sysfs: on the board's own bus Linux's mdio-gpio, from the
# "virtual,mdio-gpio" node it bit-bangs; on the instant bus (--dtb
# instant) the fixture, whose device is the bus's parent.  Then: no oops
# (the runner judges the console), one error line, every later call
# failing with ENODEV, a clean rmmod that gives the pins back, a rebind and
# a normal start on the new bus (by modprobe on the wire, as the README
# loads it).  A second round rebinds at once, under load, and the driver
# must stay off the new bus until it is loaded again.  The boot ends with
# the bus gone, and the power-off hook then skips its read-clear.
. /board/tests/lib.sh

FIXDRV=/sys/bus/platform/drivers/qn7360-fixture
# mdio-gpio holds a reference on its own module while it has a bus
# (alloc_mdio_bitbang), so its pins are judged against what it holds with
# the driver unloaded
if [ "$(sim_get bus_mode)" = wire ]; then
	BUSDRV=/sys/bus/platform/drivers/mdio-gpio
	BUSMOD=mdio_gpio
	rmmod $DRV
	pins_base=$(cat /sys/module/$BUSMOD/refcnt)
	/sbin/modprobe $DRV
else
	BUSDRV=$FIXDRV
	BUSMOD=$FIX
	pins_base=0
fi
READY="[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)"
GONE_RE='^\[qn7360\]\[ERROR\] === mdio_bus .* is going away: switch access stopped ===$'

# the bus's parent device: the one link in its driver's folder
bus_dev() {
	for l in "$BUSDRV"/*; do
		[ -L "$l" ] && [ "${l##*/}" != module ] && echo "${l##*/}"
	done
}

# the hammer's lines once the bus is gone: nothing gets through
gone_lines() {
	for w in proc_smi dev_text switch_read batch; do
		echo "hammer $w ok=0 enodev=$1 other=0 order=kept"
	done
}

# round NAME ACTION: the driver loaded and answering, the hammer started,
# ACTION run on the bus's parent device, then the checks
round() {
	name=$1
	action=$2

	drv_loaded || load $DRV_KO >/dev/null
	expect "${name}_driver_loaded" yes "$(drv_loaded && echo yes)"
	dev=$(bus_dev)
	expect "${name}_bus_driver_bound" yes "$([ -n "$dev" ] && echo yes)"
	klog_clear

	qn-hammer 20 300 >/tmp/hammer.out 2>&1 &
	hammer=$!
	i=0
	while ! grep -q '^hammer: running' /tmp/hammer.out && [ $i -lt 3000 ]; do
		sleep 0.1
		i=$((i + 1))
	done
	# let the calls run for a while before the bus goes
	sleep 1
	echo "$dev" >$BUSDRV/unbind
	[ "$action" = rebind ] && echo "$dev" >$BUSDRV/bind
	wait $hammer
	rc=$?
	sed 's/^/    /' /tmp/hammer.out
	expect "${name}_hammer_saw_success_then_only_enodev" 0 "$rc"

	expect "${name}_one_error_line" 1 "$(qn_log | grep -c ERROR)"
	expect "${name}_the_line_says_the_bus_went" 1 "$(qn_log | grep -c "$GONE_RE")"

	# every later call fails alike, with nothing logged
	klog_clear
	expect "${name}_later_calls_fail_with_enodev" "$(gone_lines 5)" \
		"$(qn-hammer 5 60 | grep -v '^hammer: running')"
	err=$( (echo read 80100 >/proc/smi) 2>&1)
	case $err in
	*"No such device"*) pass "${name}_proc_smi_says_no_such_device" ;;
	*) fail "${name}_proc_smi_says_no_such_device" "got [$err]" ;;
	esac
	err=$( (echo mib clear >/proc/mib) 2>&1)
	case $err in
	*"No such device"*) pass "${name}_proc_mib_says_no_such_device" ;;
	*) fail "${name}_proc_mib_says_no_such_device" "got [$err]" ;;
	esac
	if (echo 1 >$PARAMS/wol_action) 2>/dev/null; then
		fail "${name}_wol_action_refused" "write succeeded"
	else
		pass "${name}_wol_action_refused"
	fi
	expect "${name}_pwr_ctrl_reads_minus_one" -1 "$(cat $PARAMS/pwr_ctrl)"
	expect "${name}_nothing_logged_by_later_calls" "" "$(qn_log)"

	# the pins still hold the bus driver's module; the driver goes cleanly
	if [ "$BUSMOD" = "$FIX" ]; then
		fix_rmmod 2>/dev/null
	else
		rmmod $BUSMOD 2>/dev/null
	fi
	if [ $? = 0 ]; then
		fail "${name}_bus_module_still_pinned" "rmmod succeeded"
	else
		pass "${name}_bus_module_still_pinned"
	fi
	klog_clear
	rmmod $DRV
	expect "${name}_driver_unloads" no "$(drv_loaded && echo yes || echo no)"
	expect "${name}_unload_logs_only_its_two_lines" \
		"[qn7360][INFO]  === smi_mib_proc_exit() start ===
[qn7360][INFO]  === smi_mib_proc_exit() end ===" "$(qn_log)"

	# the bus back, and a normal start on it
	[ "$action" = rebind ] || echo "$dev" >$BUSDRV/bind
	expect "${name}_bus_driver_bound_again" "$dev" "$(bus_dev)"
	expect "${name}_pins_released" "$pins_base" "$(cat /sys/module/$BUSMOD/refcnt)"
	klog_clear
	if [ "$BUSMOD" = "$FIX" ]; then
		err=$(load $DRV_KO)
	else
		err=$(/sbin/modprobe $DRV 2>&1) || err="${err:-status $?}"
	fi
	expect "${name}_driver_reloads" "" "$err"
	expect "${name}_reload_pins_the_bus_driver" yes \
		"$([ "$(cat /sys/module/$BUSMOD/refcnt)" -gt "$pins_base" ] && echo yes)"
	expect "${name}_reload_ready" "$READY" "$(qn_log | grep -F -x "$READY")"
	expect "${name}_reload_logs_no_error" 0 "$(qn_log | grep -c ERROR)"
	echo read 80100 >/dev/qn7360
	expect "${name}_reload_answers" "read regAddr = 0x80100 regData = 0x7fa" \
		"$(cat /dev/qn7360)"
}

round unbind unbind
round rebind rebind

# the bus gone at power-off: the hook skips its read-clear (the host's
# runner checks the console lines after the power-off mark)
klog_clear
bus_dev >$BUSDRV/unbind
expect unbind_before_poweroff_logs_the_line 1 "$(qn_log | grep -c "$GONE_RE")"

t_done
status=$?
echo 7 >/proc/sys/kernel/printk
echo "BOARD-POWEROFF" >/dev/kmsg
board_poweroff $status
