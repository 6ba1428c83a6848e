# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# Shared helpers of the virtual board scripts; sourced, never run.
#
# What the board fetches is kept under $BOARD_CACHE, outside the work tree
# (/var/cache/qn7360-board for root, ~/.cache/qn7360-board otherwise), so
# every clone on the machine shares one download.  Per kernel series:
#   $BOARD_CACHE/k/<series>/root          the unpacked image and headers
#   $BOARD_CACHE/k/<series>/env           KREL, KDIR, KIMAGE, KMODDIR, KVERSION
#   $BOARD_CACHE/k/<series>/set.packages  what it holds, for the resolver
# which board-deps.sh writes (whole or not at all) and the other scripts
# read.  What the board builds stays with the tree: $BOARD_WORK
# (build/board of this tree).

. "$(dirname "${BASH_SOURCE[0]}")/setup-lib.sh"

BOARD_TOP=$QN_TOP
BOARD_DIR=$BOARD_TOP/board
if [ -z "${BOARD_CACHE:-}" ]; then
	if [ "$(id -u)" = 0 ]; then
		BOARD_CACHE=/var/cache/qn7360-board
	else
		BOARD_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/qn7360-board
	fi
fi
BOARD_WORK=${BOARD_WORK:-$BOARD_TOP/build/board}
mkdir -p "$BOARD_CACHE" "$BOARD_WORK"
BOARD_SERIES_ALL="6.1 6.12"
BOARD_CROSS=aarch64-linux-gnu-

board_log() { printf '[board] %s\n' "$*" >&2; }
board_die() { printf '[board] error: %s\n' "$*" >&2; exit 1; }

# board_series_check SERIES: only the two series Debian 12 carries, and
# the debug build of 6.1 (scripts/debug-kernel.sh).
board_series_check() {
	case "$1" in
	6.1|6.12|6.1-debug) ;;
	*) board_die "unknown kernel series '$1' (use 6.1, 6.12 or 6.1-debug)" ;;
	esac
}

# board_kenv SERIES: load the cached kernel description of SERIES.
board_kenv() {
	local env=$BOARD_CACHE/k/$1/env

	board_series_check "$1"
	[ -r "$env" ] || board_die "kernel $1 not fetched; run scripts/board-deps.sh"
	# shellcheck source=/dev/null
	. "$env"
}
