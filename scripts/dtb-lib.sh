# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
#
# The virtual board's device trees, made in one place for the board that
# boots them and for the binding check that validates them; sourced after
# board-lib.sh, never run.
#
#   board_dtb_variants   the variants, one a line: one per
#                        board/dts/mdio-NAME.dtsi (NAME) and no-node, QEMU's
#                        own tree without the switch bus
#   board_dtbs           $BOARD_WORK/out/dtb/VARIANT.dtb for every variant,
#                        made when QEMU, the -smp or the sources changed

board_dtb_variants() {
	local f

	for f in "$BOARD_DIR"/dts/mdio-*.dtsi; do
		f=${f##*/mdio-}
		echo "${f%.dtsi}"
	done
	echo no-node
}

# The trees depend on QEMU's machine and CPU count only: the PL061's
# phandle moves with -smp.  The board boots them while the binding check
# may remake them, so each file is replaced whole, the stamp last.
board_dtbs() {
	local d=$BOARD_WORK/out/dtb new sum v lock

	mkdir -p "$d"
	exec {lock}>"$d/.lock"
	flock "$lock"
	sum=$({ qemu-system-aarch64 --version | head -n1
		echo "smp=${BOARD_SMP:-2}"
		board_dtb_variants | while read -r v; do
			[ "$v" = no-node ] || sha256sum <"$BOARD_DIR/dts/mdio-$v.dtsi"
		done; } | sha256sum | cut -d' ' -f1)
	if [ "$(cat "$d/.done" 2>/dev/null)" = "$sum" ]; then
		exec {lock}>&-
		return 0
	fi
	new=$d/.new
	rm -rf "$new"
	mkdir -p "$new"
	qemu-system-aarch64 -M "virt,dumpdtb=$new/qemu.dtb" -cpu cortex-a57 \
		-m 1024 -smp "${BOARD_SMP:-2}" -nographic -nic none >"$new/dump.log" 2>&1 ||
		{ cat "$new/dump.log" >&2; board_die "QEMU did not dump its tree"; }
	dtc -q -I dtb -O dts -o "$new/qemu.dts" "$new/qemu.dtb"
	# The decompiled tree names phandles by number, which dtc warns
	# about; only the warnings of our additions matter.
	# QEMU's dump itself (1 MiB, mostly padding) does not boot when given
	# back with -dtb; every variant is compiled, the one without the node
	# too.
	for v in $(board_dtb_variants); do
		cp "$new/qemu.dts" "$new/$v.dts"
		[ "$v" = no-node ] || cat "$BOARD_DIR/dts/mdio-$v.dtsi" >>"$new/$v.dts"
		dtc -I dts -O dtb -Wno-clocks_property -Wno-gpios_property \
			-o "$new/$v.dtb" "$new/$v.dts" || board_die "dtc refused the $v tree"
	done
	for v in "$new"/*; do
		mv -f "$v" "$d/"
	done
	rmdir "$new"
	echo "$sum" >"$d/.done"
	exec {lock}>&-
}
