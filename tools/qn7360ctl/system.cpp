// SPDX-License-Identifier: GPL-2.0-only
#include "system.hpp"

#include <cerrno>
#include <ctime>

#include <unistd.h>

namespace qn7360ctl {

int System::input_fd()
{
	return STDIN_FILENO;
}

std::string System::sys_root()
{
	return "/sys";
}

bool System::output_is_terminal()
{
	return ::isatty(STDOUT_FILENO) == 1;
}

System::Clock::time_point System::now()
{
	return Clock::now();
}

/* one nanosleep: a signal handler's EINTR ends it, for the caller to see */
void System::sleep(Clock::duration d)
{
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d);
	struct timespec ts;

	if (ns.count() <= 0)
		return;
	ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
	ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
	::nanosleep(&ts, nullptr);
}

}  // namespace qn7360ctl
