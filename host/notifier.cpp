// SPDX-License-Identifier: GPL-2.0-only
/*
 * The reboot notifier chain: a blocking chain, called highest priority
 * first (equal priorities in order of registration), stopping at a result
 * with NOTIFY_STOP_MASK.  Registration waits for a call in progress, as
 * the chain's rwsem makes it.  The bus types' chains work alike, one per
 * bus type.
 */
#include "host/host_internal.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <shared_mutex>

namespace qnhost {
namespace {

// Keeps two kinds of notifier lists, one for reboots and one per bus type, as vectors of
// caller-owned pointers sorted by priority at insertion, so a call just walks from the front.
// Callbacks run with the matching lock held shared, while registering and unregistering take it
// exclusively. Thread-local depth counters let those entry points refuse a call made from a
// callback, which would otherwise wait for its own thread's shared lock. Where both locks are
// needed, chain_rw is taken before bus_rw.
constexpr int kNotifyStopMask = 0x8000;

std::shared_mutex chain_rw;
std::vector<struct notifier_block *> chain;
// Nonzero while this thread is inside reboot_notify(). Being per thread, it leaves registration
// from other threads to wait on chain_rw as usual.
thread_local int in_chain;

// Compares addresses, not contents. The caller must hold chain_rw.
bool registered(const struct notifier_block *nb)
{
	return std::find(chain.begin(), chain.end(), nb) != chain.end();
}

/* the bus types and their chains; the types live until reset_world() */
struct BusType {
	// Its address is the handle given out by bus_type_get() and the key bus_type_of() searches
	// for.
	struct bus_type bus = {};
	std::string name;
	std::vector<struct notifier_block *> chain;
};

// One lock covers the map and the chains of all bus types, so in_bus_chain is a single counter
// too: a callback on one bus type may not register on another either.
std::shared_mutex bus_rw;
std::map<std::string, std::unique_ptr<BusType>, std::less<>> bus_types;
thread_local int in_bus_chain;

// Matches by address without dereferencing the argument, so an unknown pointer just gives null.
// The caller must hold bus_rw, shared or exclusive.
BusType *bus_type_of(const struct bus_type *bus)
{
	for (const auto &[name, t] : bus_types)
		if (&t->bus == bus)
			return t.get();
	return nullptr;
}

}  // namespace

struct bus_type *bus_type_get(std::string_view name)
{
	// Exclusive from the start, because a lookup that misses inserts under the same hold; two
	// threads asking for one new name get the same type.
	std::unique_lock<std::shared_mutex> g(bus_rw);
	auto it = bus_types.find(name);

