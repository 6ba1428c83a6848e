// SPDX-License-Identifier: GPL-2.0-only
/*
 * Load one kernel module with exactly one finit_module() call and report the
 * kernel's answer as a negative errno.
 *
 * busybox insmod retries a refused finit_module() with init_module(), so a
 * module whose init fails would run that init twice and log everything
 * twice; the start-up checks need one attempt and the exact error (-517,
 * -EPROBE_DEFER, has no name in libc).
 *
 *   qn-insmod FILE [PARAM=VALUE...]
 *
 * Exit status 0 when loaded; otherwise "qn-insmod: FILE: error -N" on
 * standard error and status 1 (2 when FILE cannot be opened).
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

namespace {

class Fd {
public:
	explicit Fd(int fd) : fd_(fd) {}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	~Fd()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	int get() const { return fd_; }

private:
	int fd_;
};

std::string join_params(std::span<char *const> args)
{
	std::string params;

	for (const char *arg : args) {
		if (!params.empty())
			params += ' ';
		params += arg;
	}
	return params;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: qn-insmod FILE [PARAM=VALUE...]\n");
		return 2;
	}
	const std::span<char *const> args(argv, static_cast<size_t>(argc));
	const std::string params = join_params(args.subspan(2));
	const Fd fd(open(argv[1], O_RDONLY | O_CLOEXEC));

	if (fd.get() < 0) {
		std::fprintf(stderr, "qn-insmod: %s: %s\n", argv[1],
			     std::strerror(errno));
		return 2;
	}
	if (syscall(SYS_finit_module, fd.get(), params.c_str(), 0) != 0) {
		std::fprintf(stderr, "qn-insmod: %s: error %d\n", argv[1],
			     -errno);
		return 1;
	}
	return 0;
}
