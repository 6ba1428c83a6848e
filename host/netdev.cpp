// SPDX-License-Identifier: GPL-2.0-only
/*
 * Network devices of the initial namespace, found by name with a
 * reference taken, as dev_get_by_name() does.
 */
#include "host/host_internal.hpp"

#include <cstring>
#include <list>

// Keeps a list of simulated network devices that tests add and remove by name, while
// dev_get_by_name() and dev_put() take and drop references on them. The counts feed the leak
// report and the check made at removal. Removal only clears a flag, which hides the device from
// lookups but leaves its count visible. net_mu guards the list and the counts.
struct net {
	int unused;
};

extern "C" {
struct net init_net;
}

namespace qnhost {
namespace {

struct NetDev {
	struct net_device dev {};
	std::array<std::uint8_t, 6> mac{};
	long refs = 0;
	bool registered = true;
};

std::mutex net_mu;
/* unregistered devices stay until reset: a held pointer stays valid */
std::list<NetDev> devices;

NetDev *find(std::string_view name)
{
	for (NetDev &d : devices)
		if (d.registered && name == d.dev.name)
			return &d;
	return nullptr;
}

}  // namespace

void netdev_add(std::string_view name, std::array<std::uint8_t, 6> mac)
{
	std::lock_guard<std::mutex> g(net_mu);
	// List elements do not move, so dev_addr can point into the element's own mac.
	NetDev &d = devices.emplace_back();

	// Copies at most size - 1 bytes, leaving the zeroed last byte as terminator; find() cannot
	// match a longer, truncated name.
	name.copy(d.dev.name, sizeof(d.dev.name) - 1);
	d.mac = mac;
	d.dev.dev_addr = d.mac.data();
}

void netdev_remove(std::string_view name)
{
	std::lock_guard<std::mutex> g(net_mu);
	NetDev *d = find(name);

	if (!d)
		return;
	if (d->refs > 0)
		detail::violation("network device " + std::string(name) +
				  " unregistered with " + std::to_string(d->refs) +
				  " reference(s) held (the kernel waits)");
	d->registered = false;
}

long netdev_refs(std::string_view name)
{
	std::lock_guard<std::mutex> g(net_mu);
	long n = 0;

	// Removed devices count too: one reference on a removed device and two on its re-added
	// namesake give 3.
	for (const NetDev &d : devices)
		if (name == d.dev.name)
			n += d.refs;
	return n;
}

namespace detail {

void netdev_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::mutex> g(net_mu);

	for (const NetDev &d : devices) {
		if (d.refs <= 0)
			continue;
		c.netdev_refs += d.refs;
		out.push_back("network device " + std::string(d.dev.name) + ": " +
			      std::to_string(d.refs) + " reference(s) held");
	}
}

void netdev_reset()
{
	std::lock_guard<std::mutex> g(net_mu);

	devices.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

extern "C" struct net_device *dev_get_by_name(struct net *net, const char *name)
{
	int err;

	if (detail::should_fail(Service::dev_get_by_name, &err))
		return nullptr;
	if (net != &init_net || !name)
		return nullptr;

	std::lock_guard<std::mutex> g(net_mu);
	NetDev *d = find(name);

	if (!d)
		return nullptr;
	d->refs++;
	return &d->dev;
}

extern "C" void dev_put(struct net_device *dev)
{
	if (!dev)
		return;

	std::lock_guard<std::mutex> g(net_mu);

	// Matching by address, registered or not, lets a reference outlive netdev_remove().
	for (NetDev &d : devices) {
		if (&d.dev != dev)
			continue;
		if (d.refs <= 0)
			detail::violation(
				"dev_put of " + std::string(d.dev.name) +
				" below zero references, by " +
				detail::where(__builtin_return_address(0)));
		else
			d.refs--;
		return;
	}
	detail::violation("dev_put of something not a network device");
}
