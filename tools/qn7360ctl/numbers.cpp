// SPDX-License-Identifier: GPL-2.0-only
#include "numbers.hpp"

#include <optional>
#include <string>

#include "errors.hpp"
#include "text.hpp"

namespace qn7360ctl {

namespace {

/* for %.*s: a command-line argument is never anywhere near INT_MAX long */
int len(std::string_view s)
{
	return static_cast<int>(s.size());
}

int digit_value(char c, unsigned int base)
{
	int v;

	if (c >= '0' && c <= '9')
		v = c - '0';
	else if (c >= 'a' && c <= 'f')
		v = c - 'a' + 10;
	else if (c >= 'A' && c <= 'F')
		v = c - 'A' + 10;
	else
		return -1;
	// A letter is valued first and then held against the base, so 'a' is 10 in base 16 but a stray
	// character in base 10.
	return static_cast<unsigned int>(v) < base ? v : -1;
}

/* nullopt for a stray character or no digit; over once past limit */
std::optional<std::uint64_t> digits(std::string_view s, unsigned int base,
				    std::uint64_t limit, bool &over)
{
	std::uint64_t v = 0;

	over = false;
	if (s.empty())
		return std::nullopt;
	for (char c : s) {
		int d = digit_value(c, base);

		// The scan goes on after over is set, so a stray character behind an overflow still makes
		// the text malformed rather than out of range.
		if (d < 0)
			return std::nullopt;
		auto u = static_cast<unsigned int>(d);

		// Tested before the multiplication, so v stays within limit and cannot wrap, even for the
		// largest limit. With limit 255 and base 16, "ff" passes because 15 is not above (255 -
		// 15) / 16 = 15; a third digit is over. The u > limit test keeps limit - u from wrapping.
		if (!over && (u > limit || v > (limit - u) / base))
			over = true;
		if (!over)
			v = v * base + u;
	}
	return v;
}

}  // namespace

std::uint64_t parse_hex(std::string_view text, std::string_view what,
			std::uint64_t max)
{
	std::string_view s = text;
	bool over;

	// "0x" alone leaves nothing for digits() and is refused as not a number.
	if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s.remove_prefix(2);
	auto v = digits(s, 16, max, over);
	if (!v)
		throw UsageError(strprintf(
			"invalid %.*s \"%.*s\": not a hexadecimal number",
			len(what), what.data(), len(text), text.data()));
	if (over)
		throw UsageError(strprintf(
			"invalid %.*s \"%.*s\": out of range 0x0..0x%llx",
			len(what), what.data(), len(text), text.data(),
			static_cast<unsigned long long>(max)));
	return *v;
}

std::uint64_t parse_dec(std::string_view text, std::string_view what,
			std::uint64_t min, std::uint64_t max)
{
	bool over;
	auto v = digits(text, 10, max, over);

	if (!v)
		throw UsageError(strprintf(
			"invalid %.*s \"%.*s\": not a decimal number",
			len(what), what.data(), len(text), text.data()));
	if (over || *v < min)
		throw UsageError(strprintf(
			"invalid %.*s \"%.*s\": out of range %llu..%llu",
			len(what), what.data(), len(text), text.data(),
			static_cast<unsigned long long>(min),
			static_cast<unsigned long long>(max)));
	return *v;
}

std::uint64_t parse_millis(std::string_view text, std::string_view what,
			   std::uint64_t min, std::uint64_t max)
{
	std::size_t dot = text.find('.');
	// Without a dot, find() gives npos and substr() takes the whole text.
	std::string_view whole = text.substr(0, dot);
	std::string_view frac = dot == std::string_view::npos ?
					std::string_view() :
					text.substr(dot + 1);
	std::uint64_t ms = 0;
	bool ok = !whole.empty() || !frac.empty();
	bool over = false;

	for (char ch : whole) {
		ok = ok && ch >= '0' && ch <= '9';
		if (ok && !over)
			ms = ms * 10 + static_cast<unsigned>(ch - '0');
		// Whole seconds above max / 1000 are out of range whatever the fraction. Stopping there
		// keeps ms from wrapping however many digits follow.
		over = over || ms > max / 1000;
	}
	if (dot != std::string_view::npos && frac.empty())
		ok = false;
	ms *= 1000;
	// ".25" gives 2 * 100 + 5 * 10 = 250. A fourth decimal is refused even when it is 0, and so is
	// a second dot, which lands in frac.
	for (std::size_t i = 0; i < frac.size(); i++) {
		ok = ok && frac[i] >= '0' && frac[i] <= '9' && i < 3;
		if (ok)
			ms += static_cast<std::uint64_t>(frac[i] - '0') *
			      (i == 0 ? 100 :
			       i == 1 ? 10 :
					1);
	}
	if (!ok)
		throw UsageError(strprintf(
			"invalid %.*s \"%.*s\": not a number of seconds "
			"(such as 2 or 0.5, to a thousandth)",
			len(what), what.data(), len(text), text.data()));
	// The fraction can still pass max: with max 2000, "2.5" has acceptable whole seconds but comes
	// to 2500.
	if (over || ms < min || ms > max)
		throw UsageError(strprintf(
			"invalid %.*s \"%.*s\": out of range %g..%g seconds",
			len(what), what.data(), len(text), text.data(),
			static_cast<double>(min) / 1000,
			static_cast<double>(max) / 1000));
	return ms;
}

}  // namespace qn7360ctl
