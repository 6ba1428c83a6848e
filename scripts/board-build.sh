#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Build what the virtual board boots, for one or both kernel series:
#
#   scripts/board-build.sh [--check] [SERIES...]
#
#   modules   the fixture (board/fixture, and the registrar module its
#             bus can be registered through) and, once the tree has its
#             top-level Kbuild, the driver, cross-built for arm64 with W=1
#             against the cached headers of each series; for the debug
#             kernel also the faulty module of its runner checks
#             (board/tests/faulty)
#   dtbs      the device trees: QEMU's own for the board's -smp with the
#             switch bus added, and the variants for the failure boots
#   guest     the guest programs of board/guest (static aarch64)
#   qn7360ctl the operator's tool as it ships: the arm64 Debian package
#             (scripts/deb-build.sh --arch arm64, static), reused when
#             built from the same files
#   initramfs busybox, the kernel modules the board needs and ours, the
#             qn7360ctl package unpacked (/usr/bin/qn7360ctl, its man page,
#             completion, header), so the guest tests run the packaged tool;
#             one module tree /lib/modules/KREL with depmod's index over
#             it, holding the image's modules, Linux's mdio-gpio and
#             mdio-bitbang (the image's, or the set-up's build of them:
#             scripts/bus-modules.sh) and ours (updates/board, also
#             /lib/modules/board), and Debian's kmod as /sbin/modprobe,
#             which honours the driver's soft dependency on mdio-gpio
#
# Kbuild writes objects next to the sources, so the modules are built in a
# staged copy of the files they need ($BOARD_WORK/stage/SERIES for the
# fixture, refreshed by rsync so unchanged files keep their objects;
# scripts/kbuild.sh's scratch copy for the driver) and the work tree stays
# clean.  --check rebuilds the fixture from scratch with sparse (C=1),
# fails on any compiler or sparse warning and runs checkpatch --strict on
# it; the driver is always built that way.
#
# Output: $BOARD_WORK/out/SERIES/ (modules, base.cpio),
# $BOARD_WORK/out/dtb/*.dtb, $BOARD_WORK/out/guest/.

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"
. "$(dirname "$0")/tree-lib.sh"
. "$(dirname "$0")/dtb-lib.sh"

check=0
series_list=
for arg in "$@"; do
	case "$arg" in
	--check) check=1 ;;
	-h|--help) script_help "$0"; exit 0 ;;
	*) board_series_check "$arg"; series_list="$series_list $arg" ;;
	esac
done
series_list=${series_list:-$BOARD_SERIES_ALL}

OUT=$BOARD_WORK/out
mkdir -p "$OUT"
exec 9>"$BOARD_WORK/.build.lock"
flock 9

# stage SERIES: refresh the fixture's staged copy (its sources and the
# model's); a changed file list (files added or removed) starts it afresh
# so no stale source or object survives.  A kernel built in a build root
# is staged inside that root, in a folder of this tree's own.
stage() {
	local dir=$BOARD_WORK/stage/$1 list

	KROOT=
	board_kenv "$1"
	[ -z "$KROOT" ] ||
		dir=$KROOT/var/tmp/qn-board-$(sha256sum <<<"$BOARD_WORK" | cut -c1-12)/stage/$1
	list=$(tree_files "$BOARD_TOP" board/fixture board/tests/faulty sim)
	if [ "$check" = 1 ] || ! [ -f "$dir/.files" ] ||
	   [ "$(cat "$dir/.files")" != "$list" ]; then
		rm -rf "$dir"
	fi
	mkdir -p "$dir"
	printf '%s\n' "$list" |
		rsync -a --ignore-missing-args --files-from=- "$BOARD_TOP/" "$dir/"
	printf '%s\n' "$list" >"$dir/.files"
	echo "$dir"
}

