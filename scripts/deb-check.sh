#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# The Debian packages: built by scripts/deb-build.sh (source and binary
# packages with debhelper), lintian with no error and no warning, and what
# they hold: every file of each package by name (the tool's package its
# own documents, the -dev package the library's and the ioctl header), the
# one version in the package, the DKMS source folder, dkms.conf, the
# postinst, the tool's --version and the man page's title line, the
# library's pkg-config version, the completion, the ioctl header and the
# udev rule installed as an example only, the README and the tool's docs
# shipped as they are with every relative link leading to a shipped file or
# to a document another package (or the source alone) holds; the same for
# the static arm64 qn7360ctl of the board, with its lintian override and
# Built-Using.
# Then the packaged module sources go through scripts/dkms-check.sh.
#
#   scripts/deb-check.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/tree-lib.sh"
arch=$(dpkg --print-architecture)
out=$top/build/deb/$arch
rc=0
fail() {
	echo "deb-check: $*" >&2
	rc=1
}

bash "$top/scripts/deb-build.sh" "$out" >/dev/null
v=$(cat "$out"/qn7360-*/VERSION)
dkms_deb=$out/qn7360-dkms_${v}_all.deb
ctl_deb=$out/qn7360ctl_${v}_$arch.deb
lib_deb=$out/libqn7360-1_${v}_$arch.deb
dev_deb=$out/libqn7360-dev_${v}_$arch.deb
echo "deb-check: built $(cd "$out" && ls ./*.deb ./*.dsc | tr '\n' ' ')"

# lint CHANGES WHAT: lintian exits non-zero on an error or a warning, and
# prints every tag
lint() {
	local tags

	if tags=$(lintian --fail-on error,warning "$1" 2>&1); then
		tags=$(grep -v '^running with root privileges' <<<"$tags" || true)
		[ -z "$tags" ] || echo "$tags"
		echo "deb-check: lintian: no error, no warning ($2)"
	else
		echo "$tags"
		fail "lintian reports errors or warnings on ${1##*/}"
	fi
}
lint "$out/qn7360_${v}_$arch.changes" "source, qn7360-dkms, qn7360ctl, libqn7360-1, libqn7360-dev $arch"

# The board's package, the static arm64 tool, cross-built (the virtual
# board unpacks it into its guest and runs its tests with it)
arm=arm64
arm_out=$top/build/deb/$arm
arm_deb=$arm_out/qn7360ctl_${v}_$arm.deb
if [ "$arch" != "$arm" ]; then
	# the board's build of the same package, when it made it first
	bash "$top/scripts/deb-build.sh" --arch "$arm" --reuse "$arm_out" >/dev/null
	lint "$arm_out/qn7360_${v}_$arm.changes" "qn7360ctl $arm, static"
fi

files() {
	dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./|/|' | sort
}
src=/usr/src/qn7360-$v
want_dkms=$(printf '%s\n' \
	/usr/share/doc/qn7360-dkms/CHANGELOG.md.gz /usr/share/doc/qn7360-dkms/README.md.gz \
	/usr/share/doc/qn7360-dkms/changelog.gz /usr/share/doc/qn7360-dkms/copyright \
	/usr/share/doc/qn7360-dkms/qn7360-mdio-gpio.yaml \
	"$src"/{Kbuild,Makefile,VERSION,dkms.conf,scripts/version.sh,platform/qn_platform.h,platform/qn_trace.h} \
	"$src"/board_ctrl/{qn_board_ctrl.h,qn_hw_check.c,qn_power.c,qn_ready.c} \
	"$src"/driver/{qn_bus.c,qn_cdev.c,qn_driver.h,qn_main.c} "$src"/include/uapi/qn7360.h \
	"$src"/interfaces/{qn_batch.c,qn_chardev.c,qn_cmd.c,qn_cmd_input.c,qn_cmd_input.h} \
	"$src"/interfaces/{qn_interfaces.h,qn_ioctl.c,qn_smi_proc.c} \
	"$src"/mib/{qn_mib.h,qn_mib_proc.c,qn_mib_table.c} \
	"$src"/switch/{qn_phy.c,qn_port.c,qn_smi.c,qn_switch.h,qn_trace.c} \
	"$src"/wol/{qn_wol.h,qn_wol_arm.c,qn_wol_state.c} |
	sort)
