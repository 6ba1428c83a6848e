// SPDX-License-Identifier: GPL-2.0-only
/*
 * System helpers of the board suite.
 */
#include "sys.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qnboard {

Fd &Fd::operator=(Fd &&other) noexcept
{
	// Without this check a self-move would close the descriptor and then keep its stale number.
	if (this != &other) {
		if (fd_ >= 0)
			close(fd_);
		fd_ = other.release();
	}
	return *this;
}

Fd::~Fd()
{
	if (fd_ >= 0)
		close(fd_);
}

int Fd::release()
{
	// Leaves -1 behind, so the destructor of the emptied object closes nothing.
	return std::exchange(fd_, -1);
}

Fd open_or_throw(const std::string &path, int flags)
{
	int fd = open(path.c_str(), flags | O_CLOEXEC);

	if (fd < 0)
		throw std::runtime_error("cannot open " + path + ": " +
					 errno_name(errno));
	return Fd(fd);
}

SysResult sys_result(long ret)
{
	/* only -1 is a failure: ioctl(2) may return other negative values */
	return { ret, ret == -1 ? errno : 0 };
}

std::string to_string(const SysResult &r)
{
	// A negative result that is not a failure takes the longer form too: ret -5 with err 0 gives
	// "-5 0".
	if (r.ret >= 0 && !r.err)
		return std::to_string(r.ret);
	return std::to_string(r.ret) + " " + errno_name(r.err);
}

SysResult write_fd(int fd, std::string_view text)
{
	// A short write is not retried: its count comes back with err 0 for the caller to compare.
	return sys_result(write(fd, text.data(), text.size()));
}

SysResult write_file(const std::string &path, std::string_view text)
{
	Fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));

	if (!fd.ok())
		return { -1, errno };
	// The result, errno included, is built before fd's destructor closes the file, so the close
	// cannot alter it.
	return write_fd(fd.get(), text);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::ostringstream all;

	if (!in)
		throw std::runtime_error("cannot read " + path);
	all << in.rdbuf();
	return all.str();
}

std::string read_line(const std::string &path)
{
	std::string text = read_file(path);

	// One line end at most goes: "1\n" gives "1", and "1\n\n" keeps its first.
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text;
}

std::string kmemleak_scan()
{
	static const std::string kKmemleak = "/sys/kernel/debug/kmemleak";
	std::string found;

	if (access(kKmemleak.c_str(), F_OK) != 0)
		return "";
	write_file(kKmemleak, "scan");
	found = read_file(kKmemleak);
	if (!found.empty())
		write_file(kKmemleak, "clear");
	return found;
}

char *null_buffer()
{
	// The volatile pointer is loaded at run time, so the compiler cannot take the result for a
	// constant null.
	static char *volatile none = nullptr;

	return none;
}

std::string errno_name(int err)
{
	switch (err) {
	case 0:
		return "0";
	case EPERM:
		return "EPERM";
	case ENOENT:
		return "ENOENT";
	case EIO:
		return "EIO";
	case EAGAIN:
		return "EAGAIN";
	case EACCES:
		return "EACCES";
	case EFAULT:
		return "EFAULT";
	case EBUSY:
		return "EBUSY";
	case ENODEV:
		return "ENODEV";
	case EINVAL:
		return "EINVAL";
	case ENOTTY:
		return "ENOTTY";
	case ERANGE:
		return "ERANGE";
	default:
		return "errno " + std::to_string(err);
	}
}

FaultPages::FaultPages() : page_(sysconf(_SC_PAGESIZE))
{
	void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (p == MAP_FAILED)
		throw std::runtime_error("mmap failed");
	base_ = static_cast<char *>(p);
	if (mprotect(base_ + page_, page_, PROT_NONE)) {
		// The destructor does not run for a constructor that throws, so the mapping is undone
		// here.
		munmap(base_, 2 * page_);
		throw std::runtime_error("mprotect failed");
	}
}

FaultPages::~FaultPages()
{
	munmap(base_, 2 * page_);
}

char *FaultPages::tail(size_t n)
{
	// N may be at most one page. With 4096-byte pages tail(3) is offset 4093, whose third byte is
	// the last before the fault; tail(0) equals fault().
	return base_ + page_ - n;
}

char *FaultPages::fault()
{
	return base_ + page_;
}

void FaultPages::read_only()
{
	if (mprotect(base_, page_, PROT_READ))
		throw std::runtime_error("mprotect failed");
}

NodeAccess::NodeAccess(std::string path, gid_t gid, mode_t mode)
	: path_(std::move(path))
{
	struct stat st {};

	if (stat(path_.c_str(), &st))
		throw std::runtime_error(path_ + ": " + std::strerror(errno));
	gid_ = st.st_gid;
	// Drops the file type bits, which chmod() does not take, and keeps the permission, set-id and
	// sticky bits.
	mode_ = st.st_mode & 07777;
	if (chown(path_.c_str(), 0, gid) || chmod(path_.c_str(), mode))
		throw std::runtime_error(path_ + ": " + std::strerror(errno));
}

NodeAccess::~NodeAccess()
{
	/* nothing to throw to: the next test's set-up finds it changed */
	if (chown(path_.c_str(), 0, gid_) || chmod(path_.c_str(), mode_))
		std::fprintf(stderr, "%s: group and mode not restored\n",
			     path_.c_str());
}

bool drop_root(bool monitor)
{
	const gid_t groups[] = { kMonitorGid };

	// The order matters: setgroups() and setgid() need the privilege that setuid() gives up, and
	// the first failure stops the chain. With a count of 0 the array is not read and the
	// supplementary groups are emptied.
	return !setgroups(monitor ? 1 : 0, groups) && !setgid(65534) &&
	       !setuid(65534);
}

} // namespace qnboard
