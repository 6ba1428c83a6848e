// SPDX-License-Identifier: GPL-2.0-only
/*
 * The reboot notifier chain: a blocking chain, called highest priority
 * first (equal priorities in order of registration), stopping at a result
 * with NOTIFY_STOP_MASK.  Registration waits for a call in progress, as
 * the chain's rwsem makes it.
 */
#include "host/host_internal.hpp"

#include <algorithm>
#include <shared_mutex>

namespace qnhost {
namespace {

// Holds the registered reboot notifiers in descending priority and calls them when a test raises a
// reboot event. reboot_notify() keeps the shared side of chain_rw for the whole walk, while
// registering, unregistering, scrubbing and resetting take the exclusive side, so the list cannot
// change under a running callback. A thread that is itself inside the walk is refused with
// -EDEADLK.
constexpr int kNotifyStopMask = 0x8000;

std::shared_mutex chain_rw;
std::vector<struct notifier_block *> chain;
// Per thread, so other threads wait on chain_rw instead of being refused.
thread_local int in_chain;

bool registered(const struct notifier_block *nb)
{
	return std::find(chain.begin(), chain.end(), nb) != chain.end();
}

}  // namespace

RebootResult reboot_notify(unsigned long event, void *data)
{
	std::shared_lock<std::shared_mutex> g(chain_rw);
	RebootResult r;
	// Taken before the walk, so mutexes the caller already held are not blamed on a notifier.
	std::size_t depth = detail::held_depth();

	in_chain++;
	for (struct notifier_block *nb : chain) {
		int ret = nb->notifier_call(nb, event, data);

		r.results.push_back(ret);
		r.ret = ret;
		// If the second of three notifiers returns 0x8001, results has two entries, ret is 0x8001
		// and the third is not called.
		if (ret & kNotifyStopMask)
			break;
	}
	in_chain--;
	detail::check_returned_unlocked(depth, "the reboot notifier chain");
	return r;
}

long reboot_notifiers()
{
	std::shared_lock<std::shared_mutex> g(chain_rw);

	return static_cast<long>(chain.size());
}

namespace detail {

void notifier_leaks(std::vector<std::string> &out, Counts &c)
{
	std::shared_lock<std::shared_mutex> g(chain_rw);

	for (const struct notifier_block *nb : chain) {
		c.notifiers++;
		out.push_back(
			"reboot notifier " +
			where(reinterpret_cast<const void *>(nb->notifier_call)) +
			" registered");
	}
}

void notifier_scrub(const Image &img)
{
	std::unique_lock<std::shared_mutex> g(chain_rw);

	for (auto it = chain.begin(); it != chain.end();) {
		// The block and its callback are tested separately, since a block outside the image can
		// still point to code inside it.
		if (img.contains(*it) ||
		    img.contains(reinterpret_cast<const void *>(
			    (*it)->notifier_call))) {
			violation("module " + img.module +
				  " unloaded with a reboot notifier still "
				  "registered");
			it = chain.erase(it);
		} else {
			++it;
		}
	}
}

void notifier_reset()
{
	std::unique_lock<std::shared_mutex> g(chain_rw);

	chain.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

extern "C" int register_reboot_notifier(struct notifier_block *nb)
{
	int err;

	if (detail::should_fail(Service::register_reboot_notifier, &err))
		return err;
	// Must precede the lock: this thread already holds the shared side, so waiting for the
	// exclusive side would never end.
	if (in_chain) {
		detail::violation("register_reboot_notifier from inside the "
				  "chain (deadlock)");
		return -EDEADLK;
	}

	std::unique_lock<std::shared_mutex> g(chain_rw);

	if (registered(nb)) {
		detail::violation("register_reboot_notifier: notifier " +
				  detail::where(reinterpret_cast<const void *>(
					  nb->notifier_call)) +
				  " already registered");
		return -EEXIST;
	}
	// The strict comparison puts equals in arrival order: a new 5 joining 10, 5, 0 lands just
	// before the 0.
	auto pos = std::find_if(chain.begin(), chain.end(),
				[nb](const struct notifier_block *n) {
					return nb->priority > n->priority;
				});

	chain.insert(pos, nb);
	return 0;
}

extern "C" int unregister_reboot_notifier(struct notifier_block *nb)
{
	if (in_chain) {
		detail::violation("unregister_reboot_notifier from inside the "
				  "chain (deadlock)");
		return -EDEADLK;
	}

	std::unique_lock<std::shared_mutex> g(chain_rw);
	auto it = std::find(chain.begin(), chain.end(), nb);

	if (it == chain.end()) {
		detail::violation("unregister_reboot_notifier of a notifier "
				  "that is not registered, by " +
				  detail::where(__builtin_return_address(0)));
		return -ENOENT;
	}
	chain.erase(it);
	return 0;
}
