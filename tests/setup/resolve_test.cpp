// SPDX-License-Identifier: GPL-2.0-only
//
// scripts/kernel-resolve.sh on package lists recorded on a day the archive
// was in the middle of a kernel upload, and on hand-made lists for the
// other states an upload passes through.  Every run reads only the files
// it is given: no apt, no network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kTop = QN_SOURCE_DIR;
const std::string kLists = kTop + "/tests/setup/lists/";

struct Result {
	int status = -1;
	std::string out;
	std::string err;

	std::vector<std::string> lines() const
	{
		std::vector<std::string> v;
		std::istringstream in(out);
		for (std::string l; std::getline(in, l);)
			v.push_back(l);
		return v;
	}
};

std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

// Runs the resolver with ARGS and an environment of PATH plus ENV only, so
// no QN_KERNEL_* of the caller's shell leaks into a case.
Result resolve(std::vector<std::string> args,
	       std::vector<std::string> env = {})
{
	char out_path[] = "/tmp/qn-resolve-out-XXXXXX";
	char err_path[] = "/tmp/qn-resolve-err-XXXXXX";
	int out_fd = mkstemp(out_path);
	int err_fd = mkstemp(err_path);
	Result r;

	if (out_fd < 0 || err_fd < 0) {
		ADD_FAILURE() << "mkstemp failed";
		return r;
	}
	args.insert(args.begin(),
		    {"bash", kTop + "/scripts/kernel-resolve.sh"});
	env.push_back(std::string("PATH=") + std::getenv("PATH"));
	std::vector<char *> argv, envp;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	for (auto &e : env)
		envp.push_back(e.data());
	envp.push_back(nullptr);

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
	posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
	pid_t pid;
	int rc = posix_spawnp(&pid, "bash", &fa, nullptr, argv.data(),
			      envp.data());
	posix_spawn_file_actions_destroy(&fa);
	if (rc == 0 && waitpid(pid, &r.status, 0) == pid &&
	    WIFEXITED(r.status))
		r.status = WEXITSTATUS(r.status);
	else
		ADD_FAILURE() << "could not run the resolver";
	close(out_fd);
	close(err_fd);
	r.out = slurp(out_path);
	r.err = slurp(err_path);
	unlink(out_path);
	unlink(err_path);
	return r;
}

std::string index(const std::string &file, const std::string &label)
{
	return kLists + file + "=" + label;
}

// Today's archive: bookworm and bookworm-security, both architectures.
std::vector<std::string> today(std::vector<std::string> args)
{
	for (const char *f : {"security-amd64", "security-arm64"})
		args.insert(args.end(), {"--index", index(f, "security")});
	for (const char *f : {"main-amd64", "main-arm64"})
		args.insert(args.end(), {"--index", index(f, "main")});
	return args;
}

std::vector<std::string> with(std::vector<std::string> args,
			      const std::string &file,
			      const std::string &label)
{
	args.insert(args.end(), {"--index", index(file, label)});
	return args;
}

const std::string kHost612 =
	"series=6.12 abi=6.12.122+deb12 version=6.12.122-1~deb12u1 from=archive"
	" headers=linux-headers-6.12.122+deb12-amd64"
	" common=linux-headers-6.12.122+deb12-common"
	" kbuild=linux-kbuild-6.12.122+deb12"
	" headers_from=security common_from=security kbuild_from=security";
const std::string kHost61 =
	"series=6.1 abi=6.1.0-59 version=6.1.195-1 from=archive"
	" headers=linux-headers-6.1.0-59-amd64"
	" common=linux-headers-6.1.0-59-common kbuild=linux-kbuild-6.1"
	" headers_from=security common_from=security kbuild_from=security";
const std::string kHost61Main =
	"series=6.1 abi=6.1.0-50 version=6.1.176-1 from=archive"
	" headers=linux-headers-6.1.0-50-amd64"
	" common=linux-headers-6.1.0-50-common kbuild=linux-kbuild-6.1"
	" headers_from=main common_from=main kbuild_from=main";

// --- the day's archive -----------------------------------------------------

