#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The device-tree binding (docs/bindings/) checked by Debian's dt-schema:
# the binding against the meta-schema, then with dt-validate the README's
# example and every device tree the virtual board boots, the very files
# it boots (QEMU's virt tree with each of board/dts/mdio-*.dtsi, which
# must match the binding and pass it, and without the switch node, which
# must match nothing).  One tree with the two usual mistakes (a node named
# plain "mdio", the kernel's reset-gpios name) must fail with exactly
# those, so a check that passes everything shows; an unknown property must
# fail too, and the bus's standard clock-frequency must pass.  The binding adds to
# the kernel's MDIO bus schema (net/mdio.yaml), which comes from Debian's
# linux-source-6.1, unpacked once in the cache (scripts/source-lib.sh).
#
#   scripts/dt-check.sh [WORKDIR]
set -euo pipefail

. "$(dirname "$0")/board-lib.sh"
. "$(dirname "$0")/source-lib.sh"
. "$(dirname "$0")/dtb-lib.sh"
top=$QN_TOP
work=${1:-$top/build/dt}
binding_rel=net/qn7360-mdio-gpio.yaml
schema_id=http://devicetree.org/schemas/net/qn7360-mdio-gpio.yaml#
rc=0

linux_source machine linux-source-6.1 ||
	{ echo "dt-check: no linux-source-6.1 to take the MDIO bus schema from" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/bindings"
cd "$work"
# this project's bindings beside the one kernel schema they refer to
cp -r "$top"/docs/bindings/. bindings/
cp -n "$LINUX_SOURCE/Documentation/devicetree/bindings/net/mdio.yaml" bindings/net/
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

# The trees the board boots, made by the board's own function (made now
# when missing or out of date) and read where the board reads them.
board_dtbs
trees=(readme)
for v in $(board_dtb_variants); do
	ln -sf "$BOARD_WORK/out/dtb/$v.dtb" "board-$v.dtb"
	trees+=("board-$v")
done

# Each tree: its switch node matched by the binding, and nothing said
# against it; the tree without the node matches nothing.  Only this binding
# is applied (-l): QEMU's own nodes are not this project's to fix.
for t in "${trees[@]}"; do
	out=$(dt-validate -l qn7360-mdio-gpio -M -s schema.json "$t.dtb" 2>&1) || true
	want="$t.dtb: /mdio-0: matched on schema(s)
	$schema_id"
	what="/mdio-0 matches the binding, clean"
	if [ "$t" = board-no-node ]; then
		want=
		what="no switch node, nothing matched, clean"
	fi
	if [ "$out" = "$want" ]; then
		echo "dt-check: dt-validate $t: $what"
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
