#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The bus driver pinned when its bus has no owner, as 5.4's
# of_mdiobus_register() registers buses: the host boots without the driver,
# the check loads the fixture again with ownerless=1 and then the driver.
# rmmod of the fixture must be refused while the driver is loaded (the
# driver pins the module of the driver bound to the bus's parent device)
# and must work once the driver is gone.  Without the pin the fixture
# would go and take the bus's code with it.
. /board/tests/lib.sh

FIXMOD=/sys/module/$FIX
READY="[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)"

fix_loaded() {
	grep -q "^$FIX " /proc/modules
}

if drv_loaded; then
	fail ownerless_boot "driver loaded by init; this boot wants it left out"
	t_done
	board_poweroff 1
fi

# --- the fixture with a bus that has no owner -------------------------------
rmmod $FIX 2>/dev/null
err=$(load $FIX_KO ownerless=1)
expect fixture_loads_with_ownerless "" "$err"
expect fixture_ownerless_parameter Y "$(cat $FIXMOD/parameters/ownerless 2>/dev/null)"
expect bus_registered_with_no_owner none "$(sim_get bus_owner)"

# --- the driver on it ----------------------------------------------------------
klog_clear
err=$(load $DRV_KO)
expect driver_loads_on_ownerless_bus "" "$err"
expect driver_start_up_ready "$READY" "$(qn_log | grep -F -x "$READY")"
expect fixture_pinned_once_by_driver 1 "$(cat $FIXMOD/refcnt 2>/dev/null)"

if rmmod $FIX 2>/dev/null; then
	fail fixture_unload_refused_while_driver_loaded "rmmod succeeded"
	# the driver now holds a bus whose code is gone: stop here, before
	# anything reaches it (the power-off notifier would)
	t_done
	echo "BOARD-STATUS 1"
	echo b >/proc/sysrq-trigger
elif fix_loaded; then
	pass fixture_unload_refused_while_driver_loaded
else
	fail fixture_unload_refused_while_driver_loaded "fixture gone"
fi

# the refused unload took nothing away: the switch still answers
echo read 80100 >/dev/qn7360
expect switch_answers_after_refused_unload \
	"read regAddr = 0x80100 regData = 0x7fa" "$(cat /dev/qn7360)"

# --- tear-down gives the pin back ---------------------------------------------
rmmod $DRV
expect driver_unload_releases_the_pin 0 "$(cat $FIXMOD/refcnt 2>/dev/null)"
if rmmod $FIX && ! fix_loaded; then
	pass fixture_unloads_once_driver_gone
else
	fail fixture_unloads_once_driver_gone "rmmod failed"
fi

# --- and the usual registration names the fixture as the owner ---------------
err=$(load $FIX_KO)
expect fixture_reloads_with_owner "" "$err"
expect bus_registered_with_fixture_as_owner $FIX "$(sim_get bus_owner)"

t_done
