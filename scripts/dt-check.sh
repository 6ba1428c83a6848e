#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The device-tree binding (docs/bindings/) checked by Debian's dt-schema:
# the binding against the meta-schema, then with dt-validate the README's
# example and every device tree the virtual board boots (QEMU's virt tree
# with each of board/dts/mdio-*.dtsi), each of which must match the binding
# and pass it.  One tree with the two usual mistakes (a node named plain
# "mdio", the kernel's reset-gpios name) must fail with exactly those, so a
# check that passes everything shows.
#
#   scripts/dt-check.sh [WORKDIR]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$top/build/dt}
bindings=$top/docs/bindings
binding=$bindings/net/qn7360-mdio-gpio.yaml
schema_id=http://devicetree.org/schemas/net/qn7360-mdio-gpio.yaml#
rc=0

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# the kernel's GPIO flag names, from an installed headers tree's dt-bindings
dtinc=
for d in /usr/src/linux-headers-*-common/include; do
	[ -f "$d/dt-bindings/gpio/gpio.h" ] && dtinc=$d
done
[ -n "$dtinc" ] ||
	{ echo "dt-check: no kernel headers with dt-bindings/gpio/gpio.h" >&2; exit 1; }

out=$(dt-doc-validate -u "$bindings" "$binding" 2>&1) || true
if [ -n "$out" ]; then
	echo "$out"
	echo "dt-check: dt-doc-validate: the binding fails the meta-schema" >&2
	exit 1
fi
echo "dt-check: dt-doc-validate $(basename "$binding"): clean"
dt-mk-schema -j "$bindings" -o schema.json

# a source tree to a blob, through cpp as the kernel's dtbs build does
dtb() {
	cpp -P -nostdinc -undef -D__DTS__ -x assembler-with-cpp -I "$dtinc" \
		"$1.dts" >"$1.pp.dts"
	dtc -q -I dts -O dtb -o "$1.dtb" "$1.pp.dts"
}

# the README's example (its first dts block) on a board with a GPIO controller
board_with() {
	cat <<EOF
/dts-v1/;
#include <dt-bindings/gpio/gpio.h>
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	compatible = "qn7360,example-board";
	model = "README example";
	gpio0: gpio@1000 {
		compatible = "qn7360,example-gpio";
		reg = <0x1000 0x100>;
		gpio-controller;
		#gpio-cells = <2>;
	};
$(cat)
};
EOF
}
sed -n '/^```dts$/,/^```$/p' "$top/README.md" | sed '1d;$d;/^```/,$d' >readme-node.dtsi
[ -s readme-node.dtsi ] || { echo "dt-check: README.md has no dts block" >&2; exit 1; }
board_with <readme-node.dtsi >readme.dts
dtb readme

# the board's trees, made as scripts/board-build.sh makes them
qemu-system-aarch64 -M virt,dumpdtb=qemu.dtb -cpu cortex-a57 -m 1024 \
	-smp "${BOARD_SMP:-2}" -nographic -nic none >qemu.log 2>&1 ||
	{ cat qemu.log >&2; echo "dt-check: QEMU did not dump its tree" >&2; exit 1; }
dtc -q -I dtb -O dts -o qemu.dts qemu.dtb
trees=(readme)
for dtsi in "$top"/board/dts/mdio-*.dtsi; do
	v=board-$(basename "$dtsi" .dtsi)
	cat qemu.dts "$dtsi" >"$v.dts"
	dtc -q -I dts -O dtb -Wno-clocks_property -Wno-gpios_property \
		-o "$v.dtb" "$v.dts"
	trees+=("$v")
done

# Each tree: its switch node matched by the binding, and nothing said
# against it.  Only this binding is applied (-l): QEMU's own nodes are not
# this project's to fix.
for t in "${trees[@]}"; do
	out=$(dt-validate -l qn7360-mdio-gpio -M -s schema.json "$t.dtb" 2>&1) || true
	want="$t.dtb: /mdio-0: matched on schema(s)
	$schema_id"
	if [ "$out" = "$want" ]; then
		echo "dt-check: dt-validate $t: /mdio-0 matches the binding, clean"
	else
		echo "$out"
		echo "dt-check: dt-validate $t: not clean" >&2
		rc=1
	fi
done

# the mistakes the binding is there to catch
sed -e 's/^mdio0: mdio-0 {/mdio0: mdio {/' -e 's/\brst-gpios\b/reset-gpios/' \
	readme-node.dtsi | board_with >mistakes.dts
dtb mistakes
out=$(dt-validate -l qn7360-mdio-gpio -s schema.json mistakes.dtb 2>&1 |
	grep -v '^	From schema: ' | sed "s|^$work/||" || true)
want="mistakes.dtb: mdio: \$nodename:0: 'mdio' does not match '^mdio(-(bus|external))?(@.+|-([0-9]+))\$'
mistakes.dtb: mdio: 'reset-gpios' does not match any of the regexes: '@[0-9a-f]+\$', 'pinctrl-[0-9]+'"
if [ "$out" = "$want" ]; then
	echo "dt-check: dt-validate mistakes: the node name and reset-gpios refused"
else
	echo "$out"
	echo "dt-check: dt-validate mistakes: not refused as expected" >&2
	rc=1
fi
exit "$rc"
