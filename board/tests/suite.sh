#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The GoogleTest suite of the board (qn7360-board-test, or the program
# named by BOARD_SUITE, such as its 32-bit build), run as the program of a
# boot whose init loaded the fixture and the driver.  GTEST_FILTER passes
# through.  Then a real power-off with WOL last cleared, not armed: the
# host finds the reboot notifier's lines on the console ("System is
# powering off", then the wol_action=2 line instead of the read-clear).
. /board/tests/lib.sh

suite=${BOARD_SUITE:-qn7360-board-test}
# the fail-nth walk has boots of its own (it reloads the driver at each
# failure point of a load)
export GTEST_FILTER="${GTEST_FILTER:--FailNth.*}"
if ! command -v "$suite" >/dev/null; then
	fail suite "no $suite on this board"
	t_done
	exit 1
fi
"$suite"
status=$?

if drv_loaded; then
	echo 2 >$PARAMS/wol_action
fi
echo 7 >/proc/sys/kernel/printk
# the mark goes through the kernel log, so the console shows it after every
# record logged before it, even where the console prints late (7.x)
echo "BOARD-POWEROFF" >/dev/kmsg
board_poweroff $status
