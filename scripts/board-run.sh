#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-only
#
# Boot the virtual board: QEMU's arm64 virt machine with a Debian kernel,
# the switch bus in the device tree, the fixture and the driver loaded.
#
#   scripts/board-run.sh [OPTIONS]                  a shell on the console
#   scripts/board-run.sh [OPTIONS] --exec PATH      run PATH in the guest
#
# Options:
#   --kernel NAME       5.10, 6.1, 6.12, sid (Debian unstable's newest),
#                       6.1-debug (6.1 built with the kernel's detectors),
#                       or the release of a kernel given as packages
#                       (KERNEL_DEBS=FOLDER, see README: "Your board's own
#                       kernel"); default the first of those given, else
#                       6.1
#   --dtb VARIANT       full (default: the README's node, MDC and MDIO on
#                       the fixture's wire controller, run by Linux's own
#                       mdio-gpio and mdio-bitbang; the fixture loaded with
#                       wire=1, the driver by `modprobe qn_smi_mib_rw`, whose
#                       soft dependency loads mdio-gpio first), no-node,
#                       no-rst, no-power, expander (reset and power on a GPIO
#                       expander whose calls may sleep), wire-mdo (MDC, MDIO
#                       and MDO on the wire), all on the wire as full;
#                       instant (the node without lines, bound by the
#                       fixture's instant bus, which answers whole frames and
#                       can fail one; the driver by insmod of its file: for
#                       injected frame faults and the 5.4 registration
#                       modes); pl061-bus (MDC and MDIO on PL061 lines 6
#                       and 7, for Linux's mdio-gpio: use with --no-fixture)
#   --no-driver         do not load the driver
#   --no-fixture        do not load the fixture (the node has no bus then,
#                       but in pl061-bus, once mdio-gpio is loaded)
#   --env BOARD_DRIVER_LOAD=insmod|modprobe  load the driver with qn-insmod
#                       of its file, or with kmod's `modprobe qn_smi_mib_rw`,
#                       instead of the variant's own way
#   --driver-args ARGS  parameters on the driver's load line
#   --fixture-args ARGS more parameters on the fixture's load line, after the
#                       variant's own wire=1 (--dtb instant: ownerless=1,
#                       registrar=1)
#   --env NAME=VALUE    set NAME in the program's environment (repeatable)
#   --append ARGS       more kernel command line
#   --timeout SECONDS   batch boots only; default 120, times KSLOW of the
#                       kernel's env (the debug kernel is that much slower),
#                       and twice that on a host of fewer than 4 CPUs, where
#                       board-check.sh's two boots share two or three
#                       CPUs among four vCPUs
#   --log FILE          keep the console output in FILE
#   --quiet             batch: print the console only when the boot fails
#   --no-build          use what scripts/board-build.sh built last (default:
#                       fetch and build whatever is missing or changed first)
#
# --exec copies PATH (a script or a static aarch64 program) into the
# initramfs as /board/exec, runs it as root in /tmp, and exits with its
# status.  QEMU itself exits 0 even when the guest panics, so the boot is
# judged by what the guest prints: exit 124 on a time-out (a hang), 125 when
# the guest never reported a status, 126 when the console shows a panic,
# "WARNING:", "BUG:" or "Oops", or a report of the debug kernel's detectors
# (UBSAN, ODEBUG, lockdep's non-static key, a kmemleak suspect the guest
# printed); otherwise the program's status.  The debug kernel's own command
# line (KAPPEND of its env) is always given.

set -euo pipefail
. "$(dirname "$0")/board-lib.sh"
. "$(dirname "$0")/dtb-lib.sh"

series=6.1
for d in ${BOARD_DEBS:-}; do
	series=${d%%=*}
	break
done
dtb=full
exec_path=
fixture=1
driver=1
driver_args=
fixture_args=
envs=()
append=
timeout_s=
log=
quiet=0
build=1
while [ $# -gt 0 ]; do
	case "$1" in
	--kernel) series=$2; shift ;;
	--dtb) dtb=$2; shift ;;
	--exec) exec_path=$2; shift ;;
	--no-driver) driver=0 ;;
	--no-fixture) fixture=0 ;;
	--driver-args) driver_args=$2; shift ;;
	--fixture-args) fixture_args=$2; shift ;;
	--env) envs+=("$2"); shift ;;
	--append) append=$2; shift ;;
	--timeout) timeout_s=$2; shift ;;
	--log) log=$2; shift ;;
	--quiet) quiet=1 ;;
	--no-build) build=0 ;;
	-h|--help) script_help "$0"; exit 0 ;;
	*) board_die "unknown option $1 (see --help)" ;;
	esac
	shift
done
board_series_check "$series"
# the whole list first: grep -q leaving a pipe early would fail it
variants=$(board_dtb_variants)
grep -qxF -- "$dtb" <<<"$variants" ||
	board_die "unknown device tree variant '$dtb' (use one of: $(paste -sd' ' - <<<"$variants"))"
[ -z "$exec_path" ] || [ -f "$exec_path" ] || board_die "no such file: $exec_path"
# The board's own bus is the wire: the fixture plays the switch behind two
# GPIO lines that Linux's mdio-gpio drives, and the driver is loaded as the
# README loads it.  The instant bus takes the node itself.
bus_fixture_args=wire=1
bus_load=modprobe
if [ "$dtb" = instant ]; then
	bus_fixture_args=
	bus_load=insmod
