# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# shellcheck disable=SC2034 # the names are for the scripts that source this
#
# Debian's linux-source-X.Y, downloaded and unpacked once per version for
# every stage that takes files of the kernel's own (checkpatch, the MDIO
# bus schema, the bus drivers, the debug kernel); sourced after
# setup-lib.sh, never run.
#
#   linux_source LISTSET PKG [VERSION]
#       sets LINUX_SOURCE, the unpacked tree (read, never written: a build
#       copies it).  Without VERSION the tree already in the cache
#       serves, or else the candidate of LISTSET's lists.  The tree lies
#       in $QN_CACHE/linux-source/PKG/VERSION, whole
#       or not at all; the version handed out replaces the others, which go
#       once no stage holds them: the calling shell holds its tree (a shared
#       lock) until it exits.

# source_candidate LISTSET PKG: the version LISTSET's lists would install.
source_candidate() {
	local opts

	opts=$(list_opts "$1") || return 1
	# shellcheck disable=SC2086
	apt-cache $opts show --no-all-versions "$2" 2>/dev/null |
		sed -n 's/^Version: //p' | head -n1
}

# source_newest DIR: the newest complete version under DIR.
source_newest() {
	local d v best=

	for d in "$1"/*/.done; do
		[ -f "$d" ] || continue
		v=${d%/.done}
		v=${v##*/}
		if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then
			best=$v
		fi
	done
	echo "$best"
}

# source_unpack LISTSET PKG VERSION DIR: the package's tarball unpacked in
# DIR/tree, the package itself not kept.
source_unpack() {
	local set=$1 pkg=$2 ver=$3 dir=$4 deb

	rm -rf "$dir"
	mkdir -p "$dir/dl" "$dir/tree"
	fetch_debs "$set" "$dir/dl" "$pkg=$ver" ||
		{ lists_updated_now "$set" && fetch_debs "$set" "$dir/dl" "$pkg=$ver"; } ||
		return 1
	for deb in "$dir/dl/${pkg}_"*_all.deb; do
		dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/src/$pkg.tar.xz" |
			tar -xJ --strip-components=1 -C "$dir/tree" || return 1
	done
	[ -f "$dir/tree/Makefile" ]
}

linux_source() {
	local set=$1 pkg=$2 ver=${3:-} base=$QN_CACHE/linux-source/$2 d lock fetch o old

	mkdir -p "$base"
	[ -n "$ver" ] || ver=$(source_newest "$base")
	if [ -z "$ver" ]; then
		ver=$(source_candidate "$set" "$pkg")
		if [ -z "$ver" ] && lists_updated_now "$set"; then
			ver=$(source_candidate "$set" "$pkg")
		fi
		[ -n "$ver" ] || { setup_log "the lists name no $pkg"; return 1; }
	fi
	d=$base/$ver
	# held for the caller's lifetime, so no newer fetch removes the tree
	# under it
	exec {lock}>"$d.lock"
	flock -s "$lock"
	if ! [ -f "$d/.done" ]; then
		exec {fetch}>"$base/.fetch.lock"
		flock "$fetch"
		if ! [ -f "$d/.done" ]; then
			setup_log "fetching $pkg $ver (unpacked once, in $d)"
			if ! source_unpack "$set" "$pkg" "$ver" "$d.new"; then
				rm -rf "$d.new"
				exec {fetch}>&-
				setup_log "$pkg $ver did not download or unpack"
				return 1
			fi
			rm -rf "$d.new/dl" "$d"
			echo "$pkg $ver" >"$d.new/.done"
			mv "$d.new" "$d"
		fi
		exec {fetch}>&-
	fi
	# the others go when nobody holds them; one still held goes next time
	for o in "$base"/*.lock; do
		if [ "$o" = "$d.lock" ] || ! [ -e "$o" ]; then
			continue
		fi
		exec {old}>"$o"
		if flock -xn "$old"; then
			rm -rf "${o%.lock}" "${o%.lock}.new" "$o"
		fi
		exec {old}>&-
	done
	LINUX_SOURCE=$d/tree
}
