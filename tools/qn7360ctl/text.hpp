/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * printf-style formatting into a std::string (the compilers the tool is
 * built with do not all have <format>), checked by the compiler.
 */
#ifndef QN7360CTL_TEXT_HPP
#define QN7360CTL_TEXT_HPP

#include <string>

namespace qn7360ctl {

std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qn7360ctl

#endif
