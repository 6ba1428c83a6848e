#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
#
# qn7360ctl's zsh and fish completions.  Their tables of commands and
# options are compared with the tool's own --help, so a command or option
# added to the tool and not to a completion (or one left over) shows; then,
# where the shell is installed, the file is checked for syntax and asked
# what it offers, as the shell would (exit 77, a skip, where it is not).
#
#   completion_shells_test.sh zsh|fish COMPLETION_FILE QN7360CTL
set -uo pipefail

shell=$1
file=$2
ctl=$3
failed=0

fail() {
	echo "FAIL: $*"
	failed=1
}

# the completion's table NAME, as one sorted line
table() {
	local name=$1
	if [ "$shell" = zsh ]; then
		sed -n "s/^_qn7360ctl_$name=(\(.*\))\$/\1/p" "$file"
	else
		sed -n "s/^set -l __qn7360ctl_$name \(.*\)\$/\1/p" "$file"
	fi | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

help_commands() {
	"$ctl" "$@" --help | sed -n '/^Subcommands:/,$p' |
		sed -n 's/^  \([a-z-][a-z-]*\) .*/\1/p' | sort | tr '\n' ' ' | sed 's/ $//'
}

# the options a --help lists, as the operator types them
help_options() {
	"$ctl" "$@" --help | sed -n '/^Options:/,/^$/p' |
		sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sort | tr '\n' ' ' |
		sed 's/ $//'
}

without() {
	local drop=" $1 " list=$2 w out=
	for w in $list; do
		[[ $drop == *" $w "* ]] || out="$out $w"
	done
	echo "${out# }"
}

check() {
	local what=$1 got=$2 want=$3
	[ "$got" = "$want" ] || fail "$shell: $what: completion has '$got', the tool '$want'"
}

top=$(help_commands)
[ -n "$top" ] || { echo "FAIL: $ctl --help lists no commands"; exit 1; }
check commands "$(table commands)" "$top"
global=$(help_options)
check options "$(table options)" "$(without --version "$global")"
check "options before a command" "$(table options_top)" --version
for group in $top; do
	sub=$(help_commands "$group")
	if [ -z "$sub" ]; then
		check "$group options" "$(table "options_${group//-/_}")" \
			"$(without '-h --help' "$(help_options "$group")")"
		continue
	fi
	check "$group" "$(table "$group")" "$sub"
	for leaf in $sub; do
		check "$group $leaf options" \
			"$(table "options_${group}_${leaf//-/_}")" \
			"$(without '-h --help' "$(help_options "$group" "$leaf")")"
	done
done

if ! command -v "$shell" >/dev/null; then
	echo "$shell is not installed: the tables agree with the tool; syntax" \
		"and offers not checked"
	[ "$failed" = 0 ] && exit 77
	exit 1
fi
"$shell" -n "$file" || fail "$shell -n $file"

# what the shell would offer for LINE, the cursor at its end
offers() {
	local line=$1
	if [ "$shell" = fish ]; then
		fish -c 'source $argv[1]; complete -C $argv[2]' "$file" "$line" | cut -f1
	else
		# stand-ins for zsh's completion builtins: compadd prints what
		# it is given that begins with the word being completed, as
		# the real one keeps; _files and _message say they ran
		zsh -f -c '
			compadd() { while [[ $1 != -- ]]; do shift; done; shift; print -rl -- ${(M)@:#${words[CURRENT]}*} }
			_files() { print -r -- "<files>" }
			_message() { print -r -- "<message>" }
			words=(qn7360ctl) CURRENT=2
			source $1 >/dev/null
			words=(${(z)2})
			[[ $2 == *" " ]] && words+=("")
			CURRENT=${#words}
			_qn7360ctl' zsh "$file" "$line"
	fi | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
	local line=$1 want=$2 got
	got=$(offers "$line")
	[ "$got" = "$want" ] || fail "$shell: '$line': offered '$got', expected '$want'"
}

expect 'qn7360ctl ' "$top"
expect 'qn7360ctl --json ' "$top"
expect 'qn7360ctl --device /dev/qn7360 ' "$top"
for group in $top; do
	sub=$(help_commands "$group")
	[ -n "$sub" ] && expect "qn7360ctl $group " "$sub"
done
expect 'qn7360ctl p' 'phy power'
expect 'qn7360ctl mib show ' '0 1 10 2 3 4 5 6 7 8 9 all'
expect 'qn7360ctl mib watch 3 ' '0 1 10 2 3 4 5 6 7 8 9 all'
expect 'qn7360ctl mib show 3 --format ' 'json prometheus table'
expect 'qn7360ctl link down ' '0 1 2 3 4'
expect 'qn7360ctl link down 2 ' ''
expect 'qn7360ctl status ' ''
expect 'qn7360ctl mib watch --c' '--count'
expect 'qn7360ctl power on --n' '--no-rearm'
if [ "$shell" = zsh ]; then
	expect 'qn7360ctl --' '--device --help --json --version'
	expect 'qn7360ctl batch ' '<files>'
	expect 'qn7360ctl mib watch -n ' '<message>'
else
	expect 'qn7360ctl --' '--device --help --json --version'
fi

[ "$failed" = 0 ] && echo "$shell completion: every case offered what the tool has"
exit "$failed"
