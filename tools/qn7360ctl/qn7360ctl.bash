# SPDX-License-Identifier: GPL-2.0-only
# bash completion for qn7360ctl: commands, their subcommands and options,
# the ports of mib show, mib watch and link, the formats of mib show, and a file for
# --device and for batch.  Installed as /usr/share/bash-completion/completions/qn7360ctl,
# which bash-completion loads the first time qn7360ctl is completed.

_qn7360ctl()
{
	local cur=${COMP_WORDS[COMP_CWORD]}
	local prev=
	local -a cmd=()
	local i w words

	[ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
	COMPREPLY=()

	case $prev in
	--device)
		mapfile -t COMPREPLY < <(compgen -f -- "$cur")
		return
		;;
	--format)
		mapfile -t COMPREPLY < <(compgen -W 'table json prometheus' -- "$cur")
		return
		;;
	-n | --interval | -c | --count)
		# a number of the operator's own
		return
		;;
	esac

	# the command words so far; options may stand anywhere
	for ((i = 1; i < COMP_CWORD; i++)); do
		w=${COMP_WORDS[i]}
		case $w in
		--device | --format | -n | --interval | -c | --count) i=$((i + 1)) ;;
		-*) ;;
		*) cmd+=("$w") ;;
		esac
	done

	if [ "${cmd[0]:-}" = batch ] && [ ${#cmd[@]} -eq 1 ] && [[ $cur != -* ]]; then
		mapfile -t COMPREPLY < <(compgen -f -- "$cur")
		return
	fi
	case ${cmd[0]:-} in
	'') words='reg phy mib wol power link intr hwcheck status batch' ;;
	reg) words='read write dump set-bits clear-bits' ;;
	phy) words='read write ext-read ext-write show' ;;
	mib) words='show watch enable disable clear' ;;
	wol) words='enable disable clear status' ;;
	power) words='on off status' ;;
	link) words='up down status' ;;
	intr) words='clear' ;;
	*) words= ;;
	esac
	if [ ${#cmd[@]} -ge 2 ] || [ "${cmd[0]:-}" = hwcheck ] ||
	   [ "${cmd[0]:-}" = status ] || [ "${cmd[0]:-}" = batch ]; then
		case "${cmd[0]} ${cmd[1]:-}" in
		'mib show') words="all $(seq -s ' ' 0 10) --format" ;;
		'mib watch') words="all $(seq -s ' ' 0 10) -n --interval -c --count" ;;
		'link status') words=$(seq -s ' ' 0 4) ;;
		'link up' | 'link down')
			[ ${#cmd[@]} -eq 2 ] && words=$(seq -s ' ' 0 4) || words=
			;;
		'power on') words='--no-rearm' ;;
		*) words= ;;
		esac
	fi
	if [[ $cur == -* ]]; then
		words="$words --json --device --help"
		[ ${#cmd[@]} -eq 0 ] && words="$words --version"
	fi
	mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _qn7360ctl qn7360ctl
