// SPDX-License-Identifier: GPL-2.0-only
#include "host_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace qn7360_test {

namespace {

// Guards requests, the one list that all HostIo objects append to, whichever thread they run on.
std::mutex requests_mu;
std::vector<unsigned long> requests;

constexpr std::string_view module_name = "qn_smi_mib_rw";
constexpr std::string_view proc_dir = "/proc/";
constexpr std::string_view param_dir = "/sys/module/qn_smi_mib_rw/parameters/";

/* what write(2) reports for the file's write operation's result */
int write_result(long ret, std::size_t size)
{
	if (ret < 0)
		return static_cast<int>(ret);
	// A short count is a failure too: 4 of 6 bytes taken gives -EIO, all 6 give 0.
	return static_cast<std::size_t>(ret) == size ? 0 : -EIO;
}

}  // namespace

std::vector<unsigned long> ioctl_requests()
{
	std::lock_guard<std::mutex> g(requests_mu);

	return requests;
}

void clear_ioctl_requests()
{
	std::lock_guard<std::mutex> g(requests_mu);

	requests.clear();
}

int HostIo::open(const char *path)
{
	// Each open starts with a fresh DevFile; one still held from an earlier open is destroyed
	// here.
	file_ = std::make_unique<qnhost::DevFile>();
	return file_->open(path, cred_);
}

/*
 * The ioctl system call: a result from -4095 to -1 is an errno, anything
 * else comes back as the int that ioctl(2) returns.
 */
long HostIo::ioctl(unsigned long request, void *arg)
{
	{
		// The lock covers only the append and is dropped before the driver runs, so concurrent
		// ioctls can still overlap. A request is recorded even if it then fails.
		std::lock_guard<std::mutex> g(requests_mu);

		requests.push_back(request);
	}
	long ret = file_->ioctl(static_cast<unsigned int>(request),
				reinterpret_cast<std::uintptr_t>(arg));

	if (ret < 0 && ret >= -4095)
		return ret;
	return static_cast<int>(ret);
}

int HostIo::write_file(const char *path, std::string_view text)
{
	std::string_view p(path);

	if (p.substr(0, proc_dir.size()) != proc_dir)
		return -ENOENT;
	// What is left names the proc entry: "/proc/mib" becomes "mib".
	p.remove_prefix(proc_dir.size());
	return write_result(qnhost::proc_write(p, text, cred_), text.size());
}

long HostIo::read_file(const char *path, std::span<char> buf)
{
	std::string_view p(path);
	std::string_view dir = param_dir;

	if (p.substr(0, dir.size()) != dir)
		return -ENOENT;
	p.remove_prefix(dir.size());
	qnhost::ParamRead r = qnhost::param_read(module_name, p, cred_);

	if (r.rc < 0)
		return r.rc;
	// Text longer than buf is cut to fit; no terminating NUL is added, so the caller must go by
	// the returned count.
	std::size_t n = std::min(buf.size(), r.text.size());

	std::memcpy(buf.data(), r.text.data(), n);
	return static_cast<long>(n);
}

void HostIo::close()
{
	file_.reset();
}

}  // namespace qn7360_test
