// SPDX-License-Identifier: GPL-2.0-only
/*
 * User memory.  copy_from_user() and copy_to_user() return the number of
 * bytes they could not copy; the first page (NULL included) and error
 * pointers fault at once, a registered UserBuffer faults from its fault
 * offset or its end, as at the next unmapped page, and for writes also from
 * its write-fault offset, as a page mapped read-only does; any other
 * address is plain memory.  As the kernel does, copy_from_user() zero-fills what
 * it could not copy.
 */
#include "host/host_internal.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>

namespace qnhost {
namespace {

struct Region {
	std::size_t size;
	std::size_t fault_from;
	std::size_t write_fault_from;
};

std::shared_mutex user_mu;
std::map<std::uintptr_t, Region> regions;

/* how many of n bytes at p can be read, or written */
unsigned long accessible(const void *p, unsigned long n, bool write)
{
	auto a = reinterpret_cast<std::uintptr_t>(p);

	if (a < PAGE_SIZE || IS_ERR(p))
		return 0;

	std::shared_lock<std::shared_mutex> g(user_mu);
	auto it = regions.upper_bound(a);

	if (it == regions.begin())
		return n;
	--it;
	std::uintptr_t off = a - it->first;
	std::size_t limit = std::min(it->second.size, it->second.fault_from);

	if (write)
		limit = std::min(limit, it->second.write_fault_from);

	if (off > it->second.size)
		return n; /* beyond this buffer's end: not ours */
	if (off >= limit)
		return 0;
	return std::min<unsigned long>(n, limit - off);
}

}  // namespace

UserBuffer::UserBuffer(std::size_t size) : data_(size)
{
	std::unique_lock<std::shared_mutex> g(user_mu);

	/* an empty buffer still needs an address of its own */
	if (data_.empty())
		data_.reserve(1);
	regions[reinterpret_cast<std::uintptr_t>(data_.data())] = {size, size,
								   size};
}

UserBuffer::UserBuffer(std::string_view bytes) : UserBuffer(bytes.size())
{
	std::memcpy(data_.data(), bytes.data(), bytes.size());
}

UserBuffer::~UserBuffer()
{
	std::unique_lock<std::shared_mutex> g(user_mu);

	regions.erase(reinterpret_cast<std::uintptr_t>(data_.data()));
}

std::string UserBuffer::text() const
{
	return std::string(data_.begin(), data_.end());
}

std::string UserBuffer::text(std::size_t n) const
{
	return std::string(data_.begin(),
			   data_.begin() + std::min(n, data_.size()));
}

void UserBuffer::fault_from(std::size_t offset)
{
	std::unique_lock<std::shared_mutex> g(user_mu);

	regions[reinterpret_cast<std::uintptr_t>(data_.data())].fault_from = offset;
}

void UserBuffer::write_fault_from(std::size_t offset)
{
	std::unique_lock<std::shared_mutex> g(user_mu);

	regions[reinterpret_cast<std::uintptr_t>(data_.data())].write_fault_from =
		offset;
}

namespace detail {

/* the buffers belong to the tests: they unregister themselves */
void uaccess_reset()
{
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

extern "C" unsigned long copy_from_user(void *to, const void __user *from,
					unsigned long n)
{
	unsigned long ok = 0;
	int err;

	if (!detail::should_fail(Service::copy_from_user, &err))
		ok = accessible(from, n, false);
	if (ok)
		std::memcpy(to, from, ok);
	if (ok < n)
		std::memset(static_cast<char *>(to) + ok, 0, n - ok);
	return n - ok;
}

extern "C" unsigned long copy_to_user(void __user *to, const void *from,
				      unsigned long n)
{
	unsigned long ok = 0;
	int err;

	if (!detail::should_fail(Service::copy_to_user, &err))
		ok = accessible(to, n, true);
	if (ok)
		std::memcpy(to, from, ok);
	return n - ok;
}

extern "C" void *memdup_user(const void __user *src, size_t len)
{
	int err;
	void *p;

	if (detail::should_fail(Service::kmalloc, &err))
		return ERR_PTR(-ENOMEM);
	p = std::malloc(len ? len : 1);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		std::free(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

extern "C" void kfree(const void *p)
{
	if (!IS_ERR_OR_NULL(p))
		std::free(const_cast<void *>(p));
}
