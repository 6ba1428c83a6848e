#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The versions scripts/version.sh gives, on a throw-away git repository of
# this tree's files with commits one after another, a release tag and a
# raise of VERSION: each commit's version is above the one before it
# (dpkg --compare-versions), the tagged commit is the plain release, above
# the commits before it and below those after it, the stamp is the commit's
# time in UTC, a git archive tarball of each commit and a clone give the
# version of the checkout (dkms.conf as well), a change not committed
# shows, and what is no version is refused with a message.  Needs git and
# dpkg, not the tree's own .git: it runs from a release tarball too.
#
#   scripts/version-check.sh [WORKDIR]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/tree-lib.sh"
work=${1:-$top/build/version}
repo=$work/repo
rc=0
fail() {
	echo "version-check: $*" >&2
	rc=1
}

rm -rf "$work"
mkdir -p "$repo"
tree_files "$top" | rsync -a --files-from=- "$top"/ "$repo"/
# a release tarball's stamp is filled in, its own commit's: the throw-away
# commits need it as git archive finds it in a checkout
# shellcheck disable=SC2016 # git's placeholders, not the shell's
grep -qF '$Format:' "$repo/scripts/version-stamp" ||
	echo '$Format:%H %ct %(describe:tags,match=v[0-9]*)$' >"$repo/scripts/version-stamp"
# no setting of the caller's (signing, hooks, templates) in the way
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
g() {
	git -C "$repo" -c user.name=check -c user.email=check@example.invalid "$@"
}
g init -q -b main
g add -A

release=$(cat "$repo/VERSION")
next=$(awk -F. '{ print $1 "." $2 + 1 ".0" }' <<<"$release")

version_in() { sh "$1/scripts/version.sh" "$1"; }
dkms_in() { bash -c '. "$1/dkms.conf"; echo "$PACKAGE_VERSION"' _ "$1"; }

# commit WHEN [VERSION]: a commit at that committer time, VERSION raised
# to the second argument if there is one; then its version, which its
# tarball, dkms.conf in both, must give as well
n=0
prev=
commit() {
	local when=$1 d v t
	n=$((n + 1))
	if [ $# -gt 1 ]; then
		echo "$2" >"$repo/VERSION"
		g add VERSION
	fi
	GIT_COMMITTER_DATE=$when GIT_AUTHOR_DATE=$when g commit -q --allow-empty -m "commit $n"
	v=$(version_in "$repo")
	d=$work/tarball-$n
	mkdir -p "$d"
	g archive HEAD | tar -x -C "$d"
	t=$(version_in "$d")
	[ "$t" = "$v" ] || fail "commit $n: its tarball says $t, its checkout $v"
	[ "$(dkms_in "$repo")" = "$v" ] && [ "$(dkms_in "$d")" = "$v" ] ||
		fail "commit $n: dkms.conf says $(dkms_in "$repo") (checkout), $(dkms_in "$d") (tarball), not $v"
	if [ -n "$prev" ] && ! dpkg --compare-versions "$prev" lt "$v"; then
		fail "commit $n ($v) is no upgrade of commit $((n - 1)) ($prev)"
	fi
	prev=$v
	got=$v
}
# want WHAT: the last commit's version is exactly WHAT (the hash added)
want() {
	local w=$1
	w=${w//HASH/$(g rev-parse HEAD | cut -c1-12)}
	[ "$got" = "$w" ] || fail "commit $n: version $got, not $w"
}
below() {
	dpkg --compare-versions "$got" lt "$1" || fail "commit $n: $got is not below $1"
}

# On the way to the release: the stamp is UTC (the first commit's local
# clock reads later than the second's), a second later is an upgrade.
commit "2027-01-02T06:00:00+0200"
want "$release~git20270102040000.HASH"
below "$release"
commit "2027-01-02T05:00:00+0000"
want "$release~git20270102050000.HASH"
commit "2027-01-02T05:00:01+0000"
below "$release"
# the release: the tag on its commit, the plain number in a tarball too
commit "2027-01-03T00:00:00+0000"
g tag -a -m "release $release" "v$release"
got=$(version_in "$repo")
prev=$got
want "$release"
d=$work/tarball-release
mkdir -p "$d"
g archive HEAD | tar -x -C "$d"
[ "$(version_in "$d")" = "$release" ] ||
	fail "the release's tarball says $(version_in "$d"), not $release"
# after it, VERSION not raised yet: above the release
commit "2027-01-03T00:00:01+0000"
want "$release+git20270103000001.HASH"
commit "2027-01-04T12:00:00-0800"
want "$release+git20270104200000.HASH"
# VERSION raised to the next release: on the way to it again
commit "2027-01-05T00:00:00+0000" "$next"
want "$next~git20270105000000.HASH"
below "$next"
commit "2027-01-05T00:01:00+0000"
below "$next"
last=$got

# a clone has the tags: the same version
git clone -q "$repo" "$work/clone"
[ "$(version_in "$work/clone")" = "$last" ] ||
	fail "a clone says $(version_in "$work/clone"), its origin $last"
# a change not committed shows, and sorts above its commit
echo changed >>"$repo/README.md"
v=$(version_in "$repo")
[ "$v" = "$last.dirty" ] || fail "a changed checkout says $v, not $last.dirty"
g checkout -q README.md
# a copy without .git and without a filled-in stamp: VERSION
d=$work/copy
mkdir -p "$d"
(cd "$repo" && tree_files . | rsync -a --files-from=- ./ "$d"/)
[ "$(version_in "$d")" = "$next" ] || fail "a copy says $(version_in "$d"), not $next"
# a VERSION that holds a whole version (scripts/deb-build.sh's copy): as it is
echo "$last" >"$d/VERSION"
[ "$(version_in "$d")" = "$last" ] || fail "a copy at $last says $(version_in "$d")"

# refused: what is no version, a stamp that names no commit, and a VERSION
# below the release tag behind the commit (the raise forgotten)
refused() {
	local what=$1 dir=$2 says=$3 out err
	if out=$(version_in "$dir" 2>"$work/err"); then
		fail "$what: accepted, version '$out'"
	else
		err=$(cat "$work/err")
		[ -z "$out" ] && [[ $err == *"$says"* ]] ||
			fail "$what: printed '$out', said '$err', not '$says'"
	fi
}
for bad in "" "1.x" "v1.2.0" "1.2.0 1.3.0" "~git1"; do
	printf '%s\n' "$bad" >"$d/VERSION"
	refused "VERSION '$bad'" "$d" "not a release number"
done
echo "$next" >"$d/VERSION"
echo "zzz 12 v1.0.0" >"$d/scripts/version-stamp"
refused "a stamp of no commit" "$d" "not a commit and its time"
printf '%s\n' "$next" "$release" >"$d/VERSION"
refused "VERSION of two lines" "$d" "more than one line"
rm "$d/VERSION"
refused "no VERSION" "$d" "no VERSION"
g tag "v$next"
g commit -q --allow-empty -m after
echo "$release" >"$repo/VERSION"
refused "VERSION below its tag" "$repo" "below the tag v$next"

[ "$rc" = 0 ] && echo "version-check: $n commits each an upgrade of the one before," \
	"the release v$release between, stamps in UTC, tarballs, a clone and dkms.conf at their" \
	"checkout's version, a change shown, bad versions refused"
exit "$rc"
