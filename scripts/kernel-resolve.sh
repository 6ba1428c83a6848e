#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Picks, for each kernel series, the newest ABI whose packages are all
# there at one version: tools/kernel-resolve, on apt's own library,
# compiled into the set-up's cache on first use (setup-lib.sh
# resolver_bin).  kernel-resolve.sh --help says what it takes and prints.
set -euo pipefail
. "$(dirname "$0")/setup-lib.sh"

bin=$(resolver_bin) || exit 1
exec "$bin" "$@"
