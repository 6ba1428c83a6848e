#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Build the virtual board's debug kernel, series "6.1-debug", once:
#
#   scripts/debug-kernel.sh [-j JOBS]
#
# Debian's linux-source-6.1 at the version of the board's 6.1 image (the
# one $BOARD_CACHE/k/6.1/env names; scripts/board-deps.sh 6.1 resolves it
# first when it is missing), configured as arm64's defconfig with every
# other platform and every vendor network driver off and
# board/debug-kernel/debug.config on top (lockdep, KASAN, UBSAN, kmemleak,
# debugobjects and the other detectors; off, what the board does not use),
# and with no module but those debug.config asks for (=m), cross-built
# with aarch64-linux-gnu-.  Kept: the image, the installed modules, and
# the headers and tools of the build tree that external modules need (make
# -C KDIR M=...), so the fixture and the driver build against it as against
# Debian's headers.
#
# Everything lands in $BOARD_CACHE/k/6.1-debug/, whole or not at all: it is
# built in 6.1-debug.new and moved into place when complete.  Its stamp
# names the source's version, this recipe and debug.config's hash, which a
# later run must find to reuse it, then the hash of the configuration the
# build ended with.  The env file
# there has the keys board-deps.sh writes for Debian's series, plus KAPPEND,
# the kernel command line this kernel needs, and KSLOW (see below).  A run that finds the build of
# this version and this configuration in place does nothing.
#
# JOBS: at most 8 (the default, or the CPU count when lower).

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"
. "$(dirname "$0")/source-lib.sh"

series=6.1-debug
base=6.1
# Raise when the way the tree is built or kept changes; a changed
# debug.config counts by itself.
recipe=2
# How much slower than Debian's kernel the board runs on it (the detectors,
# and DEBUG_KOBJECT_RELEASE's 1 to 4 s wait for each kobject a module
# unload releases): board-run.sh stretches its time-outs by this.  smoke's
# 52 unloads take about 6 minutes (5 to 6 s each) with 4 CPUs of a loaded
# host for two boots; the margin is for a host of 2.
slow=16

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
while [ $# -gt 0 ]; do
	case "$1" in
	-j) jobs=$2; shift ;;
	-h|--help) script_help "$0"; exit 0 ;;
	*) board_die "unknown option $1" ;;
	esac
	shift
done
case "$jobs" in
[1-8]) ;;
*) board_die "-j wants 1 to 8, not '$jobs'" ;;
esac

fragment=$BOARD_DIR/debug-kernel/debug.config
out=$BOARD_CACHE/k/$series
staging=$out.new

mkdir -p "$BOARD_CACHE/k"
exec 8>"$BOARD_CACHE/.debug-kernel.lock"
flock 8

[ -r "$BOARD_CACHE/k/$base/env" ] || "$BOARD_TOP/scripts/board-deps.sh" "$base"
ver=$(board_kenv "$base"; echo "$KVERSION")
[ -n "$ver" ] || board_die "kernel $base: no version in its env"
stamp="linux-source-$base $ver recipe $recipe config $(sha256sum <"$fragment" | cut -d' ' -f1)"

# write_env DIR: the kernel's description, with the paths of its final
# place; written on every run, so what the board is told of a cached build
# follows this script.
write_env() {
	local krel

	krel=$(cat "$1/build/include/config/kernel.release")
	cat >"$1/env.tmp" <<EOT
KSERIES=$series
KREL=$krel
KVERSION=$ver
KDIR=$out/build
KIMAGE=$out/Image
KMODDIR=$out/modules/lib/modules/$krel
KIMAGE_PACKAGE=linux-source-$base
KAPPEND=kasan_multi_shot
KSLOW=$slow
EOT
	mv "$1/env.tmp" "$1/env"
}

if [ -f "$out/.done" ] && [ "$(sed -n 1p "$out/.done")" = "$stamp" ]; then
	write_env "$out"
	board_log "kernel $series: built from linux-source-$base $ver (cached)"
	exit 0
fi

for tool in flex bison bc "${BOARD_CROSS}gcc" depmod; do
	command -v "$tool" >/dev/null ||
		board_die "no $tool: run scripts/deps.sh and scripts/board-deps.sh"
done
[ -f /usr/include/openssl/evp.h ] && [ -f /usr/include/libelf.h ] ||
	board_die "no libssl-dev or libelf-dev: run scripts/deps.sh"

cleanup() { rm -rf "$staging"; }
trap cleanup EXIT
rm -rf "$staging"
mkdir -p "$staging"
t0=$(date +%s)

linux_source machine "linux-source-$base" "$ver" ||
	board_die "linux-source-$base $ver did not download"
