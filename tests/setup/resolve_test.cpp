// SPDX-License-Identifier: GPL-2.0-only
//
// The kernel resolver (tools/kernel-resolve, which scripts/kernel-resolve.sh
// runs) on package lists recorded on a day the archive was in the middle of
// a kernel upload, and on hand-made lists for the other states an upload
// passes through.  Every run reads only the files it is given: no apt
// sources, no network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/script_run.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the resolver binary on recorded package lists and compares its one-line-per-series output,
// its messages and its exit status with what is written here. Most tests are rows of Case tables
// that go through the single Resolve.Outcome body; the rest are separate tests that check parts of
// the output or need several runs. Helpers such as today(), bullseye() and sid() append the
// --index arguments of one archive to a command line, and with() adds one more list. The version
// order is checked against the dpkg of the machine, and the last test drives the shell script that
// compiles the resolver.
const std::string kTop = QN_SOURCE_DIR;
const std::string kLists = kTop + "/tests/setup/lists/";

using Result = qntest::ScriptRun;

// Runs the resolver with ARGS and an environment of PATH plus ENV only, so
// no QN_KERNEL_* of the caller's shell leaks into a case.
Result resolve(std::vector<std::string> args, std::vector<std::string> env = {})
{
	// The binary goes in front of the arguments, so callers pass only options and series.
	args.insert(args.begin(), QN_RESOLVER);
	env.push_back(std::string("PATH=") + std::getenv("PATH"));
	return qntest::run_script(std::move(args), std::move(env));
}

// Gives the FILE=LABEL value of an --index or --cache-index option. The label comes back in the
// output: a package found in index("main-amd64", "main") is reported as headers_from=main.
std::string index(const std::string &file, const std::string &label)
{
	return kLists + file + "=" + label;
}

// Today's archive: bookworm and bookworm-security, both architectures.
std::vector<std::string> today(std::vector<std::string> args)
{
	// Option and value are added as two separate arguments. Both architectures are given whatever
	// the role, so the resolver itself has to pick amd64 for a host and arm64 for a board.
	for (const char *f : {"security-amd64", "security-arm64"})
		args.insert(args.end(), {"--index", index(f, "security")});
	for (const char *f : {"main-amd64", "main-arm64"})
		args.insert(args.end(), {"--index", index(f, "main")});
	return args;
}

// Takes and returns the command line by value, so calls can be nested to add several lists; the
// new list comes after those already there.
std::vector<std::string> with(std::vector<std::string> args,
			      const std::string &file, const std::string &label)
{
	args.insert(args.end(), {"--index", index(file, label)});
	return args;
}

// A complete output line, compared character by character, so the order of the fields counts. The
// kbuild package of 6.12 carries the ABI in its name, while that of 6.1 below carries only the
// series.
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
// The older 6.1 set, from the main suite. It appears only when --all asks for every set or a pin
// names its ABI.
const std::string kHost61Main =
	"series=6.1 abi=6.1.0-50 version=6.1.176-1 from=archive"
	" headers=linux-headers-6.1.0-50-amd64"
	" common=linux-headers-6.1.0-50-common kbuild=linux-kbuild-6.1"
	" headers_from=main common_from=main kbuild_from=main";

// One run of the resolver whose whole output is known: its arguments and
// environment, what it must print and what it must and must not say.
struct Case {
	const char *name;
	std::vector<std::string> args;
	// The defaults let a case name only what it needs; a case without env runs with PATH alone.
	std::vector<std::string> env = {};
	// the lines of an --unavailable file made for the run, if any
	std::string unavailable = {};
	// The cases use 0 when every series asked for was resolved and 1 when one was not; wrong
	// arguments give 2 and have their own test.
	int status = 0;
	// exactly these lines on stdout
	std::vector<std::string> out = {};
	// Each string has to occur somewhere in stderr, in no fixed order; other messages may stand
	// beside them.
	std::vector<std::string> err_has = {};
	std::vector<std::string> err_lacks = {};
};

// One function serves all the Resolve suites. The case names have to be plain letters, digits or
// underscores, as GoogleTest builds test names from them.
std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
	return info.param.name;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a parameter,
// instead of a dump of the struct's bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

// One file of "NAME ARCH VERSION" lines for --unavailable.
struct Unavailable {
	// mkstemp replaces the X's in place, so this must be a writable array. The template is 27
	// characters and its terminator, 28 of the 32 bytes.
	char path[32] = "/tmp/qn-resolve-unav-XXXXXX";

