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
# so a stage gives the same list in a clone and in an unpacked tarball.

# _tree_ignored PATH: does the tree's .gitignore (read into _tree_ign)
# name PATH or one of its folders?
_tree_ignored() {
	local path=$1 pat dironly anchored rest comp i n
	local -a comps
	IFS=/ read -r -a comps <<<"$path"
	n=${#comps[@]}
	for pat in "${_tree_ign[@]}"; do
		dironly=0
		anchored=0
		case $pat in */) dironly=1; pat=${pat%/} ;; esac
		case $pat in */*) anchored=1; pat=${pat#/} ;; esac
		if [ "$anchored" = 1 ]; then
			# the pattern is a path from the top: the file itself, or a
			# folder it lies in
			# shellcheck disable=SC2053 # the pattern is a glob
			if { [ "$dironly" = 0 ] && [[ $path == $pat ]]; } ||
			   [[ $path == $pat/* ]]; then
				return 0
			fi
			continue
		fi
		# a name: any folder on the way, or the file's own name
		rest=$n
		[ "$dironly" = 1 ] && rest=$((n - 1))
		for ((i = 0; i < rest; i++)); do
			comp=${comps[i]}
			# shellcheck disable=SC2053 # the pattern is a glob
			[[ $comp == $pat ]] && return 0
		done
	done
	return 1
}

tree_files() {
	local top=$1 real f sel hit
	local -a prune=(-name .git)
	shift
	real=$(cd "$top" && pwd -P)
	# a checkout of its own, not a tarball unpacked inside someone's clone
	if [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$real" ]; then
		(cd "$top" && git ls-files -co --exclude-standard -- "$@") | LC_ALL=C sort -u
		return
	fi
	_tree_ign=()
	if [ -f "$top/.gitignore" ]; then
		while IFS= read -r f; do
			case $f in '' | '#'* | '!'*) continue ;; esac
			_tree_ign+=("$f")
			# a folder from the top is not walked at all (build/)
			case $f in /*/) f=${f#/}; prune+=(-o -path "./${f%/}") ;; esac
		done <"$top/.gitignore"
	fi
	(cd "$top" && find . \( "${prune[@]}" \) -prune -o -type f -print) | sed 's|^\./||' | LC_ALL=C sort |
		while IFS= read -r f; do
			_tree_ignored "$f" && continue
			if [ $# -gt 0 ]; then
				hit=0
				for sel in "$@"; do
					sel=${sel%/}
					# shellcheck disable=SC2053 # the pattern is a glob
					if [[ $f == "$sel" || $f == "$sel"/* || $f == $sel ]]; then
						hit=1
						break
					fi
				done
				[ "$hit" = 1 ] || continue
			fi
			printf '%s\n' "$f"
		done
}
