/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the files of the host kernel share among themselves.
 */
#ifndef QN_HOST_INTERNAL_HPP
#define QN_HOST_INTERNAL_HPP

#include "host/qn_host.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qnhost::detail {

/* a small stable id per thread, never 0 */
std::uint32_t thread_id();

/* records a violation; file and line when the caller knows them */
void violation(std::string what, const char *file = nullptr, int line = 0);

/* "image+0xoffset" of a code address, for violations without a file */
std::string where(const void *addr);

/*
 * Counts the call and says whether it is to fail; err receives the error
 * to give.
 */
bool should_fail(Service s, int *err);

/*
 * The credentials a file keeps from its open: the opener's uid as the test
 * gave it and the capabilities the opening thread held then.
 */
struct cred opener_cred(Cred who);

/* runs the test's hook, if any, in a thread about to sleep */
void before_sleep();

/* the printk front end for messages of the host kernel itself */
void kprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * A module image's address ranges, so that registrations still pointing
 * into it when it goes away can be found.
 */
struct ImageRange {
	std::uintptr_t lo;
	std::uintptr_t hi;

	bool contains(const void *p) const
	{
		auto a = reinterpret_cast<std::uintptr_t>(p);

		return a >= lo && a < hi;
	}
};

struct Image {
	std::string module;
	std::vector<ImageRange> ranges;

	bool contains(const void *p) const
	{
		for (const ImageRange &r : ranges)
			if (r.contains(p))
				return true;
		return false;
	}
};

/*
 * Each registry drops what still points into an image being unloaded (and
 * reports it), so that a leaked registration cannot call into unmapped
 * code later.
 */
void proc_scrub(const Image &img);
void chrdev_scrub(const Image &img);
void notifier_scrub(const Image &img);

/* per-subsystem ledgers and resets, called by leaks() and reset_world() */
void dt_leaks(std::vector<std::string> &out, Counts &c);
void mdio_leaks(std::vector<std::string> &out, Counts &c);
void gpio_leaks(std::vector<std::string> &out, Counts &c);
void proc_leaks(std::vector<std::string> &out, Counts &c);
void chrdev_leaks(std::vector<std::string> &out, Counts &c);
void notifier_leaks(std::vector<std::string> &out, Counts &c);
void netdev_leaks(std::vector<std::string> &out, Counts &c);
void module_leaks(std::vector<std::string> &out, Counts &c);

void module_reset(); /* first: runs exits */
void proc_reset();
void chrdev_reset();
void notifier_reset();
/* calls dev->bus's notifiers with action and dev, as the driver core does */
void bus_notify(struct device *dev, unsigned long action);
void netdev_reset();
void mdio_reset();
void trace_reset();
void dt_reset();
void gpio_reset();
void lockdep_reset();
void uaccess_reset();
void capability_reset();
void sleep_hook_reset();
void faults_reset();
void clock_reset();
void log_reset();
void violations_reset();

/* the mutex services, for host-owned locks */
void mutex_setup(struct mutex *lock, const char *name);

/*
 * Lock state carried across an entry from user space: what the thread held
 * before, so that returning with more held can be reported.
 */
std::size_t held_depth();
void check_returned_unlocked(std::size_t depth, const char *entry);

/*
 * What put_device() can be handed: a bus's device or a device node of a
 * class.  dev->host points at it.
 */
struct DeviceRec {
	std::string name;
	std::atomic<long> refs{0}; /* gets minus puts, beyond the owner's */

	virtual ~DeviceRec() = default;
};

/* a device-tree GPIO property: the line it names */
struct GpioRef {
	std::string chip;
	unsigned line;
	bool active_low;
};

}  // namespace qnhost::detail

/* the opaque kernel types, as the host kernel keeps them */
struct cred {
	unsigned uid = 0;
	std::uint64_t cap_effective = 0;
	struct user_namespace *user_ns = nullptr;
};

struct user_namespace {
	int level;
};

struct device_node {
	std::string full_name;
	std::vector<std::string> compatible;
	std::vector<std::pair<std::string, qnhost::detail::GpioRef>> gpios;
	long refs = 0;
	bool removed = false;
};

#endif /* QN_HOST_INTERNAL_HPP */
