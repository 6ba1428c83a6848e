#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Runs the kernel's checkpatch.pl --strict on the given files (default: every
# kernel C file of the module and the fixture).  checkpatch comes from
# Debian's linux-source-6.1, unpacked once in the cache (scripts/source-lib.sh),
# not installed.
set -euo pipefail

. "$(dirname "$0")/setup-lib.sh"
. "$(dirname "$0")/tree-lib.sh"
. "$(dirname "$0")/source-lib.sh"
top=$QN_TOP
linux_source machine linux-source-6.1 ||
	{ echo "checkpatch: no linux-source-6.1 to take checkpatch.pl from" >&2; exit 1; }
cp_dir=$LINUX_SOURCE/scripts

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
