// SPDX-License-Identifier: LGPL-2.1-or-later
#include "io_system.hpp"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qn7360_lib {

namespace {

// The device descriptor that open, ioctl and close share; -1 means none is open.
struct SystemCtx {
	int fd = -1;
};

SystemCtx &ctx_of(void *ctx)
{
	return *static_cast<SystemCtx *>(ctx);
}

int sys_open(void *ctx, const char *path)
{
	SystemCtx &c = ctx_of(ctx);

	// A repeated open would otherwise leak the earlier descriptor.
	if (c.fd >= 0)
		::close(c.fd);
	c.fd = ::open(path, O_RDWR | O_CLOEXEC);
	return c.fd < 0 ? -errno : 0;
}

long sys_ioctl(void *ctx, unsigned long request, void *arg)
{
	int r = ::ioctl(ctx_of(ctx).fd, request, arg);

	// Only -1 is a failure: a status word such as 0x80000000 comes back negative and must pass
	// through as a value.
	return r == -1 ? -errno : r;
}

/* one write(2) of the whole text, as a proc file expects */
int sys_write_file(void *, const char *path, const char *text, size_t len)
{
	int fd = ::open(path, O_WRONLY | O_CLOEXEC);
	int error = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	// A short write is reported as -EIO, not resumed.
	n = ::write(fd, text, len);
	if (n < 0)
		error = -errno;
	else if (static_cast<size_t>(n) != len)
		error = -EIO;
	::close(fd);
	return error;
}

long sys_read_file(void *, const char *path, char *buf, size_t size)
{
	int fd = ::open(path, O_RDONLY | O_CLOEXEC);
	size_t got = 0;
	ssize_t n = 0;
	int error = 0;

	if (fd < 0)
		return -errno;
	// Continues after short reads until end of file or a full buffer; adds no terminating NUL.
	while (got < size && (n = ::read(fd, buf + got, size - got)) > 0)
		got += static_cast<size_t>(n);
	if (n < 0)
		error = -errno;
	::close(fd);
	return error ? error : static_cast<long>(got);
}

void sys_close(void *ctx)
{
	SystemCtx *c = static_cast<SystemCtx *>(ctx);

	if (c->fd >= 0)
		::close(c->fd);
	delete c;
}

}  // namespace

const qn7360_io system_io = {
	sys_open, sys_ioctl, sys_write_file, sys_read_file, sys_close,
};

void *system_ctx_new()
{
	// Null instead of an exception lets qn7360_open_io answer -ENOMEM.
	return new (std::nothrow) SystemCtx;
}

}  // namespace qn7360_lib