# the tool's package: the tool's documents only (the library's are the
# -dev package's, the binding the module's)
want_ctl=$(printf '%s\n' /usr/bin/qn7360ctl \
	/usr/share/bash-completion/completions/qn7360ctl /usr/share/man/man1/qn7360ctl.1.gz \
	/usr/share/zsh/vendor-completions/_qn7360ctl /usr/share/fish/vendor_completions.d/qn7360ctl.fish \
	/usr/share/doc/qn7360ctl/{CHANGELOG.md,README.md,changelog.gz,copyright} \
	/usr/share/doc/qn7360ctl/docs/{qn7360ctl.md,interfaces.md,kernel-log.md} \
	/usr/share/doc/qn7360ctl/examples/60-qn7360.rules | sort)
ma=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
# the release's numbers: the library's file name, pkg-config's version
release=${v%%[~+]*}
want_lib=$(printf '%s\n' /usr/lib/"$ma"/libqn7360.so.1 /usr/lib/"$ma"/libqn7360.so."$release" \
	/usr/share/doc/libqn7360-1/changelog.gz /usr/share/doc/libqn7360-1/copyright | sort)
want_dev=$(printf '%s\n' /usr/include/qn7360.h /usr/include/qn7360/{qn7360.h,qn7360.hpp,version.h} \
	/usr/lib/"$ma"/libqn7360.so /usr/lib/"$ma"/libqn7360.a /usr/lib/"$ma"/pkgconfig/qn7360.pc \
	/usr/lib/"$ma"/cmake/qn7360/{qn7360Config,qn7360ConfigVersion,qn7360Targets,qn7360Targets-none}.cmake \
	/usr/share/doc/libqn7360-dev/{changelog.gz,copyright,library.md.gz} \
	/usr/share/doc/libqn7360-dev/examples/{CMakeLists.txt,monitor.cpp,production_test.c} | sort)
[ "$(files "$lib_deb")" = "$want_lib" ] ||
	fail "libqn7360-1 holds: $(diff <(echo "$want_lib") <(files "$lib_deb") || true)"
[ "$(files "$dev_deb")" = "$want_dev" ] ||
	fail "libqn7360-dev holds: $(diff <(echo "$want_dev") <(files "$dev_deb") || true)"
# the tool's package needs the library's, at a version the symbols file gives
dpkg-deb -f "$ctl_deb" Depends | grep -qE '(^|, )libqn7360-1 \(>= [^)]+\)' ||
	fail "qn7360ctl does not depend on libqn7360-1: $(dpkg-deb -f "$ctl_deb" Depends)"
dpkg-deb -f "$dev_deb" Depends | grep -qF "libqn7360-1 (= $v)" ||
	fail "libqn7360-dev does not depend on libqn7360-1 (= $v)"
dpkg-deb -I "$lib_deb" symbols >"$out/lib.symbols" 2>/dev/null &&
	cmp -s <(sed 's/ 1\.0\.0$//' "$out/lib.symbols") <(sed 's/ 1\.0\.0$//' "$top/debian/libqn7360-1.symbols") ||
	fail "libqn7360-1 carries no symbols file, or not debian/libqn7360-1.symbols"
[ "$(files "$dkms_deb")" = "$want_dkms" ] ||
	fail "qn7360-dkms holds: $(diff <(echo "$want_dkms") <(files "$dkms_deb") || true)"
[ "$(files "$ctl_deb")" = "$want_ctl" ] ||
	fail "qn7360ctl holds: $(diff <(echo "$want_ctl") <(files "$ctl_deb") || true)"
if [ "$arch" != "$arm" ]; then
	# the same files, and the override of lintian's static-binary error
	want_arm=$(printf '%s\n' $want_ctl /usr/share/lintian/overrides/qn7360ctl | sort)
	[ "$(files "$arm_deb")" = "$want_arm" ] ||
		fail "qn7360ctl $arm holds: $(diff <(echo "$want_arm") <(files "$arm_deb") || true)"
	dpkg-deb -f "$arm_deb" Built-Using | grep -qE '^.+ \(= .+\)' ||
		fail "qn7360ctl $arm names no Built-Using for its static runtimes"
	# the dynamic package carries neither
	[ -z "$(dpkg-deb -f "$ctl_deb" Built-Using)" ] ||
		fail "qn7360ctl $arch has a Built-Using"
fi

x=$out/unpacked
rm -rf "$x"
mkdir -p "$x/dkms" "$x/ctl" "$x/lib" "$x/dev"
dpkg-deb -R "$dkms_deb" "$x/dkms"
dpkg-deb -R "$ctl_deb" "$x/ctl"
dpkg-deb -x "$lib_deb" "$x/lib"
dpkg-deb -x "$dev_deb" "$x/dev"
for d in dkms ctl; do
	got=$(sed -n 's/^Version: //p' "$x/$d/DEBIAN/control")
	[ "$got" = "$v" ] || fail "$d: Version $got, not $v"
