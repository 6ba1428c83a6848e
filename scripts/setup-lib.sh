# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# What the set-up scripts (deps.sh, kernel-headers.sh, board-deps.sh)
# share; sourced, never run.
#
#   QN_HOST_KERNELS   the kernels the module is built against on the host
#   kernel_def        where a kernel comes from and what builds for it
#   QN_CACHE          set-up state kept between runs (/var/cache/qn7360)
#   setup_resolve     scripts/kernel-resolve.sh on a kernel's lists, with
#                     one update when the lists are missing or give no
#                     consistent set
#   resolver_bin      the resolver (tools/kernel-resolve), compiled once
#   script_help       a script's --help: its leading comment block
#   apt_update_once   apt-get update at most once in a run: one make check
#                     (QN_SETUP_RUN, set by check.sh) or one script
#   fetch_debs        apt-get download that records what the mirror lacks
#   kernel_root       unpacked kernel packages, usable where they lie
#   build_root        a debootstrap root with a suite's compilers

QN_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QN_HOST_KERNELS="5.10 6.1 6.12 sid"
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
# The kernel builds are judged by Kbuild's own output (a "  CHECK" line
# per file sparse looked at); a `make -s check` above them must not make
# Kbuild quiet.  Only the caller's job server passes down, while its pipe
# is open to us: then a `make -jN check` is one budget of N for every
# nested make, which takes $QN_MAKE_J (empty then) instead of a -j of its own.
QN_MAKE_J=-j$(nproc)
if qn_js=$(grep -oE -- '-j[0-9]+ --jobserver-auth=[0-9]+,[0-9]+' <<<"${MAKEFLAGS:-}") &&
	[ -p "/dev/fd/$(sed 's/.*=//; s/,.*//' <<<"$qn_js")" ] && [ -p "/dev/fd/${qn_js##*,}" ]; then
	MAKEFLAGS=$qn_js QN_MAKE_J=
else
	unset MAKEFLAGS
fi
unset MFLAGS MAKELEVEL

setup_log() { printf '[setup] %s\n' "$*" >&2; }

# apt-get that waits for another apt or unattended-upgrades to finish
# instead of failing at once, and retries a download that broke off.
apt_get() {
	apt-get -o DPkg::Lock::Timeout=900 -o Acquire::Retries=3 "$@"
}

apt_update_once() {
	local stamp=$QN_CACHE/apt-update.run lock

	mkdir -p "$QN_CACHE"
	# check.sh fetches the board's kernels beside the host stages: the
	# second caller waits for the first's update and then uses it
	exec {lock}>"$QN_CACHE/.apt-update.lock"
	flock "$lock"
	if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$QN_SETUP_RUN" ]; then
		exec {lock}>&-
		return 1
	fi
	if [ "$(id -u)" != 0 ]; then
		exec {lock}>&-
		setup_log "the package lists need an update; run as root"
		return 1
	fi
	setup_log "apt-get update"
	echo "$QN_SETUP_RUN" >"$stamp"
	rm -f "$QN_CACHE/apt-unavailable"
	apt_get update -qq || setup_log "apt-get update failed; going on with the lists there are"
	exec {lock}>&-
	return 0
}

# script_help FILE: the comment block at the top of FILE (from its third
# line to the first line that is no comment), without the comment marks:
# what every script's --help prints, so it never drifts from the text.
script_help() {
	sed -n '3,${/^#/!q; 3{/^# *$/d}; s/^# \{0,1\}//; p}' "$1"
}

