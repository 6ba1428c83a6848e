#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Runs the kernel's checkpatch.pl --strict on the given files (default: every
# kernel C file of the module and the fixture).  checkpatch comes from
# Debian's linux-source-6.1, fetched once into the cache, not installed.
set -euo pipefail

. "$(dirname "$0")/setup-lib.sh"
. "$(dirname "$0")/tree-lib.sh"
top=$QN_TOP
cache=$QN_CACHE
cp_dir=$cache/checkpatch

if [ ! -x "$cp_dir/checkpatch.pl" ]; then
	mkdir -p "$cache/dl"
	(cd "$cache/dl" && rm -f linux-source-6.1_*.deb &&
		apt_get download linux-source-6.1 >/dev/null 2>&1 ||
		{ apt_update_once || true; apt_get download linux-source-6.1; })
	deb=$(ls "$cache"/dl/linux-source-6.1_*.deb | head -1)
	tmp=$(mktemp -d)
	dpkg-deb --fsys-tarfile "$deb" |
		tar -x -C "$tmp" --wildcards './usr/src/linux-source-6.1.tar.xz'
	tar -xJf "$tmp"/usr/src/linux-source-6.1.tar.xz -C "$tmp" \
		--wildcards '*/scripts/checkpatch.pl' '*/scripts/spelling.txt' \
		'*/scripts/const_structs.checkpatch'
	# whole or not at all: the -x test above is what later runs trust
	rm -rf "$cp_dir.new"
	mkdir -p "$cp_dir.new"
	cp "$tmp"/linux-source-6.1/scripts/{checkpatch.pl,spelling.txt,const_structs.checkpatch} "$cp_dir.new"/
	chmod +x "$cp_dir.new/checkpatch.pl"
	rm -rf "$tmp" "$deb" "$cp_dir"
	mv "$cp_dir.new" "$cp_dir"
fi

cd "$top"
if [ $# -eq 0 ]; then
	# files not yet committed count too
	mapfile -t files < <(tree_files "$top" 'platform/*.h' 'switch/*.[ch]' \
		'board_ctrl/*.[ch]' 'driver/*.[ch]' 'interfaces/*.[ch]' 'mib/*.[ch]' \
		'wol/*.[ch]' 'include/uapi/*.h' 'board/fixture/*.[ch]' 'sim/*.[ch]')
	set -- "${files[@]}"
fi

# The host halves of the platform layer and of the model are not kernel code.
args=()
for f in "$@"; do
	case $f in
	platform/qn_platform_host.h | sim/qn_sim_host.h) ;;
	*) args+=("$f") ;;
	esac
done

# LINUX_VERSION_CODE: an out-of-tree module that builds on several kernels
# needs its version shims; they live in platform/qn_platform.h (the driver)
# and board/fixture/qn_fixture_compat.h (the fixture) alone.
# CONSIDER_KSTRTO: the text commands convert numbers up to the first
# character that is not a digit ("80100\n" is 0x80100, "0x1" in base 10 is
# 0), which scripts rely on; kstrto*() refuses such text by design.
"$cp_dir/checkpatch.pl" --strict --no-tree --terse --show-types \
	--ignore LINUX_VERSION_CODE,CONSIDER_KSTRTO,FILE_PATH_CHANGES -f "${args[@]}"
