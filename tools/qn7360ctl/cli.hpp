/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The command line of qn7360ctl: parses the arguments, runs the command
 * over the given system, and writes results to out and messages to err.
 * The terminal and the device are the caller's; main() passes the real
 * ones, the tests their own.
 */
#ifndef QN7360CTL_CLI_HPP
#define QN7360CTL_CLI_HPP

#include <ostream>
#include <span>
#include <string>

#include "system.hpp"

namespace qn7360ctl {

/*
 * args without the program name.  Returns the exit status: 0 done,
 * 1 the operation failed, 2 usage error.
 */
int run(std::span<const std::string> args, System &sys, std::ostream &out,
	std::ostream &err);

}  // namespace qn7360ctl

#endif