# resolver_bin: the path of the kernel resolver built from this tree.  The
# set-up runs before any build tree exists, so it compiles the resolver
# itself, into $QN_CACHE/tools under a name of the hash of its source and
# of the compiler, and only again when one of them changed.
resolver_bin() {
	local src=$QN_TOP/tools/kernel-resolve/kernel-resolve.cpp dir=$QN_CACHE/tools
	local key bin lock cxx=(g++ -std=c++20 -O2 -Wall -Wextra -Werror)

	if ! pkg-config --exists apt-pkg 2>/dev/null; then
		[ "$(id -u)" = 0 ] ||
			{ setup_log "libapt-pkg-dev missing; run scripts/deps.sh as root"; return 1; }
		setup_log "installing libapt-pkg-dev (the kernel resolver's apt library)"
		if ! apt_get install -y -qq --no-install-recommends libapt-pkg-dev pkg-config >/dev/null; then
			apt_update_once || true
			apt_get install -y -qq --no-install-recommends libapt-pkg-dev pkg-config >/dev/null ||
				return 1
		fi
	fi
	key=$({ echo "${cxx[*]}"; "${cxx[0]}" --version | head -n1
		pkg-config --cflags --libs --modversion apt-pkg; cat "$src"; } | sha256sum)
	bin=$dir/kernel-resolve-${key:0:16}
	if ! [ -x "$bin" ]; then
		mkdir -p "$dir"
		exec {lock}>"$dir/.kernel-resolve.lock"
		flock "$lock"
		if ! [ -x "$bin" ]; then
			. "$QN_TOP/scripts/ccache-env.sh"
			qn_ccache_env "$QN_TOP" "$QN_CACHE"
			# shellcheck disable=SC2046 # pkg-config gives a list of flags
			if ! ${QN_LAUNCHER:-} "${cxx[@]}" -o "$dir/.kernel-resolve.new" "$src" \
				$(pkg-config --cflags --libs apt-pkg) >&2; then
				rm -f "$dir/.kernel-resolve.new"
				exec {lock}>&-
				setup_log "error: tools/kernel-resolve did not compile"
				return 1
			fi
			rm -f "$dir"/kernel-resolve-*
			mv "$dir/.kernel-resolve.new" "$bin"
		fi
		exec {lock}>&-
	fi
	echo "$bin"
}

# kernel_def NAME: what a kernel name of the scripts stands for.
#   K_LISTS   "machine" (this machine's apt lists) or a list set of
#             suite_sets, read apart from the machine's
#   K_SERIES  what the resolver is asked for: a series, or "newest"
#   K_TOOLS   "host" (Debian 12's compilers) or "chroot" (a build root of
#             K_LISTS: its kbuild tools and compiler need a newer system)
kernel_def() {
	case "$1" in
	6.1|6.12) K_LISTS=machine K_SERIES=$1 K_TOOLS=host ;;
	5.10) K_LISTS=bullseye K_SERIES=5.10 K_TOOLS=host ;;
	sid) K_LISTS=sid K_SERIES=newest K_TOOLS=chroot ;;
	*) return 1 ;;
	esac
}

# list_opts LISTSET: the apt options that read LISTSET ("" for the
# machine's), its lists updated when they are missing or old.
list_opts() {
	[ "$1" = machine ] || suite_update "$1"
}

# unavailable_file LISTSET: what did not download from LISTSET's mirror
# since its lists were last updated.
unavailable_file() {
	if [ "$1" = machine ]; then
		echo "$QN_CACHE/apt-unavailable"
	else
		echo "$QN_CACHE/apt/$1/unavailable"
	fi
}

# setup_resolve LISTSET RESOLVER-ARGS...: the resolver's lines on LISTSET;
# a run whose lists are missing or hold no consistent set updates them
# once and asks again.
setup_resolve() {
	local set=$1 out err rc=0 opts

	shift
	opts=$(list_opts "$set") || return 1
	err=$(mktemp)
	out=$(QN_APT_OPTS=$opts bash "$QN_TOP/scripts/kernel-resolve.sh" \
		--unavailable "$(unavailable_file "$set")" "$@" 2>"$err") || rc=1
	if [ "$rc" != 0 ] || ! grep -q 'from=archive' <<<"$out"; then
		if lists_updated_now "$set"; then
			rc=0
			out=$(QN_APT_OPTS=$opts bash "$QN_TOP/scripts/kernel-resolve.sh" \
				--unavailable "$(unavailable_file "$set")" "$@" 2>"$err") || rc=1
		fi
	fi
	cat "$err" >&2
	rm -f "$err"
	[ -n "$out" ] || return 1
	printf '%s\n' "$out"
	return 0
}

# lists_updated_now LISTSET: update LISTSET's lists unless this run did.
lists_updated_now() {
	local d=$QN_CACHE/apt/$1

	if [ "$1" = machine ]; then
		apt_update_once
		return
	fi
	if [ -f "$d/update.run" ] && [ "$(cat "$d/update.run")" = "$QN_SETUP_RUN" ]; then
		return 1
	fi
	suite_update "$1" force >/dev/null
}

