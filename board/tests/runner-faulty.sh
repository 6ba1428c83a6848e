#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Commits the faults FAULTS names (comma-separated), in turn (see board/tests/faulty/qn_faulty.c),
# on the debug kernel: the host's runner must call the boot a kernel problem,
# and find each detector's own report after the fault's mark and before the
# next one.  The mark, "BOARD-FAULT NAME", goes through the kernel log, so it
# lands in order with the reports on the console.
#
# "leak" is the loop smoke runs: 50 loads and unloads, one of them (the
# 30th) leaking, and one kmemleak scan after the loop.  fortify and usercopy
# kill their reader and leave the module in use: they come last.
. /board/tests/lib.sh

KO=/lib/modules/board/qn_faulty.ko
if [ ! -f $KO ]; then
	fail faulty "no $KO on this board"
	t_done
	exit 1
fi

loaded() {
	grep -q '^qn_faulty ' /proc/modules
}

for f in $(echo "$FAULTS" | tr , " "); do
	echo "BOARD-FAULT $f" >/dev/kmsg
	case "$f" in
	leak)
		i=0
		while [ $i -lt 50 ]; do
			i=$((i + 1))
			qn-insmod $KO fault=leak30 cycle=$i || echo "board: qn_faulty cycle $i: load failed"
			rmmod qn_faulty
		done
		kmemleak_settled "the load cycles" ;;
	fortify|usercopy)
		loaded || qn-insmod $KO || echo "board: qn_faulty did not load"
		cat "/sys/kernel/debug/qn_faulty/$f" >/dev/null ;;
	*)
		qn-insmod $KO fault="$f"
		echo "board: qn_faulty fault=$f load status $?"
		! loaded || rmmod qn_faulty ;;
	esac
done
echo "BOARD-FAULT end" >/dev/kmsg
kmemleak_settled "the checks"
exit 0