	explicit Unavailable(const std::string &lines)
	{
		int fd = mkstemp(path);
		EXPECT_GE(fd, 0);
		// Comparing the count also catches a short write, which would otherwise give the resolver
		// a cut-off list.
		EXPECT_EQ(write(fd, lines.data(), lines.size()),
			  static_cast<ssize_t>(lines.size()));
		close(fd);
	}
	// The file lasts as long as the object, so the object has to outlive each run that is given
	// its path.
	~Unavailable() { unlink(path); }
};

class Resolve : public ::testing::TestWithParam<Case> {};

TEST_P(Resolve, Outcome)
{
	const Case &c = GetParam();
	std::vector<std::string> args = c.args;
	// Declared outside the if below so that the file still exists when the resolver runs.
	std::optional<Unavailable> u;

	if (!c.unavailable.empty()) {
		// Built in place: a temporary copied into the optional would unlink the file in its own
		// destructor before the run.
		u.emplace(c.unavailable);
		args.insert(args.end(), {"--unavailable", u->path});
	}
	Result r = resolve(args, c.env);
	std::string out;

	for (const std::string &l : c.out)
		out += l + "\n";
	EXPECT_EQ(r.status, c.status) << r.err;
	// The whole of stdout is compared, so a case that gives no out lines also demands that nothing
	// is printed, failures included.
	EXPECT_EQ(r.out, out);
	for (const std::string &s : c.err_has)
		EXPECT_THAT(r.err, HasSubstr(s));
	for (const std::string &s : c.err_lacks)
		EXPECT_THAT(r.err, Not(HasSubstr(s)));
}

// --- the day's archive -----------------------------------------------------

const Case kToday[] = {
	{.name = "HostTakesTheHeadersThatExistNotTheMetapackagesVersion",
	 .args = today({"--role", "host", "6.1", "6.12"}),
	 .out = {kHost61, kHost612},
	 .err_has = {"[resolve] kernel 6.12: the metapackage "
		     "linux-headers-6.12-amd64 6.12.121-1~deb12u1 "
		     "points at linux-headers-6.12.121+deb12-amd64, "
		     "which is not what is installable; ignored"}},
	{.name = "BoardTakesTheUnsignedImageWhileTheSignedOneLags",
	 .args = today({"--role", "board", "6.12"}),
	 .out = {"series=6.12 abi=6.12.122+deb12"
		 " version=6.12.122-1~deb12u1 from=archive"
		 " headers=linux-headers-6.12.122+deb12-arm64"
		 " common=linux-headers-6.12.122+deb12-common"
		 " kbuild=linux-kbuild-6.12.122+deb12"
		 " image=linux-image-6.12.122+deb12-arm64-unsigned"
		 " image_kind=unsigned headers_from=security"
		 " common_from=security kbuild_from=security"
		 " image_from=security"},
	 .err_has = {"the metapackage linux-image-6.12-arm64 "
		     "6.12.121-1~deb12u1 points at "
		     "linux-image-6.12.121+deb12-arm64"}},
	{.name = "Board61MatchesTheHostPackagesOfTheSameUpload",
	 .args = today({"--role", "board", "6.1"}),
	 .out = {"series=6.1 abi=6.1.0-59 version=6.1.195-1 from=archive"
		 " headers=linux-headers-6.1.0-59-arm64"
		 " common=linux-headers-6.1.0-59-common"
		 " kbuild=linux-kbuild-6.1 image=linux-image-6.1.0-59-arm64"
		 " image_kind=signed headers_from=security"
		 " common_from=security kbuild_from=security"
		 " image_from=security"}},
};

// These cases set a 6.12 metapackage still at 6.12.121 against headers already at 6.12.122: the
// result follows the headers, and the stale pointer is only reported on stderr. With no signed
// arm64 image at that version, the board gets the unsigned one. Two series in one run come out one
// line each, 6.1 before 6.12 as asked.
INSTANTIATE_TEST_SUITE_P(Today, Resolve, ::testing::ValuesIn(kToday), case_name);

// The same request as the unsigned case above with the signed-arm64 list added, which must turn
// the answer to the signed image. The space after "arm64" in the expected text keeps a name ending
// in "-unsigned" from matching.
TEST(ResolveToday, BoardTakesTheSignedImageOnceItIsAtTheHeadersVersion)
{
	Result r = resolve(with(today({"--role", "board", "6.12"}),
				"signed-arm64", "security"));

	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(r.lines().size(), 1u);
	EXPECT_THAT(r.out, HasSubstr(" image=linux-image-6.12.122+deb12-arm64 "
				     "image_kind=signed "));
}

