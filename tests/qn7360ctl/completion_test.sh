#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# qn7360ctl's bash completion, as bash runs it: the script registers itself
# with `complete`, and what it offers for a command line is compared with
# the tool's own --help, so a command added to the tool and not to the
# completion (or one left over) shows.
#
#   completion_test.sh COMPLETION_SCRIPT QN7360CTL
set -uo pipefail

script=$1
ctl=$2
failed=0

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: $script does not load"; exit 1; }

reg=$(complete -p qn7360ctl 2>/dev/null)
func=$(sed -n 's/^complete -F \([^ ]*\) qn7360ctl$/\1/p' <<<"$reg")
if [ -z "$func" ]; then
	echo "FAIL: complete -p qn7360ctl: '$reg'"
	exit 1
fi

# what bash would offer for LINE, the cursor at its end
offers() {
	local line=$1
	COMP_LINE=$line
	COMP_POINT=${#line}
	read -ra COMP_WORDS <<<"$line"
	[[ $line == *' ' ]] && COMP_WORDS+=('')
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	"$func" qn7360ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
	local line=$1 want=$2 got
	got=$(offers "$line")
	if [ "$got" != "$want" ]; then
		echo "FAIL: '$line': offered '$got', expected '$want'"
		failed=1
	fi
}

# the subcommands a --help lists
help_commands() {
	"$ctl" "$@" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z-][a-z-]*\) .*/\1/p' |
		sort | tr '\n' ' ' | sed 's/ $//'
}

top=$(help_commands)
[ -n "$top" ] || { echo "FAIL: $ctl --help lists no commands"; exit 1; }
expect 'qn7360ctl ' "$top"
expect 'qn7360ctl --json ' "$top"
expect 'qn7360ctl --device /dev/qn7360 ' "$top"
for group in $top; do
	sub=$(help_commands "$group")
	[ -n "$sub" ] && expect "qn7360ctl $group " "$sub"
done

expect 'qn7360ctl p' 'phy power'
expect 'qn7360ctl --j' '--json'
expect 'qn7360ctl --' '--device --help --json --version'
expect 'qn7360ctl mib show ' '--format 0 1 10 2 3 4 5 6 7 8 9 all'
expect 'qn7360ctl mib show 3 --format ' 'json prometheus table'
expect 'qn7360ctl mib watch ' '--count --interval -c -n 0 1 10 2 3 4 5 6 7 8 9 all'
expect 'qn7360ctl mib watch -n ' ''
expect 'qn7360ctl mib show --format p' 'prometheus'
expect 'qn7360ctl link down ' '0 1 2 3 4'
expect 'qn7360ctl link down 2 ' ''
expect 'qn7360ctl power on --' '--device --help --json --no-rearm'
expect 'qn7360ctl status ' ''
expect 'qn7360ctl reg read ' ''

# --device takes a file name
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/qn7360-a" "$dir/qn7360-b"
expect "qn7360ctl --device $dir/qn7360-" "$dir/qn7360-a $dir/qn7360-b"

if [ "$failed" = 0 ]; then
	echo "completion: every case offered what the tool has"
fi
exit "$failed"
