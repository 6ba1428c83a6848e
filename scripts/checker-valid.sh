#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Kbuild asks scripts/checker-valid.sh CHECKER FLAGS... whether the source
# checker works before it honours C=1, and quietly checks nothing when the
# answer is not "1".  Some kbuild packages ship without that script; the
# set-up puts this one in its place.  It says "1" when the checker, given
# the flags, reports the undeclared global of a one-line file, which only
# a checker that really parsed it does.
probe=qn_checker_probe_symbol
if printf 'int %s;\n' "$probe" | "$@" - 2>&1 | grep -q "$probe"; then
	echo 1
else
	echo 0
fi
