#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Builds the module out of tree against one kernel's headers with W=1 and
# sparse, in a scratch copy so the source tree stays clean, and fails on any
# warning.  Usage: kbuild.sh KDIR [OUTDIR] [make args...]
set -euo pipefail

kdir=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/kbuild/$(basename "$kdir")}
[ $# -gt 0 ] && shift

rm -rf "$out"
mkdir -p "$out"
(cd "$top" && git ls-files -co --exclude-standard -- Kbuild VERSION scripts/version.sh \
	platform switch driver interfaces mib wol include | grep -v '^platform/qn_platform_host.h$' |
	rsync -a --files-from=- ./ "$out"/)

log=$out/build.log
if ! make -C "$kdir" M="$out" W=1 C=1 "$@" modules >"$log" 2>&1; then
	cat "$log"
	echo "kbuild: build against $kdir failed" >&2
	exit 1
fi
if grep -E 'warning:|error:|: (note|info):' "$log"; then
	echo "kbuild: warnings against $kdir" >&2
	exit 1
fi
echo "kbuild: $(basename "$kdir"): $(cd "$out" && ls ./*.ko) clean (W=1, sparse)"
