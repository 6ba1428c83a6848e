#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The bus driver pinned when the bus's owner does not lead to it, as on
# 5.4: the host boots without the driver, and the check loads the fixture
# again in each of 5.4's two ways, then the driver on it:
#   ownerless=1  the bus has no owner (of_mdio built into the kernel)
#   registrar=1  the bus is registered through qn7360_fixture_reg, which is
#                its owner then (of_mdio built as a module)
# Either way only the bus's parent, the fixture's platform device, leads to
# the fixture.  rmmod of the fixture must be refused while the driver is
# loaded (the driver pins the module of the driver bound to the bus's
# parent device) and must work once the driver is gone.  Without the pin
# the fixture would go and take the bus's code with it.
#
# That is what a user relies on, and it is checked the same on every
# kernel.  The names of the owners are the running kernel's own: from 5.10
# on, of_mdiobus_register() makes its caller the owner (the registrar, or
# the fixture registering its bus itself); before, it is of_mdio's own
# function, and the owner is of_mdio when that is a module, none when it
# is built in.
. /board/tests/lib.sh

FIXMOD=/sys/module/$FIX
REGMOD=/sys/module/$FIX_REG
READY="[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)"

fix_loaded() {
	grep -q "^$FIX " /proc/modules
}

reg_loaded() {
	grep -q "^$FIX_REG " /proc/modules
}

# pinned MODE OWNER: the fixture loaded again with MODE=1, its bus owned by
# OWNER, the driver loaded on it, the fixture's unload refused, the driver
# unloaded, the fixture's unload allowed.  A loaded registrar is held by
# the fixture while it has its bus, and by the driver where it is the
# bus's owner.
pinned() {
	mode=$1
	owner=$2

	fix_rmmod 2>/dev/null
	err=$(load $FIX_KO "$mode=1")
	expect "${mode}_fixture_loads" "" "$err"
	expect "${mode}_fixture_parameter" Y "$(cat $FIXMOD/parameters/"$mode" 2>/dev/null)"
	expect "${mode}_bus_owner" "$owner" "$(sim_get bus_owner)"

	klog_clear
	err=$(load $DRV_KO)
	expect "${mode}_driver_loads" "" "$err"
	expect "${mode}_driver_start_up_ready" "$READY" "$(qn_log | grep -F -x "$READY")"
	expect "${mode}_fixture_pinned_once_by_driver" 1 "$(cat $FIXMOD/refcnt 2>/dev/null)"
	if reg_loaded; then
		if [ "$owner" = "$FIX_REG" ]; then
			expect registrar_held_by_fixture_and_driver 2 \
				"$(cat $REGMOD/refcnt 2>/dev/null)"
		else
			expect registrar_held_by_fixture_alone 1 \
				"$(cat $REGMOD/refcnt 2>/dev/null)"
		fi
	fi

	if fix_rmmod 2>/dev/null; then
		fail "${mode}_fixture_unload_refused_while_driver_loaded" "rmmod succeeded"
		# the driver now holds a bus whose code is gone: stop here,
		# before anything reaches it (the power-off notifier would)
		t_done
		echo "BOARD-STATUS 1"
		echo b >/proc/sysrq-trigger
	elif fix_loaded; then
		pass "${mode}_fixture_unload_refused_while_driver_loaded"
	else
		fail "${mode}_fixture_unload_refused_while_driver_loaded" "fixture gone"
	fi

	# the refused unload took nothing away: the switch still answers
	echo read 80100 >/dev/qn7360
	expect "${mode}_switch_answers_after_refused_unload" \
		"read regAddr = 0x80100 regData = 0x7fa" "$(cat /dev/qn7360)"

	# tear-down gives the pins back
	rmmod $DRV
	expect "${mode}_driver_unload_releases_the_pin" 0 "$(cat $FIXMOD/refcnt 2>/dev/null)"
	reg_loaded && expect registrar_held_by_fixture_alone_once_driver_gone 1 \
		"$(cat $REGMOD/refcnt 2>/dev/null)"
	if fix_rmmod && ! fix_loaded; then
		pass "${mode}_fixture_unloads_once_driver_gone"
	else
		fail "${mode}_fixture_unloads_once_driver_gone" "rmmod failed"
	fi
}

if drv_loaded; then
	fail ownerless_boot "driver loaded by init; this boot wants it left out"
	t_done
	board_poweroff 1
fi

# --- a bus with no owner ------------------------------------------------------
pinned ownerless none

# --- a bus owned by the module that registered it -----------------------------
err=$(load $FIX_REG_KO)
expect registrar_loads "" "$err"
pinned registrar "$(of_owner $FIX_REG)"
expect registrar_free_once_fixture_gone 0 "$(cat $REGMOD/refcnt 2>/dev/null)"
if rmmod $FIX_REG && ! reg_loaded; then
	pass registrar_unloads_once_fixture_gone
else
	fail registrar_unloads_once_fixture_gone "rmmod failed"
fi

# --- and the usual registration names the fixture as the owner ---------------
err=$(load $FIX_KO)
expect fixture_reloads_with_owner "" "$err"
expect bus_registered_with_its_kernels_owner "$(of_owner $FIX)" "$(sim_get bus_owner)"

t_done