TEST(ResolveToday, ImagesOfAnAbiWithoutHeadersAreNotACandidate)
{
	Result r = resolve(with(today({"--role", "board", "6.12"}),
				"newer-image-arm64", "security"));

	EXPECT_EQ(r.status, 0) << r.err;
	// The trailing space closes the field, so a longer ABI that starts the same way does not
	// match.
	EXPECT_THAT(r.out, HasSubstr("abi=6.12.122+deb12 "));
	// The newer ABI must not show up in any field of the line, not just in abi.
	EXPECT_THAT(r.out, Not(HasSubstr("6.12.123")));
}

// --- several ABIs ------------------------------------------------------------

const Case kAbis[] = {
	{.name = "AllListsEveryConsistentSetNewestFirst",
	 .args = today({"--role", "host", "--all", "6.1"}),
	 .out = {kHost61, kHost61Main}},
	{.name = "ANewerAbiWhoseCommonIsNotOutYetIsPassedOver",
	 .args = with(today({"--role", "host", "6.1"}), "newer-headers-amd64",
		      "security"),
	 .out = {kHost61}},
	{.name = "APinTakesThatAbiEvenWhenANewerOneIsConsistent",
	 .args = today({"--role", "host", "6.1"}),
	 .env = {"QN_KERNEL_6_1=6.1.0-50"},
	 .out = {kHost61Main}},
	{.name = "APinOfOneSeriesLeavesTheOthersAlone",
	 .args = today({"--role", "host", "6.1", "6.12"}),
	 .env = {"QN_KERNEL_6_12=6.12.122+deb12"},
	 .out = {kHost61, kHost612}},
};

INSTANTIATE_TEST_SUITE_P(Abis, Resolve, ::testing::ValuesIn(kAbis), case_name);

// --- no consistent set ----------------------------------------------------

const Case kFailures[] = {
	{.name = "SaysWhatIsMissingAndWhatTheArchiveHas",
	 .args = {"--role", "host", "--index",
		  index("headers-only-amd64", "security"), "6.12"},
	 .status = 1,
	 .err_has = {"[resolve] error: kernel 6.12 (host): no consistent "
		     "set: 6.12.122+deb12 6.12.122-1~deb12u1 lacks "
		     "linux-headers-6.12.122+deb12-common "
		     "6.12.122-1~deb12u1 (archive has: none); "
		     "linux-kbuild-6.12.122+deb12 6.12.122-1~deb12u1 "
		     "(archive has: none)"}},
	{.name = "APinTheArchiveDoesNotHaveNamesThePinAndTheAbisThereAre",
	 .args = today({"--role", "host", "6.1"}),
	 .env = {"QN_KERNEL_6_1=6.1.0-49"},
	 .status = 1,
	 .err_has = {"[resolve] error: kernel 6.1 (host): no consistent "
		     "set: ABI 6.1.0-49 (pinned by QN_KERNEL_6_1) is not in "
		     "the archive; it has:",
		     " 6.1.0-59=6.1.195-1", " 6.1.0-50=6.1.176-1"}},
	{.name = "OneLinePerFailedSeriesAndTheOthersStillPrinted",
	 .args = {"--role", "host", "--index",
		  index("security-amd64", "security"), "6.1", "5.10", "7.2"},
	 .status = 1,
	 .out = {kHost61},
	 .err_has = {"[resolve] error: kernel 5.10 (host): no consistent "
		     "set: no linux-headers-5.10.*-amd64 is in the archive\n",
		     "[resolve] error: kernel 7.2 (host): no consistent "
		     "set: no linux-headers-7.2.*-amd64 is in the archive\n"}},
	// the cloud headers of 6.12.122 are listed, the generic ones are not
	{.name = "FlavoursAreNeverTakenForTheGenericKernel",
	 .args = {"--role", "host", "--index",
		  index("security-arm64", "security"), "6.12"},
	 .status = 1},
};

INSTANTIATE_TEST_SUITE_P(Failure, Resolve, ::testing::ValuesIn(kFailures),
			 case_name);

// Status 2 sets a wrong command line apart from a series without a set, which gives 1. The four
// cases are an unknown role, no series, an unknown option and --compare with a single version. The
// usage goes to stderr so that a caller reading stdout gets nothing.
TEST(ResolveFailure, BadArgumentsGiveTheUsage)
{
	for (const auto &args :
	     std::vector<std::vector<std::string>>{{"--role", "guest", "6.1"},
						   {"--role", "host"},
						   {"--bogus"},
						   {"--compare", "1.0"}}) {
		Result r = resolve(args);
		EXPECT_EQ(r.status, 2) << args[0];
		EXPECT_THAT(r.err, HasSubstr("kernel-resolve.sh --role"));
		EXPECT_THAT(r.out, IsEmpty());
	}
}

