#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The fixture's test controls, end to end through the loaded driver: the
# register back door against what /proc/smi reads and writes, injected
# MDIO faults as the driver reports them, busy internal PHYs, a Magic Packet
# against the driver's WOL set-up, and power control seen by the switch
# (dark while off, reset defaults after the power-on pulse).  On the
# instant bus (--dtb instant) also the suite's test that needs it, which
# skips on the wire.
. /board/tests/lib.sh

tmp=/tmp/controls
mkdir -p $tmp

# smi CMD: run a /proc/smi command with the trace on; its driver lines.
smi() {
	echo 1 >$PARAMS/qn7360_debug
	klog_clear
	echo "$1" >/proc/smi
	echo 0 >$PARAMS/qn7360_debug
	qn_log
}

# peek ADDR: the register's value through the back door.
peek() {
	echo "$1" >$SIM/reg
	cut -d' ' -f2 $SIM/reg
}

if ! drv_loaded || [ ! -e /proc/smi ]; then
	skip controls "driver or /proc/smi missing in this build"
	t_done
	exit
fi

# --- back door and bus agree -----------------------------------------------
echo "90000 12345678" >$SIM/reg
smi "read 90000" | grep -F "r switch reg" >$tmp/got
echo "[qn7360][DEBUG] r switch reg 0x00090000 regVal: 0x12345678" >$tmp/want
expect_lines poke_is_what_the_driver_reads $tmp/want $tmp/got
smi "write 90004 beef" >/dev/null
expect driver_write_is_what_peek_shows 0x0000beef "$(peek 90004)"

# On the wire (fixture wire=1) a frame cannot fail: fail is refused there
# (wire.sh).
on_wire=0
[ "$(sim_get bus_mode)" = wire ] && on_wire=1

# --- injected MDIO faults ----------------------------------------------------
if [ $on_wire = 1 ]; then
	skip injected_faults "a GPIO MDIO bus cannot fail a frame"
else
	echo "write 1 1" >$SIM/fail
	smi "write 90008 1" | grep -c -F -x "[qn7360][ERROR] write error." >$tmp/got
	expect one_failed_frame_one_error_line 1 "$(cat $tmp/got)"
	expect failed_frame_drops_the_write 0x00000000 "$(peek 90008)"
	echo "write 0 0" >$SIM/fail
fi

# --- a busy internal PHY -----------------------------------------------------
want="[qn7360][DEBUG] intphyAddr 1 read regAddr = 0x2 regData = 0x7360"
expect phy_read_through_the_master "$want" \
	"$(smi "intphy read 1 2" | grep -F intphyAddr)"
echo -1 >$SIM/busy_polls
want="[qn7360][DEBUG] intphyAddr 1 read regAddr = 0x2 regData = 0xffffffff"
expect phy_read_times_out_while_busy "$want" \
	"$(smi "intphy read 1 2" | grep -F intphyAddr)"
echo 0 >$SIM/busy_polls

# --- Magic Packet against the driver's WOL set-up ---------------------------
mac=$(cat /sys/class/net/eth0/address)
if [ $(( $(peek 80004) & 4 )) = 0 ]; then
	skip magic_packet "WOL not armed by this build"
else
	echo 02:00:00:00:00:99 >$SIM/magic
	expect magic_packet_for_another_mac_wakes_nothing 0 "$(cat $SIM/woke)"
	echo "$mac" >$SIM/magic
	expect magic_packet_for_eth0_wakes 1 "$(cat $SIM/woke)"
	expect wake_raises_the_wol_status_bit 0x04000000 \
		"$(printf '0x%08x' $(( $(peek 80044) & 0x04000000 )))"
fi

# --- power control as the switch sees it -------------------------------------
falls0=$(sim_get reset_falls)
echo 0 >$PARAMS/pwr_ctrl
expect power_off_reads_back_off 0 "$(cat $PARAMS/pwr_ctrl)"
expect power_off_darkens_the_switch "0 0" \
	"$(sim_get power_level) $(sim_get answering)"
expect dark_switch_reads_all_ones \
	"[qn7360][DEBUG] r switch reg 0x00080100 regVal: 0xFFFFFFFF" \
	"$(smi "read 80100" | grep -F "r switch reg")"
echo 1 >$PARAMS/pwr_ctrl
expect power_on_reads_back_on 1 "$(cat $PARAMS/pwr_ctrl)"
expect power_on_lights_the_switch "1 1" \
	"$(sim_get power_level) $(sim_get answering)"
expect power_on_pulses_reset_once 1 $(($(sim_get reset_falls) - falls0))
expect power_on_restores_reset_defaults 0x00000000 "$(peek 90000)"
expect switch_answers_again \
	"[qn7360][DEBUG] r switch reg 0x00080100 regVal: 0x000007FA" \
	"$(smi "read 80100" | grep -F "r switch reg")"

# the suite's one test of the instant bus, which skips on the board's own
# bus (its own result lines)
if [ $on_wire = 0 ] && command -v qn7360-board-test >/dev/null; then
	qn7360-board-test --gtest_filter='Batch.NoOtherProcessGetsInsideABatch'
fi

t_done
