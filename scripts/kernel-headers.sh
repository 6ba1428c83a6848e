#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Prints the header directory of each series in QN_HOST_KERNELS, one per
# line: the newest complete set installed (what deps.sh installed), or the
# pinned one (QN_KERNEL_<series>).
set -euo pipefail
. "$(dirname "$0")/setup-lib.sh"

lines=$(bash "$QN_TOP/scripts/kernel-resolve.sh" --role host \
	--index /var/lib/dpkg/status=installed $QN_HOST_KERNELS 2>/dev/null) || {
	echo "kernel-headers: not every series in '$QN_HOST_KERNELS' is installed; run scripts/deps.sh" >&2
	exit 1
}
while read -r line; do
	dir=/usr/src/$(word "$line" headers)
	[ -d "$dir" ] || { echo "kernel-headers: $dir missing" >&2; exit 1; }
	echo "$dir"
done <<<"$lines"
