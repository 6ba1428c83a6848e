#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Prints the version of the tree at TOP (default: this script's tree): the
# release number in TOP/VERSION, and for a development build (a git checkout
# whose HEAD is not exactly the release tag vVERSION) "+" and git describe.
#
#   scripts/version.sh [TOP]
top=${1:-$(dirname "$0")/..}
v=$(cat "$top/VERSION") || exit 1
if [ -e "$top/.git" ] &&
   d=$(git -C "$top" describe --tags --always --dirty --match 'v[0-9]*' 2>/dev/null) &&
   [ "$d" != "v$v" ]; then
	v="$v+$d"
fi
echo "$v"