// --- the kernel's source, for the board's bus modules -----------------------

// Today's archive with the linux-source packages of its suites.
std::vector<std::string> today_sources(std::vector<std::string> args)
{
	// The source lists are kept out of today() so that other cases can show a set resolving
	// without them.
	return with(with(today(std::move(args)), "security-source", "security"),
		    "main-source", "main");
}

// The line is split here because source= is printed between image_kind= and the _from fields. A
// case joins the halves directly for a set without source, or puts the source between them.
const std::string kBoard61 =
	"series=6.1 abi=6.1.0-59 version=6.1.195-1 from=archive"
	" headers=linux-headers-6.1.0-59-arm64"
	" common=linux-headers-6.1.0-59-common"
	" kbuild=linux-kbuild-6.1 image=linux-image-6.1.0-59-arm64"
	" image_kind=signed";
const std::string kBoard61From = " headers_from=security common_from=security"
				 " kbuild_from=security image_from=security";

// The source is an optional field. When its version differs from the set's, or when it did not
// download, the expected line is kBoard61 and kBoard61From with nothing between them.
const Case kSources[] = {
	{.name = "BoardNamesTheSourceOfEachSetsOwnVersion",
	 .args = today_sources({"--role", "board", "--all", "6.1"}),
	 .out = {kBoard61 + " source=linux-source-6.1" + kBoard61From +
			 " source_from=security",
		 "series=6.1 abi=6.1.0-50 version=6.1.176-1 from=archive"
		 " headers=linux-headers-6.1.0-50-arm64"
		 " common=linux-headers-6.1.0-50-common"
		 " kbuild=linux-kbuild-6.1 image=linux-image-6.1.0-50-arm64"
		 " image_kind=signed source=linux-source-6.1"
		 " headers_from=main common_from=main kbuild_from=main"
		 " image_from=main source_from=main"}},
	// a source of another upload is not this set's, and no source
	// makes a set or breaks one
	{.name = "ASourceOfAnotherVersionIsNotNamed",
	 .args = with(today({"--role", "board", "6.1"}), "newer-source-all",
		      "security"),
	 .out = {kBoard61 + kBoard61From}},
	{.name = "ASourceThatDidNotDownloadIsNotNamedAndTheSetStands",
	 .args = today_sources({"--role", "board", "6.1"}),
	 .unavailable = "linux-source-6.1 all 6.1.195-1 404 Not Found\n",
	 .out = {kBoard61 + kBoard61From},
	 .err_lacks = {"did not download", "falling back"}},
	{.name = "HostSetsNameNoSource",
	 .args = today_sources({"--role", "host", "6.1"}),
	 .out = {kHost61}},
};

// With --all each set names the source of its own version: 6.1.195-1 takes it from security and
// 6.1.176-1 from main, though both packages are called linux-source-6.1. A missing source must not
// start the fall-back either, which err_lacks checks.
INSTANTIATE_TEST_SUITE_P(Source, Resolve, ::testing::ValuesIn(kSources),
			 case_name);

// --- suites of other releases: what the mirror really serves ----------------

// Debian 11: bullseye and bullseye-security, both architectures.
std::vector<std::string> bullseye(std::vector<std::string> args)
{
	// These labels contain a slash and have to come back whole, as in
	// headers_from=bullseye-security/main.
	for (const char *f :
	     {"bullseye-security-amd64", "bullseye-security-arm64"})
		args.insert(args.end(),
			    {"--index", index(f, "bullseye-security/main")});
	for (const char *f : {"bullseye-amd64", "bullseye-arm64"})
		args.insert(args.end(), {"--index", index(f, "bullseye/main")});
	return args;
}

