// SPDX-License-Identifier: GPL-2.0-only
/*
 * Who may drive the switch: only root writes its registers.  A child gives
 * up root (uid and gid 65534, no groups) and tries each way in; what the
 * kernel answered comes back through a pipe.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

struct Way {
	std::string path;
	int flags;
	int want; /* errno, 0 for allowed */
};

class Privilege : public BoardTest {};

TEST_F(Privilege, AnUnprivilegedProcessIsRefused)
{
	const std::vector<Way> ways = {
		{ kProcSmi, O_WRONLY, EACCES },
		{ kProcMib, O_WRONLY, EACCES },
		{ kDev, O_RDWR, EACCES },
		{ kDev, O_RDONLY, EACCES },
		{ kParams + "qn7360_debug", O_WRONLY, EACCES },
		{ kParams + "wol_action", O_WRONLY, EACCES },
		{ kParams + "pwr_ctrl", O_WRONLY, EACCES },
		/* reading a parameter is for everyone */
		{ kParams + "wol_action", O_RDONLY, 0 },
	};
	std::vector<int> got(ways.size(), -1);
	int pipefd[2];
	pid_t pid;
	int status = 0;

	ASSERT_EQ(pipe(pipefd), 0);
	Fd rd(pipefd[0]), wr(pipefd[1]);
	pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		/* only async-signal-safe calls in the child */
		if (setgroups(0, nullptr) || setgid(65534) || setuid(65534))
			_exit(2);
		for (const Way &w : ways) {
			int fd = open(w.path.c_str(), w.flags);
			int e = fd < 0 ? errno : 0;

			if (fd >= 0 && (w.flags & O_ACCMODE) != O_RDONLY &&
			    write(fd, "read 80100\n", 11) < 0)
				e = -errno;
			if (fd >= 0)
				close(fd);
			if (write(wr.get(), &e, sizeof(e)) != sizeof(e))
				_exit(3);
		}
		_exit(0);
	}
	wr = Fd();
	for (int &e : got)
		ASSERT_EQ(read(rd.get(), &e, sizeof(e)),
			  static_cast<ssize_t>(sizeof(e)));
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

	for (size_t i = 0; i < ways.size(); i++)
		EXPECT_EQ(got[i], ways[i].want)
			<< ways[i].path << " flags " << ways[i].flags;
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	EXPECT_EQ(read_line(kParams + "wol_action"), "1");
}

TEST_F(Privilege, TheProcFilesAreRootsToWriteOnly)
{
	for (const std::string &path : { kProcSmi, kProcMib }) {
		struct stat st {};

		ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
		EXPECT_EQ(st.st_mode & 07777, 0200u) << path;
		EXPECT_EQ(st.st_uid, 0u) << path;
	}
}

} // namespace
} // namespace qnboard
