#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The switch at the wire (fixture wire=1, the board's default tree), with
# Linux's own mdio-gpio and mdio-bitbang bound to the bus node and the
# driver loaded:
# the bus is theirs, its lines are the fixture's, every frame of start-up
# and of a register access is decoded bit by bit with no protocol error,
# and the controls the wire cannot honour say so.
. /board/tests/lib.sh

tmp=/tmp/wire
mkdir -p $tmp

if [ "$(sim_get bus_mode)" != wire ]; then
	skip wire "the fixture is not on the wire (wire=1)"
	t_done
	exit
fi
if ! drv_loaded || [ ! -e /proc/smi ]; then
	skip wire "driver or /proc/smi missing in this build"
	t_done
	exit
fi

errors() {
	tr '\n' ' ' <$SIM/protocol_errors | sed 's/ $//'
}
clean="short_preamble 0 bad_start 0 write_turnaround 0 cut_short 0 total 0"

expect bus_is_mdio_gpios "$(mdio_gpio_bus)" "$(bus_seen)"
# mdio-gpio holds MDC (line 0) as an output and MDIO (line 1) as an
# input between frames, and MDO (line 2) as an output in the three-line
# form (--dtb wire-mdo: three specifiers of 12 bytes).  The wire's lines
# have no names: gpiolib lists the requested ones in line order, the first
# of them line 0.
awk '
	/^gpiochip[0-9]+:/ { on = /qn7360-mdio-wire/; first = -1; next }
	on && /^ *gpio-[0-9]+ / {
		g = $1
		sub(/gpio-/, "", g)
		if (first < 0)
			first = g
		l = $0
		sub(/^[^|]*\|/, "", l)
		lab = l
		sub(/ *\).*/, "", lab)
		dir = l
		sub(/^[^)]*\) */, "", dir)
		sub(/ .*/, "", dir)
		split("MDC MDIO MDO", name, " ")
		printf "%s |%s ) %s \n", name[g - first + 1], lab, dir
	}
' /sys/kernel/debug/gpio >$tmp/got
printf 'MDC |mdio-0 ) out \nMDIO |mdio-0 ) in \n' >$tmp/want
[ "$(wc -c </proc/device-tree/mdio-0/gpios)" = 36 ] &&
	echo 'MDO |mdio-0 ) out ' >>$tmp/want
expect_lines bus_driver_holds_mdc_and_mdio $tmp/want $tmp/got
expect startup_without_protocol_errors "$clean" "$(errors)"
# the hardware check is start-up's first access, its four frames decoded
head -n 4 $SIM/frames >$tmp/got
cat >$tmp/want <<'EOT'
0 W 29 13 0x0008 0x00
1 W 29 13 0x0100 0x00
2 R 29 15 0x0000 0x00
3 R 29 15 0x07fa 0x00
EOT
expect_lines startup_hardware_check_on_the_wire $tmp/want $tmp/got

# a back-door value travels the wire to the driver, frame by frame
echo clear >$SIM/clear_log
echo "90000 a5c3f00f" >$SIM/reg
echo 1 >$PARAMS/qn7360_debug
klog_clear
echo "read 90000" >/proc/smi
echo 0 >$PARAMS/qn7360_debug
qn_log | grep -F "r switch reg" >$tmp/got
echo "[qn7360][DEBUG] r switch reg 0x00090000 regVal: 0xA5C3F00F" >$tmp/want
expect_lines read_over_the_wire $tmp/want $tmp/got
cat >$tmp/want <<'EOT'
0 W 29 13 0x0009 0x00
1 W 29 13 0x0000 0x00
2 R 29 15 0xa5c3 0x00
3 R 29 15 0xf00f 0x00
EOT
expect_lines read_frames_on_the_wire $tmp/want $SIM/frames
echo "write 90004 1234abcd" >/proc/smi
echo 90004 >$SIM/reg
expect write_over_the_wire "0x90004 0x1234abcd" "$(cat $SIM/reg)"

# what the wire cannot do is refused, and the log says why
frames=$(sim_get frames counts)
klog_clear
if echo "read 0 1" >$SIM/fail 2>/dev/null; then
	fail fail_refused_on_the_wire "the write was taken"
else
	pass fail_refused_on_the_wire
fi
klog | grep -F 'fail:' | sed 's/^[^:]*: //' >$tmp/got
echo "fail: a GPIO MDIO bus cannot return an error for a frame; injected frame faults need the instant bus (wire=0)" >$tmp/want
expect_lines fail_refusal_says_why $tmp/want $tmp/got
echo "read 80100" >/proc/smi
if echo "write 0 0" >$SIM/fail; then
	pass fail_stop_taken_on_the_wire
else
	fail fail_stop_taken_on_the_wire "stopping no injection was refused"
fi
expect reads_unharmed_after_refused_fail "$((frames + 4))" "$(sim_get frames counts)"
expect no_protocol_errors_at_the_end "$clean" "$(errors)"
t_done