// The lists name ABI 5.10.0-46, but its arm64 headers and image are recorded as not downloadable.
// The board therefore falls back to 5.10.0-32 and says so, while the host, which needs amd64
// packages, keeps 5.10.0-46 with the same file. A pin on 5.10.0-46 rules out the fall-back and
// leaves status 1.
const Case kDownloads[] = {
	{.name = "ASetThatDidNotDownloadFallsBackToTheNewestThatDoesAndSaysSo",
	 .args = bullseye({"--role", "board", "--all", "--unavailable",
			   kLists + "bullseye-unavailable", "5.10"}),
	 .out = {"series=5.10 abi=5.10.0-32 version=5.10.223-1 from=archive"
		 " headers=linux-headers-5.10.0-32-arm64"
		 " common=linux-headers-5.10.0-32-common"
		 " kbuild=linux-kbuild-5.10"
		 " image=linux-image-5.10.0-32-arm64 image_kind=signed"
		 " headers_from=bullseye/main common_from=bullseye/main"
		 " kbuild_from=bullseye/main image_from=bullseye/main"},
	 .err_has = {"[resolve] kernel 5.10 (board): ABI 5.10.0-46 "
		     "(5.10.262-1) is in the lists but "
		     "linux-headers-5.10.0-46-arm64:arm64=5.10.262-1 "
		     "did not download (404 Not Found); "
		     "linux-image-5.10.0-46-arm64:arm64=5.10.262-1 "
		     "did not download (404 Not Found); falling back "
		     "to ABI 5.10.0-32 (5.10.223-1)\n"}},
	{.name = "WhatDidNotDownloadForOneArchitectureLeavesTheOtherAlone",
	 .args = bullseye({"--role", "host", "--unavailable",
			   kLists + "bullseye-unavailable", "5.10"}),
	 .out = {"series=5.10 abi=5.10.0-46 version=5.10.262-1 from=archive"
		 " headers=linux-headers-5.10.0-46-amd64"
		 " common=linux-headers-5.10.0-46-common"
		 " kbuild=linux-kbuild-5.10"
		 " headers_from=bullseye-security/main"
		 " common_from=bullseye-security/main"
		 " kbuild_from=bullseye-security/main"},
	 .err_lacks = {"falling back"}},
	{.name = "APinnedSetThatDidNotDownloadIsNoSet",
	 .args = bullseye({"--role", "board", "--unavailable",
			   kLists + "bullseye-unavailable", "5.10"}),
	 .env = {"QN_KERNEL_5_10=5.10.0-46"},
	 .status = 1,
	 .err_has = {"[resolve] error: kernel 5.10 (board): no consistent "
		     "set: 5.10.0-46 5.10.262-1 lacks "
		     "linux-headers-5.10.0-46-arm64 5.10.262-1 (did not "
		     "download: 404 Not Found)"}},
};

// The fall-back case also passes --all and still expects a single line, so a set that did not
// download is left out of the full listing too.
INSTANTIATE_TEST_SUITE_P(Download, Resolve, ::testing::ValuesIn(kDownloads),
			 case_name);

// The set the mirror serves is the older upload: its source is the one of
// bullseye, not the security upload's.
TEST(ResolveDownload, TheSetTakenAfterAFallBackNamesItsOwnSource)
{
	std::vector<std::string> args =
		bullseye({"--role", "board", "--unavailable",
			  kLists + "bullseye-unavailable", "5.10"});
	// Both uploads' source lists are given, so the name linux-source-5.10 alone cannot tell which
	// one was taken; source_from below does.
	args = with(with(args, "bullseye-security-source",
			 "bullseye-security/main"),
		    "bullseye-source", "bullseye/main");
	Result r = resolve(args);

	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(r.lines().size(), 1u) << r.out;
	EXPECT_THAT(r.out, HasSubstr(" version=5.10.223-1 "));
	EXPECT_THAT(r.out, HasSubstr(" source=linux-source-5.10 "));
	EXPECT_THAT(r.out, HasSubstr(" source_from=bullseye/main\n"));
}

