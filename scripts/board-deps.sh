#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Install and fetch what the virtual board needs; idempotent.
#
#   scripts/board-deps.sh [SERIES...]
#
# Host packages (as root, only those missing): QEMU, the aarch64 cross
# compilers, cpio, kmod, dtc, sparse, googletest's sources, and for each
# kernel series the host's linux-kbuild and linux-headers-*-common packages
# of exactly the version of the arm64 headers (the arm64 headers' Makefile
# includes the -common tree by its absolute path, and their scripts/ and
# tools/ are the host's kbuild).
#
# Fetched with apt-get download and unpacked with dpkg-deb -x into
# $BOARD_CACHE, never installed: Debian's arm64 kernel image and headers of
# the 6.1 and 6.12 series (the current ABI, resolved from the archive at run
# time) and busybox-static for arm64.  Series 6.1-debug is built from
# source by scripts/debug-kernel.sh.  A run that finds everything in place
# does nothing.  (checkpatch comes from scripts/checkpatch.sh.)

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"

series_list=
for arg in "$@"; do
	case "$arg" in
	-h|--help) sed -n '4,20p' "$0"; exit 0 ;;
	*) board_series_check "$arg"; series_list="$series_list $arg" ;;
	esac
done
series_list=${series_list:-$BOARD_SERIES_ALL}

export DEBIAN_FRONTEND=noninteractive
HOST_PKGS="qemu-system-arm gcc-aarch64-linux-gnu g++-aarch64-linux-gnu cpio
kmod device-tree-compiler sparse googletest make perl xz-utils rsync
g++-arm-linux-gnueabihf libcli11-dev nlohmann-json3-dev"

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
	(cd "$3" && apt_get download -q -o APT::Sandbox::User=root \
		"$1:arm64=$2" >/dev/null 2>&1) || return 1
	ls "$3/$1_"*_arm64.deb | head -n1
}

# unpack_set SERIES LINE: fetch and unpack the arm64 image and headers of a
# resolver line into a staging folder, then swap it in.
unpack_set() {
	local series=$1 line=$2 abi krel ver headers image kbuild common
	local out root kdir deb target link to moddir kimage p

	abi=$(word "$line" abi)
	krel=$abi-arm64
	ver=$(word "$line" version)
	headers=$(word "$line" headers)
	image=$(word "$line" image)
	common=$(word "$line" common)
	kbuild=$(word "$line" kbuild)
	out=$BOARD_CACHE/k/$series
	staging=$out.new
	root=$staging/root
	kdir=$root/usr/src/$headers
	rm -rf "$staging"
	mkdir -p "$root" "$staging/debs"
	: >"$staging/set.packages"
	for p in "$image" "$headers"; do
		deb=$(fetch_deb "$p" "$ver" "$staging/debs") || {
			board_log "kernel $series: $p $ver did not download"
			return 1
		}
		dpkg-deb -x "$deb" "$root" || return 1
		{
			dpkg-deb -f "$deb" Package Version Architecture Depends
			echo
		} >>"$staging/set.packages"
	done
	rm -rf "$staging/debs"

	# scripts/ and tools/ link into linux-kbuild by a relative path that
	# only resolves in an installed tree: point them at the host's.
	for target in scripts tools; do
		link=$kdir/$target
		to=$(readlink "$link")
		to=/usr/lib/${to#../../lib/}
		[ -d "$to" ] || { board_log "$to missing (package $kbuild)"; return 1; }
		ln -sfn "$to" "$link"
	done
	[ -f "/usr/src/$common/Makefile" ] ||
		{ board_log "/usr/src/$common missing (package $common)"; return 1; }

	for moddir in "$root/lib/modules/$krel" "$root/usr/lib/modules/$krel"; do
		[ -d "$moddir" ] && break
	done
	[ -d "$moddir" ] || { board_log "no modules in $image"; return 1; }
	kimage=$root/boot/vmlinuz-$krel
	[ -f "$kimage" ] || { board_log "no kernel image in $image"; return 1; }
	# The package ships no dependency data; the initramfs needs it.
	depmod -b "${moddir%/lib/modules/*}" "$krel"

	# the paths are those of the final place
	cat >"$staging/env" <<EOT
KSERIES=$series
KREL=$krel
KVERSION=$ver
KDIR=${kdir/#$staging/$out}
KIMAGE=${kimage/#$staging/$out}
KMODDIR=${moddir/#$staging/$out}
KIMAGE_PACKAGE=$image
EOT
	echo "$abi $ver" >"$staging/.done"
	rm -rf "$out"
	mv "$staging" "$out"
	staging=
}

# complete SERIES LINE: the cache holds LINE's set and the host has its
# -common and kbuild packages.
complete() {
	local done=$BOARD_CACHE/k/$1/.done ver

	ver=$(word "$2" version)
	[ -f "$done" ] && [ "$(cat "$done")" = "$(word "$2" abi) $ver" ] &&
		installed_at "$ver" "$(word "$2" common)" "$(word "$2" kbuild)"
}

fetch_series() {
	local series=$1 lines line try ver

	for try in 1 2; do
		lines=$(setup_resolve --role board --all \
			--cache-index "$BOARD_CACHE/k/$series/set.packages=board-cache" \
			--cache-index /var/lib/dpkg/status=installed "$series") ||
			board_die "kernel $series: no consistent set in the archive or the cache"
		while read -r line; do
			ver=$(word "$line" version)
			if complete "$series" "$line"; then
				board_log "kernel $series: $(describe "$line")" \
					"$(cache_note "$line")"
				return 0
			fi
			[ "$(word "$line" from)" = archive ] || continue
			board_log "kernel $series: fetching $(describe "$line")"
			if ! install_pkgs "$(word "$line" common)=$ver" "$(word "$line" kbuild)=$ver"; then
				board_log "kernel $series: the host's packages of ABI $(word "$line" abi) did not install"
				continue
			fi
			if unpack_set "$series" "$line"; then
				return 0
			fi
			cleanup
			staging=
		done <<<"$lines"
		apt_update_once || break
	done
	board_die "kernel $series: no set could be fetched, and the cache holds none"
}

for s in $series_list; do
	case "$s" in
	*-debug)
		# built from the source of the series' own image
		fetch_series "${s%-debug}"
		"$BOARD_TOP/scripts/debug-kernel.sh" ||
			board_die "kernel $s: the debug build failed" ;;
	*) fetch_series "$s" ;;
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

for s in $series_list; do
	board_kenv "$s"
	board_log "kernel $s: $KREL ($KVERSION)"
done
