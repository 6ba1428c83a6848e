#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Prints the header directories of the two kernel series Debian 12 carries
# (6.1 through linux-headers-amd64, 6.12 through linux-headers-6.12-amd64),
# resolved from the installed metapackages, one per line.
set -euo pipefail

for meta in linux-headers-amd64 linux-headers-6.12-amd64; do
	dep=$(dpkg-query -W -f='${Depends}' "$meta" | tr ',' '\n' |
		sed -n 's/^ *\(linux-headers-[^ ]*\).*/\1/p' | head -1)
	dir=/usr/src/$dep
	[ -d "$dir" ] || { echo "kernel-headers: $dir missing" >&2; exit 1; }
	echo "$dir"
done
