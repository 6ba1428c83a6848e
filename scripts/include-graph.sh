#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The module's folders and which of them include which: every
# '#include "folder/..."' line of their C files and headers is an edge
# between two folders.  Prints the edges ("a -> b"), then fails, naming
# each cycle, when a folder reaches itself again.  The layers only work
# one way: a cycle means two folders can no longer be read, built or
# changed one without the other.
#
#   scripts/include-graph.sh [TOP]   (default: this checkout)
set -euo pipefail

top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
folders=(platform switch board_ctrl driver interfaces mib wol include)

cd "$top"
edges=$(for dir in "${folders[@]}"; do
	[ -d "$dir" ] || continue
	find "$dir" -type f -name '*.[ch]' -print0 |
		xargs -0 -r sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)/.*|\1|p' |
		sed "s|^|$dir |"
done | awk '$1 != $2' | LC_ALL=C sort -u)

awk '{ print $1 " -> " $2 }' <<<"$edges"

# depth-first search; an edge back into the folders on the path closes
# a cycle, which is printed from where it starts
cycles=$(awk '
	{ adj[$1] = adj[$1] " " $2; node[$1]; node[$2] }
	function visit(n,    i, k, m, next_) {
		state[n] = 1
		path[++depth] = n
		k = split(adj[n], next_, " ")
		for (i = 1; i <= k; i++) {
			m = next_[i]
			if (state[m] == 1) {
				line = m
				for (j = depth; path[j] != m; j--)
					;
				for (j++; j <= depth; j++)
					line = line " -> " path[j]
				print line " -> " m
			} else if (!state[m]) {
				visit(m)
			}
		}
		depth--
		state[n] = 2
	}
	END {
		for (n in node)
			if (!state[n])
				visit(n)
	}' <<<"$edges" | LC_ALL=C sort -u)

if [ -n "$cycles" ]; then
	while read -r c; do
		echo "include-graph: cycle: $c" >&2
	done <<<"$cycles"
	exit 1
fi
echo "include-graph: no cycle"
