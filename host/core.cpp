// SPDX-License-Identifier: GPL-2.0-only
/*
 * The host kernel's own bookkeeping: violations, fault injection, ledgers
 * and the reset between tests.
 */
#include "host/host_internal.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qnhost {
namespace detail {

/*
 * Every lock, unlock and held-lock check asks for this: a constant-
 * initialised initial-exec variable keeps it a plain TLS load instead of a
 * __tls_get_addr call and a guard (the library is linked, never dlopen()ed).
 */
namespace {
thread_local std::uint32_t tls_thread_id
	__attribute__((tls_model("initial-exec"))) = 0;
}  // namespace

// Numbers threads from 1 in the order they first ask; 0 in tls_thread_id means no number yet.
std::uint32_t thread_id()
{
	static std::atomic<std::uint32_t> next{1};

	if (!tls_thread_id)
		tls_thread_id = next.fetch_add(1);
	return tls_thread_id;
}

namespace {

std::mutex violations_mu;
std::vector<Violation> violations_list;

}  // namespace

// May be called with other host locks held, since it takes only violations_mu and calls nothing
// that locks.
void violation(std::string what, const char *file, int line)
{
	std::lock_guard<std::mutex> g(violations_mu);

	violations_list.push_back({std::move(what), file ? file : "", line});
}

void violations_reset()
{
	std::lock_guard<std::mutex> g(violations_mu);

	violations_list.clear();
}

// Gives the object's file name and an offset, such as driver.so+0x1a4. Taking off the load address
// makes the text the same from run to run, wherever the object is mapped.
std::string where(const void *addr)
{
	Dl_info info{};
	char buf[64];

	if (!addr || !dladdr(addr, &info) || !info.dli_fname)
		return "unknown caller";
	const char *base = std::strrchr(info.dli_fname, '/');

	std::snprintf(buf, sizeof(buf), "+0x%zx",
		      static_cast<std::size_t>(
			      reinterpret_cast<std::uintptr_t>(addr) -
			      reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
	return std::string(base ? base + 1 : info.dli_fname) + buf;
}

/* ---- fault injection ---- */

namespace {

// Both ends are included: a range from 7 to 9 fails three calls.
struct Pending {
	unsigned long first; /* call number that fails first */
	unsigned long last;
	int err;
};

struct FaultSlot {
	std::atomic<unsigned long> calls{0};
	std::atomic<bool> armed{false};
	std::vector<Pending> pending; /* under faults_mu */
	std::function<void()> action; /* under faults_mu */
};

constexpr std::size_t kServices = static_cast<std::size_t>(Service::count_);
std::mutex faults_mu;
std::array<FaultSlot, kServices> slots;

}  // namespace

// Counts the call whether or not a fault is armed, and fails it if its number lies in a pending
// range; err is written only then. With nothing armed the cost is two atomic operations and no
// lock.
bool should_fail(Service s, int *err)
{
	FaultSlot &slot = slots[static_cast<std::size_t>(s)];
	unsigned long n = slot.calls.fetch_add(1) + 1;

	if (!slot.armed.load(std::memory_order_acquire))
		return false;

	std::function<void()> action;
	{
		std::lock_guard<std::mutex> g(faults_mu);
		auto &p = slot.pending;
		// Where ranges overlap, the one added first supplies the error.
		auto it = std::find_if(p.begin(), p.end(), [n](const Pending &f) {
			return n >= f.first && n <= f.last;
		});

		if (it == p.end())
			return false;
		*err = it->err;
		// A range goes with its last call; one that runs to ULONG_MAX stays until the faults are
		// cleared. An empty list disarms the slot and brings back the path without a lock.
		if (n == it->last)
			p.erase(it);
		if (p.empty())
			slot.armed.store(false);
		// Copied and not moved, so it runs again at each later injected failure of the service.
		action = slot.action;
	}
	/* outside the lock: the action may call services itself */
	if (action)
		action();
	return true;
}

void faults_reset()
{
	std::lock_guard<std::mutex> g(faults_mu);

	for (FaultSlot &s : slots) {
		s.pending.clear();
		s.action = nullptr;
		s.armed.store(false);
		s.calls.store(0);
	}
}

}  // namespace detail

/* ---- public ---- */

std::vector<Violation> violations()
{
	std::lock_guard<std::mutex> g(detail::violations_mu);

	return detail::violations_list;
}

void clear_violations()
{
	detail::violations_reset();
}

std::string to_string(const Violation &v)
{
	if (v.file.empty())
		return v.what;
	return v.what + " (" + v.file + ":" + std::to_string(v.line) + ")";
}

// Indexed by the enum's value, so the names must keep the order of Service; at() throws for a
// value past the end.
std::string_view service_name(Service s)
{
	static constexpr std::array<std::string_view, detail::kServices> names = {
		"of_find_compatible_node",
		"of_mdio_find_bus",
		"gpiod_get",
		"proc_create",
		"alloc_chrdev_region",
		"cdev_alloc",
		"cdev_add",
		"class_create",
		"device_create",
		"register_reboot_notifier",
		"try_module_get",
		"copy_from_user",
		"copy_to_user",
		"dev_get_by_name",
		"kmalloc",
	};

	return names.at(static_cast<std::size_t>(s));
}

// nth counts on from the calls already made: after 5 calls, nth 2 with times 3 fails calls 7, 8
// and 9. If either is 0, nothing is armed.
void fail_call(Service s, unsigned nth, int err, unsigned times)
{
	detail::FaultSlot &slot = detail::slots[static_cast<std::size_t>(s)];
	std::lock_guard<std::mutex> g(detail::faults_mu);
	unsigned long now = slot.calls.load();

	if (nth == 0 || times == 0)
		return;
	unsigned long first = now + nth;
	unsigned long last = times == kForever ? ULONG_MAX : first + times - 1;

	slot.pending.push_back({first, last, err});
	// Set once the range is in place, with release order to pair with the acquire load in
	// should_fail().
	slot.armed.store(true, std::memory_order_release);
}

// Arms nothing by itself: the action runs only when a range from fail_call() makes the service
// fail.
void when_failing(Service s, std::function<void()> fn)
{
	std::lock_guard<std::mutex> g(detail::faults_mu);

	detail::slots[static_cast<std::size_t>(s)].action = std::move(fn);
}

// Unlike faults_reset() this keeps the call counts, so calls() carries on from where it was.
void clear_faults()
{
	std::lock_guard<std::mutex> g(detail::faults_mu);

	for (detail::FaultSlot &s : detail::slots) {
		s.pending.clear();
		s.action = nullptr;
		s.armed.store(false);
	}
}

unsigned long calls(Service s)
{
	return detail::slots[static_cast<std::size_t>(s)].calls.load();
}

namespace {

// Shared by leaks() and counts(), so the text and the numbers follow the same rules.
void collect(std::vector<std::string> &out, Counts &c)
{
	detail::module_leaks(out, c);
	detail::dt_leaks(out, c);
	detail::mdio_leaks(out, c);
	detail::gpio_leaks(out, c);
	detail::proc_leaks(out, c);
	detail::chrdev_leaks(out, c);
	detail::notifier_leaks(out, c);
	detail::netdev_leaks(out, c);
}

}  // namespace

std::vector<std::string> leaks()
{
	std::vector<std::string> out;
	Counts c;

	collect(out, c);
	return out;
}

Counts counts()
{
	std::vector<std::string> out;
	Counts c;

	collect(out, c);
	return c;
}

void reset_world()
{
	/* modules first: their exits still use everything below */
	detail::module_reset();
	detail::proc_reset();
	detail::chrdev_reset();
	detail::notifier_reset();
	detail::netdev_reset();
	detail::mdio_reset();
	detail::trace_reset();
	detail::dt_reset();
	detail::gpio_reset();
	detail::uaccess_reset();
	detail::capability_reset();
	detail::sleep_hook_reset();
	detail::lockdep_reset();
	detail::faults_reset();
	detail::clock_reset();
	detail::log_reset();
	// Last, so that whatever the steps above report is cleared as well and the next test starts
	// with none.
	detail::violations_reset();
}

}  // namespace qnhost