TEST(ResolveToday, HostTakesTheHeadersThatExistNotTheMetapackagesVersion)
{
	Result r = resolve(today({"--role", "host", "6.1", "6.12"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.lines(), ::testing::ElementsAre(kHost61, kHost612));
	EXPECT_THAT(r.err,
		    HasSubstr("[resolve] kernel 6.12: the metapackage "
			      "linux-headers-6.12-amd64 6.12.121-1~deb12u1 "
			      "points at linux-headers-6.12.121+deb12-amd64, "
			      "which is not what is installable; ignored"));
}

TEST(ResolveToday, BoardTakesTheUnsignedImageWhileTheSignedOneLags)
{
	Result r = resolve(today({"--role", "board", "6.12"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.lines(),
		    ::testing::ElementsAre(
			    "series=6.12 abi=6.12.122+deb12"
			    " version=6.12.122-1~deb12u1 from=archive"
			    " headers=linux-headers-6.12.122+deb12-arm64"
			    " common=linux-headers-6.12.122+deb12-common"
			    " kbuild=linux-kbuild-6.12.122+deb12"
			    " image=linux-image-6.12.122+deb12-arm64-unsigned"
			    " image_kind=unsigned headers_from=security"
			    " common_from=security kbuild_from=security"
			    " image_from=security"));
	EXPECT_THAT(r.err, HasSubstr("the metapackage linux-image-6.12-arm64 "
				     "6.12.121-1~deb12u1 points at "
				     "linux-image-6.12.121+deb12-arm64"));
}

TEST(ResolveToday, BoardTakesTheSignedImageOnceItIsAtTheHeadersVersion)
{
	Result r = resolve(with(today({"--role", "board", "6.12"}),
				"signed-arm64", "security"));

	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(r.lines().size(), 1u);
	EXPECT_THAT(r.out,
		    HasSubstr(" image=linux-image-6.12.122+deb12-arm64 "
			      "image_kind=signed "));
}

TEST(ResolveToday, ImagesOfAnAbiWithoutHeadersAreNotACandidate)
{
	Result r = resolve(with(today({"--role", "board", "6.12"}),
				"newer-image-arm64", "security"));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.out, HasSubstr("abi=6.12.122+deb12 "));
	EXPECT_THAT(r.out, Not(HasSubstr("6.12.123")));
}

TEST(ResolveToday, Board61MatchesTheHostPackagesOfTheSameUpload)
{
	Result r = resolve(today({"--role", "board", "6.1"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
		  "series=6.1 abi=6.1.0-59 version=6.1.195-1 from=archive"
		  " headers=linux-headers-6.1.0-59-arm64"
		  " common=linux-headers-6.1.0-59-common"
		  " kbuild=linux-kbuild-6.1 image=linux-image-6.1.0-59-arm64"
		  " image_kind=signed headers_from=security"
		  " common_from=security kbuild_from=security"
		  " image_from=security\n");
}

// --- several ABIs ------------------------------------------------------------

TEST(ResolveAbis, AllListsEveryConsistentSetNewestFirst)
{
	Result r = resolve(today({"--role", "host", "--all", "6.1"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.lines(), ::testing::ElementsAre(kHost61, kHost61Main));
}

TEST(ResolveAbis, ANewerAbiWhoseCommonIsNotOutYetIsPassedOver)
{
	Result r = resolve(with(today({"--role", "host", "6.1"}),
				"newer-headers-amd64", "security"));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, kHost61 + "\n");
}

TEST(ResolveAbis, APinTakesThatAbiEvenWhenANewerOneIsConsistent)
{
	Result r = resolve(today({"--role", "host", "6.1"}),
			   {"QN_KERNEL_6_1=6.1.0-50"});

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, kHost61Main + "\n");
}

TEST(ResolveAbis, APinOfOneSeriesLeavesTheOthersAlone)
{
	Result r = resolve(today({"--role", "host", "6.1", "6.12"}),
			   {"QN_KERNEL_6_12=6.12.122+deb12"});

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.lines(), ::testing::ElementsAre(kHost61, kHost612));
}

// --- no consistent set ----------------------------------------------------

TEST(ResolveFailure, SaysWhatIsMissingAndWhatTheArchiveHas)
{
	Result r = resolve({"--role", "host", "--index",
			    index("headers-only-amd64", "security"), "6.12"});

	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.out, IsEmpty());
	EXPECT_THAT(r.err,
		    HasSubstr("[resolve] error: kernel 6.12 (host): no consistent "
			      "set: 6.12.122+deb12 6.12.122-1~deb12u1 lacks "
			      "linux-headers-6.12.122+deb12-common "
			      "6.12.122-1~deb12u1 (archive has: none); "
			      "linux-kbuild-6.12.122+deb12 6.12.122-1~deb12u1 "
			      "(archive has: none)"));
}

TEST(ResolveFailure, APinTheArchiveDoesNotHaveNamesThePinAndTheAbisThereAre)
{
	Result r = resolve(today({"--role", "host", "6.1"}),
			   {"QN_KERNEL_6_1=6.1.0-49"});

	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.out, IsEmpty());
	EXPECT_THAT(r.err, HasSubstr("[resolve] error: kernel 6.1 (host): no "
				     "consistent set: ABI 6.1.0-49 (pinned by "
				     "QN_KERNEL_6_1) is not in the archive; "
				     "it has:"));
	EXPECT_THAT(r.err, HasSubstr(" 6.1.0-59=6.1.195-1"));
	EXPECT_THAT(r.err, HasSubstr(" 6.1.0-50=6.1.176-1"));
}

TEST(ResolveFailure, OneLinePerFailedSeriesAndTheOthersStillPrinted)
{
	Result r = resolve({"--role", "host", "--index",
			    index("security-amd64", "security"), "6.1", "5.10",
			    "7.2"});

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, kHost61 + "\n");
	EXPECT_THAT(r.err, HasSubstr("[resolve] error: kernel 5.10 (host): no "
				     "consistent set: no linux-headers-5.10.*"
				     "-amd64 is in the archive\n"));
	EXPECT_THAT(r.err, HasSubstr("[resolve] error: kernel 7.2 (host): no "
				     "consistent set: no linux-headers-7.2.*"
				     "-amd64 is in the archive\n"));
}

TEST(ResolveFailure, FlavoursAreNeverTakenForTheGenericKernel)
{
	// the cloud headers of 6.12.122 are listed, the generic ones are not
	Result r = resolve({"--role", "host", "--index",
			    index("security-arm64", "security"), "6.12"});

	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.out, IsEmpty());
}

