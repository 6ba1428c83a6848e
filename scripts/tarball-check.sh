#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The tree as a release tarball has it (git archive HEAD | tar -x, no .git):
# the stages list the same sources there as in the checkout, what a build
# leaves behind in it is no source, its version is its commit's as the
# checkout gives it (git archive stamps scripts/version-stamp), its
# debian/changelog is at VERSION (for dpkg-buildpackage in it), and the
# module builds from it against one kernel's headers (scripts/kbuild.sh,
# W=1 and sparse).  Every stage lists the tree's files through
# scripts/tree-lib.sh, so this shows a stage that needs .git, cheaply.
#
#   scripts/tarball-check.sh [WORKDIR]
#
# First scripts/version-check.sh: the versions of successive commits, of
# the release and of their tarballs, in a throw-away repository.  From a
# tree that is no git checkout (the tarball itself) that is all: there is
# nothing to make a tarball of.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/tree-lib.sh"
work=${1:-$top/build/tarball}
rc=0

fail() {
	echo "tarball-check: $*" >&2
	rc=1
}

bash "$top/scripts/version-check.sh" "$work/version" || rc=1
if [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" != "$(cd "$top" && pwd -P)" ]; then
	echo "tarball-check: not a git checkout (a tarball already): nothing to compare"
	exit "$rc"
fi

rm -rf "$work/tree" "$work/index" "$work/kbuild"
mkdir -p "$work/tree"
git -C "$top" archive HEAD | tar -x -C "$work/tree"
tree=$work/tree
[ ! -e "$tree/.git" ] || fail "the tarball has a .git"

# what a build leaves in the tree, ignored as git ignores it
mkdir -p "$tree/build/host" "$tree/build-clang"
touch "$tree/build/host/stale.c" "$tree/build-clang/stale.cpp" \
	"$tree/driver/stale.o" "$tree/driver/.stale.o.cmd" "$tree/qn_smi_mib_rw.ko"

# the tarball's own files, every one of them and nothing else
if ! out=$(diff <(git -C "$top" ls-tree -r --name-only HEAD | LC_ALL=C sort) \
	<(tree_files "$tree")); then
	echo "$out"
	fail "the tree's files without git are not the tarball's"
fi
# a stage's selection (folders, files, globs) as git makes it of HEAD, in
# an index of HEAD's own (the checkout's may hold more)
GIT_INDEX_FILE=$work/index git -C "$top" read-tree HEAD
for sel in "Kbuild VERSION driver include" "*.cpp board/guest/*.h" "sim/*.[ch] debian"; do
	# shellcheck disable=SC2086 # the selection is words
	if ! out=$(diff <(cd "$top" && GIT_INDEX_FILE=$work/index git ls-files -- $sel |
		LC_ALL=C sort) <(tree_files "$tree" $sel)); then
		echo "$out"
		fail "\"$sel\" without git is not what git selects"
	fi
done
[ "$rc" != 0 ] || echo "tarball-check: the file lists without git are the checkout's"

# the tarball is HEAD's: its version is the checkout's, changes not
# committed aside
v=$(sh "$tree/scripts/version.sh" "$tree")
want=$(sh "$top/scripts/version.sh" "$top")
want=${want%.dirty}
want=${want%+dirty}
[ "$v" = "$want" ] || fail "the tarball's version is $v, its checkout's $want"
# dpkg-buildpackage in the unpacked tarball builds the release's version
cv=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
[ "$cv" = "$(cat "$tree/VERSION")" ] ||
	fail "debian/changelog is at $cv, VERSION at $(cat "$tree/VERSION")"

# one kernel build from the tarball: Debian 12's 6.1 headers
kdir=$(bash "$top/scripts/kernel-headers.sh" | grep -m1 -- '-6\.1\.' || true)
if [ -z "$kdir" ]; then
	fail "no 6.1 headers (scripts/deps.sh installs them)"
elif ! bash "$tree/scripts/kbuild.sh" "$kdir" "$work/kbuild"; then
	fail "the module does not build from the tarball"
fi
exit "$rc"