# Kbuild writes beside the sources: the build gets a copy of its own
board_log "kernel $series: copying linux-source-$base $ver"
cp -a --reflink=auto "$LINUX_SOURCE" "$staging/linux"

src=$staging/linux
kmake() {
	make -C "$src" ARCH=arm64 CROSS_COMPILE="$BOARD_CROSS" "$@"
}
log=$staging/build.log

# Every other platform and every vendor network driver off, by the names
# this tree's Kconfig gives them.
{
	sed -n 's/^config \(ARCH_[A-Z0-9_]*\)$/# CONFIG_\1 is not set/p' \
		"$src/arch/arm64/Kconfig.platforms"
	sed -n 's/^config \(NET_VENDOR_[A-Z0-9_]*\)$/# CONFIG_\1 is not set/p' \
		"$src/drivers/net/ethernet/Kconfig" "$src"/drivers/net/ethernet/*/Kconfig
} >"$staging/lean.config"
{
	kmake defconfig
	ARCH=arm64 CROSS_COMPILE="$BOARD_CROSS" \
		"$src/scripts/kconfig/merge_config.sh" -m -O "$src" "$src/.config" \
		"$staging/lean.config" "$fragment"
	kmake olddefconfig
	# The board loads no module but those the fragment asks for: every
	# other one goes (what those need comes back with olddefconfig).
	keep=" $(sed -n 's/^\(CONFIG_[A-Z0-9_]*\)=m$/\1/p' "$fragment" | tr '\n' ' ') "
	while IFS= read -r line; do
		case "$line" in
		CONFIG_*=m)
			case "$keep" in
			*" ${line%=m} "*) ;;
			*) line="# ${line%=m} is not set" ;;
			esac ;;
		esac
		printf '%s\n' "$line"
	done <"$src/.config" >"$src/.config.pruned"
	mv "$src/.config.pruned" "$src/.config"
	kmake olddefconfig
} >"$log" 2>&1 || { tail -n 40 "$log" >&2; board_die "kernel $series: configuration failed"; }

# A line of the fragment that Kconfig dropped (a dependency missing, a
# symbol renamed) would leave a detector off without a word: refuse.
bad=
while read -r line; do
	case "$line" in
	CONFIG_*=*)
		grep -qxF "$line" "$src/.config" || bad="$bad ${line%%=*}" ;;
	"# CONFIG_"*" is not set")
		sym=${line#\# }
		sym=${sym%% *}
		! grep -q "^$sym=" "$src/.config" || bad="$bad $sym(off)" ;;
	esac
done <"$fragment"
[ -z "$bad" ] || board_die "kernel $series: not as debug.config asks:$bad"
cp "$src/.config" "$staging/config"

board_log "kernel $series: building with -j$jobs (log: $out/build.log)"
tb=$(date +%s)
kmake -j"$jobs" Image modules >>"$log" 2>&1 ||
	{ tail -n 40 "$log" >&2; board_die "kernel $series: build failed"; }
krel=$(kmake -s kernelrelease)
kmake INSTALL_MOD_PATH="$staging/modules" modules_install >>"$log" 2>&1 ||
	{ tail -n 40 "$log" >&2; board_die "kernel $series: modules_install failed"; }
build_s=$(( $(date +%s) - tb ))
moddir=$staging/modules/lib/modules/$krel
# they name the staging path, and nothing needs them
rm -f "$moddir/build" "$moddir/source"
[ -f "$moddir/modules.dep" ] || board_die "kernel $series: no modules.dep"
[ -f "$src/Module.symvers" ] && [ -x "$src/scripts/mod/modpost" ] ||
	board_die "kernel $series: the tree is not ready for external modules"

# What external modules need stays, as a headers package has it: the
# top and arm64 Makefiles, the headers (generated ones too), scripts/ with
# its host programs, the configuration, Module.symvers and System.map.
# The image goes beside it; the sources and objects were the build's only.
(cd "$src" && {
	find . arch/arm64 -maxdepth 1 -name 'Makefile*'
	find arch/arm64 -name 'Kbuild.platforms' -o -name 'Platform'
	find include scripts arch/arm64/include -type f -o -type l
	echo .config
	echo Module.symvers
	echo System.map
} | LC_ALL=C sort -u | cpio -pdm --quiet "$staging/build") ||
	board_die "kernel $series: the headers did not copy"
cp "$src/arch/arm64/boot/Image" "$staging/Image"
rm -rf "$src"

write_env "$staging"
printf '%s\n%s\n' "$stamp" "config $(sha256sum <"$staging/config" | cut -d' ' -f1)" \
	>"$staging/.done"
rm -rf "$out"
mv "$staging" "$out"
trap - EXIT
board_log "kernel $series: $krel built in $build_s s ($(( $(date +%s) - t0 )) s in all, -j$jobs)"
