#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Installs the Debian 12 packages the host build, the tests and the kernel
# builds need, and only those that are missing.  Run as root (CI is root);
# as another user it prints what is missing and fails.
#
# The kernel headers of each kernel in QN_HOST_KERNELS come from
# scripts/kernel-resolve.sh: the newest ABI whose headers, -common and
# kbuild packages are all there at one version (and download), or one
# pinned with QN_KERNEL_<series> (QN_KERNEL_6_12=6.12.122+deb12).  When the
# archive cannot give a set now, the set already on this machine is used.
# Debian 12's series are installed; the others are not Debian 12's and are
# never installed on it: Debian 11's 5.10 is unpacked into
# $QN_CACHE/k/5.10 and built with Debian 12's compilers, Debian unstable's
# newest is installed in a build root of unstable ($QN_CACHE/chroot/sid).
# Each of those writes $QN_CACHE/k/NAME/env (KDIR, KROOT, KVERSION), which
# scripts/kernel-headers.sh reads.
set -euo pipefail
. "$(dirname "$0")/setup-lib.sh"

pkgs=(
	build-essential cmake ninja-build pkg-config ccache libapt-pkg-dev git
	clang libclang-rt-14-dev clang-format
	libgtest-dev libgmock-dev googletest libbenchmark-dev
	libcli11-dev nlohmann-json3-dev
	sparse
	xz-utils rsync
	kmod device-tree-compiler qemu-system-arm
	dkms dh-dkms debhelper fakeroot dpkg-dev lintian abigail-tools
	dt-schema prometheus
	man-db groff-base
	debootstrap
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
		lines=$(setup_resolve machine --role host --all \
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

# foreign_kernel NAME: the amd64 headers of a kernel of another suite.
foreign_kernel() {
	local name=$1 out=$QN_CACHE/k/$1 lines line ver abi hdr common kbuild
	local root stage cache_index kroot kdir

	kernel_def "$name"
	root=
	if [ "$K_TOOLS" = chroot ]; then
		root=$(build_root "$K_LISTS") || return 1
		cache_index=$root/var/lib/dpkg/status=build-root
	else
		cache_index=$out/set.packages=cache
	fi
	lines=$(setup_resolve "$K_LISTS" --role host --all \
		--cache-index "$cache_index" "$K_SERIES") || {
		setup_log "error: kernel $name (host): no consistent set"
		return 1
	}
	while read -r line; do
		ver=$(word "$line" version)
		abi=$(word "$line" abi)
		hdr=$(word "$line" headers)
		common=$(word "$line" common)
		kbuild=$(word "$line" kbuild)
		if [ -n "$root" ]; then
			kroot=$root
			kdir=/usr/src/$hdr
			if ! installed_in "$root" "$ver" "$hdr" "$common" "$kbuild"; then
				[ "$(word "$line" from)" = archive ] || continue
				setup_log "kernel $name (host): installing in $root: $(describe "$line")"
				root_install "$K_LISTS" "$root" "$hdr:amd64=$ver" \
					"$common=$ver" "$kbuild:amd64=$ver" || continue
			fi
		else
			kroot=
			kdir=$out/root/usr/src/$hdr
			if ! [ -f "$out/.done" ] || [ "$(cat "$out/.done")" != "$abi $ver" ]; then
				[ "$(word "$line" from)" = archive ] || continue
				setup_log "kernel $name (host): fetching $(describe "$line")"
				stage=$out.new
				rm -rf "$stage"
				mkdir -p "$stage/debs"
				fetch_debs "$K_LISTS" "$stage/debs" "$hdr:amd64=$ver" \
					"$common=$ver" "$kbuild:amd64=$ver" || { rm -rf "$stage"; continue; }
				for deb in "$stage"/debs/*.deb; do
					dpkg-deb -x "$deb" "$stage/root"
					{ dpkg-deb -f "$deb" Package Version Architecture Depends; echo; } \
						>>"$stage/set.packages"
				done
				rm -rf "$stage/debs"
				# the paths are those of the final place
				rm -rf "$out"
				mv "$stage" "$out"
				kernel_root "$out/root" "$hdr" || return 1
				echo "$abi $ver" >"$out/.done"
			fi
		fi
		mkdir -p "$out"
		printf 'KNAME=%s\nKSERIES=%s\nKVERSION=%s\nKDIR=%s\nKROOT=%s\n' "$name" \
			"$(word "$line" series)" "$ver" "$kdir" "$kroot" >"$out/env"
		setup_log "kernel $name (host): $(describe "$line")$(cache_note "$line")"
		return 0
	done <<<"$lines"
	setup_log "error: kernel $name (host): no header set could be fetched"
	return 1
}

rc=0
for k in $QN_HOST_KERNELS; do
	kernel_def "$k" || { setup_log "error: unknown kernel $k"; rc=1; continue; }
	if [ "$K_LISTS" = machine ]; then
		host_kernel "$K_SERIES" || rc=1
	else
		foreign_kernel "$k" || rc=1
	fi
done
exit $rc
