#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
#
# The driver loaded as its README says, on Linux's own bus driver: the
# host boots the pl061-bus tree (the bus node's MDC and MDIO on two free
# PL061 lines) without the fixture and without the driver, and
# `modprobe -v qn_smi_mib_rw` must load mdio-bitbang, then mdio-gpio
# (the driver's soft dependency), then the driver.  The bus is then
# mdio-gpio's, and the driver starts on it; nothing on those lines
# answers, so the hardware check reads no switch.  The driver's unload
# then gives back the one pin it holds on mdio-gpio.  (/sbin/modprobe is
# kmod's: busybox runs its own applet for a bare "modprobe", and that one
# reads no soft dependencies.)
. /board/tests/lib.sh

tmp=/tmp/chain
mkdir -p $tmp
I="[qn7360][INFO]  "
E="[qn7360][ERROR] "

klog_clear
/sbin/modprobe -v $DRV >$tmp/modprobe 2>&1
st=$?
sed 's/^/    modprobe: /' $tmp/modprobe
expect modprobe_status 0 "$st"
# "insmod /lib/modules/KREL/.../NAME.ko [args]": the order of the loads
order=$(sed -n 's|^insmod [^ ]*/\([^/ ]*\)\.ko.*|\1|p' $tmp/modprobe | tr '\n' ' ')
expect modprobe_order "mdio-bitbang mdio-gpio qn_smi_mib_rw " "$order"

# the bus the driver found: mdio-gpio's, on the node
bus=
for b in /sys/class/mdio_bus/*; do
	[ -e "$b/device/driver" ] || continue
	[ "$(readlink "$b/device/of_node" 2>/dev/null | sed 's|.*/||')" = mdio-0 ] || continue
	bus=$b
done
if [ -z "$bus" ]; then
	fail bus_on_node "no MDIO bus of the mdio-0 node in /sys/class/mdio_bus: $(ls /sys/class/mdio_bus | tr '\n' ' ')"
else
	expect bus_name "gpio-0" "${bus##*/}"
	expect bus_driver mdio-gpio "$(readlink "$bus/device/driver" | sed 's|.*/||')"
	expect bus_owner mdio_gpio "$(readlink "$bus/device/driver/module" | sed 's|.*/||')"
fi
# loaded, and held: mdio-gpio by the driver's pin, mdio-bitbang by it
for m in mdio_bitbang mdio_gpio $DRV; do
	if [ -d /sys/module/$m ]; then
		pass "loaded_$m"
	else
		fail "loaded_$m" "no /sys/module/$m"
	fi
done

# the start on a bus with nobody on it
printf '%s\n' "$I=== smi_mib_proc_init() Start ===" \
	"$I=== mdio name: GPIO Bitbanged MDIO ===" >$tmp/want
qn_log | head -n 2 >$tmp/got
expect_lines start_lines $tmp/want $tmp/got
got=$(qn_log | grep 'Hardware check' | head -n 1)
case "$got" in
"${E}Hardware check: not ready (read 0x80100, expect 0x7FA, but read val = 0xFFFFFFFF)")
	pass hw_check_no_switch ;;
*) fail hw_check_no_switch "got [$got]" ;;
esac
qn_log | sed 's/^/    /'

# The driver pins its bus driver's module once (mdio_gpio is both the
# bus's owner and its parent device's driver), and gives it back on
# unload.  mdio-gpio holds a reference of its own as well, so only the
# difference tells.
ref_with=$(cat /sys/module/mdio_gpio/refcnt)
rmmod $DRV
expect rmmod_status 0 $?
ref_without=$(cat /sys/module/mdio_gpio/refcnt)
expect bus_driver_pinned_once "$((ref_without + 1))" "$ref_with"

t_done
