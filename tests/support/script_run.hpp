// SPDX-License-Identifier: GPL-2.0-only
//
// Running one of the project's shell scripts from a host test: stdin from
// /dev/null, stdout and stderr kept apart, the exit status as the shell
// gives it.  The suites that judge scripts (the kernel resolver, the board
// runner's detector judgement) share this.

#ifndef QN_TEST_SUPPORT_SCRIPT_RUN_HPP
#define QN_TEST_SUPPORT_SCRIPT_RUN_HPP

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace qntest {

inline std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

inline std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> v;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		v.push_back(l);
	return v;
}

struct ScriptRun {
	int status = -1;
	std::string out;
	std::string err;

	std::vector<std::string> lines() const { return split_lines(out); }
};

// A file in /tmp that is gone again when the object is.
class TempFile {
public:
	explicit TempFile(const char *stem)
		: path_(std::string("/tmp/") + stem + "-XXXXXX")
	{
		fd_ = mkstemp(path_.data());
		if (fd_ < 0)
			ADD_FAILURE() << "mkstemp failed for " << path_;
	}
	~TempFile()
	{
		if (fd_ >= 0) {
			close(fd_);
			unlink(path_.c_str());
		}
	}
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;

	bool ok() const { return fd_ >= 0; }
	int fd() const { return fd_; }
	const std::string &path() const { return path_; }

private:
	std::string path_;
	int fd_ = -1;
};

// Runs ARGV (ARGV[0] looked up in PATH).  ENV, when given, is the whole
// environment of the run; otherwise the test's own is inherited.
inline ScriptRun run_script(std::vector<std::string> argv,
			    std::optional<std::vector<std::string>> env = {})
{
	ScriptRun r;
	TempFile out("qn-script-out");
	TempFile err("qn-script-err");

	if (!out.ok() || !err.ok() || argv.empty())
		return r;
	std::vector<char *> args, envp;
	for (auto &a : argv)
		args.push_back(a.data());
	args.push_back(nullptr);
	if (env) {
		for (auto &e : *env)
			envp.push_back(e.data());
		envp.push_back(nullptr);
	}

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&fa, out.fd(), 1);
	posix_spawn_file_actions_adddup2(&fa, err.fd(), 2);
	pid_t pid;
	int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(),
			      env ? envp.data() : environ);
	posix_spawn_file_actions_destroy(&fa);
	if (rc == 0 && waitpid(pid, &r.status, 0) == pid && WIFEXITED(r.status))
		r.status = WEXITSTATUS(r.status);
	else
		ADD_FAILURE() << "could not run " << argv[0];
	r.out = slurp(out.path());
	r.err = slurp(err.path());
	return r;
}

}  // namespace qntest

#endif
