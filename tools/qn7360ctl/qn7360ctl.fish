# SPDX-License-Identifier: GPL-2.0-only
# fish completion for qn7360ctl: commands, their subcommands and options,
# the ports of mib show, mib watch and link, the formats of mib show, and a
# file for --device and for batch.  Installed as
# /usr/share/fish/vendor_completions.d/qn7360ctl.fish, which fish loads the
# first time qn7360ctl is completed.
#
# The tables below are the tool's commands and options; the host suite
# checks them against the tool's own --help.
set -l __qn7360ctl_commands reg phy mib wol power link intr hwcheck status batch
set -l __qn7360ctl_reg read write dump set-bits clear-bits
set -l __qn7360ctl_phy read write ext-read ext-write show
set -l __qn7360ctl_mib show watch enable disable clear
set -l __qn7360ctl_wol enable disable clear status
set -l __qn7360ctl_power on off status
set -l __qn7360ctl_link up down status
set -l __qn7360ctl_intr clear
set -l __qn7360ctl_options -h --help -j --json --device
set -l __qn7360ctl_options_top --version
set -l __qn7360ctl_options_mib_show --format
set -l __qn7360ctl_options_mib_watch -n --interval -c --count
set -l __qn7360ctl_options_power_on --no-rearm

# the command words typed so far, options and their values left out
function __qn7360ctl_words
	set -l tokens (commandline -opc)
	set -e tokens[1]
	set -l skip 0
	for t in $tokens
		if test $skip = 1
			set skip 0
			continue
		end
		switch $t
			case --device --format -n --interval -c --count
				set skip 1
			case '-*'
			case '*'
				echo $t
		end
	end
end

# true when the command words are exactly $argv
function __qn7360ctl_at
	set -l w (__qn7360ctl_words)
	test "$w" = "$argv"
end

# true when the command words begin with $argv (ports may follow)
function __qn7360ctl_in
	set -l w (__qn7360ctl_words)
	if test (count $w) -lt (count $argv)
		return 1
	end
	for i in (seq (count $argv))
		test "$w[$i]" = "$argv[$i]"; or return 1
	end
end

complete -c qn7360ctl -f
complete -c qn7360ctl -s h -l help -d 'print the help'
complete -c qn7360ctl -s j -l json -d 'one JSON document instead of a table'
complete -c qn7360ctl -l device -r -F -d "the driver's character device"
complete -c qn7360ctl -n '__qn7360ctl_at' -l version -d 'print the versions'
complete -c qn7360ctl -n '__qn7360ctl_at' -a "$__qn7360ctl_commands"
for group in reg phy mib wol power link intr
	set -l subs __qn7360ctl_$group
	complete -c qn7360ctl -n "__qn7360ctl_at $group" -a "$$subs"
end
complete -c qn7360ctl -n '__qn7360ctl_in mib show' -l format -x -a 'table json prometheus'
complete -c qn7360ctl -n '__qn7360ctl_in mib show' -a "all (seq 0 10)"
complete -c qn7360ctl -n '__qn7360ctl_in mib watch' -s n -l interval -x -d 'seconds between looks'
complete -c qn7360ctl -n '__qn7360ctl_in mib watch' -s c -l count -x -d 'stop after COUNT looks'
complete -c qn7360ctl -n '__qn7360ctl_in mib watch' -a "all (seq 0 10)"
complete -c qn7360ctl -n '__qn7360ctl_in power on' -l no-rearm -d 'leave Wake-on-LAN off'
complete -c qn7360ctl -n '__qn7360ctl_in link status' -a "(seq 0 4)"
complete -c qn7360ctl -n '__qn7360ctl_at link up; or __qn7360ctl_at link down' -a "(seq 0 4)"
complete -c qn7360ctl -n '__qn7360ctl_at batch' -F
