#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# First end-to-end checks of the driver on the board, run by the host as
# the program of a boot whose init loaded the fixture and the driver:
# start-up as the kernel logged it, the lines and the bus it holds, the
# register path through /proc/smi, unload and reload (SMOKE_CYCLES cycles,
# 50 unless the boot says otherwise, and on the debug kernel one kmemleak
# scan after them), the bus
# driver pinned while loaded, and at the end a real power-off, whose
# notifier line the host looks for on the console.
. /board/tests/lib.sh

tmp=/tmp/smoke
mkdir -p $tmp

START="[qn7360][INFO]  === smi_mib_proc_init() Start ===
[qn7360][INFO]  === mdio name: GPIO Bitbanged MDIO ===
[qn7360][INFO]  === mdio-gpio power-gpios set HIGH ===
[qn7360][INFO]  === mdio-gpio reset-gpios set LOW ===
[qn7360][INFO]  === mdio-gpio reset-gpios set HIGH ==="
READY="[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)"
TRACE_HW="[qn7360][DEBUG] 1. phyAddr: 0x001D regAddr: 0x000D regVal: 0x0008
[qn7360][DEBUG] 2. phyAddr: 0x001D regAddr: 0x000D regVal: 0x0100
[qn7360][DEBUG] 3. phyAddr: 0x001D regAddr: 0x000F regVal: 0x0000
[qn7360][DEBUG] 4. phyAddr: 0x001D regAddr: 0x000F regVal: 0x07FA
[qn7360][DEBUG] r switch reg 0x00080100 regVal: 0x000007FA"
FRAMES_HW="W 29 13 0x0008 0x00
W 29 13 0x0100 0x00
R 29 15 0x0000 0x00
R 29 15 0x07fa 0x00"
EXIT="[qn7360][INFO]  === smi_mib_proc_exit() start ===
[qn7360][INFO]  === smi_mib_proc_exit() end ==="

# --- start-up at boot ------------------------------------------------------
if ! drv_loaded; then
	fail startup_at_boot "driver not loaded by init"
	t_done
	board_poweroff 1
fi
printf '%s\n%s\n' "$START" "$READY" >$tmp/want
qn_log | head -n 6 >$tmp/got
expect_lines startup_log_lines_in_order $tmp/want $tmp/got

expect startup_holds_both_lines_driven_high \
	"$(printf 'mdio-rst out hi\nmdio-power out hi')" "$(gpio_held)"
expect eth0_has_the_boards_address 52:54:00:12:34:56 \
	"$(cat /sys/class/net/eth0/address)"
expect eth0_is_the_only_network_device "eth0 lo" "$(echo $(ls /sys/class/net))"

# The fixture reads the lines back: the switch saw power and a real pulse
# (11 ms low).  The fixture samples about every millisecond, and a sample
# that runs late (a loaded host stalls the guest's CPUs) sees the fall late,
# so the check takes the longest the low can have lasted: from the last
# sample that still saw the line high.
low=$(sim_get reset_last_low_max_us)
if [ "$(sim_get reset_falls)" -ge 1 ] && [ "${low:-0}" -ge 10000 ]; then
	pass reset_pulse_seen_by_the_switch
else
	fail reset_pulse_seen_by_the_switch \
		"falls $(sim_get reset_falls), last low at most ${low:-?} us (seen: $(sim_get reset_last_low_us) us)"
fi
expect switch_answers_after_startup 1 "$(sim_get answering)"
# the tree names the bus in /aliases: mdio-gpio bound to it without the
# warning it gives a node with no alias
expect mdio_gpio_finds_the_bus_alias "" "$(klog | grep 'mdio-gpio.*failed to get alias id')"
# The fixture looks closely at the lines only while gpiolib sets them (its
# gpio_value trace point): every board kernel has that point, and without
# it the watchers keep an idle board busy.  Lines on the expander report
# themselves (none).
watch=$(sim_get line_watch)
[ "$watch" = none ] ||
	expect fixture_watches_the_lines_as_they_are_set on_set "$watch"

# --- the register path -----------------------------------------------------
if [ -e /proc/smi ]; then
	expect proc_smi_is_root_write_only 200 "$(stat -c %a /proc/smi)"

	echo 1 >$PARAMS/qn7360_debug
	echo clear >$SIM/clear_log
	klog_clear
	echo read 80100 >/proc/smi
	echo 0 >$PARAMS/qn7360_debug
	printf '%s\n' "$TRACE_HW" >$tmp/want
	qn_log | grep -F -x -f $tmp/want >$tmp/got
	expect_lines proc_smi_read_traces_four_frames_and_value $tmp/want $tmp/got
	printf '%s\n' "$FRAMES_HW" >$tmp/want
	cut -d' ' -f2- $SIM/frames >$tmp/got
	expect_lines proc_smi_read_is_exactly_four_mdio_frames $tmp/want $tmp/got
