/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * One command through one way in, ready to be issued again and again.
 *
 * prepare() does what a user program does once (open the device, fill the
 * user buffer) and returns the call a user program makes per command;
 * the call returns the system call's result.
 */
#ifndef QN_BENCH_CMDS_HPP
#define QN_BENCH_CMDS_HPP

#include <functional>
#include <string>
#include <vector>

namespace qnbench {

using Issue = std::function<long()>;

struct Cmd {
	std::string way;  /* proc_smi, text, ioctl, proc_mib, wol_action */
	std::string name; /* the command, as a benchmark name */
	long want;	  /* what every call returns */
	std::function<Issue()> prepare;
};

/* every command of every way in */
const std::vector<Cmd> &commands();

/* a register read of HW_CHECK_REG through proc_smi, text or ioctl */
const Cmd &register_read(const std::string &way);

}  // namespace qnbench

#endif /* QN_BENCH_CMDS_HPP */
