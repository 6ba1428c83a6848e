#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Installs the Debian 12 packages the host build, the tests and the kernel
# builds need, and only those that are missing.  Run as root (CI is root);
# as another user it prints what is missing and fails.
set -euo pipefail

pkgs=(
	build-essential cmake ninja-build pkg-config
	clang libclang-rt-14-dev
	libgtest-dev libgmock-dev googletest libbenchmark-dev
	libcli11-dev nlohmann-json3-dev
	sparse
	linux-headers-amd64 linux-headers-6.12-amd64
	xz-utils rsync
)
[ $# -gt 0 ] && pkgs+=("$@")

missing=()
for p in "${pkgs[@]}"; do
	# the status column reads "install ok installed" for a present package
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
		missing+=("$p")
	fi
done

if [ ${#missing[@]} -eq 0 ]; then
	exit 0
fi

if [ "$(id -u)" != 0 ]; then
	echo "deps: missing packages (run as root to install): ${missing[*]}" >&2
	exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# a fresh machine may have no package lists yet
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
	apt-get update -qq
	apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
