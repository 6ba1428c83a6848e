// SPDX-License-Identifier: GPL-2.0-only
/*
 * The kernel's vsnprintf(), for the conversions the driver, the switch
 * model, the test modules and this host kernel print, with the kernel's
 * rules where they differ from libc's:
 *
 * - %d %i %u %x %X with the l and ll qualifiers, %s, and %pM (a MAC
 *   address as six colon-separated lower-case hex bytes); the flags - and
 *   0 and a width in digits.
 * - a NULL %s or %pM prints "(null)", an address in the first page or an
 *   error pointer "(efault)".
 *
 * Anything else (another conversion, flag, qualifier or %p extension, a
 * precision, a '*' width) stops the program with a message naming it:
 * output the kernel would print differently must not pass a test
 * unnoticed, so a new conversion in the driver's printk calls comes here
 * first, with the kernel's rules for it.
 */
#include "host/host_internal.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : unsigned {
	F_LEFT = 1u << 0,
	F_ZEROPAD = 1u << 1,
	F_SMALL = 1u << 2,
	F_SIGN = 1u << 3,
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
	int width = s.width;
	int n = 0;

	if (s.flags & F_LEFT)
		s.flags &= ~F_ZEROPAD;
	if ((s.flags & F_SIGN) && static_cast<long long>(num) < 0) {
		sign = '-';
		num = 0 - num;
		width--;
	}

	do {
		tmp[n++] = static_cast<char>(digits[num % s.base] | lower);
		num /= s.base;
	} while (num);

	width -= n;
	if (!(s.flags & (F_ZEROPAD | F_LEFT))) {
		o.repeat(' ', width);
		width = 0;
	}
	if (sign)
		o.put(sign);
	if (!(s.flags & F_LEFT)) {
		o.repeat((s.flags & F_ZEROPAD) ? '0' : ' ', width);
		width = 0;
	}
	while (n > 0)
		o.put(tmp[--n]);
	o.repeat(' ', width);
}

/* a string padded to the width with spaces (cut at the precision, which
 * only the placeholders of bad pointers set) */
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

/* %pM: six colon-separated lower-case hex bytes */
void mac(Out &o, const unsigned char *addr, Conv s)
{
	static const char hex[] = "0123456789abcdef";
	char text[18];
	char *p = text;

	if (bad_pointer(o, addr, s))
		return;
	for (int i = 0; i < 6; i++) {
		*p++ = hex[addr[i] >> 4];
		*p++ = hex[addr[i] & 15];
		if (i != 5)
			*p++ = ':';
	}
	*p = '\0';
	string(o, text, s);
}

/*
 * A conversion this vsnprintf() does not carry: stop here, naming it and
 * the format it came in, rather than print what the kernel would not.
 */
[[noreturn]] void unsupported(const char *fmt, const char *spec, const char *at)
{
	/* the conversion as written, up to the character that is not known */
	std::string conv(spec, static_cast<size_t>(at - spec) + (*at ? 1 : 0));

	std::fprintf(stderr,
		     "qn_host: vsnprintf: \"%s\" in the format \"%s\" is not "
		     "a conversion the host kernel prints; add it to "
		     "host/vsprintf.cpp with the kernel's rules\n",
		     conv.c_str(), fmt);
	std::fflush(stderr);
	std::abort();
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
	const char *const format = fmt;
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
		const char *spec = fmt++;
		Conv s;

		for (;; fmt++) {
			if (*fmt == '-')
				s.flags |= F_LEFT;
			else if (*fmt == '0')
				s.flags |= F_ZEROPAD;
			else
				break;
		}
		if (isdigit(static_cast<unsigned char>(*fmt)))
			s.width = read_int(&fmt);

		/* l or ll; the kernel's other qualifiers are not printed */
		int longs = 0;

		while (*fmt == 'l' && longs < 2) {
			longs++;
			fmt++;
		}

		char conv = *fmt;

		switch (conv) {
		case 's': {
			const char *str;

			if (longs)
				unsupported(format, spec, fmt);
			str = va_arg(ap, const char *);
			if (!bad_pointer(o, str, s))
				string(o, str, s);
			fmt++;
			continue;
		}
		case 'p': {
			const void *p;

			if (longs || fmt[1] != 'M' ||
			    isalnum(static_cast<unsigned char>(fmt[2])))
				unsupported(format, spec,
					    fmt[1] == 'M' ? fmt + 2 : fmt + 1);
			p = va_arg(ap, const void *);
			mac(o, static_cast<const unsigned char *>(p), s);
			fmt += 2;
			continue;
		}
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
			unsupported(format, spec, fmt);
		}
		fmt++;

		unsigned long long num;
		bool sign = s.flags & F_SIGN;

		if (longs == 2)
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, long long)) :
				     va_arg(ap, unsigned long long);
		else if (longs == 1)
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, long)) :
				     va_arg(ap, unsigned long);
		else
			num = sign ? static_cast<unsigned long long>(
					     va_arg(ap, int)) :
				     va_arg(ap, unsigned int);
		number(o, num, s);
	}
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
