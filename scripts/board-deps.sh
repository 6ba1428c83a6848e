#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Install and fetch what the virtual board needs; idempotent.
#
#   scripts/board-deps.sh [SERIES...]
#
# Host packages (as root, only those missing): QEMU, the aarch64 cross
# compilers, cpio, kmod, dtc, sparse, googletest's sources, cmake (ctest
# runs the boots), and for each kernel series the host's linux-kbuild and
# linux-headers-*-common of exactly the version of the arm64 headers (their
# Makefile includes the -common tree by its absolute path, and their
# scripts/ and tools/ are the host's kbuild).
#
# Fetched with apt-get download and unpacked with dpkg-deb -x into
# $BOARD_CACHE, never installed: Debian's arm64 kernel image and headers of
# each kernel of BOARD_SERIES_ALL (the current ABI, resolved from the
# archive at run time; for Debian 11 and unstable from lists kept apart
# from the machine's, see setup-lib.sh), busybox-static for arm64, and
# Debian's arm64 kmod with the libraries it needs (the guest's modprobe).  A
# set whose packages do not download is recorded and the next ABI taken.
# For each Debian kernel, scripts/bus-modules.sh then builds Linux's
# mdio-gpio (and mdio-bitbang where the image lacks it) from that image's
# own linux-source.  Series 6.1-debug is built from the source of 6.1's own
# image by scripts/debug-kernel.sh.  A kernel given as packages
# (KERNEL_DEBS, see board-lib.sh) is checked by scripts/kernel-debs.sh and
# unpacked the same way; its bus drivers are its own.  A run that finds
# everything in place downloads nothing.  (checkpatch comes from scripts/checkpatch.sh.)

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"

series_list=
for arg in "$@"; do
	case "$arg" in
	-h|--help) script_help "$0"; exit 0 ;;
	*) board_series_check "$arg"; series_list="$series_list $arg" ;;
	esac
done
series_list=${series_list:-$BOARD_SERIES_ALL}

export DEBIAN_FRONTEND=noninteractive
HOST_PKGS="qemu-system-arm gcc-aarch64-linux-gnu g++-aarch64-linux-gnu cpio
kmod device-tree-compiler sparse googletest make perl xz-utils rsync
g++-arm-linux-gnueabihf libcli11-dev nlohmann-json3-dev cmake"

mkdir -p "$BOARD_CACHE"
exec 9>"$BOARD_CACHE/.deps.lock"
flock 9

need_root() {
	[ "$(id -u)" = 0 ] || board_die "need root to $*"
}
# Packages given as NAME or NAME=VERSION that are not installed (at that
# version).
missing_pkgs() {
	local p name ver have

	for p in "$@"; do
		name=${p%%=*}
		ver=
		[ "$name" != "$p" ] && ver=${p#*=}
		have=$(dpkg-query -W -f='${Status} ${Version}' "$name" \
			2>/dev/null || true)
		case "$have" in
		"install ok installed "*)
			[ -z "$ver" ] || [ "${have##* }" = "$ver" ] || echo "$p" ;;
		*) echo "$p" ;;
		esac
	done
}
install_pkgs() {
	local miss

	miss=$(missing_pkgs "$@")
	[ -n "$miss" ] || return 0
	need_root "install:" $miss
	board_log "installing:" $miss
	# shellcheck disable=SC2086
	if ! apt_get install -y -qq --no-install-recommends $miss >/dev/null; then
		apt_update_once || true
		# shellcheck disable=SC2086
		apt_get install -y -qq --no-install-recommends $miss >/dev/null
	fi
}
# --- host packages ---------------------------------------------------------
# shellcheck disable=SC2086
install_pkgs $HOST_PKGS

if ! grep -qx arm64 <<<"$(dpkg --print-foreign-architectures)"; then
	need_root "add the arm64 architecture"
	board_log "dpkg --add-architecture arm64"
	dpkg --add-architecture arm64
	# the lists have no arm64 packages yet: this update is always needed
	board_log "apt-get update"
	echo "$QN_SETUP_RUN" >"$QN_CACHE/apt-update.run"
	apt_get update -qq
fi

# --- kernels ---------------------------------------------------------------
# The resolver gives every consistent set, newest first, then the sets this
# machine already holds; the first one that is complete here or fetches
# whole is taken.  A set is unpacked beside the cached one and moved into
# place only when complete, so a failed fetch leaves the old one intact.
staging=
cleanup() { [ -z "$staging" ] || rm -rf "$staging"; }
trap cleanup EXIT

# Download PKG=VERSION for arm64 into DIR and print the file's path.
fetch_deb() {
	fetch_debs machine "$3" "$1:arm64=$2" || return 1
	ls "$3/$1_"*_arm64.deb | head -n1
}

