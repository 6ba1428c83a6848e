#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Picks, for each kernel series, the newest ABI whose packages are all
# there at one version.  The archive's metapackages are only a hint: during
# a security upload they name versions that are already gone, and the
# signed arm64 images are built days after the headers.
#
#   kernel-resolve.sh --role host|board [--all] [--index FILE[=LABEL]]...
#                     [--cache-index FILE[=LABEL]]... [--unavailable FILE]
#                     SERIES...
#   kernel-resolve.sh --compare VERSION VERSION
#
# A set is consistent when, at one version V:
#   host   linux-headers-ABI-amd64, linux-headers-ABI-common, the kbuild
#          package the headers name, and one alternative of every other
#          dependency the headers pin to "= V";
#   board  linux-headers-ABI-arm64 and linux-image-ABI-arm64 (or, while
#          the signed image lags, linux-image-ABI-arm64-unsigned, built
#          from the same upload), plus the host's -common and kbuild
#          packages, which the arm64 headers build with.  Where the image
#          is split (unstable: linux-binary-, linux-modules- and
#          linux-base-ABI-arm64), those parts too, listed in parts=.
#          The kernel's source at V (linux-source-SERIES, which the
#          board's bus modules are built from) is named in source= when
#          the lists carry it; it does not make or break a set, since
#          only that build needs it.
#
# Package records come from --index files (Debian Packages or dpkg status
# format; LABEL names where they came from) or, without --index, from the
# machine's own apt lists (apt-get indextargets; QN_APT_OPTS adds apt
# options, for lists kept apart from the machine's).  --cache-index files
# describe what is already complete on this machine: they are used only
# when the archive has no consistent set for a series, and say so.
#
# The lists can name packages the mirror does not serve (a security
# upload whose arm64 builds never reached it).  --unavailable FILE names
# packages that did not download, one "NAME ARCH VERSION [WHY]" a line, as
# the set-up scripts record them: a set that needs one is passed over, and
# when the newest set is passed over so, a note says which one is taken.
#
# SERIES "newest" stands for the newest series with a consistent set in
# the lists (Debian unstable carries one, two during a transition).
#
# QN_KERNEL_<series with _ for .>=ABI (QN_KERNEL_6_12=6.12.122+deb12) pins
# a series to one ABI.
#
# Output: one line per series on stdout (every candidate, newest first, with
# --all), words of the form key=value:
#   series= abi= version= from=archive|cache headers= common= kbuild=
#   [image= image_kind=signed|unsigned [parts=P,P...] [source=]] and
#   KEY_from=LABEL for each package
# What was picked and why goes to stderr.  When a series has no consistent
# set, one line on stderr says what is missing and which versions exist,
# and the exit status is 1 (after every other series is printed).
set -euo pipefail

role=
all=0
indexes=()
caches=()
series=()
unavailable=
usage() {
	sed -n '9,12p' "$0" | sed 's/^# *//' >&2
	exit 2
}
while [ $# -gt 0 ]; do
	case "$1" in
	--role) role=${2:-}; shift 2 ;;
	--all) all=1; shift ;;
	--index) indexes+=("${2:?}"); shift 2 ;;
	--cache-index) caches+=("${2:?}"); shift 2 ;;
	--compare) [ $# -eq 3 ] || usage; cmp_a=$2; cmp_b=$3; role=compare; shift 3 ;;
	--unavailable) unavailable=${2:?}; shift 2 ;;
	-h|--help) sed -n '4,48p' "$0"; exit 0 ;;
	-*) usage ;;
	*) series+=("$1"); shift ;;
	esac
done