// The counterpart of the fall-back cases: with the same lists and no --unavailable file the board
// gets 5.10.0-46, so it is that file which causes the step back.
TEST(ResolveDownload, ListsAloneGiveTheSecurityUploadTheyName)
{
	Result r = resolve(bullseye({"--role", "board", "5.10"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.out, HasSubstr("abi=5.10.0-46 version=5.10.262-1 "));
}

// The common headers have the architecture "all" and belong to host and board sets alike, so one
// missing file moves both roles back to 5.10.0-32. The run still succeeds, with status 0.
TEST(ResolveDownload, APackageOfEveryArchitectureThatDidNotDownloadFailsBothRoles)
{
	// The line ends after the version, so the message has to read "did not download" with no
	// reason in brackets. Text after the version, such as "404 Not Found", would be quoted there.
	Unavailable u("linux-headers-5.10.0-46-common all 5.10.262-1\n");

	for (const char *role : {"host", "board"}) {
		Result r = resolve(bullseye({"--role", role, "--unavailable",
					     u.path, "5.10"}));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_THAT(r.out, HasSubstr(" abi=5.10.0-32 ")) << role;
		EXPECT_THAT(r.err,
			    HasSubstr("linux-headers-5.10.0-46-common:all="
				      "5.10.262-1 did not download; falling "
				      "back to ABI 5.10.0-32 (5.10.223-1)"))
			<< role;
	}
}

// --- the newest series of a suite ------------------------------------------

std::vector<std::string> sid(std::vector<std::string> args)
{
	for (const char *f : {"sid-amd64", "sid-arm64"})
		args.insert(args.end(), {"--index", index(f, "sid/main")});
	return args;
}

// "newest" stands where a series number would, and the output names the series that was found,
// here 7.2. The arm64 image of this series is split, so the line also lists its parts, joined by
// commas so that spaces still separate the fields. A missing modules package leaves the set
// incomplete.
const Case kNewest[] = {
	{.name = "TakesTheNewestSeriesWithItsOwnLinuxBasePackage",
	 .args = with(sid({"--role", "host", "newest"}), "sid-older-amd64",
		      "sid/main"),
	 .out = {"series=7.2 abi=7.2.13+deb14 version=7.2.13-1 from=archive"
		 " headers=linux-headers-7.2.13+deb14-amd64"
		 " common=linux-headers-7.2.13+deb14-common"
		 " kbuild=linux-kbuild-7.2.13+deb14"
		 " headers_from=sid/main common_from=sid/main"
		 " kbuild_from=sid/main"}},
	{.name = "BoardTakesTheSameUploadWithThePartsOfItsSplitImage",
	 .args = sid({"--role", "board", "newest"}),
	 .out = {"series=7.2 abi=7.2.13+deb14 version=7.2.13-1 from=archive"
		 " headers=linux-headers-7.2.13+deb14-arm64"
		 " common=linux-headers-7.2.13+deb14-common"
		 " kbuild=linux-kbuild-7.2.13+deb14"
		 " image=linux-image-7.2.13+deb14-arm64 image_kind=signed"
		 " parts=linux-base-7.2.13+deb14-arm64,"
		 "linux-binary-7.2.13+deb14-arm64,"
		 "linux-modules-7.2.13+deb14-arm64"
		 " headers_from=sid/main common_from=sid/main"
		 " kbuild_from=sid/main image_from=sid/main"}},
	{.name = "ASplitImageWithoutItsModulesIsNoSet",
	 .args = sid({"--role", "board", "newest"}),
	 .unavailable = "linux-modules-7.2.13+deb14-arm64 arm64 7.2.13-1\n",
	 .status = 1,
	 .err_has = {"7.2: 7.2.13+deb14 7.2.13-1 lacks "
		     "linux-modules-7.2.13+deb14-arm64 7.2.13-1 "
		     "(did not download)"}},
	{.name = "ListsWithoutAnyHeadersSaySo",
	 .args = {"--role", "host", "--index", "/dev/null=empty", "newest"},
	 .status = 1,
	 .err_has = {"[resolve] error: kernel newest (host): no series has a "
		     "consistent set: the lists hold no "
		     "linux-headers-*-amd64\n"}},
	// the source of the series taken, not of the one before it
	{.name = "TheNewestSeriesNamesTheSourceOfThatSeries",
	 .args = with(with(sid({"--role", "board", "newest"}),
			   "sid-older-amd64", "sid/main"),
		      "sid-source", "sid/main"),
	 .out = {"series=7.2 abi=7.2.13+deb14 version=7.2.13-1 from=archive"
		 " headers=linux-headers-7.2.13+deb14-arm64"
		 " common=linux-headers-7.2.13+deb14-common"
		 " kbuild=linux-kbuild-7.2.13+deb14"
		 " image=linux-image-7.2.13+deb14-arm64 image_kind=signed"
		 " parts=linux-base-7.2.13+deb14-arm64,"
		 "linux-binary-7.2.13+deb14-arm64,"
		 "linux-modules-7.2.13+deb14-arm64"
		 " source=linux-source-7.2"
		 " headers_from=sid/main common_from=sid/main"
		 " kbuild_from=sid/main image_from=sid/main"
		 " source_from=sid/main"}},
};

// /dev/null serves as a list with no packages. In that case the error speaks of "newest", as there
// is no series to name; when 7.2 is found but incomplete, the message names 7.2 and what it lacks.
INSTANTIATE_TEST_SUITE_P(Newest, Resolve, ::testing::ValuesIn(kNewest),
			 case_name);

// Of the parts of the split image, the signed binary has a substitute: the set stands with
// linux-binary-unsigned in its place and image_kind turns to unsigned. Base and modules keep their
// names.
TEST(ResolveNewest, ASignedBinaryThatIsNotThereGivesWayToItsUnsignedTwin)
{
	Unavailable u("linux-binary-7.2.13+deb14-arm64 arm64 7.2.13-1 404 "
		      "Not Found\n");
	Result r = resolve(sid({"--role", "board", "--unavailable", u.path,
				"newest"}));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.out, HasSubstr(" image_kind=unsigned parts="
				     "linux-base-7.2.13+deb14-arm64,"
				     "linux-binary-unsigned-7.2.13+deb14-arm64,"
				     "linux-modules-7.2.13+deb14-arm64 "));
}

// With a fixed series the resolver steps back to an older ABI of that series; with "newest" it may
// step back to another series. Without the amd64 kbuild package 7.2 has no host set, so 7.1 from
// the sid-older-amd64 list is taken.
TEST(ResolveNewest, ANewestSeriesWithoutASetGivesWayToTheOneBefore)
{
	Unavailable u("linux-kbuild-7.2.13+deb14 amd64 7.2.13-1 404 Not Found\n");
	Result r = resolve(
		with(sid({"--role", "host", "--unavailable", u.path, "newest"}),
		     "sid-older-amd64", "sid/main"));

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.out,
		    ::testing::StartsWith(
			    "series=7.1 abi=7.1.9+deb14 version=7.1.9-1 "));
}

