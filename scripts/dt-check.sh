#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The device-tree binding (docs/bindings/) checked by Debian's dt-schema:
# the binding against the meta-schema, then with dt-validate the README's
# example and every device tree the virtual board boots (QEMU's virt tree
# with each of board/dts/mdio-*.dtsi), each of which must match the binding
# and pass it.  One tree with the two usual mistakes (a node named plain
# "mdio", the kernel's reset-gpios name) must fail with exactly those, so a
# check that passes everything shows; an unknown property must fail too,
# and the bus's standard clock-frequency must pass.  The binding adds to
# the kernel's MDIO bus schema (net/mdio.yaml), which comes from Debian's
# linux-source-6.1, fetched once into the cache, never into the tree.
#
#   scripts/dt-check.sh [WORKDIR]
set -euo pipefail

. "$(dirname "$0")/setup-lib.sh"
top=$QN_TOP
work=${1:-$top/build/dt}
binding_rel=net/qn7360-mdio-gpio.yaml
schema_id=http://devicetree.org/schemas/net/qn7360-mdio-gpio.yaml#
kbind=$QN_CACHE/dt-bindings-6.1
rc=0

# the kernel's MDIO bus schema, whole or not at all
if [ ! -f "$kbind/net/mdio.yaml" ]; then
	tmp=$(mktemp -d)
	(cd "$tmp" && { apt_get download linux-source-6.1 >/dev/null 2>&1 ||
		{ apt_update_once || true; apt_get download linux-source-6.1 >/dev/null; }; })
	dpkg-deb --fsys-tarfile "$(ls "$tmp"/linux-source-6.1_*.deb)" |
		tar -x -C "$tmp" ./usr/src/linux-source-6.1.tar.xz
	tar -xJf "$tmp"/usr/src/linux-source-6.1.tar.xz -C "$tmp" \
		linux-source-6.1/Documentation/devicetree/bindings/net/mdio.yaml
	rm -rf "$kbind.new"
	mkdir -p "$kbind.new/net"
	cp "$tmp"/linux-source-6.1/Documentation/devicetree/bindings/net/mdio.yaml "$kbind.new/net/"
	rm -rf "$tmp" "$kbind"
	mv "$kbind.new" "$kbind"
fi

rm -rf "$work"
mkdir -p "$work/bindings"
cd "$work"
# this project's bindings beside the one kernel schema they refer to
cp -r "$top"/docs/bindings/. bindings/
cp -n -r "$kbind"/. bindings/
bindings=$work/bindings
binding=$bindings/$binding_rel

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

# the bus's own standard properties pass (the binding adds to the MDIO bus
# schema, it does not replace it)
sed 's/^\(\s*\)#size-cells = <0>;/&\n\1clock-frequency = <2500000>;\n\1suppress-preamble;/' \
	readme-node.dtsi | board_with >bus-props.dts
grep -q 'clock-frequency' bus-props.dts ||
	{ echo "dt-check: could not add clock-frequency to the README's node" >&2; exit 1; }
dtb bus-props
out=$(dt-validate -l qn7360-mdio-gpio -M -s schema.json bus-props.dtb 2>&1) || true
if [ "$out" = "bus-props.dtb: /mdio-0: matched on schema(s)
	$schema_id" ]; then
	echo "dt-check: dt-validate bus-props: clock-frequency and suppress-preamble pass"
else
	echo "$out"
	echo "dt-check: dt-validate bus-props: the bus's standard properties refused" >&2
	rc=1
fi

# the mistakes the binding is there to catch: a plain "mdio" node name,
# the kernel's reset-gpios name for the switch's reset, a property no
# schema knows
sed -e 's/^mdio0: mdio-0 {/mdio0: mdio {/' -e 's/\brst-gpios\b/reset-gpios/' \
	-e 's/^\(\s*\)#size-cells = <0>;/&\n\1qn7360-frobnicate = <1>;/' \
	readme-node.dtsi | board_with >mistakes.dts
dtb mistakes
out=$(dt-validate -l qn7360-mdio-gpio -s schema.json mistakes.dtb 2>&1 |
	grep -v '^	From schema: ' | sed "s|^$work/||" || true)
want="mistakes.dtb: mdio: \$nodename:0: 'mdio' does not match '^mdio(-(bus|external))?(@.+|-([0-9]+))\$'
mistakes.dtb: mdio: reset-gpios: False schema does not allow [[1, 4, 0]]
mistakes.dtb: mdio: Unevaluated properties are not allowed ('qn7360-frobnicate' was unexpected)"
if [ "$out" = "$want" ]; then
	echo "dt-check: dt-validate mistakes: the node name, reset-gpios and an unknown property refused"
else
	echo "$out"
	echo "dt-check: dt-validate mistakes: not refused as expected" >&2
	rc=1
fi
exit "$rc"