fi
fixture_args="$bus_fixture_args${fixture_args:+ $fixture_args}"
fixture_args=${fixture_args# }

if [ "$build" = 1 ]; then
	"$BOARD_TOP/scripts/board-deps.sh" "$series"
	"$BOARD_TOP/scripts/board-build.sh" "$series"
fi
KAPPEND=
KSLOW=1
board_kenv "$series"
host_slow=1
[ "$(nproc)" -lt 4 ] && host_slow=2
timeout_s=${timeout_s:-$((120 * KSLOW * host_slow))}
# 512 MB: the page structures the kernel sets up at boot grow with the
# memory, and on the debug kernel KASAN's shadow and what kmemleak scans
# too; with 1024 MB the boots took a tenth (6.12's smoke: 11.0 s of CPU
# instead of 9.7 s) to a fifth (an idle boot of the debug kernel: 19 s
# instead of 15 s) more of the host's CPU, which the board stage is short
# of on a small host.
mem=512
OUT=$BOARD_WORK/out
base=$OUT/$series/base.cpio
dtb_file=$OUT/dtb/$dtb.dtb
[ -f "$base" ] && [ -f "$dtb_file" ] || board_die "board not built; run scripts/board-build.sh"

# Boots may run in parallel: each has its own work folder.
work=$(mktemp -d "${TMPDIR:-/tmp}/qn-board.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The per-boot part of the initramfs; the kernel unpacks concatenated
# archives in order, so this one lands on top of the base.
mkdir -p "$work/extra/etc" "$work/extra/board"
{
	echo "BOARD_MODE=$([ -n "$exec_path" ] && echo exec || echo shell)"
	echo "BOARD_FIXTURE=$fixture"
	echo "BOARD_DRIVER=$driver"
	printf 'BOARD_DRIVER_ARGS=%q\n' "$driver_args"
	printf 'BOARD_FIXTURE_ARGS=%q\n' "$fixture_args"
	echo "BOARD_DRIVER_LOAD=$bus_load"
	for e in "${envs[@]}"; do
		case "$e" in
		[A-Za-z_]*=*) printf '%s=%q\n' "${e%%=*}" "${e#*=}" ;;
		*) board_die "--env wants NAME=VALUE, not '$e'" ;;
		esac
	done
} >"$work/extra/etc/board.conf"
if [ -n "$exec_path" ]; then
	install -m 0755 "$exec_path" "$work/extra/board/exec"
fi
(cd "$work/extra" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) \
	>"$work/extra.cpio"
cat "$base" "$work/extra.cpio" >"$work/initrd"

# shellcheck disable=SC2054 # commas inside device options
qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57 -m "$mem"
	-smp "${BOARD_SMP:-2}" -nographic -no-reboot
	-kernel "$KIMAGE" -initrd "$work/initrd" -dtb "$dtb_file"
	-append "console=ttyAMA0 panic=-1 loglevel=5 ${KAPPEND:-} $append"
	-nic none
	-netdev user,id=n0,restrict=on
	-device virtio-net-pci,netdev=n0,mac=52:54:00:12:34:56,romfile=)

if [ -z "$exec_path" ]; then
	board_log "kernel $KREL, device tree $dtb; leave with 'poweroff -f' (or Ctrl-A X)"
	if [ -n "$log" ]; then
		"${qemu[@]}" | tee "$log"
	else
		"${qemu[@]}"
	fi
	exit 0
fi

console=$work/console
start=$(date +%s.%N)
# the CPU time of the boot: this shell's waited-for children, in ticks
# (fields 16 and 17 of its stat), before and after QEMU
child_ticks() { awk '{ print $16 + $17 }' /proc/$$/stat; }
ticks0=$(child_ticks)
set +e
if [ "$quiet" = 1 ]; then
	timeout -k 5 "$timeout_s" "${qemu[@]}" </dev/null >"$console" 2>&1
	qrc=$?
else
	timeout -k 5 "$timeout_s" "${qemu[@]}" </dev/null 2>&1 | tee "$console"
	qrc=${PIPESTATUS[0]}
fi
set -e
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
cpu=$(awk -v a="$ticks0" -v b="$(child_ticks)" -v hz="$(getconf CLK_TCK)" \
	'BEGIN { printf "%.1f", (b - a) / hz }')
# A console that prints late (7.x prints from a thread of its own) can put
# a kernel record at the end of a line a program wrote: every record gets
# its own line back, so neither the program's lines nor the kernel's are
# lost to the checks.
tr -d '\r' <"$console" |
	sed -E 's/([^[:space:]])(\[ *[0-9]+\.[0-9]+\] )/\1\n\2/g' >"$console.txt"
[ -n "$log" ] && cp "$console.txt" "$log"

verdict() {
	if [ "$quiet" = 1 ] && [ "$2" != 0 ]; then
		cat "$console.txt" >&2
	fi
	board_log "$1 (kernel $series, dtb $dtb, $elapsed s, $cpu s of CPU)"
	exit "$2"
}
if [ "$qrc" = 124 ] || [ "$qrc" = 137 ]; then
	verdict "time-out after $timeout_s s: the guest hangs" 124
fi
# lockdep, KASAN, DEBUG_LIST and the usercopy and fortify checks report
# through WARNING/BUG/Oops; the others have their own words.
problems='Kernel panic|WARNING:|BUG:|Oops|UBSAN:|ODEBUG:'
problems="$problems|INFO: trying to register non-static key"
problems="$problems|unreferenced object 0x|Kernel memory leak detector disabled"
if grep -qE "$problems" "$console.txt"; then
	grep -E "$problems" "$console.txt" | head -n5 >&2
	verdict "kernel problem in the guest log" 126
fi
status=$(sed -n 's/^BOARD-STATUS \([0-9]*\)$/\1/p' "$console.txt" | tail -n1)
[ -n "$status" ] || verdict "the guest reported no status" 125
verdict "guest status $status" "$status"
