// SPDX-License-Identifier: GPL-2.0-only
/*
 * The kernel log, one record per printk() call, and the virtual clock.
 *
 * As in the kernel the message is formatted first and its level prefixes
 * are read from the result: the first level given counts, KERN_CONT
 * appends to the previous record when that one is the same thread's and
 * not yet ended by a newline, and a message without a level gets the
 * default level 4.  Unlike the kernel's record the text keeps its "\n", so
 * tests compare whole lines.  QN_HOST_PRINTK=1 in the environment echoes
 * the log to stderr.
 */
#include "host/host_internal.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qnhost {
namespace {

constexpr int kDefaultLevel = 4;
/* the kernel formats into a buffer of this size (prefix included) */
constexpr size_t kLineMax = 1024;

std::mutex log_mu;
std::vector<LogRecord> records;
std::uint32_t last_writer;

bool echo()
{
	static const bool on = [] {
		const char *v = std::getenv("QN_HOST_PRINTK");

		return v && *v && *v != '0';
	}();

	return on;
}

std::atomic<std::uint64_t> clock_us{0};

/* the one hook when_logged() sets, and the text it waits for */
std::mutex hook_mu;
std::string hook_text;
std::function<void()> hook_fn;

/* the hook's function, taken out, once a record holds its text */
std::function<void()> take_hook(const std::string &record)
{
	std::lock_guard<std::mutex> g(hook_mu);
	std::function<void()> fn;

	if (hook_fn && record.find(hook_text) != std::string::npos)
		std::swap(fn, hook_fn);
	return fn;
}

}  // namespace

void when_logged(std::string_view text, std::function<void()> fn)
{
	std::lock_guard<std::mutex> g(hook_mu);

	hook_text = text;
	hook_fn = std::move(fn);
}

namespace detail {

void log_reset()
{
	std::lock_guard<std::mutex> g(log_mu);

	records.clear();
	last_writer = 0;
}

void clock_reset()
{
	clock_us.store(0);
	when_logged({}, {});
}

void kprint(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

}  // namespace detail

std::vector<LogRecord> log()
{
	std::lock_guard<std::mutex> g(log_mu);

	return records;
}

std::size_t log_size()
{
	std::lock_guard<std::mutex> g(log_mu);

	return records.size();
}

void clear_log()
{
	detail::log_reset();
}

std::uint64_t now_us()
{
	return clock_us.load();
}

double now_ms()
{
	return static_cast<double>(clock_us.load()) / 1000.0;
}

}  // namespace qnhost

using namespace qnhost;

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[kLineMax];
	int len = qn_k_vsnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;
	int level = -1;
	bool cont = false;

	if (len >= static_cast<int>(sizeof(buf)))
		len = sizeof(buf) - 1;
	while (text[0] == KERN_SOH[0] && text[1]) {
		char c = text[1];

		if (c >= '0' && c <= '7') {
			if (level < 0)
				level = c - '0';
		} else if (c == 'c') {
			cont = true;
		} else if (c != 'd') {
			break;
		}
		text += 2;
	}
	len -= static_cast<int>(text - buf);

	std::uint32_t me = detail::thread_id();
	std::unique_lock<std::mutex> g(log_mu);

	if (cont && !records.empty() && last_writer == me &&
	    (records.back().text.empty() || records.back().text.back() != '\n'))
		records.back().text.append(text, len);
	else
		records.push_back({level < 0 ? kDefaultLevel : level,
				   std::string(text, len), clock_us.load()});
	last_writer = me;
	if (echo())
		std::fprintf(stderr, "<%d>%.*s%s", records.back().level, len,
			     text, len && text[len - 1] == '\n' ? "" : "\\\n");
	std::string logged = records.back().text;

	g.unlock();
	if (std::function<void()> fn = take_hook(logged))
		fn();
	return len;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

/*
 * A sleep gives other threads a chance to run, which is what makes races
 * around it show in tests; the clock only moves forward.
 */
extern "C" void msleep(unsigned int msecs)
{
	detail::before_sleep();
	clock_us.fetch_add(static_cast<std::uint64_t>(msecs) * 1000);
	std::this_thread::yield();
}

extern "C" void usleep_range(unsigned long min, unsigned long max)
{
	if (max < min)
		detail::violation("usleep_range: max " + std::to_string(max) +
				  " below min " + std::to_string(min));
	detail::before_sleep();
	clock_us.fetch_add(min);
	std::this_thread::yield();
}