TEST(ResolveFailure, BadArgumentsGiveTheUsage)
{
	for (const auto &args : std::vector<std::vector<std::string>>{
		     {"--role", "guest", "6.1"},
		     {"--role", "host"},
		     {"--bogus"},
		     {"--compare", "1.0"}}) {
		Result r = resolve(args);
		EXPECT_EQ(r.status, 2) << args[0];
		EXPECT_THAT(r.err, HasSubstr("kernel-resolve.sh --role"));
		EXPECT_THAT(r.out, IsEmpty());
	}
}

// --- what this machine already holds -----------------------------------

TEST(ResolveCache, UsedWhenTheArchiveHasNoSetAndSaysSo)
{
	Result r = resolve({"--role", "host", "--index",
			    index("headers-only-amd64", "security"),
			    "--cache-index", index("status", "installed"),
			    "6.12"});

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
		  "series=6.12 abi=6.12.121+deb12 version=6.12.121-1~deb12u1"
		  " from=cache headers=linux-headers-6.12.121+deb12-amd64"
		  " common=linux-headers-6.12.121+deb12-common"
		  " kbuild=linux-kbuild-6.12.121+deb12 headers_from=installed"
		  " common_from=installed kbuild_from=installed\n");
	EXPECT_THAT(r.err,
		    HasSubstr("[resolve] kernel 6.12 (host): the archive has no "
			      "consistent set now (6.12.122+deb12 "
			      "6.12.122-1~deb12u1 lacks "));
	EXPECT_THAT(r.err, HasSubstr("; using the complete set already on this "
				     "machine: 6.12.121+deb12 "
				     "6.12.121-1~deb12u1\n"));
}

