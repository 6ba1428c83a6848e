// SPDX-License-Identifier: GPL-2.0-only
#include "text.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qn7360ctl {

// Measures the formatted length first, then writes into a buffer of that size; a measuring error
// gives an empty string.
std::string strprintf(const char *fmt, ...)
{
	va_list ap, ap2;
	int n;

	va_start(ap, fmt);
	// The measuring pass uses up ap, so the writing pass needs its own copy.
	va_copy(ap2, ap);
	n = std::vsnprintf(nullptr, 0, fmt, ap);
	va_end(ap);
	if (n < 0) {
		va_end(ap2);
		return {};
	}
	// n leaves out the terminating NUL: "abc" gives 3 and needs 4 bytes.
	std::vector<char> buf(static_cast<std::size_t>(n) + 1);
	std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
	va_end(ap2);
	return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace qn7360ctl