// --- what this machine already holds -----------------------------------

const Case kCache[] = {
	{.name = "UsedWhenTheArchiveHasNoSetAndSaysSo",
	 .args = {"--role", "host", "--index",
		  index("headers-only-amd64", "security"), "--cache-index",
		  index("status", "installed"), "6.12"},
	 .out = {"series=6.12 abi=6.12.121+deb12 version=6.12.121-1~deb12u1"
		 " from=cache headers=linux-headers-6.12.121+deb12-amd64"
		 " common=linux-headers-6.12.121+deb12-common"
		 " kbuild=linux-kbuild-6.12.121+deb12 headers_from=installed"
		 " common_from=installed kbuild_from=installed"},
	 .err_has = {"[resolve] kernel 6.12 (host): the archive has no "
		     "consistent set now (6.12.122+deb12 "
		     "6.12.122-1~deb12u1 lacks ",
		     "; using the complete set already on this machine: "
		     "6.12.121+deb12 6.12.121-1~deb12u1\n"}},
	{.name = "NotUsedWhileTheArchiveHasASet",
	 .args = today({"--role", "host", "--cache-index",
			index("status", "installed"), "6.12"}),
	 .out = {kHost612},
	 .err_lacks = {"using the complete set"}},
	// 6.12.120's headers are only "deinstall ok config-files"
	{.name = "PackagesRemovedButForTheirConfigurationDoNotCount",
	 .args = {"--role", "host", "--all", "--index", "/dev/null=empty",
		  "--cache-index", index("status", "installed"), "6.12"},
	 .env = {"QN_KERNEL_6_12=6.12.120+deb12"},
	 .status = 1},
	{.name = "BoardSetFromTheBoardCacheAndTheInstalledHostPackages",
	 .args = {"--role", "board", "--index",
		  index("security-amd64", "security"), "--cache-index",
		  index("board-set.packages", "board"), "--cache-index",
		  index("status", "installed"), "6.12"},
	 .out = {"series=6.12 abi=6.12.121+deb12 version=6.12.121-1~deb12u1"
		 " from=cache headers=linux-headers-6.12.121+deb12-arm64"
		 " common=linux-headers-6.12.121+deb12-common"
		 " kbuild=linux-kbuild-6.12.121+deb12"
		 " image=linux-image-6.12.121+deb12-arm64 image_kind=signed"
		 " headers_from=board common_from=installed"
		 " kbuild_from=installed image_from=board"},
	 .err_has = {"[resolve] kernel 6.12 (board): the archive has no "
		     "consistent set now"}},
	{.name = "ACacheFileThatIsNotThereIsNoSet",
	 .args = {"--role", "board", "--index",
		  index("security-amd64", "security"), "--cache-index",
		  kLists + "no-such-file=board", "6.12"},
	 .status = 1,
	 .err_has = {"[resolve] error: kernel 6.12 (board)"}},
};

// Sets from --cache-index are a last resort: they are used only when the archive has no complete
// set, and are marked from=cache. A set may draw on several cache lists, as the board's does with
// headers and image from "board" and the rest from "installed". A cache file that does not exist
// counts as an empty one, so the run ends with the ordinary error for that series.
INSTANTIATE_TEST_SUITE_P(Cache, Resolve, ::testing::ValuesIn(kCache), case_name);

