# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
#
# The files of the source tree, for the stages that copy or check them;
# sourced, never run.
#
#   tree_files TOP [PATH...]  the files under TOP that the PATHs (a file, a
#                             folder or a glob, as git takes them) name, one
#                             a line, relative to TOP, sorted
#
# In a git checkout that is what git tracks and what it would track (new
# files it does not ignore).  A release tarball (git archive HEAD | tar -x)
# has no .git: there it is every file but what the tree's .gitignore names,
# as git itself reads it, through a throwaway git directory of no commit;
# so a stage gives the same list in a clone and in an unpacked tarball.

tree_files() {
	local top=$1 real gd rc=0

	shift
	real=$(cd "$top" && pwd -P)
	# a checkout of its own, not a tarball unpacked inside someone's clone
	if [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$real" ]; then
		(cd "$top" && git ls-files -co --exclude-standard -- "$@") | LC_ALL=C sort -u
		return
	fi
	gd=$(mktemp -d)
	git init -q --bare "$gd" &&
		(cd "$top" && git --git-dir="$gd" --work-tree=. ls-files -o --exclude-standard -- "$@") |
		LC_ALL=C sort -u || rc=1
	rm -rf "$gd"
	return $rc
}
