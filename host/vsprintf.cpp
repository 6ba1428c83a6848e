// SPDX-License-Identifier: GPL-2.0-only
/*
 * The kernel's vsnprintf() rules, where they differ from libc's:
 *
 * - %pM (and %pm, %pMR, %pMF) prints a MAC address; any %p extension eats
 *   the alphanumerics after the p; plain %p and %px print the address as
 *   16 hex digits (the kernel hashes plain %p; nothing here depends on it).
 * - a NULL %s prints "(null)", an address in the first page or an error
 *   pointer "(efault)".
 * - a number always shows at least one digit ("%.0d" of 0 is "0"), "%#x"
 *   of 0 is "0x0", and the 0 flag pads even when a precision is given.
 * - "." without digits leaves the precision unset; a negative "*"
 *   precision counts as 0.
 * - a conversion the kernel does not know (%n, %f, ...) ends the output
 *   there, and the kernel WARNs.
 * - qualifiers hh h l ll L z Z t; no j.
 */
#include "host/host_internal.hpp"

#include <cctype>
#include <cstring>

namespace {

enum : unsigned {
	F_LEFT = 1u << 0,
	F_PLUS = 1u << 1,
	F_SPACE = 1u << 2,
	F_ALT = 1u << 3,
	F_ZEROPAD = 1u << 4,
	F_SMALL = 1u << 5,
	F_SIGN = 1u << 6,
};

struct Conv {
	unsigned flags = 0;
	int width = -1;
	int precision = -1;
	unsigned base = 10;
};

class Out {
public:
	Out(char *buf, size_t size) : buf_(buf), size_(size) {}

	void put(char c)
	{
		if (pos_ < size_)
			buf_[pos_] = c;
		pos_++;
	}

	void repeat(char c, int n)
	{
		while (n-- > 0)
			put(c);
	}

	size_t pos() const { return pos_; }

	void terminate()
	{
		if (size_)
			buf_[pos_ < size_ ? pos_ : size_ - 1] = '\0';
	}

private:
	char *buf_;
	size_t size_;
	size_t pos_ = 0;
};

void number(Out &o, unsigned long long num, Conv s)
{
	static const char digits[] = "0123456789ABCDEF";
	char tmp[24];
	char sign = 0;
	char lower = (s.flags & F_SMALL) ? 0x20 : 0;
	bool prefix = (s.flags & F_ALT) && s.base != 10;
	bool zero = num == 0;
	int width = s.width;
	int precision = s.precision;
	int n = 0;

	if (s.flags & F_LEFT)
		s.flags &= ~F_ZEROPAD;
	if (s.flags & F_SIGN) {
		if (static_cast<long long>(num) < 0) {
			sign = '-';
			num = 0 - num;
			width--;
		} else if (s.flags & F_PLUS) {
			sign = '+';
			width--;
		} else if (s.flags & F_SPACE) {
			sign = ' ';
			width--;
		}
	}
	if (prefix) {
		if (s.base == 16)
			width -= 2;
		else if (!zero)
			width--;
	}

	do {
		tmp[n++] = static_cast<char>(digits[num % s.base] | lower);
		num /= s.base;
	} while (num);

	if (n > precision)
		precision = n;
	width -= precision;
	if (!(s.flags & (F_ZEROPAD | F_LEFT))) {
		o.repeat(' ', width);
		width = 0;
	}
	if (sign)
		o.put(sign);
	if (prefix) {
		if (s.base == 16 || !zero)
			o.put('0');
		if (s.base == 16)
			o.put(static_cast<char>('X' | lower));
	}
	if (!(s.flags & F_LEFT)) {
		o.repeat((s.flags & F_ZEROPAD) ? '0' : ' ', width);
		width = 0;
	}
	o.repeat('0', precision - n);
	while (n > 0)
		o.put(tmp[--n]);
	o.repeat(' ', width);
}

/* a string cut at the precision and padded to the width with spaces */
void string(Out &o, const char *str, Conv s)
{
	size_t max = s.precision < 0 ? static_cast<size_t>(-1) :
				       static_cast<size_t>(s.precision);
	size_t len = strnlen(str, max);
	int pad = s.width - static_cast<int>(len);

	if (!(s.flags & F_LEFT))
		o.repeat(' ', pad);
	for (size_t i = 0; i < len; i++)
		o.put(str[i]);
	if (s.flags & F_LEFT)
		o.repeat(' ', pad);
}

/* the kernel's check_pointer(): true when it printed a placeholder */
bool bad_pointer(Out &o, const void *p, Conv s)
{
	const char *msg;

	if (!p)
		msg = "(null)";
	else if (reinterpret_cast<uintptr_t>(p) < PAGE_SIZE || IS_ERR(p))
		msg = "(efault)";
	else
		return false;
	if (s.precision == -1)
		s.precision = 2 * sizeof(void *);
	string(o, msg, s);
	return true;
}

void mac(Out &o, const unsigned char *addr, const char *ext, Conv s)
{
	static const char hex[] = "0123456789abcdef";
	char text[18];
	char sep = ext[1] == 'F' ? '-' : ':';
	bool reversed = ext[1] == 'R';
	char *p = text;

	if (bad_pointer(o, addr, s))
		return;
	for (int i = 0; i < 6; i++) {
		unsigned char b = reversed ? addr[5 - i] : addr[i];

		*p++ = hex[b >> 4];
		*p++ = hex[b & 15];
		if (ext[0] == 'M' && i != 5)
			*p++ = sep;
	}
	*p = '\0';
	string(o, text, s);
}

void pointer(Out &o, const char *ext, const void *p, Conv s)
{
	if (*ext == 'M' || *ext == 'm') {
		mac(o, static_cast<const unsigned char *>(p), ext, s);
		return;
	}
	s.base = 16;
	s.flags |= F_SMALL;
	if (s.width == -1) {
		s.width = 2 * sizeof(void *);
		s.flags |= F_ZEROPAD;
	}
	number(o, reinterpret_cast<uintptr_t>(p), s);
}

int read_int(const char **fmt)
{
	int v = 0;

	while (isdigit(static_cast<unsigned char>(**fmt)))
		v = v * 10 + (*(*fmt)++ - '0');
	return v;
}

}  // namespace