# fetch_debs LISTSET DIR SPEC...: download each SPEC (NAME:ARCH=VERSION, or
# NAME=VERSION for a package of every architecture) into DIR.  A package
# the mirror answers "not found" for is recorded for the resolver.
fetch_debs() {
	local set=$1 dir=$2 spec opts why name arch ver

	shift 2
	opts=$(list_opts "$set") || return 1
	for spec in "$@"; do
		# shellcheck disable=SC2086
		if (cd "$dir" && apt_get $opts download -q -o APT::Sandbox::User=root \
			"$spec") >"$dir/.download.log" 2>&1; then
			continue
		fi
		why=$(sed -n 's/^E: Failed to fetch [^ ]* *//p' "$dir/.download.log" |
			sed 's/ *\[IP:.*//; s/  */ /g' | head -n1)
		name=${spec%%=*}
		ver=${spec#*=}
		arch=all
		case "$name" in *:*) arch=${name#*:}; name=${name%%:*} ;; esac
		setup_log "$name:$arch=$ver did not download${why:+ ($why)}"
		case "$why" in
		404*|410*) echo "$name $arch $ver $why" >>"$(unavailable_file "$set")" ;;
		*) sed 's/^/  /' "$dir/.download.log" >&2 ;;
		esac
		return 1
	done
	rm -f "$dir/.download.log"
}

# kernel_root ROOT HEADERS...: make the headers trees unpacked under ROOT
# (with their -common tree and kbuild package beside them) build where
# they lie: Debian's flavour Makefile includes the -common tree by its
# absolute path, which only holds for an installed package.
kernel_root() {
	local root=$1 h mk

	shift
	for h in "$@"; do
		mk=$root/usr/src/$h/Makefile
		[ -f "$mk" ] || { setup_log "error: $mk missing"; return 1; }
		sed -i -e "s|^include /usr/src/|include $root/usr/src/|" \
			-e "s|^KBUILD_OUTPUT=/usr/src/|KBUILD_OUTPUT=$root/usr/src/|" "$mk"
	done
	checker_script "$root"
}

# checker_script ROOT: a kbuild tree under ROOT whose Makefile asks
# scripts/checker-valid.sh before it runs sparse, but whose package does
# not ship it, would skip sparse without a word: give it ours.
checker_script() {
	local root=$1 mk dir

	for mk in "$root"/usr/src/linux-headers-*-common/Makefile; do
		grep -qs 'scripts/checker-valid.sh' "$mk" || continue
		for dir in "$root"/usr/lib/linux-kbuild-*/scripts; do
			if ! [ -d "$dir" ] || [ -e "$dir/checker-valid.sh" ]; then
				continue
			fi
			install -m 0755 "$QN_TOP/scripts/checker-valid.sh" "$dir/checker-valid.sh"
		done
	done
}

# kernel_cc ROOT KDIR CROSS: "CC=..." when the compiler Debian's headers
# name (gcc-10 for Debian 11) is not there; the target's default compiler
# of this system (or ROOT) then builds, as for a kernel built at home.
kernel_cc() {
	local root=$1 kdir=$2 cross=$3 vars=$1$2/.kernelvariables named

	named=$(sed -n 's/^CC = .*)\(gcc-[0-9][0-9]*\)$/\1/p' "$vars" 2>/dev/null || true)
	if [ -z "$cross" ]; then
		cross=$(sed -n 's/^override CROSS_COMPILE = \([a-z0-9_-]*-\)$/\1/p' \
			"$vars" 2>/dev/null || true)
	fi
	[ -n "$named" ] || return 0
	in_root "$root" sh -c "command -v '$cross$named'" >/dev/null && return 0
	echo "CC=${cross}gcc"
}

# sparse_unchecked LOG SRC [HOSTDIR]: the module's own C files (under SRC,
# which is HOSTDIR seen from here) that a C=1 build logged in LOG compiled
# but did not check.  Kbuild skips the checker with no more than a make
# notice when it thinks it unusable.
sparse_unchecked() {
	local log=$1 src=${2%/} host=${3:-$2}

	if grep -q 'is not available or not up to date' "$log" ||
	   ! grep -q '^  CHECK   ' "$log"; then
		echo "(sparse did not run at all)"
		return 0
	fi
	comm -23 \
		<(sed -n 's|^  CC \[M\]  \(.*\)\.o$|\1.c|p' "$log" | sed "s|^$src/||" |
			grep -v '\.mod\.c$' | while read -r f; do
				[ -f "$host/$f" ] && echo "$f"
			done | LC_ALL=C sort -u) \
		<(sed -n 's|^  CHECK   ||p' "$log" | sed "s|^$src/||" | LC_ALL=C sort -u)
}

# --- build roots -----------------------------------------------------------
# A kernel whose kbuild tools or compiler flags need a newer system than
# Debian 12 is built in a minimal debootstrap root of its own suite, made
# once and kept in $QN_CACHE/chroot/LISTSET.  Only chroot(8) is used, no
# mounts: what a build needs is copied in and its results copied out.
QN_ROOT_PKGS=make,gcc,sparse,gcc-aarch64-linux-gnu,dpkg-dev

