#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# libqn7360 as its users get it, from a host build tree:
#  - the shared library's soname is libqn7360.so.1 and it exports the C
#    API and nothing else;
#  - its ABI is the baseline's (lib/abi/libqn7360.abi, libabigail's
#    abidiff): a change fails, unless the soname and the baseline moved
#    with it (an addition needs the baseline refreshed as well);
#  - cmake --install into a staging root, then both examples built with
#    nothing but pkg-config against it (the C one as C11 -pedantic, and
#    also statically), and with CMake's find_package(qn7360); each one
#    run against a device that is not there gives the library's message.
#
#   scripts/lib-check.sh BUILD_DIR
#   scripts/lib-check.sh --update-abi BUILD_DIR   (writes the baseline)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [ "${1:-}" = --update-abi ]; then
	update=1
	shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--update-abi] BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
baseline=$top/lib/abi/libqn7360.abi
so=$build/lib/libqn7360.so
rc=0
fail() {
	echo "lib-check: $*" >&2
	rc=1
}

[ -f "$so" ] || { echo "lib-check: $so is not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- soname and exports ----
soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libqn7360.so.1 ] || fail "soname is \"$soname\", not libqn7360.so.1"
others=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' |
	grep -v -e '^qn7360_' -e '^QN7360_1$' || true)
[ -z "$others" ] || fail "exports beyond the C API: $(echo $others)"

# ---- the ABI against the baseline ----
headers=$top/lib/include/qn7360
abi() {
	abidw --no-corpus-path --no-comp-dir-path --no-show-locs \
		--headers-dir "$headers" --drop-private-types --drop-undefined-syms "$so"
}
if [ "$update" = 1 ]; then
	mkdir -p "$(dirname "$baseline")"
	abi >"$baseline"
	echo "lib-check: wrote $baseline ($soname)"
elif ! command -v abidiff >/dev/null; then
	fail "abidiff is not installed (scripts/deps.sh installs abigail-tools)"
elif [ ! -f "$baseline" ]; then
	fail "no ABI baseline $baseline (scripts/lib-check.sh --update-abi)"
else
	base_soname=$(sed -n 's/.*<abi-corpus [^>]*soname=.\([^"'\'' ]*\).*/\1/p' "$baseline" | head -1)
	if [ "$base_soname" != "$soname" ]; then
		fail "the soname moved from $base_soname to $soname: the baseline must move with it (--update-abi)"
	else
		abi >"$work/now.abi"
		set +e
		abidiff --no-show-locs "$baseline" "$work/now.abi" >"$work/abidiff.txt" 2>&1
		r=$?
		set -e
		if [ $((r & 8)) -ne 0 ]; then
			fail "the ABI broke against $baseline, under the same soname: move the soname and the baseline with it"
			cat "$work/abidiff.txt" >&2
		elif [ $((r & 4)) -ne 0 ]; then
			fail "the ABI changed under the same soname: a change that breaks programs built against the old library moves the soname (lib/CMakeLists.txt) and the baseline; an addition refreshes the baseline (--update-abi) and debian/libqn7360-1.symbols"
			cat "$work/abidiff.txt" >&2
		elif [ $((r & 3)) -ne 0 ]; then
			fail "abidiff failed ($r)"
			cat "$work/abidiff.txt" >&2
		fi
	fi
fi

# ---- installed into a staging root ----
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >"$work/install.log" 2>&1 ||
	{ cat "$work/install.log" >&2; echo "lib-check: cmake --install failed" >&2; exit 1; }
pc=$(find "$stage" -name qn7360.pc | head -1)
[ -n "$pc" ] || { echo "lib-check: no qn7360.pc installed" >&2; exit 1; }
prefix=$(sed -n 's/^prefix=//p' "$pc")
libdir=$stage$(sed -n 's/^libdir=//p' "$pc" | sed "s|\${prefix}|$prefix|")
export PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$stage
unset PKG_CONFIG_PATH
cflags=$(pkg-config --cflags qn7360)
libs=$(pkg-config --libs qn7360)
static_libs=$(pkg-config --static --libs qn7360)
case "$cflags $libs" in
*"$stage"*) ;;
*) fail "pkg-config does not point into the staging root: $cflags $libs" ;;
esac

ex=$top/examples
warn=(-Wall -Wextra -Werror)
# shellcheck disable=SC2086
{
	cc -std=c11 -pedantic-errors "${warn[@]}" -o "$work/production-test" \
		"$ex/production_test.c" $cflags $libs ||
		fail "the C example does not build as C11 -pedantic"
	cc -std=c11 -pedantic-errors "${warn[@]}" -static -o "$work/production-test-static" \
		"$ex/production_test.c" $cflags $static_libs ||
		fail "the C example does not link statically"
	c++ -std=c++20 "${warn[@]}" -o "$work/monitor" "$ex/monitor.cpp" $cflags $libs ||
		fail "the C++ example does not build"
}

missing="/nonexistent/qn7360: No such file or directory: is the qn_smi_mib_rw module loaded?"
expect_missing() { # name program...
	local name=$1 out r
	shift
	set +e
	out=$(LD_LIBRARY_PATH=$libdir "$@" -d /nonexistent/qn7360 2>&1 >/dev/null)
	r=$?
	set -e
	[ "$r" = 2 ] && [ "$out" = "$name: open: $missing" -o "$out" = "$name: $missing" ] ||
		fail "$* on a missing device: exit $r, \"$out\""
}
for p in production-test production-test-static monitor; do
	[ -x "$work/$p" ] || continue
	expect_missing "${p%-static}" "$work/$p"
done
if [ -x "$work/production-test" ]; then
	# whole, then searched: grep -q leaving early would fail the pipe
	loads=$(LD_LIBRARY_PATH=$libdir ldd "$work/production-test")
	grep -q "libqn7360.so.1 => $libdir/" <<<"$loads" ||
		fail "the shared example does not load the staged libqn7360.so.1"
fi
if [ -x "$work/production-test-static" ] && ldd "$work/production-test-static" >/dev/null 2>&1; then
	fail "the static example is dynamic"
fi

# ---- CMake's find_package ----
for static in OFF ON; do
	b=$work/cmake-$static
	if cmake -S "$ex" -B "$b" -DCMAKE_PREFIX_PATH="$stage$prefix" \
		-DQN7360_STATIC=$static >"$b.log" 2>&1 &&
		cmake --build "$b" >>"$b.log" 2>&1; then
		expect_missing production-test "$b/qn7360-production-test"
		expect_missing monitor "$b/qn7360-monitor"
	else
		cat "$b.log" >&2
		fail "the examples do not build with find_package(qn7360) (static $static)"
	fi
done

[ "$rc" = 0 ] && echo "lib-check: $soname, its ABI, the staged install and both examples are as they should be"
exit $rc
