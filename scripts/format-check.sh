#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Holds the C++ files to the layout in .clang-format (clang-format 14, as
# Debian 12 has it) and names every file that differs.  Without arguments
# it checks every C++ file git knows of, committed or not; with arguments,
# those files.  The kernel C is checkpatch's, not clang-format's: a .c file
# is never checked, and a .h file only in the folders that hold C++ alone.
#
#   scripts/format-check.sh [FILE...]
#
# To mend what it reports: clang-format -i FILE...
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 1
. "$top/scripts/tree-lib.sh"

# the C++ sources; every other .h (platform/, sim/, the uapi header, the
# fixture module, the C half of the uapi test) is C
cxx_globs=('*.cpp' '*.hpp' '*.cc' 'board/guest/*.h')

is_cxx() {
	case $1 in
	*.cpp | *.hpp | *.cc | board/guest/*.h) return 0 ;;
	*) return 1 ;;
	esac
}

if ! command -v clang-format >/dev/null; then
	echo "format-check: clang-format is not installed (scripts/deps.sh installs it)" >&2
	exit 1
fi

if [ $# -gt 0 ]; then
	files=()
	for f in "$@"; do
		f=${f#./}
		if is_cxx "$f"; then
			files+=("$f")
		else
			echo "format-check: $f is not C++; skipped"
		fi
	done
else
	mapfile -t files < <(tree_files "$top" "${cxx_globs[@]}")
fi

differ=()
broken=0
for f in "${files[@]}"; do
	[ -f "$f" ] || continue
	if ! out=$(clang-format --dry-run --Werror "$f" 2>&1); then
		if grep -q -- '-Wclang-format-violations' <<<"$out"; then
			differ+=("$f")
		else
			# not a layout difference: a broken .clang-format, say
			echo "format-check: clang-format failed on $f:" >&2
			echo "$out" >&2
			broken=1
		fi
	fi
done
[ "$broken" = 0 ] || exit 1

if [ ${#differ[@]} -gt 0 ]; then
	echo "format-check: ${#differ[@]} of ${#files[@]} C++ files differ from .clang-format:"
	printf '  %s\n' "${differ[@]}"
	echo "format-check: clang-format -i on them makes them match"
	exit 1
fi
echo "format-check: ${#files[@]} C++ files match .clang-format"