else
	skip proc_smi "no /proc/smi in this build of the driver"
fi

# --- the bus driver is pinned ----------------------------------------------
if fix_rmmod 2>/dev/null; then
	fail fixture_unload_refused_while_driver_loaded "rmmod succeeded"
	load $FIX_KO >/dev/null
elif grep -q "^$FIX " /proc/modules; then
	pass fixture_unload_refused_while_driver_loaded
else
	fail fixture_unload_refused_while_driver_loaded "fixture gone"
fi

# --- unload and load -------------------------------------------------------
klog_clear
rmmod $DRV
printf '%s\n' "$EXIT" >$tmp/want
qn_log >$tmp/got
expect_lines unload_logs_the_two_tear_down_lines $tmp/want $tmp/got
expect unload_gives_back_both_lines "" "$(gpio_held)"
if [ -e /proc/smi ] || [ -e /proc/mib ] || [ -e /dev/qn7360 ]; then
	fail unload_removes_the_entry_points "$(ls /proc/smi /proc/mib /dev/qn7360 2>/dev/null)"
else
	pass unload_removes_the_entry_points
fi

# Nothing of the fixture stays pinned: it can go and come back.  On the
# wire (fixture wire=1) Linux's mdio-gpio holds the fixture's lines: it
# lets them go when unbound, and binds again to the new fixture's.
BUS_DRV=/sys/bus/platform/drivers/mdio-gpio
fix_args=
if [ "$(sim_get bus_mode)" = wire ]; then
	fix_args=wire=1
	echo mdio-0 >$BUS_DRV/unbind
fi
# shellcheck disable=SC2086 # no arguments, or one
if fix_rmmod && [ -z "$(load $FIX_KO $fix_args)" ]; then
	pass fixture_unloads_once_driver_gone
else
	fail fixture_unloads_once_driver_gone "rmmod or reload failed"
fi
if [ -n "$fix_args" ]; then
	echo mdio-0 >$BUS_DRV/bind
	expect bus_driver_binds_the_new_lines "$(mdio_gpio_bus)" "$(bus_seen)"
fi

# With the trace on from the load line the hardware check shows its frames.
klog_clear
err=$(load $DRV_KO qn7360_debug=1)
printf '%s\n%s\n%s\n' "$START" "$TRACE_HW" "$READY" >$tmp/want
qn_log | head -n 11 >$tmp/got
expect load_with_debug_status "" "$err"
expect_lines load_with_debug_traces_hardware_check $tmp/want $tmp/got
echo 0 >$PARAMS/qn7360_debug

# The cycles in one boot: every load gets both lines and pulses reset.  The
# loop keeps to few processes per cycle; each costs time under emulation.
cycles=${SMOKE_CYCLES:-50}
rises0=$(sim_get reset_rises)
pfalls0=$(sim_get power_falls)
bad=
i=0
dmesg -c >/dev/null
while [ $i -lt "$cycles" ]; do
	i=$((i + 1))
	rmmod $DRV || { bad="$bad $i:rmmod"; continue; }
	qn-insmod $DRV_KO || { bad="$bad $i:load"; continue; }
	log=$(dmesg -c)
	case "$log" in
	*"$READY"*) ;;
	*) bad="$bad $i:not-ready" ;;
	esac
	case "$log" in
	*"[qn7360][ERROR]"*) bad="$bad $i:error-line" ;;
	esac
	[ "$(grep -c -E 'mdio-(rst|power) +\) out hi' /sys/kernel/debug/gpio)" = 2 ] ||
		bad="$bad $i:lines"
done
# On the debug kernel, one kmemleak scan for all of them: what any unload
# leaked is still there, unreferenced.
kmemleak_settled "the load cycles"
expect load_cycles_all_clean "" "$bad"
expect load_cycles_one_reset_pulse_each "$cycles" \
	$(($(sim_get reset_rises) - rises0))
expect load_cycles_power_stays_on 0 $(($(sim_get power_falls) - pfalls0))

# --- GoogleTest on the board ------------------------------------------------
if [ -x /board/bin/board-smoke-test ]; then
	if board-smoke-test; then
		pass gtest_smoke_program
	else
		fail gtest_smoke_program "see its output above"
	fi
fi

# --- power-off -------------------------------------------------------------
# The reboot notifier's line is the host's to find: show level 6 on the
# console first.
t_done
status=$?
echo 7 >/proc/sys/kernel/printk
# the mark goes through the kernel log, so the console shows it after every
# record logged before it, even where the console prints late (7.x)
echo "BOARD-POWEROFF" >/dev/kmsg
board_poweroff $status