# The records, with a pseudo record before each file naming its kind and
# where it came from.
records() {
	local f file label

	if [ ${#indexes[@]} -eq 0 ]; then
		# shellcheck disable=SC2086
		apt-get ${QN_APT_OPTS:-} indextargets \
			--format '$(FILENAME)|$(RELEASE)/$(COMPONENT)' \
			'Created-By: Packages' 2>/dev/null |
		while IFS='|' read -r file label; do
			[ -r "$file" ] || continue
			printf 'X-Qn-Source: archive %s\n\n' "$label"
			/usr/lib/apt/apt-helper cat-file "$file" || true
			printf '\n'
		done
	else
		for f in "${indexes[@]}"; do
			file=${f%%=*}
			label=${f#*=}
			[ "$label" != "$f" ] || label=$(basename "$file")
			printf 'X-Qn-Source: archive %s\n\n' "$label"
			cat "$file"
			printf '\n'
		done
	fi
	if [ -n "$unavailable" ] && [ -r "$unavailable" ]; then
		printf 'X-Qn-Source: unavailable %s\n\n' "$unavailable"
		# one record per line
		sed 's/$/\n/' "$unavailable"
		printf '\n'
	fi
	for f in "${caches[@]+"${caches[@]}"}"; do
		file=${f%%=*}
		label=${f#*=}
		[ "$label" != "$f" ] || label=$(basename "$file")
		[ -r "$file" ] || continue
		printf 'X-Qn-Source: cache %s\n\n' "$label"
		cat "$file"
		printf '\n'
	done
}

pins=
for v in $(compgen -A variable QN_KERNEL_ || true); do
	pins="$pins ${v#QN_KERNEL_}=${!v}"
done

read -r -d '' AWK_PROG <<'EOF' || true
# Debian version order (dpkg's verrevcmp): "~" before everything, even the
# end; letters before other characters; digit runs numerically.
function order(c) {
	if (c == "" || c ~ /[0-9]/)
		return 0
	if (c == "~")
		return -1
	if (c ~ /[A-Za-z]/)
		return ORD[c]
	return ORD[c] + 256
}
function verrevcmp(a, b,   oa, ob, na, nb) {
	while (a != "" || b != "") {
		while ((a != "" && substr(a, 1, 1) !~ /[0-9]/) ||
		       (b != "" && substr(b, 1, 1) !~ /[0-9]/)) {
			oa = order(substr(a, 1, 1))
			ob = order(substr(b, 1, 1))
			if (oa != ob)
				return oa < ob ? -1 : 1
			a = substr(a, 2)
			b = substr(b, 2)
		}
		match(a, /^[0-9]*/)
		na = substr(a, 1, RLENGTH)
		a = substr(a, RLENGTH + 1)
		match(b, /^[0-9]*/)
		nb = substr(b, 1, RLENGTH)
		b = substr(b, RLENGTH + 1)
		sub(/^0+/, "", na)
		sub(/^0+/, "", nb)
		if (length(na) != length(nb))
			return length(na) < length(nb) ? -1 : 1
		if (na != nb)
			return na < nb ? -1 : 1
	}
	return 0
}
function vercmp(a, b,   ea, eb, ra, rb, r) {
	ea = eb = 0
	if (match(a, /^[0-9]+:/)) {
		ea = substr(a, 1, RLENGTH - 1) + 0
		a = substr(a, RLENGTH + 1)
	}
	if (match(b, /^[0-9]+:/)) {
		eb = substr(b, 1, RLENGTH - 1) + 0
		b = substr(b, RLENGTH + 1)
	}
	if (ea != eb)
		return ea < eb ? -1 : 1
	ra = rb = ""
	if (match(a, /-[^-]*$/)) {
		ra = substr(a, RSTART + 1)
		a = substr(a, 1, RSTART - 1)
	}
	if (match(b, /-[^-]*$/)) {
		rb = substr(b, RSTART + 1)
		b = substr(b, 1, RSTART - 1)
	}
	r = verrevcmp(a, b)
	return r ? r : verrevcmp(ra, rb)
}

function field(rec, name,   n, i, lines) {
	n = split(rec, lines, "\n")
	for (i = 1; i <= n; i++)
		if (index(lines[i], name ": ") == 1)
			return substr(lines[i], length(name) + 3)
	return ""
}

# has(kind, name, arch, version): the origin label, or "".  Packages of
# architecture all serve every architecture.  An archive package that did
# not download (--unavailable) is not there; UNDL then says so.
function has(kind, name, arch, ver,   o, a) {
	o = ""
	if ((kind, name, arch, ver) in ORIGIN) {
		o = ORIGIN[kind, name, arch, ver]
		a = arch
	} else if ((kind, name, "all", ver) in ORIGIN) {
		o = ORIGIN[kind, name, "all", ver]
		a = "all"
	}
	if (o == "" || kind != "archive")
		return o
	if ((name, a, ver) in UNAV || (name, "all", ver) in UNAV ||
	    (a == "all" && (name, arch, ver) in UNAV)) {
		if (!((name, a, ver) in UNAV))
			a = (name, "all", ver) in UNAV ? "all" : arch
		UNDL = UNDL (UNDL == "" ? "" : "; ") name ":" a "=" ver \
		       " did not download" (UNAV[name, a, ver] == "" ? "" : \
		       " (" UNAV[name, a, ver] ")")
		return ""
	}
	return o
}
function versions_of(kind, name,   k, parts, out, seen) {
	out = ""
	for (k in ORIGIN) {
		split(k, parts, SUBSEP)
		if (parts[1] == kind && parts[2] == name && !(parts[4] in seen)) {
			seen[parts[4]] = 1
			out = out (out == "" ? "" : ", ") parts[4]
		}
	}
	return out == "" ? "none" : out
}

# The ABI part of a package name for a series: 6.1 -> 6.1.0-59,
# 6.12 -> 6.12.122+deb12; flavours (-cloud, -rt) never match.
function abi_of(name, prefix, suffix, s,   abi, rest) {
	if (index(name, prefix) != 1)
		return ""
	if (substr(name, length(name) - length(suffix) + 1) != suffix)
		return ""
	abi = substr(name, length(prefix) + 1,
		     length(name) - length(prefix) - length(suffix))
	if (index(abi, s ".") != 1)
		return ""
	rest = substr(abi, length(s) + 2)
	return rest ~ /^[0-9]+(-[0-9]+)?(\+[0-9a-z.]+)?$/ ? abi : ""
}
function pin_var(s) {
	gsub(/\./, "_", s)
	return "QN_KERNEL_" s
}

function note(s) {
	print "[resolve] " s > "/dev/stderr"
}

# check(kind, series, abi, version): fills OUT and MISSING; 1 if complete.
function check(kind, s, abi, v,   hdr, dep, n, i, alts, m, j, name, ok, kb, o, img, undl) {
	delete OUT
	MISSING = ""
	UNDL = ""
	hdr = "linux-headers-" abi "-" (ROLE == "board" ? "arm64" : "amd64")
	OUT["headers"] = hdr
	OUT["headers_from"] = has(kind, hdr, HDR_ARCH, v)
	if (OUT["headers_from"] == "")
		miss(kind, hdr, v)
	OUT["common"] = "linux-headers-" abi "-common"
	o = has(kind, OUT["common"], "amd64", v)
	if (o == "")
		miss(kind, OUT["common"], v)
	OUT["common_from"] = o
	kb = ""
	dep = DEPS[kind, hdr, HDR_ARCH, v]
	n = split(dep, alts, ",")
	for (i = 1; i <= n; i++) {
		gsub(/^ +| +$/, "", alts[i])
		if (alts[i] ~ /^linux-kbuild-/) {
			kb = alts[i]
			sub(/[ (:].*/, "", kb)
		}
	}
	if (kb == "")
		kb = "linux-kbuild-" s
	OUT["kbuild"] = kb
	o = has(kind, kb, "amd64", v)
	if (o == "")
		miss(kind, kb, v)
	OUT["kbuild_from"] = o
	if (ROLE == "board") {
		img = "linux-image-" abi "-arm64"
		o = has(kind, img, "arm64", v)
		OUT["image_kind"] = "signed"
		if (o == "") {
			o = has(kind, img "-unsigned", "arm64", v)
			if (o != "") {
				OUT["image_kind"] = "unsigned"
				img = img "-unsigned"
			}
		}
		if (o == "")
			miss(kind, img, v)
		OUT["image"] = img
		OUT["image_from"] = o
		if (o != "")
			image_parts(kind, abi, img, v)
		# the source, where the lists have it (the cache never does);
		# a source that did not download is not offered again, and
		# says nothing of the set
		undl = UNDL
		o = has(kind, "linux-source-" s, "all", v)
		UNDL = undl
		if (o != "") {
			OUT["source"] = "linux-source-" s
			OUT["source_from"] = o
		}
	} else {
		# every other "= V" dependency needs one alternative at V
		for (i = 1; i <= n; i++) {
			if (alts[i] !~ /\(= /)
				continue
			m = split(alts[i], name, "|")
			ok = 0
			for (j = 1; j <= m; j++) {
				gsub(/^ +| +$/, "", name[j])
				sub(/[ (:].*/, "", name[j])
				if (has(kind, name[j], "amd64", v) != "")
					ok = 1
			}
			if (!ok && name[1] != OUT["common"]) {
				sub(/[ (:].*/, "", alts[i])
				miss(kind, alts[i], v)
			}
		}
	}
	return MISSING == ""
}
# image_parts(kind, abi, image, version): the packages an image of a split
# kernel (linux-image-ABI-arm64 that only depends on linux-binary-,
# linux-modules- and linux-base-ABI-arm64 at its version) is made of, in
# OUT["parts"]; the signed binary's unsigned twin stands in for it.
function image_parts(kind, abi, img, v,   dep, n, i, alts, m, j, name, pick, o, unsigned) {
	dep = DEPS[kind, img, "arm64", v]
	n = split(dep, alts, ",")
	for (i = 1; i <= n; i++) {
		if (alts[i] !~ /\(= / || index(alts[i], "-" abi "-arm64 ") == 0)
			continue
		m = split(alts[i], name, "|")
		pick = ""
		for (j = 1; j <= m && pick == ""; j++) {
			gsub(/^ +| +$/, "", name[j])
			sub(/[ (:].*/, "", name[j])
			if (index(name[j], "linux-") != 1 || index(name[j], "-" abi "-arm64") == 0)
				continue
			o = has(kind, name[j], "arm64", v)
			if (o != "") {
				pick = name[j]
				continue
			}
			unsigned = name[j]
			if (sub(/^linux-binary-/, "linux-binary-unsigned-", unsigned) &&
			    has(kind, unsigned, "arm64", v) != "") {
				pick = unsigned
				OUT["image_kind"] = "unsigned"
			}
		}
		if (pick == "")
			miss(kind, name[1], v)
		else
			OUT["parts"] = OUT["parts"] (OUT["parts"] == "" ? "" : ",") pick
	}
}
function miss(kind, name, v,   k, parts) {
	for (k in UNAV) {
		split(k, parts, SUBSEP)
		if (kind == "archive" && parts[1] == name && parts[3] == v) {
			MISSING = MISSING (MISSING == "" ? "" : "; ") name " " v \
				  " (did not download" (UNAV[k] == "" ? "" : ": " UNAV[k]) ")"
			return
		}
	}
	MISSING = MISSING (MISSING == "" ? "" : "; ") name " " v " (" \
		  (kind == "archive" ? "archive" : "cache") " has: " \
		  versions_of(kind, name) ")"
}
function emit(s, abi, v, kind,   line, k, keys, n, i) {
	line = "series=" s " abi=" abi " version=" v " from=" kind
	n = split("headers common kbuild image image_kind parts source", keys, " ")
	for (i = 1; i <= n; i++)
		if (keys[i] in OUT && OUT[keys[i]] != "")
			line = line " " keys[i] "=" OUT[keys[i]]
	for (i = 1; i <= n; i++)
		if ((keys[i] "_from") in OUT && OUT[keys[i] "_from"] != "")
			line = line " " keys[i] "_from=" OUT[keys[i] "_from"]
	print line
}

# candidates(kind, series): C[1..NC] = "abi version", newest version first.
function candidates(kind, s,   k, parts, abi, i, j, t, pa, pb) {
	NC = 0
	for (k in ORIGIN) {
		split(k, parts, SUBSEP)
		if (parts[1] != kind || parts[3] != HDR_ARCH)
			continue
		abi = abi_of(parts[2], "linux-headers-", "-" HDR_ARCH, s)
		if (abi == "")
			continue
		if ((s in PIN) && PIN[s] != abi)
			continue
		C[++NC] = abi " " parts[4]
	}
	for (i = 2; i <= NC; i++) {
		t = C[i]
		split(t, pa, " ")
		for (j = i - 1; j >= 1; j--) {
			split(C[j], pb, " ")
			if (vercmp(pb[2], pa[2]) >= 0)
				break
			C[j + 1] = C[j]
		}
		C[j + 1] = t
	}
}

# What a metapackage of the series points at, when it is not what we took.
function meta_hint(s, abi,   metas, n, i, m, v, k, parts, best, dep, target) {
	if (ROLE == "board")
		n = split("linux-image-" s "-arm64" (s == "6.1" ? " linux-image-arm64" : ""), metas, " ")
	else
		n = split("linux-headers-" s "-amd64" (s == "6.1" ? " linux-headers-amd64" : ""), metas, " ")
	for (i = 1; i <= n; i++) {
		best = ""
		for (k in ORIGIN) {
			split(k, parts, SUBSEP)
			if (parts[1] == "archive" && parts[2] == metas[i] &&
			    (best == "" || vercmp(parts[4], best) > 0)) {
				best = parts[4]
				m = k
			}
		}
		if (best == "")
			continue
		split(m, parts, SUBSEP)
		dep = DEPS[parts[1], parts[2], parts[3], parts[4]]
		target = dep
		sub(/^ */, "", target)
		sub(/[ ,(].*/, "", target)
		if (index(target, "-" abi "-") == 0)
			note("kernel " s ": the metapackage " metas[i] " " best \
			     " points at " target ", which is not what is installable; ignored")
	}
}

BEGIN {
	RS = ""
	FS = "\n"
	for (i = 1; i < 256; i++)
		ORD[sprintf("%c", i)] = i
	if (ROLE == "compare") {
		print vercmp(A, B)
		exit 0
	}
	HDR_ARCH = ROLE == "board" ? "arm64" : "amd64"
	n = split(PINS, p, " ")
	for (i = 1; i <= n; i++) {
		k = p[i]
		sub(/=.*/, "", k)
		gsub(/_/, ".", k)
		v = p[i]
		sub(/^[^=]*=/, "", v)
		PIN[k] = v
	}
	kind = "archive"
	label = "?"
}
ROLE == "compare" { exit 0 }
kind == "unavailable" && !/^X-Qn-Source: / {
	# NAME ARCH VERSION [WHY...]
	n = split($0, w, " ")
	if (n >= 3) {
		why = $0
		sub(/^[^ ]+ +[^ ]+ +[^ ]+ */, "", why)
		UNAV[w[1], w[2], w[3]] = why
	}
	next
}
/^X-Qn-Source: / {
	split(substr($1, 14), w, " ")
	kind = w[1]
	label = w[2]
	next
}
$1 ~ /^Package: linux-(headers|image|kbuild|base|binary|modules|source)-/ {
	name = substr($1, 10)
	st = field($0, "Status")
	if (st != "" && st != "install ok installed")
		next
	arch = field($0, "Architecture")
	ver = field($0, "Version")
	ORIGIN[kind, name, arch, ver] = label
	DEPS[kind, name, arch, ver] = field($0, "Depends")
}
# resolve(series): prints the series' line(s); the number printed.  When
# nothing is printed, WHY says why.
function resolve(s,   found, pass, kind, ci, cv, dl, k, parts, a, abis) {
	found = 0
	WHY = ""
	dl = ""
	delete EMITTED
	for (pass = 1; pass <= 2; pass++) {
		kind = pass == 1 ? "archive" : "cache"
		# the cache is the last resort: only when the archive has
		# nothing, or as the tail of --all
		if (kind == "cache" && found && !ALL)
			break
		candidates(kind, s)
		for (ci = 1; ci <= NC; ci++) {
			split(C[ci], cv, " ")
			if (!check(kind, s, cv[1], cv[2])) {
				if (kind == "archive" && WHY == "")
					WHY = cv[1] " " cv[2] " lacks " MISSING
				if (kind == "archive" && dl == "" && found == 0 && UNDL != "")
					dl = "ABI " cv[1] " (" cv[2] ") is in the lists but " UNDL
				continue
			}
			if ((cv[1] SUBSEP cv[2]) in EMITTED)
				continue
			EMITTED[cv[1], cv[2]] = 1
			if (!found && kind == "cache")
				note("kernel " s " (" ROLE "): the archive has no consistent set now" \
				     (WHY == "" ? "" : " (" WHY ")") \
				     "; using the complete set already on this machine: " \
				     cv[1] " " cv[2])
			if (!found && kind == "archive") {
				if (dl != "")
					note("kernel " s " (" ROLE "): " dl "; falling back to ABI " \
					     cv[1] " (" cv[2] ")")
				meta_hint(s, cv[1])
			}
			emit(s, cv[1], cv[2], kind)
			found++
			if (!ALL)
				break
		}
	}
	if (found || WHY != "")
		return found
	abis = ""
	for (k in ORIGIN) {
		split(k, parts, SUBSEP)
		a = abi_of(parts[2], "linux-headers-", "-" HDR_ARCH, s)
		if (parts[1] == "archive" && parts[3] == HDR_ARCH && a != "")
			abis = abis " " a "=" parts[4]
	}
	WHY = ((s in PIN) ? "ABI " PIN[s] " (pinned by " pin_var(s) ") is not" : \
	       "no linux-headers-" s ".*-" HDR_ARCH " is") \
	      " in the archive" (abis == "" ? "" : "; it has:" abis)
	return 0
}

# The series the lists carry headers of, newest first: NSER, SER[].
function all_series(   k, parts, name, s, best, i, j, t) {
	NSER = 0
	for (k in ORIGIN) {
		split(k, parts, SUBSEP)
		if (parts[3] != HDR_ARCH || index(parts[2], "linux-headers-") != 1)
			continue
		name = substr(parts[2], 15)
		if (!match(name, /^[0-9]+\.[0-9]+\./))
			continue
		s = substr(name, 1, RLENGTH - 1)
		if (abi_of(parts[2], "linux-headers-", "-" HDR_ARCH, s) == "")
			continue
		if (!(s in best)) {
			SER[++NSER] = s
			best[s] = parts[4]
		} else if (vercmp(parts[4], best[s]) > 0) {
			best[s] = parts[4]
		}
	}
	for (i = 2; i <= NSER; i++) {
		t = SER[i]
		for (j = i - 1; j >= 1 && vercmp(best[SER[j]], best[t]) < 0; j--)
			SER[j + 1] = SER[j]
		SER[j + 1] = t
	}
}

END {
	if (ROLE == "compare")
		exit 0
	status = 0
	ns = split(SERIES, S, " ")
	for (si = 1; si <= ns; si++) {
		s = S[si]
		if (s != "newest") {
			if (!resolve(s)) {
				status = 1
				print "[resolve] error: kernel " s " (" ROLE "): no consistent set: " \
				      WHY > "/dev/stderr"
			}
			continue
		}
		all_series()
		why = ""
		for (i = 1; i <= NSER; i++) {
			if (resolve(SER[i]))
				break
			why = why (why == "" ? "" : "; ") SER[i] ": " WHY
		}
		if (i <= NSER)
			continue
		status = 1
		print "[resolve] error: kernel newest (" ROLE "): no series has a consistent set" \
		      (why == "" ? ": the lists hold no linux-headers-*-" HDR_ARCH : " (" why ")") \
		      > "/dev/stderr"
	}
	exit status
}
EOF

if [ "$role" = compare ]; then
	awk -v ROLE=compare -v A="$cmp_a" -v B="$cmp_b" "$AWK_PROG" </dev/null
	exit 0
fi
case "$role" in
host|board) ;;
*) usage ;;
esac
[ ${#series[@]} -gt 0 ] || usage

records | awk -v ROLE="$role" -v ALL="$all" -v SERIES="${series[*]}" \
	-v PINS="$pins" "$AWK_PROG"
