// SPDX-License-Identifier: GPL-2.0-only
/*
 * jiffies on the virtual clock, and the rate limits of log lines.
 *
 * A rate limit lets burst calls pass per interval; the interval starts at
 * the first call and a new one at the first call after it ended.  When the
 * interval that ended refused calls, that first call logs how many, as a
 * warning naming the function that asked, before it is counted itself.
 * The state's lock is only tried, as the kernel tries its spinlock: a
 * caller that finds it held is refused without being counted.
 */
#include "host/host_internal.hpp"

#include <functional>

namespace qnhost {
namespace {

/* the kernel starts the count five minutes before 32 bits wrap */
constexpr unsigned long kInitialJiffies =
	static_cast<unsigned long>(static_cast<unsigned int>(-300 * HZ));

std::mutex hook_mu;
std::function<void()> sleep_hook;

bool after(unsigned long a, unsigned long b)
{
	return static_cast<long>(b - a) < 0;
}

}  // namespace

void while_sleeping(std::function<void()> fn)
{
	std::lock_guard<std::mutex> g(hook_mu);

	sleep_hook = std::move(fn);
}

namespace detail {

void before_sleep()
{
	std::function<void()> fn;

	{
		std::lock_guard<std::mutex> g(hook_mu);

		fn = sleep_hook;
	}
	if (fn)
		fn();
}

void sleep_hook_reset()
{
	while_sleeping({});
}

}  // namespace detail
}  // namespace qnhost

extern "C" unsigned long qn_host_jiffies(void)
{
	return qnhost::kInitialJiffies + qnhost::now_us() * HZ / 1000000;
}

extern "C" int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	unsigned long now;
	int pass;

	if (!rs->interval)
		return 1;
	if (__atomic_exchange_n(&rs->lock, 1, __ATOMIC_ACQUIRE))
		return 0;
	now = qn_host_jiffies();
	if (!rs->begin)
		rs->begin = now;
	if (qnhost::after(now, rs->begin + rs->interval)) {
		if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			printk(KERN_WARNING "%s: %d callbacks suppressed\n",
			       func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = now;
		rs->printed = 0;
	}
	pass = rs->burst && rs->printed < rs->burst;
	if (pass)
		rs->printed++;
	else
		rs->missed++;
	__atomic_store_n(&rs->lock, 0, __ATOMIC_RELEASE);
	return pass;
}
