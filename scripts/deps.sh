#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Installs the Debian 12 packages the host build, the tests and the kernel
# builds need, and only those that are missing.  Run as root (CI is root);
# as another user it prints what is missing and fails.
#
# The kernel headers of each series in QN_HOST_KERNELS come from
# scripts/kernel-resolve.sh: the newest ABI whose headers, -common and
# kbuild packages are all installable at one version, or one pinned with
# QN_KERNEL_<series> (QN_KERNEL_6_12=6.12.122+deb12).  When the archive
# cannot give a set now, headers of the series already installed are used.
set -euo pipefail
. "$(dirname "$0")/setup-lib.sh"

pkgs=(
	build-essential cmake ninja-build pkg-config
	clang libclang-rt-14-dev
	libgtest-dev libgmock-dev googletest libbenchmark-dev
	libcli11-dev nlohmann-json3-dev
	sparse
	xz-utils rsync
	bc bison flex libelf-dev libssl-dev
)
[ $# -gt 0 ] && pkgs+=("$@")

missing=()
for p in "${pkgs[@]}"; do
	# the status column reads "install ok installed" for a present package
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
		missing+=("$p")
	fi
done

if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" != 0 ]; then
	echo "deps: missing packages (run as root to install): ${missing[*]}" >&2
	exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
	echo "deps: installing ${missing[*]}"
	# a fresh machine may have no package lists yet, or stale ones
	if ! apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
		apt_update_once || true
		apt_get install -y -qq --no-install-recommends "${missing[@]}"
	fi
fi

# host_kernel SERIES: the newest installable header set of SERIES, or the
# one already installed when the archive cannot give one.
host_kernel() {
	local s=$1 lines line ver pkgs try

	for try in 1 2; do
		lines=$(setup_resolve --role host --all \
			--cache-index /var/lib/dpkg/status=installed "$s") || return 1
		while read -r line; do
			ver=$(word "$line" version)
			pkgs=("$(word "$line" headers)" "$(word "$line" common)" "$(word "$line" kbuild)")
			if installed_at "$ver" "${pkgs[@]}"; then
				setup_log "kernel $s (host): $(describe "$line")$(cache_note "$line")"
				return 0
			fi
			if [ "$(id -u)" != 0 ]; then
				echo "deps: missing packages (run as root to install): ${pkgs[*]/%/=$ver}" >&2
				return 1
			fi
			setup_log "kernel $s (host): installing $(describe "$line")"
			if apt_get install -y -qq --no-install-recommends \
				"${pkgs[@]/%/=$ver}" >/dev/null; then
				return 0
			fi
			setup_log "kernel $s (host): ABI $(word "$line" abi) did not install"
		done <<<"$lines"
		# lists that promise what the archive no longer serves: update once
		apt_update_once || break
	done
	setup_log "error: kernel $s (host): no header set could be installed"
	return 1
}

rc=0
for s in $QN_HOST_KERNELS; do
	host_kernel "$s" || rc=1
done
exit $rc
