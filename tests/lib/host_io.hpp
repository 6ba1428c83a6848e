/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * libqn7360 over the host-built driver, in process: the device node,
 * /proc/mib and the parameter files of the host kernel, as a user with the
 * given credentials.  Results follow the system calls' conventions, as the
 * real system gives them to the library.
 */
#ifndef QN7360_TEST_HOST_IO_HPP
#define QN7360_TEST_HOST_IO_HPP

#include "host/qn_host.hpp"
#include "qn7360/qn7360.hpp"

#include <memory>
#include <vector>

namespace qn7360_test {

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

}  // namespace qn7360_test

#endif