# unpack_set NAME LINE: fetch and unpack the arm64 image and headers of a
# resolver line into a staging folder, then swap it in.  The headers build
# with the -common tree and kbuild package of their version: this
# machine's installed ones for Debian 12's series; unpacked beside them for
# a kernel whose suite this machine does not use; installed in the build
# root, with the headers unpacked there, for a kernel built in one.
unpack_set() {
	local name=$1 line=$2 abi krel ver headers image kbuild common
	local out root kdir deb target link to moddir kimage p kroot=
	local specs hroot

	board_kernel_def "$name"
	abi=$(word "$line" abi)
	krel=$abi-arm64
	ver=$(word "$line" version)
	headers=$(word "$line" headers)
	image=$(word "$line" image)
	common=$(word "$line" common)
	kbuild=$(word "$line" kbuild)
	out=$BOARD_CACHE/k/$name
	staging=$out.new
	root=$staging/root
	rm -rf "$staging"
	mkdir -p "$root" "$staging/debs"
	: >"$staging/set.packages"
	specs=("$headers:arm64=$ver" "$image:arm64=$ver")
	# a split image: its binary, modules and base packages
	for p in $(word "$line" parts | tr ',' ' '); do
		specs+=("$p:arm64=$ver")
	done
	if [ "$K_LISTS" != machine ] && [ "$K_TOOLS" = host ]; then
		specs+=("$common=$ver" "$kbuild:amd64=$ver")
	fi
	if [ "$K_TOOLS" = chroot ]; then
		kroot=$(build_root "$K_LISTS") || return 1
		if ! installed_in "$kroot" "$ver" "$common" "$kbuild"; then
			board_log "kernel $name: installing $common and $kbuild $ver in $kroot"
			root_install "$K_LISTS" "$kroot" "$common=$ver" "$kbuild:amd64=$ver" ||
				return 1
		fi
	fi
	# smallest first: a set the mirror lacks fails before the image came
	fetch_debs "$K_LISTS" "$staging/debs" "${specs[@]}" || {
		board_log "kernel $name: the set of $ver did not download"
		return 1
	}
	for deb in "$staging"/debs/*.deb; do
		hroot=$root
		case "${deb##*/}" in
		"${headers}_"*) [ -z "$kroot" ] || hroot=$kroot ;;
		esac
		dpkg-deb -x "$deb" "$hroot" || return 1
		{
			dpkg-deb -f "$deb" Package Version Architecture Depends
			echo
		} >>"$staging/set.packages"
	done
	rm -rf "$staging/debs"
	kdir=$root/usr/src/$headers
	[ -z "$kroot" ] || kdir=/usr/src/$headers

	if [ "$K_LISTS" = machine ]; then
		# scripts/ and tools/ link into linux-kbuild by a relative path
		# that only resolves in an installed tree: point them at the
		# host's.
		for target in scripts tools; do
			link=$kdir/$target
			to=$(readlink "$link")
			to=/usr/lib/${to#../../lib/}
			[ -d "$to" ] || { board_log "$to missing (package $kbuild)"; return 1; }
			ln -sfn "$to" "$link"
		done
		[ -f "/usr/src/$common/Makefile" ] ||
			{ board_log "/usr/src/$common missing (package $common)"; return 1; }
	fi

	for moddir in "$root/lib/modules/$krel" "$root/usr/lib/modules/$krel"; do
		[ -d "$moddir" ] && break
	done
	[ -d "$moddir" ] || { board_log "no modules in $image"; return 1; }
	# a split image keeps the kernel beside its modules
	for kimage in "$root/boot/vmlinuz-$krel" "$moddir/vmlinuz"; do
		[ -f "$kimage" ] && break
	done
	[ -f "$kimage" ] || { board_log "no kernel image in $image"; return 1; }
	# The package ships no dependency data; the initramfs needs it.
	depmod -b "${moddir%/lib/modules/*}" "$krel"

	# the paths are those of the final place
	cat >"$staging/env" <<EOT
KSERIES=$(word "$line" series)
KREL=$krel
KVERSION=$ver
KDIR=${kdir/#$staging/$out}
KROOT=$kroot
KIMAGE=${kimage/#$staging/$out}
KMODDIR=${moddir/#$staging/$out}
KIMAGE_PACKAGE=$image
EOT
	rm -rf "$out"
	mv "$staging" "$out"
	staging=
	if [ "$K_LISTS" != machine ] && [ "$K_TOOLS" = host ]; then
		kernel_root "$out/root" "$headers" || return 1
	fi
	echo "$abi $ver" >"$out/.done"
}

# complete NAME LINE: the cache holds LINE's set and whatever builds with
# it is in place.
complete() {
	local done=$BOARD_CACHE/k/$1/.done ver

	ver=$(word "$2" version)
	[ -f "$done" ] && [ "$(cat "$done")" = "$(word "$2" abi) $ver" ] || return 1
	board_kernel_def "$1"
	if [ "$K_LISTS" = machine ]; then
		installed_at "$ver" "$(word "$2" common)" "$(word "$2" kbuild)"
	elif [ "$K_TOOLS" = chroot ]; then
		(board_kenv "$1"; [ -d "$KROOT$KDIR" ] &&
			installed_in "$KROOT" "$ver" "$(word "$2" common)" "$(word "$2" kbuild)")
	fi
}

fetch_series() {
	local name=$1 lines line try ver idx=()

	board_kernel_def "$name"
	idx=(--cache-index "$BOARD_CACHE/k/$name/set.packages=board-cache")
	if [ "$K_LISTS" = machine ]; then
		idx+=(--cache-index /var/lib/dpkg/status=installed)
	elif [ "$K_TOOLS" = chroot ] && [ -f "$QN_CACHE/chroot/$K_LISTS/.qn-ready" ]; then
		idx+=(--cache-index "$QN_CACHE/chroot/$K_LISTS/var/lib/dpkg/status=build-root")
	fi
	for try in 1 2; do
		lines=$(setup_resolve "$K_LISTS" --role board --all "${idx[@]}" "$K_SERIES") ||
			board_die "kernel $name: no consistent set in the archive or the cache"
		while read -r line; do
			ver=$(word "$line" version)
			if complete "$name" "$line"; then
				board_log "kernel $name: $(describe "$line")" \
					"$(cache_note "$line")"
				return 0
			fi
			[ "$(word "$line" from)" = archive ] || continue
			board_log "kernel $name: fetching $(describe "$line")"
			if [ "$K_LISTS" = machine ] &&
			   ! install_pkgs "$(word "$line" common)=$ver" "$(word "$line" kbuild)=$ver"; then
				board_log "kernel $name: the host's packages of ABI $(word "$line" abi) did not install"
				continue
			fi
			if unpack_set "$name" "$line"; then
				return 0
			fi
			cleanup
			staging=
		done <<<"$lines"
		lists_updated_now "$K_LISTS" || break
	done
	board_die "kernel $name: no set could be fetched, and the cache holds none"
}

# unpack_debs NAME: a kernel given as packages (KERNEL_DEBS), checked
# and unpacked into the cache as a fetched one is; again only when the
# packages change.  Its bus drivers are its own modules (or built in):
# scripts/kernel-debs.sh --check refuses an image without them.
unpack_debs() {
	local name=$1 dir out rel image headers sum deb root kdir

	dir=$(board_debs_dir "$name")
	out=$BOARD_CACHE/k/$name
	read -r rel image headers <<<"$(bash "$BOARD_TOP/scripts/kernel-debs.sh" "$dir")"
	sum=$(cat "$image" "$headers" | sha256sum | cut -c1-16)
	if [ -f "$out/.done" ] && [ "$(cat "$out/.done")" = "debs $sum" ]; then
		board_log "kernel $name: the packages in $dir (unpacked before)"
		return 0
	fi
	bash "$BOARD_TOP/scripts/kernel-debs.sh" --check "$dir" >/dev/null ||
		board_die "kernel $name: the packages in $dir do not make a board kernel"
	board_log "kernel $name: unpacking the packages in $dir"
	staging=$out.new
	root=$staging/root
	rm -rf "$staging"
	mkdir -p "$root"
	: >"$staging/set.packages"
	for deb in "$image" "$headers"; do
		dpkg-deb -x "$deb" "$root"
		{
			dpkg-deb -f "$deb" Package Version Architecture Depends
			echo
		} >>"$staging/set.packages"
	done
	kdir=$root/usr/src/linux-headers-$rel
	[ -d "$root/lib/modules/$rel" ] || board_die "kernel $name: no lib/modules/$rel in ${image##*/}"
	[ -f "$root/boot/vmlinuz-$rel" ] || board_die "kernel $name: no boot/vmlinuz-$rel in ${image##*/}"
	depmod -b "$root" "$rel"
	cat >"$staging/env" <<EOT
KSERIES=$(sed -E 's/^([0-9]+\.[0-9]+).*/\1/' <<<"$rel")
KREL=$rel
KVERSION=$(dpkg-deb -f "$image" Version)
KDIR=${kdir/#$staging/$out}
KROOT=
KIMAGE=$out/root/boot/vmlinuz-$rel
KMODDIR=$out/root/lib/modules/$rel
KIMAGE_PACKAGE=$(dpkg-deb -f "$image" Package)
KDEBS=$dir
EOT
	echo "debs $sum" >"$staging/.done"
	rm -rf "$out"
	mv "$staging" "$out"
	staging=
}

for s in $series_list; do
	board_kernel_def "$s"
	if [ "$K_LISTS" = debs ]; then
		unpack_debs "$s"
		continue
	fi
	case "$s" in
	*-debug)
		# built from the source of the series' own image
		fetch_series "${s%-debug}"
		"$BOARD_TOP/scripts/debug-kernel.sh" ||
			board_die "kernel $s: the debug build failed" ;;
	*)
		fetch_series "$s"
		# Linux's GPIO MDIO bus driver, which the image lacks
		"$BOARD_TOP/scripts/bus-modules.sh" "$s" ||
			board_die "kernel $s: the bus modules did not build" ;;
	esac
done

# --- busybox ---------------------------------------------------------------
# The candidate of today's lists; offline, the one already unpacked.
bb=$BOARD_CACHE/busybox
bb_candidate() {
	apt-cache show --no-all-versions busybox-static:arm64 2>/dev/null |
		awk '/^Version:/ { print $2; exit }'
}
bb_ver=$(bb_candidate)
if [ -z "$bb_ver" ] && apt_update_once; then
	bb_ver=$(bb_candidate)
fi
if [ -z "$bb_ver" ] && [ -f "$bb/.done" ]; then
	bb_ver=$(cat "$bb/.done")
	board_log "busybox-static: the archive lists none now; using the cached $bb_ver"
fi
[ -n "$bb_ver" ] || board_die "the archive has no busybox-static for arm64, and the cache holds none"
if ! [ -f "$bb/.done" ] || [ "$(cat "$bb/.done")" != "$bb_ver" ]; then
	board_log "fetching busybox-static $bb_ver (arm64)"
	staging=$bb.new
	rm -rf "$staging"
	mkdir -p "$staging/debs"
	deb=$(fetch_deb busybox-static "$bb_ver" "$staging/debs") ||
		board_die "busybox-static $bb_ver (arm64) did not download"
	dpkg-deb -x "$deb" "$staging/root"
	rm -rf "$staging/debs"
	[ -x "$staging/root/bin/busybox" ] || board_die "no bin/busybox in busybox-static"
	echo "$bb_ver" >"$staging/.done"
	rm -rf "$bb"
	mv "$staging" "$bb"
	staging=
fi

# --- kmod --------------------------------------------------------------------
# busybox's modprobe ignores soft dependencies, and the driver loads its
# bus driver through one: the guest gets Debian's arm64 kmod, with the
# shared libraries it needs and the dynamic loader, from today's
# candidates.  Unpacked whole; the initramfs takes only what the binary
# links (board-build.sh).
km=$BOARD_CACHE/kmod
# kmod and its run-time libraries, as NAME=VERSION: apt's own closure of
# kmod:arm64 on a system with nothing installed, its libraries only (the
# others, gcc-12-base and the like, hold nothing the binary loads)
km_candidates() {
	local set

	set=$(apt-get -o Dir::State::status=/dev/null -o Debug::NoLocking=1 \
		-o APT::Install-Recommends=0 install -s -qq kmod:arm64 2>/dev/null |
		sed -n 's/^Inst \(kmod\|lib[^ :]*\):arm64 (\([^ ]*\) .*/\1=\2/p') || return 1
	grep -q '^kmod=' <<<"$set" || return 1
	printf '%s\n' "$set"
}
km_set=$(km_candidates | LC_ALL=C sort | tr '\n' ' ') || km_set=
if [ -z "$km_set" ] && apt_update_once; then
	km_set=$(km_candidates | LC_ALL=C sort | tr '\n' ' ') || km_set=
fi
if [ -z "$km_set" ] && [ -f "$km/.done" ]; then
	km_set=$(cat "$km/.done")
	board_log "kmod: the archive lists no complete set now; using the cached one"
fi
[ -n "$km_set" ] || board_die "the archive has no kmod for arm64 (with its libraries), and the cache holds none"
if ! [ -f "$km/.done" ] || [ "$(cat "$km/.done")" != "$km_set" ]; then
	board_log "fetching kmod (arm64): $km_set"
	staging=$km.new
	rm -rf "$staging"
	mkdir -p "$staging/debs"
	specs=()
	for p in $km_set; do
		specs+=("${p%%=*}:arm64=${p#*=}")
	done
	fetch_debs machine "$staging/debs" "${specs[@]}" ||
		board_die "kmod (arm64) did not download"
	for deb in "$staging"/debs/*.deb; do
		dpkg-deb -x "$deb" "$staging/root"
	done
	rm -rf "$staging/debs"
	[ -x "$staging/root/bin/kmod" ] || [ -x "$staging/root/usr/bin/kmod" ] ||
		board_die "no kmod binary in the kmod package"
	echo "$km_set" >"$staging/.done"
	rm -rf "$km"
	mv "$staging" "$km"
	staging=
fi

for s in $series_list; do
	board_kenv "$s"
	board_log "kernel $s: $KREL ($KVERSION)${KROOT:+, built in $KROOT}"
done
