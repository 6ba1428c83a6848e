// SPDX-License-Identifier: GPL-2.0-only
/*
 * String conversions with the kernel's semantics: no white space is
 * skipped, only kstrto*() take a sign, the radix prefix rules of
 * _parse_integer_fixup_radix(), and simple_strto*() wrap on overflow
 * where kstrto*() refuse it.
 */
#include "host/host_internal.hpp"

#include <cctype>
#include <cstring>

namespace {

constexpr unsigned kOverflow = 1u << 31;

/*
 * Base 0 picks 16 for "0x" followed by a hex digit, 8 for another leading
 * 0, else 10.  Base 16 then skips "0x" whether or not a digit follows.
 */
const char *fixup_radix(const char *s, unsigned *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if ((s[1] | 0x20) == 'x' &&
			    isxdigit(static_cast<unsigned char>(s[2])))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x')
		s += 2;
	return s;
}

/* digits consumed, with kOverflow set if the value did not fit */
unsigned parse_digits(const char *s, unsigned base, unsigned long long *res)
{
	unsigned long long v = 0;
	unsigned n = 0;
	bool overflow = false;

	for (;; s++, n++) {
		unsigned c = static_cast<unsigned char>(*s);
		unsigned lc = c | 0x20;
		unsigned d;

		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			d = lc - 'a' + 10;
		else
			break;
		if (d >= base)
			break;
		if (v > (~0ULL - d) / base)
			overflow = true;
		v = v * base + d;
	}
	*res = v;
	return n | (overflow ? kOverflow : 0);
}

int kstrtoull_nosign(const char *s, unsigned base, unsigned long long *res)
{
	unsigned long long v;
	unsigned rv;

	s = fixup_radix(s, &base);
	rv = parse_digits(s, base, &v);
	if (rv & kOverflow)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = v;
	return 0;
}

int kstrtoll(const char *s, unsigned base, long long *res)
{
	unsigned long long v;
	int rv;

	if (s[0] == '-') {
		rv = kstrtoull_nosign(s + 1, base, &v);
		if (rv < 0)
			return rv;
		if (static_cast<long long>(0 - v) > 0)
			return -ERANGE;
		*res = static_cast<long long>(0 - v);
	} else {
		if (s[0] == '+')
			s++;
		rv = kstrtoull_nosign(s, base, &v);
		if (rv < 0)
			return rv;
		if (static_cast<long long>(v) < 0)
			return -ERANGE;
		*res = static_cast<long long>(v);
	}
	return 0;
}

}  // namespace

extern "C" char *qn_k_strsep(char **s, const char *ct)
{
	char *begin = *s;
	char *end;

	if (!begin)
		return nullptr;
	end = std::strpbrk(begin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return begin;
}

extern "C" unsigned long qn_k_simple_strtoul(const char *cp, char **endp,
					     unsigned int base)
{
	unsigned long long v;
	unsigned rv;

	cp = fixup_radix(cp, &base);
	rv = parse_digits(cp, base, &v);
	cp += rv & ~kOverflow;
	if (endp)
		*endp = const_cast<char *>(cp);
	return static_cast<unsigned long>(v);
}

extern "C" int qn_k_kstrtoint(const char *s, unsigned int base, int *res)
{
	long long v;
	int rv = kstrtoll(s, base, &v);

	if (rv < 0)
		return rv;
	if (v != static_cast<int>(v))
		return -ERANGE;
	*res = static_cast<int>(v);
	return 0;
}
