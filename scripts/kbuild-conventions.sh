#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The module built and installed the way board images are made, against
# each installed Debian headers tree, each into a staging root where
# modprobe must then find it:
#
#   yocto      module.bbclass: make KERNEL_SRC=<source> O=<build> CC= LD=
#              (our Makefile), then make modules_install with MODLIB=<root>
#              /lib/modules/<release> and DEPMOD=echo; depmod runs later, at
#              image time (here: depmod -b)
#   buildroot  pkg-kernel-module.mk: make -C <kernel> M=<src> PWD=<src>
#              modules, then the same with modules_install,
#              INSTALL_MOD_PATH=<root> and DEPMOD=depmod (our Kbuild only)
#
# In each root: modprobe resolves qn_smi_mib_rw to the installed file,
# modinfo shows the version, the soft dependency and every parameter with
# its description: qn7360_debug, a plain int, with its type, the two with
# their own operations (wol_action, pwr_ctrl) with no type line.  Debian's
# headers have no System.map, so the kernel's own depmod step skips; both systems run depmod over the root at image time
# (Yocto's image, Buildroot's target-finalize), and so does this check.  Debian's -common tree is the kernel source, its -amd64 tree
# the build output (what Yocto calls STAGING_KERNEL_DIR and
# STAGING_KERNEL_BUILDDIR).
#
#   scripts/kbuild-conventions.sh [KDIR...]   (default: scripts/kernel-headers.sh)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/tree-lib.sh"
work=$top/build/conventions
if [ $# -gt 0 ]; then
	kdirs=("$@")
else
	mapfile -t kdirs < <(bash "$top/scripts/kernel-headers.sh")
fi
# a recipe's copy carries no git history: the release alone
version=$(cat "$top/VERSION")
rc=0

fail() {
	echo "conventions: $*" >&2
	rc=1
}

# a fresh copy of what a recipe fetches: the sources, Kbuild and Makefile
fresh_source() {
	rm -rf "$1"
	mkdir -p "$1"
	tree_files "$top" Kbuild Makefile VERSION \
		scripts/version.sh platform switch board_ctrl driver interfaces mib wol include |
		grep -v '^platform/qn_platform_host.h$' | rsync -a --files-from=- "$top"/ "$1"/
}

# what modprobe and modinfo make of the staging root
check_root() {
	local name=$1 root=$2 krel=$3 want=$4 dep info

	if ! dep=$(modprobe -d "$root" -S "$krel" --show-depends qn_smi_mib_rw 2>&1); then
		fail "$name: modprobe does not find qn_smi_mib_rw: $dep"
		return
	fi
	if ! grep -qx "insmod $root/lib/modules/$krel/$want " <<<"$dep"; then
		fail "$name: modprobe resolves to '$dep', not $want"
		return
	fi
	info=$(modinfo -b "$root" -k "$krel" qn_smi_mib_rw)
	for line in "version: *$version" "softdep: *pre: mdio-gpio" \
		"parm: *qn7360_debug:Enable debug log for qn7360 driver \\(int\\)" \
		"parm: *wol_action:1: enable WOL, 2: clear WOL, 3: disable WOL interrupt/status" \
		"parm: *pwr_ctrl:Power control for qn7360: echo 1/0 to on/off, cat to get status"; do
		grep -qxE "$line" <<<"$info" || fail "$name: modinfo lacks '$line':
$info"
	done
	[ "$rc" = 0 ] && echo "conventions: $name: modprobe finds $want; modinfo: version $version, softdep, 3 parameters, qn7360_debug typed"
}

for kdir in "${kdirs[@]}"; do
	kdir=$(readlink -f "$kdir")
	# the release the kernel reports (uname -r), as in its vermagic
	krel=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' \
		"$kdir/include/generated/utsrelease.h")
	src=${kdir%-amd64}-common
	[ -f "$src/Makefile" ] || { fail "$kdir: no source tree $src"; continue; }
	cc=$(sed -n 's/^CONFIG_CC_VERSION_TEXT="\([^ ]*\) .*/\1/p' "$kdir/.config")
	suffix=
	grep -qx 'CONFIG_MODULE_COMPRESS_XZ=y' "$kdir/.config" && suffix=.xz

	# Yocto
	name="yocto $krel"
	s=$work/$krel/yocto/src
	root=$work/$krel/yocto/image
	fresh_source "$s"
	rm -rf "$root"
	log=$work/$krel/yocto/build.log
	if (cd "$s" && unset CFLAGS CPPFLAGS CXXFLAGS LDFLAGS &&
	    make -j8 KERNEL_SRC="$src" KERNEL_PATH="$src" KERNEL_VERSION="$krel" \
		CC="$cc" LD=ld O="$kdir" &&
	    make -j8 KERNEL_SRC="$src" DEPMOD=echo \
		MODLIB="$root/lib/modules/$krel" INSTALL_FW_PATH="$root/lib/firmware" \
		CC="$cc" LD=ld O="$kdir" modules_install) >"$log" 2>&1; then
		# the image's depmod (its warnings: no modules.order, no builtins)
		depmod -b "$root" "$krel" 2>>"$log" || fail "$name: depmod failed"
		check_root "$name" "$root" "$krel" "updates/qn_smi_mib_rw.ko$suffix"
	else
		cat "$log"
		fail "$name: build or install failed"
	fi

	# Buildroot
	name="buildroot $krel"
	s=$work/$krel/buildroot/src
	root=$work/$krel/buildroot/target
	fresh_source "$s"
	rm -rf "$root"
	log=$work/$krel/buildroot/build.log
	if (make -j8 -C "$kdir" HOSTCC=gcc INSTALL_MOD_PATH="$root" WERROR=0 \
		DEPMOD=/sbin/depmod PWD="$s" M="$s" modules &&
	    make -j8 -C "$kdir" HOSTCC=gcc INSTALL_MOD_PATH="$root" WERROR=0 \
		DEPMOD=/sbin/depmod PWD="$s" M="$s" modules_install) >"$log" 2>&1; then
		depmod -b "$root" "$krel" 2>>"$log" || fail "$name: depmod failed"
		# the kernel's default folder for external modules: extra/ up
		# to 6.1, updates/ in later kernels
		dir=extra
		[ -e "$root/lib/modules/$krel/updates" ] && dir=updates
		check_root "$name" "$root" "$krel" "$dir/qn_smi_mib_rw.ko$suffix"
	else
		cat "$log"
		fail "$name: build or install failed"
	fi
done
exit "$rc"