TEST(ResolveCache, AllPutsTheCachedSetsAfterTheArchives)
{
	Result r = resolve(today({"--role", "host", "--all", "--cache-index",
				  index("status", "installed"), "6.12"}));

	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(r.lines().size(), 2u) << r.out;
	// The archive's set comes first although --all lists both; a caller that takes the first line
	// gets the same answer as without the cache.
	EXPECT_EQ(r.lines()[0], kHost612);
	EXPECT_THAT(r.lines()[1], HasSubstr("abi=6.12.121+deb12 "));
	EXPECT_THAT(r.lines()[1], HasSubstr(" from=cache "));
}

// --- Debian's version order -------------------------------------------------

int dpkg_compare(const std::string &a, const std::string &b)
{
	auto is = [&](const char *op) {
		// The single quotes keep the shell from touching characters such as ~ in a version.
		std::string cmd = "dpkg --compare-versions '" + a + "' " + op +
				  " '" + b + "'";
		// dpkg tells its answer by exit status, 0 for a relation that holds.
		return std::system(cmd.c_str()) == 0;
	};
	return is("lt") ? -1 : is("gt") ? 1 : 0;
}

// No expected order is written down: dpkg's own answer is the reference. Each pair is asked both
// ways round and the second answer must be the negated first. For 6.1.192-2 and 6.1.192-10 that is
// -1 and then 1, since digits compare as numbers; for 0:1.0 and 1.0 it is 0 both times, since a
// missing epoch counts as 0.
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
		EXPECT_EQ(ab.out, std::to_string(want) + "\n")
			<< a << " vs " << b;
		EXPECT_EQ(ba.out, std::to_string(-want) + "\n")
			<< b << " vs " << a;
	}
}

// --- the set-up's own build of the resolver ---------------------------------

// The set-up scripts run before any build tree exists: the script compiles
// the resolver into the set-up's cache once, and runs that build until its
// source changes.
TEST(ResolveScript, CompilesTheResolverOnceIntoTheCacheAndRunsIt)
{
	char dir[] = "/tmp/qn-resolve-cache-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	// QN_CACHE points the script at the scratch folder, so the first run finds no earlier build
	// and the user's own cache stays untouched.
	const std::vector<std::string> env = {
		std::string("QN_CACHE=") + dir, "QN_CCACHE=0",
		std::string("PATH=") + std::getenv("PATH")};
	auto run = [&](std::vector<std::string> args) {
		args.insert(args.begin(),
			    {"bash", kTop + "/scripts/kernel-resolve.sh"});
		return qntest::run_script(std::move(args), env);
	};
	// Lists the compiled resolvers in the cache's tools folder. The iterator throws if that folder
	// does not exist, so this is called only after a first run.
	auto built = [&] {
		std::vector<std::filesystem::path> bins;
		for (const auto &e : std::filesystem::directory_iterator(
			     std::string(dir) + "/tools"))
			if (e.path().filename().string().starts_with(
				    "kernel-resolve-"))
				bins.push_back(e.path());
		return bins;
	};

	// This run has to compile the resolver and then still answer the question it was asked.
	Result first = run({"--compare", "1.0~rc1", "1.0"});
	EXPECT_EQ(first.status, 0) << first.err;
	EXPECT_EQ(first.out, "-1\n");
	auto bins = built();
	ASSERT_EQ(bins.size(), 1u);
	// The word struct is needed because a function called stat hides the type of the same name.
	struct stat before {};
	ASSERT_EQ(stat(bins[0].c_str(), &before), 0);

	// Other arguments than the first time, so the build that is reused cannot depend on what it
	// was asked.
	Result again = run(today({"--role", "host", "6.1"}));
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_EQ(again.out, kHost61 + "\n");
	struct stat after {};
	ASSERT_EQ(stat(bins[0].c_str(), &after), 0);
	// A new file moved into place would change the inode, and one rewritten in place would change
	// the time, so the two checks together show that the binary was left alone.
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
	// Rules out a second build put beside the first under another name.
	EXPECT_EQ(built().size(), 1u);

	// Help that was asked for goes to stdout with status 0, unlike the usage after bad arguments,
	// which goes to stderr with status 2.
	Result help = run({"--help"});
	EXPECT_EQ(help.status, 0);
	EXPECT_THAT(help.out, HasSubstr("\nOutput: one line per series"));
	EXPECT_THAT(help.out, HasSubstr("the exit status is 1"));
	std::filesystem::remove_all(dir);
}

}  // namespace
