#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# A kernel given as Debian packages: a folder holding one linux-image
# package and the linux-headers package of the same kernel, as the kernel's
# own `make bindeb-pkg` makes them (a board vendor's kernel, say).  The
# board, the kernel builds and the bench take such a kernel by the folder
# (KERNEL_DEBS, see board-lib.sh) and name it by its release.
#
#   kernel-debs.sh DIR           "RELEASE IMAGE HEADERS": the kernel's
#                                release and the paths of its two packages
#   kernel-debs.sh --check DIR   the same, once the packages are shown to
#                                hold what the driver and the board need:
#                                the options below in the image's
#                                boot/config-RELEASE, the bus drivers'
#                                modules where they are modules, the
#                                kernel image itself, and the headers'
#                                Makefile and Module.symvers
#
# A folder that is not such a pair is refused, with what is wrong: no
# folder, no package or two of a kind, a file that is not a Debian
# package, packages for another architecture than the board's (arm64),
# headers of another kernel or another version than the image's, or an
# image without an option the driver or the board needs.  Exit 1 then.
set -euo pipefail

die() { printf 'kernel packages: %s\n' "$*" >&2; exit 1; }

check=0
if [ "${1:-}" = --check ]; then
	check=1
	shift
fi
case "${1:-}" in
-h|--help) sed -n '/^# A kernel/,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
"") die "usage: kernel-debs.sh [--check] DIR" ;;
esac
[ $# = 1 ] || die "usage: kernel-debs.sh [--check] DIR"
dir=$1
[ -d "$dir" ] || die "$dir: no such folder (it should hold a linux-image and a linux-headers package)"
dir=$(cd "$dir" && pwd)

# one_deb KIND: the folder's one package of KIND (image, headers)
one_deb() {
	local kind=$1 f found=()

	for f in "$dir"/linux-"$kind"-*.deb; do
		[ -e "$f" ] || continue
		case "${f##*/}" in *-dbg_*) continue ;; esac
		found+=("$f")
	done
	case ${#found[@]} in
	0) die "$dir holds no linux-$kind-*.deb" ;;
	1) echo "${found[0]}" ;;
	*) die "$dir holds more than one linux-$kind package: ${found[*]##*/}" ;;
	esac
}
image=$(one_deb image)
headers=$(one_deb headers)

# field DEB NAME: a field of a package's control file
field() {
	dpkg-deb -f "$1" "$2" 2>/dev/null
}
for deb in "$image" "$headers"; do
	[ -n "$(field "$deb" Package)" ] || die "${deb##*/} is not a Debian package"
	arch=$(field "$deb" Architecture)
	[ "$arch" = arm64 ] || die "${deb##*/} is for $arch; the board is arm64"
done
ipkg=$(field "$image" Package)
hpkg=$(field "$headers" Package)
# Debian names an image that is signed later linux-image-REL-unsigned
rel=${ipkg#linux-image-}
rel=${rel%-unsigned}
[ "linux-headers-$rel" = "$hpkg" ] ||
	die "the headers are of another kernel than the image: $hpkg beside $ipkg"
iver=$(field "$image" Version)
hver=$(field "$headers" Version)
[ "$iver" = "$hver" ] ||
	die "the headers are of another version than the image: $hpkg $hver beside $ipkg $iver"

if [ "$check" = 1 ]; then
	files=$(dpkg-deb -c "$image" | awk '{ print $NF }')
	config=$(dpkg-deb --fsys-tarfile "$image" | tar -xO "./boot/config-$rel" 2>/dev/null) ||
		die "$ipkg has no boot/config-$rel: the options it was built with cannot be checked"
	grep -qxF "./boot/vmlinuz-$rel" <<<"$files" ||
		grep -qxF "./boot/Image-$rel" <<<"$files" ||
		die "$ipkg has no boot/vmlinuz-$rel"
	# OPTION:WHY: the driver's first, then the board's
	need="OF:the driver finds its bus and lines in the device tree
OF_MDIO:the bus is registered from its device-tree node, and the driver finds it by that node
GPIOLIB:the reset and power lines
OF_GPIO:the lines come from the device tree
MDIO_GPIO:Linux's GPIO bit-banged MDIO bus driver carries the frames
MDIO_BITBANG:mdio-gpio's bit-banging
MODULES:the driver and the fixture are modules
MODULE_UNLOAD:the board unloads and reloads them
BLK_DEV_INITRD:the board boots an initramfs
SERIAL_AMBA_PL011_CONSOLE:the board's console is QEMU's PL011
GPIO_PL061:the board's own GPIO controller
PCI_HOST_GENERIC:QEMU's virt PCI host, for the network card
VIRTIO_PCI:the network card is a virtio one
VIRTIO_NET:the network card is a virtio one, as eth0
DEBUG_FS:the fixture's controls are in debugfs"
	while IFS=: read -r opt why; do
		val=$(sed -n "s/^CONFIG_$opt=//p" <<<"$config")
		case "$val" in
		y|m) ;;
		*) die "$ipkg lacks CONFIG_$opt ($why): build it with CONFIG_$opt=y" ;;
		esac
	done <<<"$need"
	for m in mdio-gpio mdio-bitbang; do
		opt=$(tr 'a-z-' 'A-Z_' <<<"$m")
		grep -qx "CONFIG_$opt=m" <<<"$config" || continue
		grep -qE "^\./lib/modules/$rel/.*/$m\.ko(\.[gx]z|\.zst)?$" <<<"$files" ||
			die "$ipkg builds CONFIG_$opt as a module but holds no $m.ko"
	done
	hfiles=$(dpkg-deb -c "$headers" | awk '{ print $NF }')
	for f in Makefile Module.symvers; do
		grep -qxF "./usr/src/linux-headers-$rel/$f" <<<"$hfiles" ||
			die "$hpkg has no usr/src/linux-headers-$rel/$f: it cannot build a module"
	done
fi
echo "$rel $image $headers"
