// SPDX-License-Identifier: GPL-2.0-only
#include "device_system.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qn7360ctl {

namespace {

/* one write(2) of the whole text, as a proc file expects */
int write_file(const std::string &path, std::string_view text)
{
	// O_CLOEXEC keeps the descriptor out of any program the process might exec.
	int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
	int error = 0;
	ssize_t n;

	if (fd < 0)
		return errno;
	n = ::write(fd, text.data(), text.size());
	// errno is saved here because close() below may overwrite it. A short write sets no errno, so
	// it is reported as EIO instead of being continued with a second write.
	if (n < 0)
		error = errno;
	else if (static_cast<size_t>(n) != text.size())
		error = EIO;
	::close(fd);
	return error;
}

}  // namespace

DeviceSystem::~DeviceSystem()
{
	if (fd_ >= 0)
		::close(fd_);
}

int DeviceSystem::open_device(const std::string &path)
{
	// A second open replaces the first, so the object owns at most one descriptor. If the new open
	// fails, fd_ is negative and the destructor closes nothing.
	if (fd_ >= 0)
		::close(fd_);
	fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	return fd_ < 0 ? errno : 0;
}

IoctlResult DeviceSystem::ioctl(unsigned long request, void *arg)
{
	int r = ::ioctl(fd_, request, arg);

	// Only -1 means failure. Other results go back to the caller unchanged with error 0.
	if (r == -1)
		return {0, errno};
	return {r, 0};
}

int DeviceSystem::write_proc_mib(std::string_view text)
{
	return write_file(std::string(proc_mib_path), text);
}

int DeviceSystem::read_param(std::string_view name, std::string &text)
{
	std::string path = std::string(param_dir) + std::string(name);
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	char buf[256];
	ssize_t n;

	if (fd < 0)
		return errno;
	// A failed open leaves the caller's text untouched; a failed read leaves the part read so far.
	text.clear();
	while ((n = ::read(fd, buf, sizeof(buf))) > 0)
		text.append(buf, static_cast<size_t>(n));
	int error = n < 0 ? errno : 0;
	::close(fd);
	return error;
}

}  // namespace qn7360ctl
