// SPDX-License-Identifier: GPL-2.0-only
/*
 * The C API short of memory: each call returns -ENOMEM with a message and
 * throws nothing into its C caller.  This program's operator new fails on
 * request, for the one call under test, on the calling thread only.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

thread_local bool no_memory;

void *allocate(std::size_t size)
{
	void *p = no_memory ? nullptr : std::malloc(size ? size : 1);

	if (!p)
		throw std::bad_alloc();
	return p;
}

}  // namespace

void *operator new(std::size_t size)
{
	return allocate(size);
}

void *operator new[](std::size_t size)
{
	return allocate(size);
}

void operator delete(void *p) noexcept
{
	std::free(p);
}

void operator delete[](void *p) noexcept
{
	std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
	std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
	std::free(p);
}

#include "qn7360/qn7360.hpp"

namespace qn7360_test {
namespace {

/*
 * A system that answers every call and allocates nothing, so that only
 * the library runs short (the in-process driver would, and it is the
 * kernel's code, not made for exceptions).
 */
class QuietIo final : public qn7360::Io {
public:
	int open(const char *) override { return 0; }
	long ioctl(unsigned long, void *) override { return 0; }
	int write_file(const char *, std::string_view) override { return 0; }
	long read_file(const char *, std::span<char> buf) override
	{
		buf[0] = '1';
		return 1;
	}
};

class LibNoMemory : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(qn7360_open_io(nullptr, qn7360::Io::table(), &io, 0,
					 &handle),
			  0);
	}
	void TearDown() override { qn7360_close(handle); }

	QuietIo io;
	qn7360_chip *handle = nullptr;
};

/* the calls whose work allocates: messages, batches, handles */
TEST_F(LibNoMemory, CallsReturnENOMEMAndThrowNothing)
{
	const std::vector<std::pair<const char *, std::function<int()>>> calls = {
		{"a refusal's message",
		 [this] {
			 std::uint16_t v;
			 return qn7360_phy_read(handle, 40, 0, &v);
		 }},
		{"a snapshot's batch",
		 [this] {
			 qn7360_mib m;
			 return qn7360_mib_read(handle, 3, &m);
		 }},
		{"a batch of one",
		 [this] {
			 std::uint16_t v;
			 return qn7360_phy_ext_read(handle, 1, 2, &v);
		 }},
		{"an update's batch",
		 [this] {
			 return qn7360_reg_update(handle, 0x80300, 1, 1, nullptr);
		 }},
		{"a new batch",
		 [] {
			 qn7360_batch_list *b = nullptr;
			 return qn7360_batch_new(&b);
		 }},
		{"a new handle",
		 [this] {
			 qn7360_chip *c = nullptr;
			 return qn7360_open_io(nullptr, qn7360::Io::table(),
					       &io, QN7360_OPEN_DEFER, &c);
		 }},
	};

	for (const auto &[what, call] : calls) {
		SCOPED_TRACE(what);
		int r = 0;

		no_memory = true;
		EXPECT_NO_THROW(r = call());
		no_memory = false;
		EXPECT_EQ(r, -ENOMEM);
		EXPECT_STREQ(qn7360_last_error(), "out of memory");
	}
	no_memory = true;
	const char *text = nullptr;
	EXPECT_NO_THROW(text = qn7360_strerror(-EXDEV));
	no_memory = false;
	EXPECT_NE(text, nullptr);
}

}  // namespace
}  // namespace qn7360_test
