#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# dkms.conf run by Debian's dkms: add the module sources (as the
# qn7360-dkms package ships them), build and install them for each
# installed amd64 headers series, check that modprobe finds the module in
# the install tree and that dkms reports it installed, then remove it and
# check that nothing is left.  Everything happens in a throw-away tree:
# the DKMS, source and install trees are under WORKDIR, depmod is left to
# this script (on that tree), and /var/lib/dkms, where dkms keeps its
# module signing key, is a private bind mount of a folder under WORKDIR,
# so the machine's own DKMS state is never touched.
#
#   scripts/dkms-check.sh [--source DIR] [KDIR...]
#
# DIR: the module sources with their dkms.conf, as qn7360-dkms installs
# them in /usr/src (scripts/deb-check.sh passes the package's); by default
# a copy of this tree's.  KDIR: default scripts/kernel-headers.sh.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/tree-lib.sh"
work=$top/build/dkms
given=
if [ "${1:-}" = --source ]; then
	given=$(readlink -f "$2")
	shift 2
fi
if [ $# -gt 0 ]; then
	kdirs=("$@")
else
	mapfile -t kdirs < <(bash "$top/scripts/kernel-headers.sh")
fi

if [ "${QN_DKMS_INNER:-}" != 1 ]; then
	rm -rf "$work"
	mkdir -p "$work/var-lib-dkms"
	exec unshare --mount bash -c 'mount --make-rprivate / &&
		mount --bind "$1/var-lib-dkms" /var/lib/dkms &&
		QN_DKMS_INNER=1 exec bash "$0" "${@:2}"' "$0" "$work" \
		${given:+--source "$given"} "${kdirs[@]}"
fi

# the version dkms.conf gives in the folder dkms reads: the package's
# sources carry their build's whole version, a copy of this tree (no .git,
# no stamp of git archive) the release in VERSION
if [ -n "$given" ]; then
	version=$(sh "$given/scripts/version.sh" "$given")
else
	version=$(cat "$top/VERSION")
fi
mod=qn7360/$version
tree=(--dkmstree "$work/tree" --sourcetree "$work/src" --installtree "$work/root/lib/modules")
src=$work/qn7360-$version
rc=0
fail() {
	echo "dkms-check: $*" >&2
	rc=1
}
run() {
	local log=$work/$1.log
	shift
	if ! "$@" >"$log" 2>&1; then
		cat "$log"
		fail "$* failed"
		return 1
	fi
}

mkdir -p "$work/tree" "$work/src" "$src"
if [ -n "$given" ]; then
	cp -a "$given"/. "$src"/
else
	tree_files "$top" dkms.conf Kbuild Makefile VERSION \
	scripts/version.sh platform switch board_ctrl driver interfaces mib wol include |
	grep -v '^platform/qn_platform_host.h$' | rsync -a --files-from=- "$top"/ "$src"/
fi

run add dkms add "${tree[@]}" "$src" || exit 1
krels=()
for kdir in "${kdirs[@]}"; do
	krel=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' \
		"$(readlink -f "$kdir")/include/generated/utsrelease.h")
	krels+=("$krel")
	mkdir -p "$work/root/lib/modules/$krel"
	run "build-$krel" dkms build "${tree[@]}" -m qn7360 -v "$version" -k "$krel" || continue
	run "install-$krel" dkms install "${tree[@]}" --no-depmod -m qn7360 -v "$version" \
		-k "$krel" || continue
	depmod -b "$work/root" "$krel" 2>/dev/null
	dep=$(modprobe -d "$work/root" -S "$krel" --show-depends qn_smi_mib_rw 2>&1) ||
		{ fail "$krel: modprobe does not find qn_smi_mib_rw: $dep"; continue; }
	ko=$(sed -n "s|^insmod $work/root/lib/modules/$krel/||p" <<<"$dep")
	case "$ko" in
	"updates/dkms/qn_smi_mib_rw.ko "|"updates/dkms/qn_smi_mib_rw.ko.xz ") ;;
	*) fail "$krel: modprobe resolves to '$dep'"; continue ;;
	esac
	v=$(modinfo -b "$work/root" -k "$krel" -F version qn_smi_mib_rw)
	[ "$v" = "$version" ] || fail "$krel: modinfo version '$v', not $version"
	echo "dkms-check: $mod built and installed for $krel: ${ko% }, version $v"
done

# (dkms status has readelf look for a compiler note the modules lack)
status=$(dkms status "${tree[@]}" -m qn7360 2>/dev/null)
for krel in "${krels[@]}"; do
	grep -qxF "$mod, $krel, $(uname -m): installed" <<<"$status" ||
		fail "dkms status does not say installed for $krel: $status"
done

run remove dkms remove "${tree[@]}" --no-depmod "$mod" --all || true
left=$(find "$work/root/lib/modules" "$work/tree" -name 'qn_smi_mib_rw.ko*')
[ -z "$left" ] || fail "left after remove: $left"
[ -z "$(dkms status "${tree[@]}" -m qn7360 2>/dev/null)" ] || fail "dkms still lists $mod after remove"
[ "$rc" = 0 ] && echo "dkms-check: dkms remove $mod --all: nothing left"
exit "$rc"
