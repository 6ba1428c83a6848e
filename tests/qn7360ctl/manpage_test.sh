#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The manual page as man shows it: groff has nothing to warn about, and
# every .TP heading is one input line, so no heading runs into its body (a
# heading continued with \c over the next line does).
#
#   manpage_test.sh PAGE
set -uo pipefail

page=$1
failed=0

out=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
	echo "FAIL: groff warns about $page:"
	echo "$out"
	failed=1
fi

split=$(awk 'tag && /\\c$/ { print FILENAME ":" FNR ": " $0 }
	{ tag = ($0 ~ /^\.TP/) }' "$page")
if [ -n "$split" ]; then
	echo "FAIL: a .TP heading continued over lines:"
	echo "$split"
	failed=1
fi

# each command's heading, as the reader sees it: on a line of its own
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed 's/^ *//')
for heading in 'mib show [PORT...|all] [--format FORMAT]' 'link status [PORT...]' \
	'mib watch [-n SECONDS] [-c COUNT] [PORT...|all]' 'batch -' \
	'batch FILE'; do
	if ! grep -Fqx "$heading" <<<"$text"; then
		echo "FAIL: the heading \"$heading\" is not a line of its own"
		failed=1
	fi
done

[ "$failed" = 0 ] && echo "manual page: clean"
exit "$failed"
