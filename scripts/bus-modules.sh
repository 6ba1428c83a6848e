#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Build Linux's GPIO MDIO bus driver for one of the board's Debian kernels:
#
#   scripts/bus-modules.sh SERIES
#
# Debian's arm64 kernels ship no mdio-gpio.ko (and Debian 11's no
# mdio-bitbang.ko either), so the board's set-up makes them: from the
# unmodified drivers/net/mdio/mdio-gpio.c and mdio-bitbang.c of Debian's
# linux-source-X.Y package at the version of the cached image (found by
# scripts/kernel-resolve.sh in that kernel's own lists, unpacked once by
# scripts/source-lib.sh), with board/bus/Kbuild, cross-built out of tree
# against the image's own headers, as the fixture is (in the kernel's build
# root for a kernel built in one).  mdio-bitbang only where the image has none.
#
# The result lands in $BOARD_CACHE/k/SERIES/bus/ (mdio-gpio.ko,
# [mdio-bitbang.ko], build.log, source: the package it came from), whole
# or not at all: it is built in bus.new and moved into place when
# complete.  A run that finds the build for this image (and this recipe
# and Kbuild) in place does nothing; a new image takes its cache folder,
# and this build, with it.  The debug kernel builds both itself
# (board/debug-kernel/debug.config).

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"
. "$(dirname "$0")/source-lib.sh"

# Raise when the way the modules are built changes; a changed Kbuild
# counts by itself.
recipe=1

case "${1:-}" in
-h|--help) script_help "$0"; exit 0 ;;
""|*-debug) board_die "usage: bus-modules.sh SERIES (one of the Debian kernels)" ;;
esac
series=$1
[ $# -eq 1 ] || board_die "usage: bus-modules.sh SERIES"
board_kenv "$series"
board_kernel_def "$series"

kbuild=$BOARD_DIR/bus/Kbuild
out=$BOARD_CACHE/k/$series/bus
staging=$out.new
mkdir -p "$BOARD_CACHE/k/$series"
exec 8>"$BOARD_CACHE/.bus-$series.lock"
flock 8

# has_module NAME: the image has NAME, as a module or built in.
has_module() {
	local re="(^|/)${1//[-_]/[-_]}\\.ko(\\.[a-z]+)?"

	grep -qE "$re:" "$KMODDIR/modules.dep" ||
		grep -qE "$re\$" "$KMODDIR/modules.builtin"
}
want="mdio-gpio"
has_module mdio-bitbang || want="$want mdio-bitbang"
if has_module mdio-gpio; then
	board_log "kernel $series: the image has mdio-gpio; nothing to build"
	rm -rf "$out"
	exit 0
fi

stamp="$KREL $KVERSION recipe $recipe kbuild $(sha256sum <"$kbuild" | cut -d' ' -f1) modules $want"
if [ -f "$out/.done" ] && [ "$(cat "$out/.done")" = "$stamp" ]; then
	board_log "kernel $series: bus modules ($want) built from $(cat "$out/source") (cached)"
	exit 0
fi

build=
cleanup() {
	rm -rf "$staging"
	[ -z "$build" ] || rm -rf "$build"
}
trap cleanup EXIT
rm -rf "$staging"
mkdir -p "$staging"

# The source package of the image's version, as today's lists name it.
src=
for _ in 1 2; do
	lines=$(setup_resolve "$K_LISTS" --role board --all "$KSERIES" 2>/dev/null) || lines=
	while read -r line; do
		[ "$(word "$line" version)" = "$KVERSION" ] || continue
		src=$(word "$line" source)
		[ -n "$src" ] && break
	done <<<"$lines"
	[ -n "$src" ] && break
	lists_updated_now "$K_LISTS" || break
done
[ -n "$src" ] ||
	board_die "kernel $series: the lists have no linux-source-$KSERIES at $KVERSION, the image's version: the bus modules cannot be built"

linux_source "$K_LISTS" "$src" "$KVERSION" ||
	board_die "kernel $series: $src $KVERSION did not download"

# Built where the fixture is: a kernel of a build root inside that root.
if [ -n "$KROOT" ]; then
	build=$KROOT/var/tmp/qn-bus-$series.$$
else
	build=$staging/build
fi
rm -rf "$build"
mkdir -p "$build"
cp "$kbuild" "$build/Kbuild"
for m in $want; do
	# 5.10 and later keep them in drivers/net/mdio, older trees in
	# drivers/net/phy
	f=$(find "$LINUX_SOURCE/drivers/net" -name "$m.c" | head -n1)
	[ -n "$f" ] || board_die "kernel $series: $src has no $m.c"
	cp "$f" "$build/"
	echo "${f#"$LINUX_SOURCE/"}"
done >"$staging/files"
bitbang=
case " $want " in *" mdio-bitbang "*) bitbang=QN_BUS_BITBANG=m ;; esac

log=$staging/build.log
# shellcheck disable=SC2046
in_root "$KROOT" make -C "$KDIR" M="${build#"$KROOT"}" ARCH=arm64 \
	CROSS_COMPILE="$BOARD_CROSS" $(kernel_cc "$KROOT" "$KDIR" "$BOARD_CROSS") \
	$bitbang -j4 modules >"$log" 2>&1 ||
	{ tail -n 30 "$log" >&2; board_die "kernel $series: the bus modules did not build (log: $log)"; }
for m in $want; do
	[ -f "$build/$m.ko" ] || board_die "kernel $series: no $m.ko"
	cp "$build/$m.ko" "$staging/"
done
rm -rf "$build"
build=
echo "$src $KVERSION" >"$staging/source"
echo "$stamp" >"$staging/.done"
rm -rf "$out"
mv "$staging" "$out"
trap - EXIT
board_log "kernel $series: bus modules ($want) built from $src $KVERSION"
