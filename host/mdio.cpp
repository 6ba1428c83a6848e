// SPDX-License-Identifier: GPL-2.0-only
/*
 * The MDIO bus registry: of_mdio_find_bus() and the references on a bus's
 * device, and put_device() for every device the host kernel hands out;
 * the device lock, which the driver core holds while it binds a device to
 * its driver or unbinds it.
 *
 * Registered buses have their operations wrapped: phylib only calls a
 * bus's read and write with mdio_lock held (__mdiobus_read() asserts it),
 * so a call without it is a violation here.
 */
#include "host/host_internal.hpp"

#include <algorithm>
#include <map>

namespace qnhost {
namespace {

// Keeps a record of each registered MDIO bus and stands between the bus and its callers.
// Registering saves the bus's own read and write and puts checking wrappers in their place;
// dev.host leads the wrappers and put_device() back to the record. of_mdio_find_bus() takes
// references that put_device() gives back, and mdio_unregister() refuses while some are held.
// mdio_mu guards the list and the hooks; the counts are atomic, so put_device() needs no lock.
struct BusRec : detail::DeviceRec {
	struct mii_bus *bus = nullptr;
	struct device_node *np = nullptr;
	int (*read)(struct mii_bus *, int, int) = nullptr;
	int (*write)(struct mii_bus *, int, int, u16) = nullptr;
	bool registered = false;
};

std::mutex mdio_mu;
std::vector<std::unique_ptr<BusRec>> buses;
/* what another thread does just before the next device_lock() of a device */
std::map<const struct device *, std::function<void()>> before_lock;

BusRec *rec_of(const struct mii_bus *bus)
{
	// Records of earlier registrations stay in the list with registered false, so a bus registered
	// twice has two records and the pointer alone does not decide. The caller holds mdio_mu.
	for (const auto &r : buses)
		if (r->bus == bus && r->registered)
			return r.get();
	return nullptr;
}

void check_locked(struct mii_bus *bus, const BusRec *rec, const char *op,
		  const void *caller)
{
	if (!mutex_held_by_me(&bus->mdio_lock))
		detail::violation(std::string("MDIO ") + op + " on " +
				  rec->name + " without mdio_lock held, by " +
				  detail::where(caller));
	if (!rec->registered)
		detail::violation(std::string("MDIO ") + op + " on " +
				  rec->name + " after it was unregistered");
}

BusRec *bus_of(struct mii_bus *bus)
{
	// host was stored as a DeviceRec pointer, so it must be read back as one before the step down
	// to BusRec.
	return static_cast<BusRec *>(
		static_cast<detail::DeviceRec *>(bus->dev.host));
}

int wrapped_read(struct mii_bus *bus, int addr, int regnum)
{
	BusRec *rec = bus_of(bus);

	check_locked(bus, rec, "read", __builtin_return_address(0));
	return rec->read(bus, addr, regnum);
}

int wrapped_write(struct mii_bus *bus, int addr, int regnum, u16 val)
{
	BusRec *rec = bus_of(bus);

	check_locked(bus, rec, "write", __builtin_return_address(0));
	return rec->write(bus, addr, regnum, val);
}

}  // namespace

int mdio_register(struct mii_bus *bus, struct device_node *np)
{
	auto rec = std::make_unique<BusRec>();
	std::lock_guard<std::mutex> g(mdio_mu);

	if (rec_of(bus))
		return -EEXIST;
	rec->name = bus->name ? bus->name : bus->id;
	rec->bus = bus;
	rec->np = np;
	// Saved before the wrappers go in below; saved after them, wrapped_read() would call itself.
	rec->read = bus->read;
	rec->write = bus->write;
	rec->registered = true;
	detail::mutex_setup(&bus->mdio_lock, "mdio_lock");
	detail::mutex_setup(&bus->dev.mutex, "mutex");
	bus->dev.parent = bus->parent;
	bus->state = MDIOBUS_REGISTERED;
	bus->read = wrapped_read;
	bus->write = wrapped_write;
	// The list holds the record by unique_ptr, so this address stays valid when the vector grows.
	bus->dev.host = static_cast<detail::DeviceRec *>(rec.get());
	buses.push_back(std::move(rec));
	return 0;
}

int mdio_unregister(struct mii_bus *bus)
{
	std::lock_guard<std::mutex> g(mdio_mu);
	BusRec *rec = rec_of(bus);

	if (!rec)
		return -ENOENT;
	if (long n = rec->refs.load(); n > 0) {
		detail::violation("MDIO bus " + rec->name +
				  " unregistered with " + std::to_string(n) +
				  " device reference(s) held");
		return -EBUSY;
	}
	rec->registered = false;
	bus->state = MDIOBUS_UNREGISTERED;
	bus->read = rec->read;
	bus->write = rec->write;
	return 0;
}

void device_bind(struct device *dev, struct device_driver *drv)
{
	detail::mutex_setup(&dev->mutex, "mutex");
	dev->driver = drv;
}

int mdio_remove(struct mii_bus *bus)
{
	std::lock_guard<std::mutex> g(mdio_mu);
	BusRec *rec = rec_of(bus);

	if (!rec)
		return -ENOENT;
	// Unlike mdio_unregister(), this does not look at the references: they stay counted in the
	// record, where mdio_leaks() still finds them and put_device() can still lower them.
	rec->registered = false;
	bus->state = MDIOBUS_RELEASED;
	bus->read = rec->read;
	bus->write = rec->write;
	return 0;
}

void device_unbind(struct device *dev, const std::function<void()> &remove)
{
	// Held over both notifications and remove(), so whoever waits in device_lock() finds the
	// driver already null. Notifiers still see the driver at the first call and null at the
	// second.
	device_lock(dev);
	detail::bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);
	if (remove)
		remove();
	dev->driver = nullptr;
	detail::bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
	device_unlock(dev);
}

