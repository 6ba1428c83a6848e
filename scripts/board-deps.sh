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
# time) and busybox-static for arm64.  A run that finds everything in place
# does nothing.  (checkpatch comes from scripts/checkpatch.sh.)

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"

series_list=
for arg in "$@"; do
	case "$arg" in
	-h|--help) sed -n '4,19p' "$0"; exit 0 ;;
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

apt_updated=0
need_root() {
	[ "$(id -u)" = 0 ] || board_die "need root to $*"
}
apt_update_once() {
	if [ "$apt_updated" = 0 ]; then
		need_root "update the package lists"
		board_log "apt-get update"
		apt-get update -qq
		apt_updated=1
	fi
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
	if ! apt-get install -y -qq --no-install-recommends $miss >/dev/null; then
		apt_update_once
		# shellcheck disable=SC2086
		apt-get install -y -qq --no-install-recommends $miss >/dev/null
	fi
}
# apt here may keep no package cache (Docker-style images), which makes
# every apt-cache call parse all lists for seconds: keep one of our own.
APT_CACHE_OPTS="-o Dir::Cache::pkgcache=$BOARD_CACHE/apt/pkgcache.bin
-o Dir::Cache::srcpkgcache=$BOARD_CACHE/apt/srcpkgcache.bin"
mkdir -p "$BOARD_CACHE/apt"
# pkg_info NAME[:ARCH]...: one line per package found,
# "name version depends" (depends with blanks removed), candidates only.
pkg_info() {
	# shellcheck disable=SC2086
	apt-cache $APT_CACHE_OPTS show --no-all-versions "$@" 2>/dev/null |
		awk '/^Package: /{p=$2} /^Version: /{v=$2}
			/^Depends: /{d=$0; sub(/^Depends: /,"",d); gsub(/ /,"",d)}
			/^$/{if(p!="")print p, v, (d==""?"-":d); p=v=d=""}
			END{if(p!="")print p, v, (d==""?"-":d)}' || true
}
# info_field INFO NAME FIELD(2=version, 3=depends)
info_field() {
	printf '%s\n' "$1" | awk -v n="$2" -v f="$3" '$1==n{print $f; exit}' || true
}
# info_dep INFO NAME REGEX: first dependency of NAME matching REGEX.
info_dep() {
	info_field "$1" "$2" 3 | tr ',|' '\n\n' | sed 's/[:(].*//' |
		{ grep -E "$3" || true; } | head -n1
}

# Download PKG=VERSION for arm64 into the cache's deb folder and print
# the file's path.
fetch_deb() {
	local dir=$BOARD_CACHE/debs

	mkdir -p "$dir"
	(cd "$dir" && apt-get download -q -o APT::Sandbox::User=root \
		"$1:arm64=$2" >/dev/null) || board_die "apt-get download $1 failed"
	ls "$dir/$1_"*_arm64.deb | head -n1
}

# --- host packages ---------------------------------------------------------
# shellcheck disable=SC2086
install_pkgs $HOST_PKGS

if ! grep -qx arm64 <<<"$(dpkg --print-foreign-architectures)"; then
	need_root "add the arm64 architecture"
	board_log "dpkg --add-architecture arm64"
	dpkg --add-architecture arm64
	apt_updated=0
	apt_update_once
fi

series_meta() {
	case "$1" in
	6.1) echo linux-image-arm64 ;;
	*) echo "linux-image-$1-arm64" ;;
	esac
}

# Resolve everything from the archive's current lists in two queries.
metas=
for s in $series_list; do
	metas="$metas $(series_meta "$s"):arm64"
done
# shellcheck disable=SC2086
info=$(pkg_info $metas busybox-static:arm64)
if [ -z "$(info_field "$info" busybox-static 2)" ]; then
	apt_update_once
	# shellcheck disable=SC2086
	info=$(pkg_info $metas busybox-static:arm64)
