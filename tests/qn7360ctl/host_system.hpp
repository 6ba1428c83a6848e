/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * libqn7360 over the host-built driver, in process: the device node,
 * /proc/mib and the parameter files of the host kernel, as a user with the
 * given credentials.  Results follow the system calls' conventions, as the
 * real system gives them to the library.
 */
#ifndef QN7360CTL_HOST_SYSTEM_HPP
#define QN7360CTL_HOST_SYSTEM_HPP

#include "host/qn_host.hpp"
#include "qn7360/qn7360.hpp"
#include "system.hpp"

#include <memory>
#include <vector>

namespace qn7360ctl_test {

/* the ioctl requests every HostIo made since the last clear, in order */
std::vector<unsigned long> ioctl_requests();
void clear_ioctl_requests();

/* the library's way to the host kernel */
class HostIo final : public qn7360::Io {
public:
	explicit HostIo(qnhost::Cred cred = qnhost::Cred::root()) : cred_(cred)
	{
	}

	int open(const char *path) override;
	long ioctl(unsigned long request, void *arg) override;
	int write_file(const char *path, std::string_view text) override;
	long read_file(const char *path, std::span<char> buf) override;
	void close() override;

private:
	qnhost::Cred cred_;
	std::unique_ptr<qnhost::DevFile> file_;
};

/* the tool's system: chips over HostIo, which outlive every chip */
class HostSystem final : public qn7360ctl::System {
public:
	explicit HostSystem(qnhost::Cred cred = qnhost::Cred::root())
		: cred_(cred)
	{
	}

	qn7360::Chip open_chip(const std::string &path) override;

private:
	qnhost::Cred cred_;
	std::vector<std::unique_ptr<HostIo>> ios_;
};

/* the tool's system over an Io of the test's own, which outlives it */
class IoSystem final : public qn7360ctl::System {
public:
	explicit IoSystem(qn7360::Io &io) : io_(io) {}

	qn7360::Chip open_chip(const std::string &path) override
	{
		return qn7360::Chip::open(path, &io_, QN7360_OPEN_DEFER);
	}

private:
	qn7360::Io &io_;
};

}  // namespace qn7360ctl_test

#endif
