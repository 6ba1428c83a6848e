/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The two ways a command ends early: the operator asked for something the
 * tool refuses before touching the driver (exit status 2), or the driver or
 * the system said no (exit status 1).  Both carry the text shown to the
 * operator, without the program name.
 */
#ifndef QN7360CTL_ERRORS_HPP
#define QN7360CTL_ERRORS_HPP

#include <stdexcept>
#include <string>

namespace qn7360ctl {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

class UsageError : public std::runtime_error {
public:
	explicit UsageError(const std::string &what) : std::runtime_error(what)
	{
	}
};

class Failure : public std::runtime_error {
public:
	explicit Failure(const std::string &what) : std::runtime_error(what) {}
};

}  // namespace qn7360ctl

#endif
