#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Builds the Debian packages with debhelper from a clean copy of the tree:
# qn7360-dkms (the module's sources), qn7360ctl (the tool), libqn7360-1 (the
# shared library) and libqn7360-dev (its headers, static library and build
# files).  The copy's VERSION holds this build's whole version
# (scripts/version.sh: the release, or a development build's version that
# dpkg orders by its commit's time) and its debian/changelog is written from
# it, so the packages, the module they build, the library and the tool
# carry the one version.
#
#   scripts/deb-build.sh [--arch ARCH] [--reuse] [OUTDIR]
#
# The default is the machine's own architecture: the source package and all
# four binary packages; with --arch arm64 only qn7360ctl is built, cross,
# linked statically (build profile pkg.qn7360ctl.static, with lintian's
# override for the static binary) so that it runs in a minimal root file
# system such as the virtual board's.  The .deb, .buildinfo and .changes
# files land in OUTDIR (default build/deb/ARCH).  --reuse keeps the packages
# already in OUTDIR when they were built from the same files at the same
# version (a second
# board build takes the arm64 package its first one built).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/tree-lib.sh"
arch=$(dpkg --print-architecture)
reuse=0
while [ $# -gt 0 ]; do
	case "$1" in
	--arch) arch=$2; shift 2 ;;
	--reuse) reuse=1; shift ;;
	*) break ;;
	esac
done
out=${1:-$top/build/deb/$arch}
version=$(sh "$top/scripts/version.sh" "$top")
# a Debian version has no "-" in a native package's version
debver=${version//-/.}
src=$out/qn7360-$debver
# at most 8 jobs, on a machine other builds share
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

files=$(tree_files "$top" debian dkms.conf Kbuild Makefile \
	VERSION scripts/version.sh platform switch board_ctrl driver interfaces mib wol include \
	lib examples tools docs README.md CHANGELOG.md LICENSE)
# what the packages are built from: the version, the architecture, every
# file and its contents
sum=$( (echo "$debver $arch"; cd "$top" && printf '%s\n' "$files" |
	xargs -r -d '\n' sha256sum) | sha256sum | cut -d' ' -f1)
# one build in a folder at a time: the board and the package checks ask
# for the same arm64 package at once, and the second takes the first's
mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9
if [ "$reuse" = 1 ] && [ "$(cat "$out/.sum" 2>/dev/null)" = "$sum" ] &&
   ls "$out"/*.deb >/dev/null 2>&1; then
	ls "$out"/*.deb
	exit 0
fi

rm -rf "$out"
mkdir -p "$src"
(cd "$top" && printf '%s\n' "$files" | rsync -a --files-from=- ./ "$src"/)
echo "$debver" >"$src/VERSION"
{
	echo "qn7360 ($debver) unstable; urgency=medium"
	echo
	case $debver in
	*[~+]*) echo "  * A development build: see CHANGELOG.md." ;;
	*) echo "  * Release $debver: see CHANGELOG.md." ;;
	esac
	echo
	echo " -- $(sed -n 's/^Maintainer: //p' "$src/debian/control")  $(git -C "$top" log -1 --format=%aD 2>/dev/null || date -R)"
} >"$src/debian/changelog"

args=(-us -uc --no-sign -j"$jobs")
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
	args+=(-F)
else
	# the tool only; the build dependencies are headers, checked natively
	args+=(-B -a"$arch" -d -Ppkg.qn7360ctl.static)
fi
log=$out/build.log
if ! (cd "$src" && dpkg-buildpackage "${args[@]}") >"$log" 2>&1; then
	tail -60 "$log"
	echo "deb-build: dpkg-buildpackage ${args[*]} failed (log: $log)" >&2
	exit 1
fi
echo "$sum" >"$out/.sum"
ls "$out"/*.deb
