# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# Shared helpers of the virtual board scripts; sourced, never run.
#
# What the board fetches is kept under $BOARD_CACHE, outside the work tree
# (/var/cache/qn7360-board for root, ~/.cache/qn7360-board otherwise), so
# every clone on the machine shares one download.  Per kernel (a name of
# BOARD_SERIES_ALL):
#   $BOARD_CACHE/k/<name>/root          the unpacked image and headers
#   $BOARD_CACHE/k/<name>/env           KREL, KDIR, KIMAGE, KMODDIR, KVERSION,
#                                       KSERIES, and KROOT: the build root
#                                       KDIR lies in ("" for this machine)
#   $BOARD_CACHE/k/<name>/set.packages  what it holds, for the resolver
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
# Debian 11's 5.10, Debian 12's 6.1 and 6.12, Debian unstable's newest,
# and the debug kernel built from 6.1's source (scripts/debug-kernel.sh);
# then each kernel given as packages (below).
BOARD_SERIES_ALL="5.10 6.1 6.12 sid 6.1-debug"
BOARD_CROSS=aarch64-linux-gnu-

board_log() { printf '[board] %s\n' "$*" >&2; }
board_die() { printf '[board] error: %s\n' "$*" >&2; exit 1; }

# Kernels given as Debian packages: KERNEL_DEBS, folders separated by ':',
# each with a linux-image and its linux-headers package (make bindeb-pkg's;
# scripts/kernel-debs.sh says what it takes).  Each is a kernel of the
# board named by its release (5.4.286), which gets every boot the Debian
# kernels get.  The folders are read once per run: the scripts this one
# starts inherit what it found (BOARD_DEBS: "NAME=FOLDER ...").
if [ -n "${KERNEL_DEBS:-}" ] && [ "${BOARD_DEBS_OF:-}" != "$KERNEL_DEBS" ]; then
	BOARD_DEBS=
	IFS=: read -r -a board_debs_dirs <<<"$KERNEL_DEBS"
	for d in "${board_debs_dirs[@]}"; do
		[ -n "$d" ] || continue
		board_debs_line=$(bash "$BOARD_TOP/scripts/kernel-debs.sh" "$d") ||
			board_die "KERNEL_DEBS: $d is not a kernel given as packages"
		BOARD_DEBS="$BOARD_DEBS ${board_debs_line%% *}=$(cd "$d" && pwd)"
	done
	BOARD_DEBS=${BOARD_DEBS# }
	BOARD_DEBS_OF=$KERNEL_DEBS
	export BOARD_DEBS BOARD_DEBS_OF
fi
[ -n "${KERNEL_DEBS:-}" ] || BOARD_DEBS=
for board_d in $BOARD_DEBS; do
	BOARD_SERIES_ALL="$BOARD_SERIES_ALL ${board_d%%=*}"
done

# board_debs_dir NAME: the folder of a kernel given as packages
board_debs_dir() {
	local d

	for d in $BOARD_DEBS; do
		[ "${d%%=*}" = "$1" ] || continue
		echo "${d#*=}"
		return 0
	done
	return 1
}

# board_kernel_def NAME: what a board kernel name stands for (kernel_def's
# K_LISTS, K_SERIES, K_TOOLS); the board's own kernels, which are not
# host kernels, are added here.
board_kernel_def() {
	case "$1" in
	# built from the source of 6.1's image (scripts/debug-kernel.sh)
	6.1-debug) K_LISTS=machine K_SERIES=6.1 K_TOOLS=host ;;
	*)
		if board_debs_dir "$1" >/dev/null; then
			K_LISTS=debs K_SERIES=$1 K_TOOLS=debs
		else
			kernel_def "$1"
		fi ;;
	esac
}

# board_kernel_label NAME: the kernel's name with what it resolved to.
board_kernel_label() {
	local env=$BOARD_CACHE/k/$1/env

	if [ -r "$env" ]; then
		# shellcheck source=/dev/null
		(. "$env"; echo "$1 ($KREL, $KVERSION)")
	else
		echo "$1"
	fi
}

board_series_check() {
	board_kernel_def "$1" ||
		board_die "unknown kernel '$1' (use one of: $BOARD_SERIES_ALL)"
}

# board_kenv SERIES: load the cached kernel description of SERIES.
board_kenv() {
	local env=$BOARD_CACHE/k/$1/env

	board_series_check "$1"
	[ -r "$env" ] || board_die "kernel $1 not fetched; run scripts/board-deps.sh"
	KROOT=
	# shellcheck source=/dev/null
	. "$env"
}
