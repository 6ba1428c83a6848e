#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# Never finishes: the host's runner must call such a boot a hang when its
# time-out ends it.
while :; do
	sleep 60
done
