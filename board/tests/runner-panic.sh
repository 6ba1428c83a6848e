#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Crashes the guest kernel on purpose: the host's runner must call such a
# boot a kernel problem (QEMU itself exits 0 after a panic).
echo c >/proc/sysrq-trigger
