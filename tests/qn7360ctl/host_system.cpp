// SPDX-License-Identifier: GPL-2.0-only
#include "host_system.hpp"

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace qn7360ctl_test {

namespace {

std::mutex requests_mu;
std::vector<unsigned long> requests;

constexpr std::string_view module_name = "qn_smi_mib_rw";

/* what write(2) reports for the file's write operation's result */
int write_result(long ret, std::size_t size)
{
	if (ret < 0)
		return static_cast<int>(-ret);
	return static_cast<std::size_t>(ret) == size ? 0 : EIO;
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

int HostSystem::open_device(const std::string &path)
{
	return -file_.open(path, cred_);
}

/*
 * The ioctl system call: a result from -4095 to -1 is an errno, anything
 * else comes back as the int that ioctl(2) returns.
 */
qn7360ctl::IoctlResult HostSystem::ioctl(unsigned long request, void *arg)
{
	{
		std::lock_guard<std::mutex> g(requests_mu);

		requests.push_back(request);
	}
	long ret = file_.ioctl(static_cast<unsigned int>(request),
			       reinterpret_cast<std::uintptr_t>(arg));

	if (ret < 0 && ret >= -4095)
		return {0, static_cast<int>(-ret)};
	return {static_cast<int>(ret), 0};
}

int HostSystem::write_proc_mib(std::string_view text)
{
	std::string_view name = qn7360ctl::proc_mib_path;

	name.remove_prefix(name.rfind('/') + 1);
	return write_result(qnhost::proc_write(name, text, cred_), text.size());
}

int HostSystem::read_param(std::string_view name, std::string &text)
{
	qnhost::ParamRead r = qnhost::param_read(module_name, name, cred_);

	if (r.rc < 0)
		return static_cast<int>(-r.rc);
	text = r.text;
	return 0;
}

}  // namespace qn7360ctl_test
