#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
#   kernel-headers.sh          the header directory of each Debian 12 series
#                              in QN_HOST_KERNELS, one per line: the newest
#                              complete set installed, or the pinned one
#                              (QN_KERNEL_<series>); what make -C takes
#   kernel-headers.sh --all    for every kernel in QN_HOST_KERNELS, the
#                              arguments that make scripts/kbuild.sh build
#                              against its amd64 headers, one line each:
#                              "KDIR" (Debian 11's: the set scripts/deps.sh
#                              unpacked, built with this machine's tools) or
#                              "--root ROOT KDIR" (headers installed in a
#                              build root, as Debian unstable's are)
set -euo pipefail
. "$(dirname "$0")/setup-lib.sh"

all=0
[ "${1:-}" = --all ] && all=1
machine=
for k in $QN_HOST_KERNELS; do
	kernel_def "$k" || { echo "kernel-headers: unknown kernel $k" >&2; exit 1; }
	[ "$K_LISTS" = machine ] && machine="$machine $K_SERIES"
done
lines=
if [ -n "$machine" ]; then
	# shellcheck disable=SC2086
	lines=$(bash "$QN_TOP/scripts/kernel-resolve.sh" --role host \
		--index /var/lib/dpkg/status=installed $machine 2>/dev/null) || {
		echo "kernel-headers: not every series in '$machine' is installed; run scripts/deps.sh" >&2
		exit 1
	}
fi
for k in $QN_HOST_KERNELS; do
	kernel_def "$k"
	if [ "$K_LISTS" = machine ]; then
		line=$(grep "^series=$K_SERIES " <<<"$lines")
		dir=/usr/src/$(word "$line" headers)
		[ -d "$dir" ] || { echo "kernel-headers: $dir missing" >&2; exit 1; }
		echo "$dir"
		continue
	fi
	[ "$all" = 1 ] || continue
	env=$QN_CACHE/k/$k/env
	[ -r "$env" ] || { echo "kernel-headers: kernel $k not fetched; run scripts/deps.sh" >&2; exit 1; }
	KROOT=
	# shellcheck source=/dev/null
	. "$env"
	[ -d "$KROOT$KDIR" ] || { echo "kernel-headers: $KROOT$KDIR missing; run scripts/deps.sh" >&2; exit 1; }
	echo "${KROOT:+--root $KROOT }$KDIR"
done
