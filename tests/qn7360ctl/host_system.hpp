/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * qn7360ctl's system over the host-built driver, in process: chips of the
 * library over HostIo.
 */
#ifndef QN7360CTL_HOST_SYSTEM_HPP
#define QN7360CTL_HOST_SYSTEM_HPP

#include "system.hpp"
#include "tests/lib/host_io.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qn7360ctl_test {

using qn7360_test::clear_ioctl_requests;
using qn7360_test::HostIo;
using qn7360_test::ioctl_requests;
using qn7360ctl::System;

/* the tool's system: chips over HostIo, which outlive every chip */
class HostSystem final : public qn7360ctl::System {
public:
	explicit HostSystem(qnhost::Cred cred = qnhost::Cred::root())
		: cred_(cred)
	{
	}

	qn7360::Chip open_chip(const std::string &path) override;

	/*
	 * The surroundings a test gives in place of the real ones: no
	 * standard input (-1), a sysfs with no driver in it, no terminal, and
	 * a clock that only sleep moves, which then runs on_sleep.
	 */
	int input = -1;
	std::string sys = "/nonexistent/sys";
	bool terminal = false;
	Clock::time_point clock{};
	std::function<void()> on_sleep;
	std::vector<Clock::duration> sleeps;

	int input_fd() override { return input; }
	std::string sys_root() override { return sys; }
	bool output_is_terminal() override { return terminal; }
	Clock::time_point now() override { return clock; }
	void sleep(Clock::duration d) override
	{
		sleeps.push_back(d);
		clock += d;
		if (on_sleep)
			on_sleep();
	}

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