extern "C" int qn_k_vsnprintf(char *buf, size_t size, const char *fmt,
			      va_list args)
{
	va_list ap;

	if (size > INT_MAX) {
		qnhost::detail::violation("vsnprintf: size " +
					  std::to_string(size) + " too large");
		return 0;
	}
	Out o(buf, size);

	va_copy(ap, args);
	while (*fmt) {
		if (*fmt != '%') {
			o.put(*fmt++);
			continue;
		}
		fmt++;

		Conv s;

		for (;;) {
			unsigned f = 0;

			switch (*fmt) {
			case '-': f = F_LEFT; break;
			case '+': f = F_PLUS; break;
			case ' ': f = F_SPACE; break;
			case '#': f = F_ALT; break;
			case '0': f = F_ZEROPAD; break;
			}
			if (!f)
				break;
			s.flags |= f;
			fmt++;
		}
		if (isdigit(static_cast<unsigned char>(*fmt))) {
			s.width = read_int(&fmt);
		} else if (*fmt == '*') {
			fmt++;
			s.width = va_arg(ap, int);
			if (s.width < 0) {
				s.width = -s.width;
				s.flags |= F_LEFT;
			}
		}
		if (*fmt == '.') {
			fmt++;
			if (isdigit(static_cast<unsigned char>(*fmt))) {
				s.precision = read_int(&fmt);
			} else if (*fmt == '*') {
				fmt++;
				s.precision = va_arg(ap, int);
				if (s.precision < 0)
					s.precision = 0;
			}
		}

		char q = 0;

		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' ||
		    *fmt == 'Z' || *fmt == 't') {
			q = *fmt++;
			if (q == 'l' && *fmt == 'l') {
				q = 'L';
				fmt++;
			} else if (q == 'h' && *fmt == 'h') {
				q = 'H';
				fmt++;
			} else if (q == 'Z') {
				q = 'z';
			}
		}

		char conv = *fmt;

		switch (conv) {
		case 'c': {
			char c = static_cast<char>(va_arg(ap, int));

			if (!(s.flags & F_LEFT))
				o.repeat(' ', s.width - 1);
			o.put(c);
			if (s.flags & F_LEFT)
				o.repeat(' ', s.width - 1);
			fmt++;
			continue;
		}
		case 's': {
			const char *str = va_arg(ap, const char *);

			if (!bad_pointer(o, str, s))
				string(o, str, s);
			fmt++;
			continue;
		}
		case 'p': {
			const void *p = va_arg(ap, const void *);

			fmt++;
			pointer(o, fmt, p, s);
			while (isalnum(static_cast<unsigned char>(*fmt)))
				fmt++;
			continue;
		}
		case '%':
			o.put('%');
			fmt++;
			continue;
		case 'o':
			s.base = 8;
			break;
		case 'x':
			s.flags |= F_SMALL;
			s.base = 16;
			break;
		case 'X':
			s.base = 16;
			break;
		case 'd':
		case 'i':
			s.flags |= F_SIGN;
			break;
		case 'u':
			break;
		default:
			qnhost::detail::violation(
				std::string("vsnprintf: unsupported %") +
				(conv ? std::string(1, conv) : "<end>") +
				" in format string");
			goto out;
		}
		fmt++;

		unsigned long long num;
		bool sign = s.flags & F_SIGN;

		switch (q) {
		case 'L':
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, long long)) :
				     va_arg(ap, unsigned long long);
			break;
		case 'l':
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, long)) :
				     va_arg(ap, unsigned long);
			break;
		case 'z':
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, ssize_t)) :
				     va_arg(ap, size_t);
			break;
		case 't':
			num = static_cast<unsigned long long>(
				va_arg(ap, ptrdiff_t));
			break;
		case 'H': {
			int v = va_arg(ap, int);

			num = sign ? static_cast<unsigned long long>(
					     static_cast<signed char>(v)) :
				     static_cast<unsigned char>(v);
			break;
		}
		case 'h': {
			int v = va_arg(ap, int);

			num = sign ? static_cast<unsigned long long>(
					     static_cast<short>(v)) :
				     static_cast<unsigned short>(v);
			break;
		}
		default:
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, int)) :
				     va_arg(ap, unsigned int);
			break;
		}
		number(o, num, s);
	}
out:
	va_end(ap);
	o.terminate();
	return static_cast<int>(o.pos());
}

extern "C" int qn_k_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = qn_k_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

extern "C" int qn_k_scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = qn_k_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	if (static_cast<size_t>(n) < size)
		return n;
	return size ? static_cast<int>(size - 1) : 0;
}
