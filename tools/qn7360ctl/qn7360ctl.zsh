#compdef qn7360ctl
# SPDX-License-Identifier: GPL-2.0-only
# zsh completion for qn7360ctl: commands, their subcommands and options,
# the ports of mib show, mib watch and link, the formats of mib show, and a
# file for --device and for batch.  Installed as
# /usr/share/zsh/vendor-completions/_qn7360ctl, which compinit finds on
# Debian's fpath.
#
# The tables below are the tool's commands and options; the host suite
# checks them against the tool's own --help.
_qn7360ctl_commands=(reg phy mib wol power link intr hwcheck status batch)
_qn7360ctl_reg=(read write dump set-bits clear-bits)
_qn7360ctl_phy=(read write ext-read ext-write show)
_qn7360ctl_mib=(show watch enable disable clear)
_qn7360ctl_wol=(enable disable clear status)
_qn7360ctl_power=(on off status)
_qn7360ctl_link=(up down status)
_qn7360ctl_intr=(clear)
_qn7360ctl_options=(-h --help -j --json --device)
_qn7360ctl_options_top=(--version)
_qn7360ctl_options_mib_show=(--format)
_qn7360ctl_options_mib_watch=(-n --interval -c --count)
_qn7360ctl_options_power_on=(--no-rearm)

_qn7360ctl()
{
	local -a cmd opts
	local i w prev=${words[CURRENT - 1]} cur=${words[CURRENT]} key

	case $prev in
	--device)
		_files
		return
		;;
	--format)
		compadd -- table json prometheus
		return
		;;
	-n | --interval | -c | --count)
		_message 'a number'
		return
		;;
	esac

	# the command words so far; options may stand anywhere
	for ((i = 2; i < CURRENT; i++)); do
		w=${words[i]}
		case $w in
		--device | --format | -n | --interval | -c | --count) ((i++)) ;;
		-*) ;;
		*) cmd+=("$w") ;;
		esac
	done

	if [[ $cur == -* ]]; then
		opts=($_qn7360ctl_options)
		((${#cmd} == 0)) && opts+=($_qn7360ctl_options_top)
		key=_qn7360ctl_options_${cmd[1]}_${cmd[2]}
		((${#cmd} >= 2)) && opts+=(${(P)key})
		compadd -- $opts
		return
	fi
	if ((${#cmd} == 0)); then
		compadd -- $_qn7360ctl_commands
		return
	fi
	if [[ ${cmd[1]} == batch ]]; then
		((${#cmd} == 1)) && _files
		return
	fi
	key=_qn7360ctl_${cmd[1]}
	if ((${#cmd} == 1)) && (($+parameters[$key])); then
		compadd -- ${(P)key}
		return
	fi
	case "${cmd[1]} ${cmd[2]}" in
	'mib show' | 'mib watch') compadd -- all {0..10} ;;
	'link status') compadd -- {0..4} ;;
	'link up' | 'link down') ((${#cmd} == 2)) && compadd -- {0..4} ;;
	esac
}

_qn7360ctl "$@"