# kmake SERIES DIR LOG: build the external module in DIR.
kmake() {
	local series=$1 dir=$2 log=$3 sparse='' diag unchecked

	[ "$check" = 1 ] && sparse=C=1
	board_kenv "$series"
	(
		# shellcheck disable=SC2046
		in_root "$KROOT" make -C "$KDIR" M="${dir#"$KROOT"}" ARCH=arm64 \
			CROSS_COMPILE="$BOARD_CROSS" $(kernel_cc "$KROOT" "$KDIR" "$BOARD_CROSS") \
			W=1 $sparse $QN_MAKE_J modules
	) >"$log" 2>&1 || { cat "$log" >&2; board_die "module build failed ($dir, $series)"; }
	# Kbuild's own chatter is indented; diagnostics are not.
	diag=$(grep -v -e '^  ' -e '^make' -e '^Skipping BTF' "$log" || true)
	if [ -n "$diag" ]; then
		printf '%s\n' "$diag" >&2
		[ "$check" = 1 ] && board_die "warnings in $dir ($series)"
	fi
	if [ "$check" = 1 ]; then
		unchecked=$(sparse_unchecked "$log" "${dir#"$KROOT"}" "$dir")
		[ -z "$unchecked" ] ||
			board_die "sparse did not check in $dir ($series):" $unchecked
	fi
	return 0
}

# The driver is built the way the project's own kernel builds are
# (scripts/kbuild.sh: a scratch copy of the module's files, W=1 and sparse,
# any warning fails), only for arm64 against the cached headers.
build_modules() {
	local series=$1 dir out kout

	dir=$(stage "$series")
	out=$OUT/$series
	mkdir -p "$out"
	kmake "$series" "$dir/board/fixture" "$out/fixture-build.log"
	cp "$dir/board/fixture/qn7360_fixture.ko" \
		"$dir/board/fixture/qn7360_fixture_reg.ko" "$out/"
	# the debug kernel's runner checks load it; only they
	case "$series" in
	*-debug)
		kmake "$series" "$dir/board/tests/faulty" "$out/faulty-build.log"
		cp "$dir/board/tests/faulty/qn_faulty.ko" "$out/" ;;
	esac
	rm -f "$out/qn_smi_mib_rw.ko"
	if ! [ -f "$BOARD_TOP/Kbuild" ]; then
		board_log "no top-level Kbuild yet: driver not built"
		return 0
	fi
	kout=$BOARD_WORK/kbuild/$series
	# kbuild.sh starts from scratch each time; skip it while the module's
	# sources, the headers and the version it carries are what the last
	# good build had.
	sum=$( (board_kenv "$series"; echo "$KDIR $KVERSION $(sh "$BOARD_TOP/scripts/version.sh" "$BOARD_TOP")"
		cd "$BOARD_TOP" && tree_files "$BOARD_TOP" Kbuild platform switch board_ctrl \
			driver interfaces mib wol include |
			xargs -r -d '\n' sha256sum 2>/dev/null) | sha256sum)
	if [ "$check" = 0 ] && [ -f "$kout/qn_smi_mib_rw.ko" ] &&
	   [ "$(cat "$kout/.sum" 2>/dev/null)" = "$sum" ]; then
		cp "$kout/qn_smi_mib_rw.ko" "$out/"
		return 0
	fi
	(
		board_kenv "$series"
		bash "$BOARD_TOP/scripts/kbuild.sh" ${KROOT:+--root "$KROOT"} "$KDIR" "$kout" ARCH=arm64 \
			CROSS_COMPILE="$BOARD_CROSS" $QN_MAKE_J
	) >"$out/driver-build.log" 2>&1 ||
		{ cat "$out/driver-build.log" >&2; board_die "driver build failed ($series)"; }
	echo "$sum" >"$kout/.sum"
	cp "$kout/qn_smi_mib_rw.ko" "$out/"
}

# GoogleTest's streaming listener makes the static link warn about
# getaddrinfo; the board has no network to stream to, so the log is shown
# only when the build fails.
build_guest() {
	[ -f "$BOARD_DIR/guest/Makefile" ] || return 0
	# the tool once built here comes from its package now: no stale copy
	rm -rf "$OUT/guest/bin/qn7360ctl" "$OUT/guest/ctl"
	make -C "$BOARD_DIR/guest" O="$OUT/guest" \
		GTEST_BUILD="$BOARD_WORK/gtest-aarch64" $QN_MAKE_J \
		>"$OUT/guest-build.log" 2>&1 ||
		{ cat "$OUT/guest-build.log" >&2; board_die "guest programs failed to build"; }
}

