#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Commits the fault FAULT names (see board/tests/faulty/qn_faulty.c) on the
# debug kernel: the host's runner must call the boot a kernel problem, and
# find the detector's own report in its log.
. /board/tests/lib.sh

KO=/lib/modules/board/qn_faulty.ko
if [ ! -f $KO ]; then
	fail faulty "no $KO on this board"
	t_done
	exit 1
fi
qn-insmod $KO fault="$FAULT"
echo "board: qn_faulty fault=$FAULT load status $?"
if [ "$FAULT" = usercopy ]; then
	# the report kills the reader inside the file's read: the file stays
	# in use, and the module cannot go
	cat /sys/kernel/debug/qn_faulty/copy >/dev/null
else
	rmmod qn_faulty
fi
kmemleak_final
exit 0