fi
images=
for s in $series_list; do
	meta=$(series_meta "$s")
	image=$(info_dep "$info" "$meta" '^linux-image-[0-9].*-arm64$')
	[ -n "$image" ] || board_die "archive has no $meta for arm64"
	case "${image#linux-image-}" in
	"$s".*) ;;
	*) board_die "$meta points at $image, not a $s kernel" ;;
	esac
	images="$images $image:arm64 linux-headers-${image#linux-image-}:arm64"
done
# shellcheck disable=SC2086
kinfo=$(pkg_info $images)

# --- kernels ---------------------------------------------------------------
fetch_series() {
	local series=$1 image krel headers ver kdir root out deb target
	local common kbuild moddir kimage link to

	image=$(info_dep "$info" "$(series_meta "$series")" '^linux-image-')
	krel=${image#linux-image-}
	headers=linux-headers-$krel
	ver=$(info_field "$kinfo" "$image" 2)
	[ -n "$ver" ] || board_die "archive has no $image"
	[ "$(info_field "$kinfo" "$headers" 2)" = "$ver" ] ||
		board_die "$headers is not at version $ver"

	# The host side of the headers: same version, host architecture.
	common=$(info_dep "$kinfo" "$headers" '^linux-headers-.*-common$')
	kbuild=$(info_dep "$kinfo" "$headers" '^linux-kbuild-')
	[ -n "$common" ] && [ -n "$kbuild" ] ||
		board_die "cannot tell $headers' -common and kbuild packages"
	install_pkgs "$common=$ver" "$kbuild=$ver"

	out=$BOARD_CACHE/k/$series
	root=$out/root
	kdir=$root/usr/src/$headers
	if [ -f "$out/.done" ] && [ "$(cat "$out/.done")" = "$image=$ver" ]; then
		return 0
	fi
	board_log "fetching $image and $headers $ver"
	rm -rf "$out"
	mkdir -p "$root"
	for deb in "$image" "$headers"; do
		deb=$(fetch_deb "$deb" "$ver")
		dpkg-deb -x "$deb" "$root"
		rm -f "$deb"
	done

	# scripts/ and tools/ link into linux-kbuild by a relative path that
	# only resolves in an installed tree: point them at the host's.
	for target in scripts tools; do
		link=$kdir/$target
		to=$(readlink "$link")
		to=/usr/lib/${to#../../lib/}
		[ -d "$to" ] || board_die "$to missing (package $kbuild)"
		ln -sfn "$to" "$link"
	done
	[ -f "/usr/src/$common/Makefile" ] ||
		board_die "/usr/src/$common missing (package $common)"

	for moddir in "$root/lib/modules/$krel" "$root/usr/lib/modules/$krel"; do
		[ -d "$moddir" ] && break
	done
	[ -d "$moddir" ] || board_die "no modules in $image"
	kimage=$root/boot/vmlinuz-$krel
	[ -f "$kimage" ] || board_die "no kernel image in $image"
	# The package ships no dependency data; the initramfs needs it.
	depmod -b "${moddir%/lib/modules/*}" "$krel"

	cat >"$out/env" <<EOT
KSERIES=$series
KREL=$krel
KVERSION=$ver
KDIR=$kdir
KIMAGE=$kimage
KMODDIR=$moddir
EOT
	echo "$image=$ver" >"$out/.done"
}

for s in $series_list; do
	fetch_series "$s"
done

# --- busybox ---------------------------------------------------------------
bb_ver=$(info_field "$info" busybox-static 2)
[ -n "$bb_ver" ] || board_die "archive has no busybox-static for arm64"
bb=$BOARD_CACHE/busybox
if ! [ -f "$bb/.done" ] || [ "$(cat "$bb/.done")" != "$bb_ver" ]; then
	board_log "fetching busybox-static $bb_ver (arm64)"
	rm -rf "$bb"
	mkdir -p "$bb"
	deb=$(fetch_deb busybox-static "$bb_ver")
	dpkg-deb -x "$deb" "$bb/root"
	rm -f "$deb"
	[ -x "$bb/root/bin/busybox" ] || board_die "no bin/busybox in busybox-static"
	echo "$bb_ver" >"$bb/.done"
fi

for s in $series_list; do
	board_kenv "$s"
	board_log "kernel $s: $KREL ($KVERSION)"
done
