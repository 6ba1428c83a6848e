// SPDX-License-Identifier: GPL-2.0-only
/*
 * Capabilities of the calling task.  A set for every thread and a setting
 * of the thread's own on top of it; each is a mask of capability bits.
 *
 * A file keeps its opener's credentials (f_cred), taken at the open, as
 * the kernel's files do: what the opener does with its capabilities later
 * does not change what the file says about it.
 */
#include "host/host_internal.hpp"

namespace qnhost {
namespace {

/* the kernel's capabilities fit in 64 bits (CAP_LAST_CAP is 40) */
constexpr int kCapBits = 64;

std::atomic<std::uint64_t> global_dropped{0};
/* the bits this thread decides for itself, and which of them it holds */
thread_local std::uint64_t thread_own = 0;
thread_local std::uint64_t thread_held = 0;

std::uint64_t cap_bit(int cap)
{
	if (cap < 0 || cap >= kCapBits) {
		detail::violation("capability " + std::to_string(cap) +
				  " does not exist");
		return 0;
	}
	return std::uint64_t{1} << cap;
}

}  // namespace

void set_capability(int cap, bool held, CapScope scope)
{
	std::uint64_t bit = cap_bit(cap);

	if (scope == CapScope::Global) {
		if (held)
			global_dropped.fetch_and(~bit);
		else
			global_dropped.fetch_or(bit);
		return;
	}
	thread_own |= bit;
	thread_held = held ? thread_held | bit : thread_held & ~bit;
}

bool has_capability(int cap)
{
	std::uint64_t bit = cap_bit(cap);

	if (!bit)
		return false;
	if (thread_own & bit)
		return thread_held & bit;
	return !(global_dropped.load() & bit);
}

WithoutCapability::WithoutCapability(int cap, CapScope scope)
	: cap_(cap), scope_(scope), before_(-1)
{
	std::uint64_t bit = cap_bit(cap);

	if (scope == CapScope::Global)
		before_ = !(global_dropped.load() & bit);
	else if (thread_own & bit)
		before_ = (thread_held & bit) != 0;
	set_capability(cap, false, scope);
}

WithoutCapability::~WithoutCapability()
{
	std::uint64_t bit = cap_bit(cap_);

	if (before_ >= 0) {
		set_capability(cap_, before_ != 0, scope_);
		return;
	}
	/* back to following the global set */
	thread_own &= ~bit;
	thread_held &= ~bit;
}

namespace detail {

struct cred opener_cred(Cred who)
{
	struct cred c;

	c.uid = who.uid;
	for (int cap = 0; cap < kCapBits; cap++)
		if (has_capability(cap))
			c.cap_effective |= std::uint64_t{1} << cap;
	c.user_ns = &init_user_ns;
	return c;
}

void capability_reset()
{
	global_dropped.store(0);
	thread_own = 0;
	thread_held = 0;
}

}  // namespace detail
}  // namespace qnhost

/* the one user namespace: every task and file is in it */
struct user_namespace init_user_ns = {0};

/* the kernel's entry point, as the driver calls it */
extern "C" bool capable(int cap)
{
	return qnhost::has_capability(cap);
}

/*
 * Asks the file's credentials, never the calling task's.  The kernel
 * checks the namespace too: a capability held in the initial namespace
 * counts in every namespace, and the host has no other.
 */
extern "C" bool file_ns_capable(const struct file *file,
				struct user_namespace *ns, int cap)
{
	std::uint64_t bit = qnhost::cap_bit(cap);

	if (!file || !file->f_cred) {
		qnhost::detail::violation(
			"file_ns_capable() on a file without credentials");
		return false;
	}
	if (ns != &init_user_ns)
		qnhost::detail::violation(
			"file_ns_capable() in a namespace the host does not have");
	return bit && (file->f_cred->cap_effective & bit);
}