# build_root LISTSET: the root's path, made when it is not there yet.
build_root() {
	local set=$1 root=$QN_CACHE/chroot/$1 suite src uri key lock

	if ! [ -f "$root/.qn-ready" ]; then
		mkdir -p "$QN_CACHE/chroot"
		exec {lock}>"$QN_CACHE/chroot/.$set.lock"
		flock "$lock"
		if ! [ -f "$root/.qn-ready" ]; then
			[ "$(id -u)" = 0 ] || { setup_log "need root to make the $set build root"; return 1; }
			command -v debootstrap >/dev/null ||
				{ setup_log "debootstrap missing; run scripts/deps.sh"; return 1; }
			read -r suite _ <<<"$(suite_sets "$set")"
			src=$(machine_source main) || { setup_log "the machine's apt sources name no Debian archive"; return 1; }
			read -r uri key <<<"$src"
			setup_log "making a $suite build root ($QN_ROOT_PKGS) in $root"
			rm -rf "$root.new"
			if ! debootstrap --variant=minbase --arch=amd64 --keyring="$key" \
				--include="$QN_ROOT_PKGS" "$suite" "$root.new" "$uri" \
				>"$QN_CACHE/chroot/$set.log" 2>&1; then
				tail -n 20 "$QN_CACHE/chroot/$set.log" >&2
				rm -rf "$root.new"
				setup_log "error: debootstrap of $suite failed"
				return 1
			fi
			date -u +%F >"$root.new/.qn-ready"
			rm -rf "$root"
			mv "$root.new" "$root"
		fi
		exec {lock}>&-
	fi
	echo "$root"
}