# The tool as it ships.  The package build has its own log and says
# what failed; its .deb is taken by name, for this tree's version.  It is
# the package checks' own build (build/deb/arm64): whichever of the two
# asks first builds it, the other waits for it and takes it.
CTL_DEB=
build_ctl() {
	local debs

	debs=$(bash "$BOARD_TOP/scripts/deb-build.sh" --arch arm64 --reuse \
		"$BOARD_TOP/build/deb/arm64") ||
		board_die "the arm64 qn7360ctl package failed to build"
	CTL_DEB=$(grep -E '/qn7360ctl_[^/]*_arm64\.deb$' <<<"$debs") ||
		board_die "no arm64 qn7360ctl package among: $debs"
}

# mod_closure MODDIR NAME...: paths (relative to MODDIR) of the named
# modules and what they need, in load order, as the image's own module
# tree tells modprobe; built-in ones are skipped.
mod_closure() {
	local moddir=$1 name out kind path _
	local -A seen=()

	shift
	for name in "$@"; do
		# no configuration of this machine's: only the tree's own data
		out=$(modprobe -C /dev/null -d "${moddir%/lib/modules/*}" -S "${moddir##*/}" \
			--show-depends "$name" 2>/dev/null) || board_die "no module $name"
		while read -r kind path _; do
			# "builtin NAME" for one built in
			[ "$kind" = insmod ] || continue
			path=${path#"$moddir"/}
			[ -n "${seen[$path]:-}" ] && continue
			seen[$path]=1
			echo "$path"
		done <<<"$out"
	done
}

# mod_present MODDIR NAME: NAME is a module of MODDIR (not built in, not
# missing).
mod_present() {
	grep -qE "(^|/)${2//[-_]/[-_]}\\.ko(\\.xz)?:" "$1/modules.dep"
}

# elf_libs ROOT FILE...: the shared libraries FILE needs, recursively, as
# paths under ROOT's multiarch library folders.
elf_libs() {
	local root=$1 f lib p
	local -A seen=()

	shift
	local todo=("$@")
	while [ ${#todo[@]} -gt 0 ]; do
		f=${todo[0]}
		todo=("${todo[@]:1}")
		for lib in $("${BOARD_CROSS}readelf" -d "$f" |
			sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
			[ -n "${seen[$lib]:-}" ] && continue
			seen[$lib]=1
			for p in "$root/lib/aarch64-linux-gnu/$lib" \
				 "$root/usr/lib/aarch64-linux-gnu/$lib"; do
				[ -e "$p" ] && break
			done
			[ -e "$p" ] || board_die "kmod: no $lib in $root"
			echo "$p"
			todo+=("$p")
		done
	done
}

# bus_modules SERIES: the paths of Linux's mdio-gpio and mdio-bitbang that
# the image itself lacks, from the set-up's build of them; none for a
# kernel that has both.
bus_modules() {
	local bus=$BOARD_CACHE/k/$1/bus m

	for m in mdio-gpio mdio-bitbang; do
		mod_present "$KMODDIR" "$m" && continue
		grep -qE "/$m\\.ko\$" "$KMODDIR/modules.builtin" && continue
		if [ -f "$bus/$m.ko" ]; then
			echo "$bus/$m.ko"
		else
			case "$1" in
			*-debug) board_log "kernel $1: its build has no $m (board/debug-kernel/debug.config asks for it: rebuild with scripts/debug-kernel.sh)" ;;
			*) board_die "kernel $1: no $m; run scripts/board-deps.sh $1" ;;
			esac
		fi
	done
}

build_initramfs() {
	local series=$1 out=$OUT/$1 root ko deps rel base tree lib m f km kbin
	local roots="virtio_pci virtio_net libphy of_mdio" tree_roots=

	board_kenv "$series"
	root=$out/initramfs
	rm -rf "$root"
	tree=$root/lib/modules/$KREL
	mkdir -p "$root/bin" "$root/sbin" "$tree/updates/board" "$root/etc" "$root/board"
	ln -s "$KREL/updates/board" "$root/lib/modules/board"
	cp "$BOARD_CACHE/busybox/root/bin/busybox" "$root/bin/"
	install -m 0755 "$BOARD_DIR/initramfs/init" "$root/init"

	# of_mdio's own helpers where they are modules: loaded at boot with it
	mod_present "$KMODDIR" fwnode_mdio && roots="$roots fwnode_mdio"
	# Debug data only slows the boot: the guest has no debugger.
	for ko in "$out"/*.ko; do
		"${BOARD_CROSS}strip" --strip-debug -o "$tree/updates/board/${ko##*/}" "$ko"
		deps=$(modinfo -F depends "$ko" | tr ',' ' ')
		roots="$roots $deps"
	done
	# Linux's bus driver: in the tree for modprobe, loaded only through
	# the driver's soft dependency (the instant bus's fixture binds the
	# same node)
	mkdir -p "$tree/extra"
	for ko in $(bus_modules "$series"); do
		"${BOARD_CROSS}strip" --strip-debug -o "$tree/extra/${ko##*/}" "$ko"
		for m in $(modinfo -F depends "$ko" | tr ',' ' '); do
			mod_present "$KMODDIR" "$m" && tree_roots="$tree_roots $m"
		done
	done
	for m in mdio-gpio mdio-bitbang; do
		mod_present "$KMODDIR" "$m" && tree_roots="$tree_roots $m"
	done
	# shellcheck disable=SC2086
	mod_closure "$KMODDIR" $roots | while read -r rel; do
		echo "$KREL/${rel%.xz}"
	done >"$root/lib/modules/load.list"
	# shellcheck disable=SC2086
	{ mod_closure "$KMODDIR" $roots; [ -z "$tree_roots" ] || mod_closure "$KMODDIR" $tree_roots; } |
	LC_ALL=C sort -u | while read -r rel; do
		base=${rel%.xz}
		mkdir -p "$tree/$(dirname "$base")"
		case "$rel" in
		*.xz) xz -dc "$KMODDIR/$rel" >"$tree/$base" ;;
		*) cp "$KMODDIR/$rel" "$tree/$base" ;;
		esac
	done
	for f in modules.builtin modules.builtin.modinfo modules.order; do
		[ -f "$KMODDIR/$f" ] && cp "$KMODDIR/$f" "$tree/"
	done
	depmod -b "$root" "$KREL" || board_die "depmod failed over the initramfs ($series)"
	# kmod's modprobe, its libraries and the loader; busybox keeps the
	# other module tools
	km=$BOARD_CACHE/kmod/root
	for kbin in "$km/bin/kmod" "$km/usr/bin/kmod"; do
		[ -x "$kbin" ] && break
	done
	[ -x "$kbin" ] || board_die "no kmod; run scripts/board-deps.sh"
	mkdir -p "$root/lib/aarch64-linux-gnu"
	cp "$kbin" "$root/sbin/kmod"
	ln -s kmod "$root/sbin/modprobe"
	for lib in $(elf_libs "$km" "$kbin"); do
		cp -L "$lib" "$root/lib/aarch64-linux-gnu/${lib##*/}"
	done
	cp -L "$km/lib/ld-linux-aarch64.so.1" "$root/lib/ld-linux-aarch64.so.1"
	# busybox's shell runs its own applet for a bare "modprobe": the
	# login shell's is kmod's
	echo 'modprobe() { /sbin/modprobe "$@"; }' >"$root/etc/profile"

	if [ -d "$OUT/guest/bin" ]; then
		mkdir -p "$root/board/bin"
		for ko in "$OUT"/guest/bin/*; do
			"${BOARD_CROSS}strip" -o "$root/board/bin/${ko##*/}" "$ko"
		done
	fi
	dpkg-deb -x "$CTL_DEB" "$root"
	if [ -d "$BOARD_DIR/tests" ]; then
		mkdir -p "$root/board/tests"
		cp "$BOARD_DIR"/tests/* "$root/board/tests/" 2>/dev/null || true
	fi
	(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) \
		>"$out/base.cpio.tmp"
	mv "$out/base.cpio.tmp" "$out/base.cpio"
}

board_dtbs
build_guest
build_ctl
for s in $series_list; do
	build_modules "$s" &
done
fail=0
for s in $series_list; do
	wait -n || fail=1
done
[ "$fail" = 0 ] || board_die "module build failed"
for s in $series_list; do
	build_initramfs "$s"
done

if [ "$check" = 1 ]; then
	# the project's checkpatch run covers the driver; the fixture here
	out=$(cd "$BOARD_TOP" && bash scripts/checkpatch.sh board/fixture/*.[ch] \
		board/tests/faulty/*.c 2>&1) &&
		! grep -qE '(WARNING|ERROR|CHECK):' <<<"$out" ||
		{ echo "$out" >&2; board_die "checkpatch --strict: fixture not clean"; }
	board_log "fixture: W=1, sparse and checkpatch --strict clean"
fi