	if (it == bus_types.end()) {
		auto t = std::make_unique<BusType>();

		t->name = std::string(name);
		it = bus_types.emplace(t->name, std::move(t)).first;
		// The BusType sits on the heap and does not move when the map changes, so this pointer
		// into its own name stays valid as long as the type does.
		it->second->bus.name = it->second->name.c_str();
	}
	return &it->second->bus;
}

long bus_notifiers(const struct bus_type *bus)
{
	std::shared_lock<std::shared_mutex> g(bus_rw);
	BusType *t = bus_type_of(bus);

	// An unknown bus type counts as 0, the same as an empty chain.
	return t ? static_cast<long>(t->chain.size()) : 0;
}

RebootResult reboot_notify(unsigned long event, void *data)
{
	std::shared_lock<std::shared_mutex> g(chain_rw);
	RebootResult r;
	// Taken before the first callback, so mutexes the caller already holds are not blamed on the
	// chain: with 2 held on entry, only entries from index 2 on are reported.
	std::size_t depth = detail::held_depth();

	in_chain++;
	for (struct notifier_block *nb : chain) {
		int ret = nb->notifier_call(nb, event, data);

		// Recorded before the stop test, so the result that ends the walk is the last one in the
		// list. A result of 0x8001 stops the chain, 0x0001 lets it go on.
		r.results.push_back(ret);
		r.ret = ret;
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

void bus_notify(struct device *dev, unsigned long action)
{
	if (!dev->bus)
		return;

	std::shared_lock<std::shared_mutex> g(bus_rw);
	BusType *t = bus_type_of(dev->bus);
	std::size_t depth = held_depth();

	if (!t)
		return;
	in_bus_chain++;
	for (struct notifier_block *nb : t->chain) {
		int ret = nb->notifier_call(nb, action, dev);

		if (ret & kNotifyStopMask)
			break;
	}
	in_bus_chain--;
	check_returned_unlocked(depth, "a bus type's notifier chain");
}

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

	// chain_rw is still held here; scrub and reset take the two locks in this order as well.
	std::shared_lock<std::shared_mutex> b(bus_rw);

	for (const auto &[name, t] : bus_types) {
		for (const struct notifier_block *nb : t->chain) {
			c.notifiers++;
			out.push_back("bus notifier " +
				      where(reinterpret_cast<const void *>(
					      nb->notifier_call)) +
				      " registered on " + name);
		}
	}
}

void notifier_scrub(const Image &img)
{
	std::unique_lock<std::shared_mutex> g(chain_rw);

	for (auto it = chain.begin(); it != chain.end();) {
		// Either pointer into the image is enough: the block itself may lie in module data, or a
		// block elsewhere may point at module code.
		if (img.contains(*it) ||
		    img.contains(reinterpret_cast<const void *>(
			    (*it)->notifier_call))) {
			violation("module " + img.module +
				  " unloaded with a reboot notifier still "
				  "registered");
			// Dropped after reporting, so a later call cannot jump into the unloaded image.
			// erase() yields the next element, hence no increment in the loop header.
			it = chain.erase(it);
		} else {
			++it;
		}
	}
	std::unique_lock<std::shared_mutex> b(bus_rw);

	for (auto &[name, t] : bus_types) {
		for (auto it = t->chain.begin(); it != t->chain.end();) {
			if (img.contains(*it) ||
			    img.contains(reinterpret_cast<const void *>(
				    (*it)->notifier_call))) {
				violation("module " + img.module +
					  " unloaded with a bus notifier still "
					  "registered on " +
					  name);
				it = t->chain.erase(it);
			} else {
				++it;
			}
		}
	}
}

void notifier_reset()
{
	std::unique_lock<std::shared_mutex> g(chain_rw);
	std::unique_lock<std::shared_mutex> b(bus_rw);

	chain.clear();
	// Destroys the bus types along with their chains, so pointers from bus_type_get() must not be
	// used after this.
	bus_types.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

extern "C" int register_reboot_notifier(struct notifier_block *nb)
{
	int err;

	if (detail::should_fail(Service::register_reboot_notifier, &err))
		return err;
	// Has to come before the lock: this thread already holds chain_rw shared, and asking for it
	// exclusively would never return.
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
	// The strict comparison puts a block behind those of equal priority. With priorities 10, 5, 5
	// in the chain, a new 7 goes before the first 5 and a new 5 goes to the end.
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

extern "C" int bus_register_notifier(struct bus_type *bus,
				     struct notifier_block *nb)
{
	if (in_bus_chain) {
		detail::violation("bus_register_notifier from inside a bus "
				  "chain (deadlock)");
		return -EDEADLK;
	}

	std::unique_lock<std::shared_mutex> g(bus_rw);
	BusType *t = bus_type_of(bus);

	if (!t) {
		detail::violation("bus_register_notifier on a bus type that "
				  "does not exist");
		return -EINVAL;
	}
	// Duplicates are looked for in this bus type's chain only; the same block on another bus type
	// is not noticed here.
	if (std::find(t->chain.begin(), t->chain.end(), nb) != t->chain.end()) {
		detail::violation("bus_register_notifier: notifier already "
				  "registered on " +
				  t->name);
		return -EEXIST;
	}
	auto pos = std::find_if(t->chain.begin(), t->chain.end(),
				[nb](const struct notifier_block *n) {
					return nb->priority > n->priority;
				});

	t->chain.insert(pos, nb);
	return 0;
}

extern "C" int bus_unregister_notifier(struct bus_type *bus,
				       struct notifier_block *nb)
{
	if (in_bus_chain) {
		detail::violation("bus_unregister_notifier from inside a bus "
				  "chain (deadlock)");
		return -EDEADLK;
	}

	std::unique_lock<std::shared_mutex> g(bus_rw);
	BusType *t = bus_type_of(bus);
	// With no bus type the iterator is a mere placeholder; the test below checks t first, so it is
	// never compared.
	auto it = t ? std::find(t->chain.begin(), t->chain.end(), nb) :
		      std::vector<struct notifier_block *>::iterator{};

	if (!t || it == t->chain.end()) {
		detail::violation("bus_unregister_notifier of a notifier that "
				  "is not registered, by " +
				  detail::where(__builtin_return_address(0)));
		return -ENOENT;
	}
	t->chain.erase(it);
	return 0;
}