# root_install LISTSET ROOT SPEC...: download SPEC... with LISTSET's lists
# and install them in ROOT, what they need beside from the root's apt; the
# root reads the same lists, copied in, so both agree on the versions.
root_install() {
	local set=$1 root=$2 debs=$2/var/tmp/qn-debs lists f rc=0 in=()

	shift 2
	lists=$QN_CACHE/apt/$set/lists
	rm -rf "$debs"
	mkdir -p "$debs"
	fetch_debs "$set" "$debs" "$@" || { rm -rf "$debs"; return 1; }
	find "$root/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete
	for f in "$lists"/*; do
		[ -f "$f" ] && [ "${f##*/}" != lock ] && cp "$f" "$root/var/lib/apt/lists/"
	done
	for f in "$debs"/*.deb; do
		in+=("${f#"$root"}")
	done
	in_root "$root" apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
		--no-install-recommends "${in[@]}" \
		>"$root/var/tmp/qn-install.log" 2>&1 || rc=1
	[ "$rc" = 0 ] || tail -n 20 "$root/var/tmp/qn-install.log" >&2
	rm -rf "$debs"
	checker_script "$root"
	return $rc
}

# in_root ROOT COMMAND...: COMMAND in ROOT ("" runs it here).  Kbuild's
# objtool reads /proc/self/maps, so where this machine allows, the root
# gets its /proc in a mount namespace of the command's own, which goes
# away with it; nothing is left mounted.
in_root() {
	local root=$1

	shift
	if [ -z "$root" ]; then
		"$@"
	elif unshare -m --propagation private true 2>/dev/null; then
		unshare -m --propagation private -- sh -c \
			'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" "$@"
	else
		chroot "$root" "$@"
	fi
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

# installed_in ROOT VERSION PKG...: installed_at inside a build root.
installed_in() {
	local root=$1 ver=$2 p have

	shift 2
	for p in "$@"; do
		have=$(chroot "$root" dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null || true)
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
	[ -z "$(word "$line" parts)" ] || out="$out, with $(word "$line" parts | sed 's/,/ /g')"
	[ "$(word "$line" image_kind)" = unsigned ] &&
		out="$out; the signed image is not at this version yet"
	printf '%s\n' "$out"
}

# --- package lists of suites this machine does not use ------------------------
# Debian 11's and Debian unstable's kernels are read from lists of their
# own, in $QN_CACHE/apt/NAME with their own sources.list, state and cache:
# the machine's apt sources and lists are never touched.  The mirrors are
# the ones the machine's own sources name (the security archive for a
# "-security" suite), the key the archive keyring the machine trusts.
#
#   QN_LIST_MAX_AGE   hours before a run updates such lists again (24)

# suite_sets NAME: the suites of a list set.
suite_sets() {
	case "$1" in
	bullseye) echo "bullseye bullseye-security" ;;
	sid) echo "sid" ;;
	*) return 1 ;;
	esac
}

# machine_source security|main: "URI KEYRING" of the machine's first deb
# source of that kind, as apt reads its sources (lists fetched or not).
# The suites taken from it are Debian's own, signed with Debian's archive
# keys, whatever key the machine's entry names for its own suites.
machine_source() {
	local want=$1 uri suite

	# shellcheck disable=SC2016 # apt's format, not the shell's
	while read -r uri suite; do
		[[ $suite == *-security ]] && [ "$want" = security ] ||
			{ [[ $suite != *-security ]] && [ "$want" = main ]; } || continue
		echo "${uri%/} /usr/share/keyrings/debian-archive-keyring.gpg"
		return 0
	done < <(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' \
		'Created-By: Packages' 2>/dev/null)
	return 1
}

# suite_conf NAME: the apt.conf of list set NAME, written when missing.
suite_conf() {
	local name=$1 d=$QN_CACHE/apt/$1 s kind src uri key list

	[ -f "$d/apt.conf" ] && { echo "$d/apt.conf"; return 0; }
	suite_sets "$name" >/dev/null || { setup_log "error: no list set '$name'"; return 1; }
	mkdir -p "$d/lists/partial" "$d/cache/archives/partial" "$d/parts" "$d/state"
	: >"$d/status"
	list=
	for s in $(suite_sets "$name"); do
		kind=main
		[[ $s == *-security ]] && kind=security
		src=$(machine_source "$kind") || {
			setup_log "error: the machine's apt sources name no $kind archive to take $s from"
			return 1
		}
		read -r uri key <<<"$src"
		list="${list}deb [arch=amd64,arm64 signed-by=$key] $uri $s main"$'\n'
	done
	# two callers may set a list set up at once: each writes its own
	printf '%s' "$list" >"$d/sources.list.$$"
	mv "$d/sources.list.$$" "$d/sources.list"
	cat >"$d/apt.conf.$$" <<EOT
// lists of $name for the project's set-up; the machine's own are elsewhere
Dir::Etc::SourceList "$d/sources.list";
Dir::Etc::SourceParts "$d/parts";
Dir::Etc::Preferences "$d/parts/none";
Dir::Etc::PreferencesParts "$d/parts";
Dir::State "$d/state";
Dir::State::Lists "$d/lists";
Dir::State::status "$d/status";
Dir::Cache "$d/cache";
#clear APT::Architectures;
APT::Architecture "amd64";
APT::Architectures { "amd64"; "arm64"; };
Acquire::Languages "none";
APT::Sandbox::User "root";
EOT
	mv "$d/apt.conf.$$" "$d/apt.conf"
	echo "$d/apt.conf"
}

# suite_update NAME [force]: update list set NAME when its lists are
# missing or older than QN_LIST_MAX_AGE hours, or with "force" once per run.
# Prints the options that make apt read it.
suite_update() {
	local name=$1 force=${2:-} conf d stamp age lock

	conf=$(suite_conf "$name") || return 1
	d=${conf%/apt.conf}
	stamp=$d/updated
	# one update of a list set at a time (the host's and the board's
	# kernels read the same sets, and check.sh fetches both at once)
	exec {lock}>"$d/.update.lock"
	flock "$lock"
	if [ -f "$stamp" ] && [ -z "$force" ]; then
		age=$(( ($(date +%s) - $(stat -c %Y "$stamp")) / 3600 ))
		if [ "$age" -lt "${QN_LIST_MAX_AGE:-24}" ]; then
			exec {lock}>&-
			echo "-c $conf"
			return 0
		fi
	fi
	if [ -f "$d/update.run" ] && [ "$(cat "$d/update.run")" = "$QN_SETUP_RUN" ]; then
		exec {lock}>&-
		echo "-c $conf"
		return 0
	fi
	echo "$QN_SETUP_RUN" >"$d/update.run"
	setup_log "package lists of $(suite_sets "$name" | sed 's/ / and /'): updating (in $d)"
	if apt_get -c "$conf" update -qq >"$d/update.log" 2>&1 &&
	   ! grep -qE '^(W|E):' "$d/update.log"; then
		touch "$stamp"
		# what did not download was judged on the old lists
		rm -f "$d/unavailable"
	else
		sed 's/^/  /' "$d/update.log" >&2
		setup_log "the lists of $name did not update; going on with those there are"
	fi
	exec {lock}>&-
	echo "-c $conf"
}
