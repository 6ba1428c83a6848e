# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
#
# The compiler cache of make check; sourced, never run.  A second run, from
# this tree or from another clone or tarball of it, compiles again only
# what changed: ccache keys each object on the preprocessed source, the
# compiler and its whole command line, and replays the compiler's
# warnings, so a warning under -Werror fails a cached build as it failed
# the first.  Paths below the tree are taken relative to it
# (CCACHE_BASEDIR), so clones in other folders share the entries; the
# debug data of a cached object may then name the folder that compiled it
# first.
#
# Sets, when ccache is there and QN_CCACHE is not 0:
#   CMAKE_C_COMPILER_LAUNCHER, CMAKE_CXX_COMPILER_LAUNCHER  for every cmake
#                     tree configured from now on
#   QN_LAUNCHER       for the board's guest programs (board/guest/Makefile)
#   CCACHE_DIR        $QN_CACHE/ccache unless set; at most CCACHE_MAXSIZE

qn_ccache_env() {
	local top=$1 cache=$2

	[ "${QN_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null || return 0
	export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache}
	export CCACHE_BASEDIR=$top
	export CCACHE_NOHASHDIR=1
	export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
	export CMAKE_C_COMPILER_LAUNCHER=ccache
	export CMAKE_CXX_COMPILER_LAUNCHER=ccache
	export QN_LAUNCHER=ccache
	mkdir -p "$CCACHE_DIR"
}
