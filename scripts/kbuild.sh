#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Builds the module out of tree against one kernel's headers with W=1 and
# sparse, in a scratch copy so the source tree stays clean, and fails on any
# warning, and when sparse did not check every object.
#
#   kbuild.sh [--root ROOT] KDIR [OUTDIR] [make args...]
#
# --root builds inside the build root ROOT (KDIR is a path in it), for
# kernels whose tools need a newer system than this one.  Headers that
# name a compiler version the system lacks (Debian 11's gcc-10) are built
# with its default compiler of the same target, and the note says so.
set -euo pipefail
. "$(dirname "$0")/setup-lib.sh"
. "$(dirname "$0")/tree-lib.sh"

root=
if [ "${1:-}" = --root ]; then
	root=$2
	shift 2
fi
kdir=$1
shift
top=$QN_TOP
out=${1:-$top/build/kbuild/$(basename "$kdir")}
[ $# -gt 0 ] && shift

rm -rf "$out"
mkdir -p "$out"
src=$out
if [ -n "$root" ]; then
	src=$(mktemp -d "$root/var/tmp/qn-kbuild.XXXXXX")
	trap 'rm -rf "$src"' EXIT
fi
tree_files "$top" Kbuild VERSION scripts/version.sh \
	platform switch board_ctrl driver interfaces mib wol include | grep -v '^platform/qn_platform_host.h$' |
	rsync -a --files-from=- "$top"/ "$src"/
# the copy has no .git: its VERSION carries the tree's whole version, so the
# module says what it was built from (the board's driver is built here)
sh "$top/scripts/version.sh" "$top" >"$src/VERSION"

# The compiler the headers name, when this system (or the root) has it not.
cross=
for a in "$@"; do
	case "$a" in CROSS_COMPILE=*) cross=${a#CROSS_COMPILE=} ;; esac
done
cc_args=()
cc=$(kernel_cc "$root" "$kdir" "$cross")
if [ -n "$cc" ]; then
	cc_args=("$cc")
	note=" with ${cc#CC=} $(in_root "$root" "${cc#CC=}" -dumpversion) (the headers name $(sed -n 's/^CC = .*)\(gcc-[0-9]*\)$/\1/p' "$root$kdir/.kernelvariables"))"
fi

log=$out/build.log
if ! in_root "$root" make -C "$kdir" M="${src#"$root"}" W=1 C=1 \
	"${cc_args[@]+"${cc_args[@]}"}" "$@" modules >"$log" 2>&1; then
	cat "$log"
	echo "kbuild: build against $kdir failed" >&2
	exit 1
fi
if grep -E 'warning:|error:|: (note|info):' "$log"; then
	echo "kbuild: warnings against $kdir" >&2
	exit 1
fi
# every object compiled from the module's own sources must have been checked
unchecked=$(sparse_unchecked "$log" "${src#"$root"}" "$src")
if [ -n "$unchecked" ]; then
	grep -E 'not available' "$log" >&2 || true
	echo "kbuild: sparse did not check against $kdir:" $unchecked >&2
	exit 1
fi
checked=$(grep -c '^  CHECK   ' "$log")
[ "$src" = "$out" ] || cp "$src"/*.ko "$out"/
echo "kbuild: $(basename "$kdir"): $(cd "$out" && ls ./*.ko) clean (W=1, sparse: $checked files)${note:-}"