void device_remove(struct device *dev, const std::function<void()> &remove)
{
	detail::bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);
	device_unbind(dev, remove);
	detail::bus_notify(dev, BUS_NOTIFY_REMOVED_DEVICE);
}

void device_before_lock(struct device *dev, std::function<void()> fn)
{
	std::lock_guard<std::mutex> g(mdio_mu);

	before_lock[dev] = std::move(fn);
}

long mdio_bus_refs(const struct mii_bus *bus)
{
	std::lock_guard<std::mutex> g(mdio_mu);
	BusRec *rec = rec_of(bus);

	return rec ? rec->refs.load() : 0;
}

namespace detail {

void mdio_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::mutex> g(mdio_mu);

	for (const auto &r : buses) {
		long n = r->refs.load();

		if (n <= 0)
			continue;
		c.bus_refs += n;
		out.push_back("MDIO bus " + r->name + ": " + std::to_string(n) +
			      " device reference(s) held");
	}
}

/* the buses belong to the tests, which may have freed them already */
void mdio_reset()
{
	std::lock_guard<std::mutex> g(mdio_mu);

	buses.clear();
	before_lock.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

extern "C" struct mii_bus *of_mdio_find_bus(struct device_node *mdio_np)
{
	int err;

	// should_fail() comes first so that a call with a null node is counted too.
	if (detail::should_fail(Service::of_mdio_find_bus, &err) || !mdio_np)
		return nullptr;

	std::lock_guard<std::mutex> g(mdio_mu);

	for (const auto &r : buses) {
		if (r->registered && r->np == mdio_np) {
			// Raised under mdio_mu, which mdio_unregister() also holds, so no reference can appear
			// between its test of the count and the end of the registration.
			r->refs++;
			return r->bus;
		}
	}
	return nullptr;
}

extern "C" void put_device(struct device *dev)
{
	if (!dev)
		return;

	auto *rec = static_cast<detail::DeviceRec *>(dev->host);

	if (!rec) {
		detail::violation("put_device of a device the kernel did not "
				  "give out, by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	long n = rec->refs.load();

	do {
		// A failed exchange reloads n and the test is made again: with one reference and two puts
		// at once, one takes 1 to 0 and the other finds 0 and is reported.
		if (n <= 0) {
			detail::violation(
				"put_device of " + rec->name +
				" below zero references, by " +
				detail::where(__builtin_return_address(0)));
			return;
		}
	} while (!rec->refs.compare_exchange_weak(n, n - 1));
}

extern "C" void device_lock(struct device *dev)
{
	std::function<void()> fn;

	{
		std::lock_guard<std::mutex> g(mdio_mu);
		auto it = before_lock.find(dev);

		// The hook leaves the map before it runs, and runs with mdio_mu released, so it fires once
		// and may itself call device_lock() or device_before_lock() without deadlock.
		if (it != before_lock.end()) {
			fn = std::move(it->second);
			before_lock.erase(it);
		}
	}
	if (fn)
		fn();
	mutex_lock(&dev->mutex);
}

extern "C" void device_unlock(struct device *dev)
{
	mutex_unlock(&dev->mutex);
}
