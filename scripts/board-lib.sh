# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# Shared helpers of the virtual board scripts; sourced, never run.
#
# The board caches everything it fetches or builds under $BOARD_CACHE
# (default: board/.cache of this tree).  Per kernel series there is
#   $BOARD_CACHE/k/<series>/root   the unpacked image and headers packages
#   $BOARD_CACHE/k/<series>/env    KREL, KDIR, KIMAGE, KMODDIR, KVERSION
# which board-deps.sh writes and the other scripts read.

BOARD_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BOARD_DIR=$BOARD_TOP/board
BOARD_CACHE=${BOARD_CACHE:-$BOARD_DIR/.cache}
BOARD_SERIES_ALL="6.1 6.12"
BOARD_CROSS=aarch64-linux-gnu-

board_log() { printf '[board] %s\n' "$*" >&2; }
board_die() { printf '[board] error: %s\n' "$*" >&2; exit 1; }

# board_series_check SERIES: only the two series Debian 12 carries.
board_series_check() {
	case "$1" in
	6.1|6.12) ;;
	*) board_die "unknown kernel series '$1' (use 6.1 or 6.12)" ;;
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
