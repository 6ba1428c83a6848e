/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Numbers on the command line, read the way the driver's own text commands
 * read them (addresses, registers and values in hexadecimal with or without
 * 0x, PHY addresses and ports in decimal), but strictly: the driver stops
 * at the first stray character and cuts what does not fit, the tool refuses
 * both, before anything reaches the driver.
 */
#ifndef QN7360CTL_NUMBERS_HPP
#define QN7360CTL_NUMBERS_HPP

#include <cstdint>
#include <string_view>

namespace qn7360ctl {

/*
 * Hexadecimal, optional 0x or 0X, at least one digit, value at most max.
 * what names the argument in the message of the UsageError thrown.
 */
std::uint64_t parse_hex(std::string_view text, std::string_view what,
			std::uint64_t max);

/* decimal digits only (no sign), value in min..max */
std::uint64_t parse_dec(std::string_view text, std::string_view what,
			std::uint64_t min, std::uint64_t max);

/*
 * Seconds in decimal, with up to three decimals ("2", "0.5", ".25"): the
 * value in milliseconds, in min..max
 */
std::uint64_t parse_millis(std::string_view text, std::string_view what,
			   std::uint64_t min, std::uint64_t max);

}  // namespace qn7360ctl

#endif
