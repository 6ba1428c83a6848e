#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The debug kernel's detectors, each with the fault of board/tests/faulty
# that trips it and the words its report starts with, and the judgement of
# a boot that committed those faults in turn (board/tests/runner-faulty.sh):
#
#   scripts/board-detectors.sh --faults   the faults, comma-separated, in
#                                         the order the boot commits them
#   scripts/board-detectors.sh LOG        judge the boot's console log
#
# The boot marks each fault with a "BOARD-FAULT NAME" line, and "BOARD-FAULT
# end" after the last.  A detector passes when its words are in its fault's
# turn (from its mark to the next) and nowhere else, and its turn holds no
# other detector's words: a missing report, one that lands in another
# fault's turn, and a fault that trips a second detector all fail.  One line
# per detector, "PASS NAME" or "FAIL NAME: why"; the exit status is 1 when
# any failed, 2 on bad use.

set -uo pipefail

# fault|the words of its detector's report.  lockdep comes first: the first
# report of any detector taints the kernel, and a taint turns lockdep off.
# fortify and usercopy come last: they kill their reader and leave the
# module in use.
table='lockdep|WARNING: possible circular locking dependency detected
sleep|BUG: sleeping function called from invalid context
kasan|BUG: KASAN: slab-out-of-bounds in qn_faulty_init
ubsan|UBSAN: shift-out-of-bounds in
leak|unreferenced object 0x
odebug|ODEBUG: free active (active state 0) object type: timer_list hint: qn_faulty_timer_fn
list|list_add double add
fortify|detected buffer overflow in memcpy
usercopy|usercopy: Kernel memory exposure attempt detected from SLUB object'

case "${1:-}" in
--faults)
	cut -d'|' -f1 <<<"$table" | paste -sd, -
	exit 0 ;;
-h|--help)
	sed -n '4,18p' "$0"
	exit 0 ;;
"")
	echo "usage: $0 --faults | LOG" >&2
	exit 2 ;;
esac
[ -r "$1" ] || { echo "board-detectors: cannot read $1" >&2; exit 2; }

awk -v table="$table" '
BEGIN {
	n = split(table, rows, "\n")
	for (i = 1; i <= n; i++) {
		bar = index(rows[i], "|")
		fault[i] = substr(rows[i], 1, bar - 1)
		words[i] = substr(rows[i], bar + 1)
		idx[fault[i]] = i
	}
	cur = ""
}
{
	line = $0
	sub(/^\[ *[0-9]+\.[0-9]+\] /, "", line)
	if (line ~ /^BOARD-FAULT [^ ]+$/) {
		cur = substr(line, 13)
		marked[cur] = 1
		next
	}
	for (i = 1; i <= n; i++) {
		if (!index(line, words[i]))
			continue
		if (cur == fault[i]) {
			own[i] = 1
			continue
		}
		turn = cur == "" ? "before the first fault" : "in the turn of " cur
		if (!index(elsewhere[i], turn))
			elsewhere[i] = elsewhere[i] (elsewhere[i] == "" ? "" : ", ") turn
		if (cur in idx && !index(others[idx[cur]] " ", " " fault[i] " "))
			others[idx[cur]] = others[idx[cur]] " " fault[i]
	}
}
END {
	bad = 0
	for (i = 1; i <= n; i++) {
		why = ""
		if (!(fault[i] in marked))
			why = "the boot never committed its fault (no BOARD-FAULT " fault[i] ")"
		else if (!own[i])
			why = "no \"" words[i] "\" in its turn" \
				(elsewhere[i] == "" ? "" : " (but " elsewhere[i] ")")
		else if (elsewhere[i] != "")
			why = "\"" words[i] "\" also " elsewhere[i]
		else if (others[i] != "")
			why = "its fault also brought the report of:" others[i]
		if (why == "") {
			print "PASS " fault[i]
		} else {
			print "FAIL " fault[i] ": " why
			bad = 1
		}
	}
	exit bad
}' "$1"
