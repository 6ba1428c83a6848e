# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# What the set-up scripts (deps.sh, kernel-headers.sh, board-deps.sh)
# share; sourced, never run.
#
#   QN_HOST_KERNELS   the series the module is built against on the host
#   QN_CACHE          set-up state kept between runs (/var/cache/qn7360)
#   setup_resolve     scripts/kernel-resolve.sh on this machine's lists,
#                     with one apt-get update when the lists are missing
#                     or give no consistent set
#   apt_update_once   apt-get update at most once in a run: one make check
#                     (QN_SETUP_RUN, set by check.sh) or one script

QN_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QN_HOST_KERNELS="6.1 6.12"
if [ -z "${QN_CACHE:-}" ]; then
	if [ "$(id -u)" = 0 ]; then
		QN_CACHE=/var/cache/qn7360
	else
		QN_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/qn7360
	fi
fi
mkdir -p "$QN_CACHE"
QN_SETUP_RUN=${QN_SETUP_RUN:-$$}
export DEBIAN_FRONTEND=noninteractive

setup_log() { printf '[setup] %s\n' "$*" >&2; }

# apt-get that waits for another apt or unattended-upgrades to finish
# instead of failing at once, and retries a download that broke off.
apt_get() {
	apt-get -o DPkg::Lock::Timeout=900 -o Acquire::Retries=3 "$@"
}

apt_update_once() {
	local stamp=$QN_CACHE/apt-update.run

	mkdir -p "$QN_CACHE"
	if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$QN_SETUP_RUN" ]; then
		return 1
	fi
	if [ "$(id -u)" != 0 ]; then
		setup_log "the package lists need an update; run as root"
		return 1
	fi
	setup_log "apt-get update"
	echo "$QN_SETUP_RUN" >"$stamp"
	apt_get update -qq || setup_log "apt-get update failed; going on with the lists there are"
	return 0
}

# setup_resolve RESOLVER-ARGS...: the resolver's lines; a run whose lists
# are missing or hold no consistent set updates them once and asks again.
setup_resolve() {
	local out err rc=0

	err=$(mktemp)
	out=$(bash "$QN_TOP/scripts/kernel-resolve.sh" "$@" 2>"$err") || rc=1
	if [ "$rc" != 0 ] || ! grep -q 'from=archive' <<<"$out"; then
		if apt_update_once; then
			rc=0
			out=$(bash "$QN_TOP/scripts/kernel-resolve.sh" "$@" 2>"$err") || rc=1
		fi
	fi
	cat "$err" >&2
	rm -f "$err"
	[ -n "$out" ] || return 1
	printf '%s\n' "$out"
	return 0
}

# word LINE KEY: the value of KEY=... in a resolver line.
word() {
	local w

	for w in $1; do
		case "$w" in
		"$2="*) printf '%s\n' "${w#*=}"; return 0 ;;
		esac
	done
	return 0
}

# installed_at VERSION PKG...: every PKG is installed at VERSION.
installed_at() {
	local ver=$1 p have

	shift
	for p in "$@"; do
		have=$(dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null || true)
		[ "$have" = "install ok installed $ver" ] || return 1
	done
}

# cache_note LINE: a note when LINE is a set the cache holds.
cache_note() {
	[ "$(word "$1" from)" != cache ] ||
		printf ' (the archive has no complete set now; using the one on this machine)'
}

# describe LINE: one line saying what a resolver line picked, and whence.
describe() {
	local line=$1 k out from

	out="ABI $(word "$line" abi), $(word "$line" version):"
	for k in headers image common kbuild; do
		[ -n "$(word "$line" "$k")" ] || continue
		from=$(word "$line" "${k}_from")
		out="$out $(word "$line" "$k") (${from:-this machine})"
	done
	[ "$(word "$line" image_kind)" = unsigned ] &&
		out="$out; the signed image is not at this version yet"
	printf '%s\n' "$out"
}
