#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Prints the version of the tree at TOP (default: this script's tree), in a
# form dpkg orders by age, so that every build installs over the ones before
# it.  VERSION holds the release X.Y.Z the tree is at or on its way to:
#
#   X.Y.Z                    the release: the commit tagged vX.Y.Z
#   X.Y.Z~git<STAMP>.<HASH>  a commit on the way to X.Y.Z (no tag vX.Y.Z
#                            behind it): "~" sorts below the release
#   X.Y.Z+git<STAMP>.<HASH>  a commit after the release X.Y.Z whose VERSION
#                            has not moved on yet: "+" sorts above it
#
# STAMP is the commit's committer time in UTC (YYYYMMDDhhmmss), so a later
# commit sorts above an earlier one whatever their hashes say (two commits
# of the same second fall back to the hash); HASH is the commit's first 12
# hex digits, so the build names its commit.  A checkout with changes not
# committed adds ".dirty" ("+dirty" to a release).
#
# A git checkout asks git.  A release tarball (git archive) has no .git but
# the same facts in scripts/version-stamp, which git archive fills in
# (export-subst, .gitattributes).  A copy of the sources with neither (the
# build folders of the stages) is VERSION.  A VERSION that holds a whole
# version already (the copy scripts/deb-build.sh packages) is printed as it
# is.
#
#   scripts/version.sh [TOP]
set -eu

top=${1:-$(dirname "$0")/..}
die() {
	echo "version.sh: $*" >&2
	exit 1
}

[ -r "$top/VERSION" ] || die "no VERSION in $top"
v=$(cat "$top/VERSION")
case $v in *'
'*) die "$top/VERSION holds more than one line" ;;
esac
if printf '%s\n' "$v" | grep -Eqx '[0-9]+(\.[0-9]+)*[~+][0-9A-Za-z.~+]+'; then
	echo "$v"
	exit 0
fi
printf '%s\n' "$v" | grep -Eqx '[0-9]+(\.[0-9]+)*' ||
	die "$top/VERSION holds '$v', not a release number such as 1.2.0"

# the facts: the commit's hash, its committer time (seconds), and git
# describe's nearest tag vN (exactly "vN" on the tagged commit, "vN-K-gH"
# K commits after it, empty without one)
hash='' ct='' desc='' dirty=''
if [ -e "$top/.git" ]; then
	facts=$(git -C "$top" log -1 --format='%H %ct' 2>&1) ||
		die "$top is a git checkout that git cannot read: $facts"
	hash=${facts% *}
	ct=${facts#* }
	desc=$(git -C "$top" describe --tags --match 'v[0-9]*' 2>/dev/null) || desc=
	[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] || dirty=1
elif [ -r "$top/scripts/version-stamp" ]; then
	read -r hash ct desc <"$top/scripts/version-stamp" || true
	# not filled in: a copy of a checkout's file, not git archive's
	case $hash in *'$'*) hash= ;; esac
fi

if [ -z "$hash" ]; then
	echo "$v"
	exit 0
fi
printf '%s %s\n' "$hash" "$ct" | grep -Eqx '[0-9a-f]{40} [0-9]+' ||
	die "$top/scripts/version-stamp holds '$hash $ct', not a commit and its time"

tag=${desc%-*-g*}
tagv=${tag#v}
# a nearest release above VERSION: VERSION was not raised with the tag
if printf '%s\n' "$tagv" | grep -Eqx '[0-9]+(\.[0-9]+)*' &&
   awk -v a="$tagv" -v b="$v" 'BEGIN {
	n = split(a, x, "."); m = split(b, y, "."); if (m > n) n = m
	for (i = 1; i <= n; i++) {
		if (x[i] + 0 != y[i] + 0)
			exit !(x[i] + 0 > y[i] + 0)
	}
	exit 1
   }'; then
	die "VERSION says $v, below the tag $tag behind this commit: raise VERSION"
fi

if [ -n "$desc" ] && [ "$desc" = "v$v" ]; then
	echo "$v${dirty:++dirty}"
	exit 0
fi
stamp=$(date -u -d "@$ct" +%Y%m%d%H%M%S) || die "date cannot read the time $ct"
hash=$(printf '%.12s' "$hash")
if [ "$tag" = "v$v" ]; then
	sep=+
else
	sep='~'
fi
echo "$v${sep}git$stamp.$hash${dirty:+.dirty}"