TEST(ResolveCache, NotUsedWhileTheArchiveHasASet)
{
	Result r = resolve(today({"--role", "host", "--cache-index",
				  index("status", "installed"), "6.12"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, kHost612 + "\n");
	EXPECT_THAT(r.err, Not(HasSubstr("using the complete set")));
}

TEST(ResolveCache, AllPutsTheCachedSetsAfterTheArchives)
{
	Result r = resolve(today({"--role", "host", "--all", "--cache-index",
				  index("status", "installed"), "6.12"}));

	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(r.lines().size(), 2u) << r.out;
	EXPECT_EQ(r.lines()[0], kHost612);
	EXPECT_THAT(r.lines()[1], HasSubstr("abi=6.12.121+deb12 "));
	EXPECT_THAT(r.lines()[1], HasSubstr(" from=cache "));
}

TEST(ResolveCache, PackagesRemovedButForTheirConfigurationDoNotCount)
{
	// 6.12.120's headers are only "deinstall ok config-files"
	Result r = resolve({"--role", "host", "--all", "--index",
			    "/dev/null=empty", "--cache-index",
			    index("status", "installed"), "6.12"},
			   {"QN_KERNEL_6_12=6.12.120+deb12"});

	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.out, IsEmpty());
}

TEST(ResolveCache, BoardSetFromTheBoardCacheAndTheInstalledHostPackages)
{
	Result r = resolve({"--role", "board", "--index",
			    index("security-amd64", "security"),
			    "--cache-index", index("board-set.packages", "board"),
			    "--cache-index", index("status", "installed"),
			    "6.12"});

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
		  "series=6.12 abi=6.12.121+deb12 version=6.12.121-1~deb12u1"
		  " from=cache headers=linux-headers-6.12.121+deb12-arm64"
		  " common=linux-headers-6.12.121+deb12-common"
		  " kbuild=linux-kbuild-6.12.121+deb12"
		  " image=linux-image-6.12.121+deb12-arm64 image_kind=signed"
		  " headers_from=board common_from=installed"
		  " kbuild_from=installed image_from=board\n");
	EXPECT_THAT(r.err, HasSubstr("[resolve] kernel 6.12 (board): the "
				     "archive has no consistent set now"));
}

TEST(ResolveCache, ACacheFileThatIsNotThereIsNoSet)
{
	Result r = resolve({"--role", "board", "--index",
			    index("security-amd64", "security"),
			    "--cache-index", kLists + "no-such-file=board",
			    "6.12"});

	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.err, HasSubstr("[resolve] error: kernel 6.12 (board)"));
}

// --- Debian's version order -------------------------------------------------

int dpkg_compare(const std::string &a, const std::string &b)
{
	auto is = [&](const char *op) {
		std::string cmd = "dpkg --compare-versions '" + a + "' " + op +
				  " '" + b + "'";
		return std::system(cmd.c_str()) == 0;
	};
	return is("lt") ? -1 : is("gt") ? 1 : 0;
}

TEST(ResolveCompare, OrdersVersionsAsDpkgDoes)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"6.12.122-1~deb12u1", "6.12.121-1~deb12u1"},
		{"6.12.122-1~deb12u1", "6.12.122-1"},
		{"6.1.195-1", "6.1.99-1"},
		{"6.1.192-2", "6.1.192-10"},
		{"1:1.35.0-4+deb12u1+b1", "1.99"},
		{"0:1.0", "1.0"},
		{"1.0~rc1", "1.0"},
		{"1.0~~", "1.0~"},
		{"1.0a", "1.0+"},
		{"1.0", "1.0-0"},
		{"1.2.3", "1.2.3.0"},
		{"1.002", "1.2"},
		{"2.0-1", "2.0-1"},
		{"1.0+b1", "1.0.1"},
		{"1.0-1a", "1.0-1+"},
	};
	for (const auto &[a, b] : cases) {
		Result ab = resolve({"--compare", a, b});
		Result ba = resolve({"--compare", b, a});
		int want = dpkg_compare(a, b);
		EXPECT_EQ(ab.out, std::to_string(want) + "\n") << a << " vs " << b;
		EXPECT_EQ(ba.out, std::to_string(-want) + "\n") << b << " vs " << a;
	}
}

} // namespace