done
grep -qE '^Depends: .*\bdkms\b' "$x/dkms/DEBIAN/control" || fail "qn7360-dkms does not depend on dkms"
grep -qx "DKMS_NAME=qn7360" "$x/dkms/DEBIAN/postinst" &&
	grep -qxF "DKMS_VERSION=$v" "$x/dkms/DEBIAN/postinst" ||
	fail "qn7360-dkms postinst does not register qn7360 $v"
# dkms reads the version from beside dkms.conf: it must name the folder
conf_v=$(bash -c '. "$1"; echo "$PACKAGE_NAME/$PACKAGE_VERSION"' _ "$x/dkms$src/dkms.conf")
[ "$conf_v" = "qn7360/$v" ] || fail "the packaged dkms.conf says $conf_v, not qn7360/$v"

got=$(LD_LIBRARY_PATH=$x/lib/usr/lib/$ma "$x/ctl/usr/bin/qn7360ctl" --version)
[ "$got" = "$(printf 'qn7360ctl %s\nlibqn7360 %s\nqn_smi_mib_rw not loaded' "$v" "$v")" ] ||
	fail "packaged qn7360ctl --version says '$got'"
th=$(zcat "$x/ctl/usr/share/man/man1/qn7360ctl.1.gz" | grep '^\.TH ')
[[ $th == *"\"qn7360ctl $v\""* ]] || fail "man page title line: $th"
# the source page, as man -l shows it from the tree, names no placeholder:
# the installed one is the same page with the version in its title
src_th=$(grep '^\.TH ' "$top/tools/qn7360ctl/qn7360ctl.1")
[ "${src_th/\"qn7360ctl\"/\"qn7360ctl $v\"}" = "$th" ] ||
	fail "the source page's title line '$src_th' is not the installed one's '$th' without the version"
pc_v=$(sed -n 's/^Version: //p' "$x/dev/usr/lib/$ma/pkgconfig/qn7360.pc")
[ "$pc_v" = "$release" ] || fail "qn7360.pc says Version $pc_v, not $release"
cmp -s "$x/ctl/usr/share/bash-completion/completions/qn7360ctl" \
	"$top/tools/qn7360ctl/qn7360ctl.bash" || fail "the packaged completion differs"
cmp -s "$x/dev/usr/include/qn7360.h" "$top/include/uapi/qn7360.h" ||
	fail "the packaged ioctl header differs"
grep -qx 'SUBSYSTEM=="qn7360", KERNEL=="qn7360", GROUP="qn7360", MODE="0660"' \
	"$x/ctl/usr/share/doc/qn7360ctl/examples/60-qn7360.rules" ||
	fail "the udev example lacks its rule"
# every relative link of the shipped documents leads to a file shipped
# beside them, as the reader on the target follows it, or to one of the
# documents that are another package's (that package holds it) or the
# source tree's alone (for those who build and test the project)
declare -A elsewhere=(
	[docs/library.md]="$dev_deb /usr/share/doc/libqn7360-dev/library.md.gz"
	[docs/bindings/net/qn7360-mdio-gpio.yaml]="$dkms_deb /usr/share/doc/qn7360-dkms/qn7360-mdio-gpio.yaml"
	[docs/testing.md]=source
)
doc=$x/ctl/usr/share/doc/qn7360ctl
links=0
while IFS= read -r md; do
	while IFS= read -r link; do
		target=${link%%#*}
		[ -n "$target" ] || continue
		links=$((links + 1))
		[ ! -f "$(dirname "$md")/$target" ] || continue
		rel=$(realpath -m --relative-to="$doc" "$(dirname "$md")/$target")
		case ${elsewhere[$rel]:-} in
		"") fail "qn7360ctl: ${md#"$doc"/} links to $target, which the package lacks" ;;
		source) ;;
		*)
			read -r deb file <<<"${elsewhere[$rel]}"
			grep -qxF "$file" <<<"$(files "$deb")" ||
				fail "qn7360ctl: ${md#"$doc"/} links to $target, which ${deb##*/} lacks ($file)"
			;;
		esac
	done < <(grep -o '\]([^)]*)' "$md" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:' || true)
done < <(find "$doc" -name '*.md')
[ "$links" -gt 0 ] || fail "qn7360ctl: no link found in its documents"
[ "$rc" = 0 ] && echo "deb-check: contents: every file as listed, version $v everywhere, udev rule an example only, the documents' $links links lead to files shipped there or in the package that holds them"

# the module sources as the package installs them, through dkms
bash "$top/scripts/dkms-check.sh" --source "$x/dkms$src" || rc=1
exit "$rc"
