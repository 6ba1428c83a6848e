// SPDX-License-Identifier: GPL-2.0-only
//
// scripts/kernel-debs.sh on folders of small hand-made kernel packages: a
// folder that makes a board kernel is named by its release, and every
// other one is refused with what is wrong, before anything is unpacked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/script_run.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Builds small Debian packages in a scratch folder, runs scripts/kernel-debs.sh on that folder as
// a child process, and judges it by exit status, stdout and stderr alone. image() and headers()
// describe a matching pair that the script accepts, and DebFolder::add() turns such a description
// into a .deb, so dpkg-deb has to be installed. Each refusal case changes that good pair in one
// respect, which ties the expected message to one cause. The last test reaches the same refusal
// through scripts/board-lib.sh and the KERNEL_DEBS variable.
const std::string kTop = QN_SOURCE_DIR;

// Every option keeps its newline, because without() cuts a whole line including its end. The two
// =m values go with the mdio-gpio.ko and mdio-bitbang.ko files that image() packs.
const char *const kConfig = "CONFIG_OF=y\n"
			    "CONFIG_OF_MDIO=y\n"
			    "CONFIG_GPIOLIB=y\n"
			    "CONFIG_OF_GPIO=y\n"
			    "CONFIG_MDIO_GPIO=m\n"
			    "CONFIG_MDIO_BITBANG=m\n"
			    "CONFIG_MODULES=y\n"
			    "CONFIG_MODULE_UNLOAD=y\n"
			    "CONFIG_BLK_DEV_INITRD=y\n"
			    "CONFIG_SERIAL_AMBA_PL011_CONSOLE=y\n"
			    "CONFIG_GPIO_PL061=y\n"
			    "CONFIG_PCI_HOST_GENERIC=y\n"
			    "CONFIG_VIRTIO_PCI=y\n"
			    "CONFIG_VIRTIO_NET=y\n"
			    "CONFIG_DEBUG_FS=y\n";

// One package to make: its control fields and its files (path: content).
struct Deb {
	std::string package;
	std::string version = "5.4.286-1";
	std::string arch = "arm64";
	// Paths are relative to the package's root; an absolute one would replace the build tree's
	// path when the two are joined in add().
	std::map<std::string, std::string> files;
};

// REL goes into the package name and the paths but not into the version: image("5.4.285") is still
// at version 5.4.286-1. An empty CONFIG leaves the boot/config file out.
Deb image(const std::string &rel = "5.4.286", const std::string &config = kConfig)
{
	const std::string phy = "lib/modules/" + rel + "/kernel/drivers/net/phy/";
	Deb d{.package = "linux-image-" + rel,
	      .files = {{"boot/vmlinuz-" + rel, "Image"},
			{phy + "mdio-gpio.ko", "ko"},
			{phy + "mdio-bitbang.ko", "ko"}}};
	if (!config.empty())
		d.files["boot/config-" + rel] = config;
	return d;
}

// As with image(), the version stays at its default whatever REL is, so a pair made for one other
// release still agrees on its version.
Deb headers(const std::string &rel = "5.4.286")
{
	const std::string src = "usr/src/linux-headers-" + rel + "/";
	return Deb{.package = "linux-headers-" + rel,
		   .files = {{src + "Makefile", "all:\n"},
			     {src + "Module.symvers", ""}}};
}

std::string without(std::string config, const std::string &line)
{
	// LINE has to be in CONFIG: when find() gives npos, erase() throws std::out_of_range and the
	// test fails instead of running with an unchanged config.
	config.erase(config.find(line), line.size());
	return config;
}

// A folder of packages, gone again with the object.
class DebFolder {
public:
	DebFolder()
	{
		std::string t = "/tmp/qn-kernel-debs-XXXXXX";
		// mkdtemp writes the final name over the X's, hence the writable string. ADD_FAILURE is
		// used since the fatal ASSERT macros cannot be used in a constructor.
		if (!mkdtemp(t.data()))
			ADD_FAILURE() << "mkdtemp failed";
		dir_ = t;
	}
	~DebFolder() { fs::remove_all(dir_); }
	// A copy would remove the folder while the other object still uses it.
	DebFolder(const DebFolder &) = delete;
	DebFolder &operator=(const DebFolder &) = delete;

	const fs::path &dir() const { return dir_; }

	// Builds DEB into the folder with dpkg-deb, as FILE (its Debian name
	// when empty).
	void add(const Deb &deb, std::string file = "")
	{
		// The tree is built inside the folder under a name that is no .deb, and is removed after
		// the build so that the script finds just the packages.
		const fs::path tree = dir_ / ("tree-" + deb.package);
		fs::create_directories(tree / "DEBIAN");
		// The temporary stream closes at the end of the statement, so the control file is on disk
		// before dpkg-deb reads it.
		std::ofstream(tree / "DEBIAN/control")
			<< "Package: " << deb.package
			<< "\nVersion: " << deb.version
			<< "\nArchitecture: " << deb.arch
			<< "\nMaintainer: board <board@qn7360.invalid>\nDescription: test\n";
		for (const auto &[path, content] : deb.files) {
			fs::create_directories((tree / path).parent_path());
			std::ofstream(tree / path) << content;
		}
		// For image() this gives linux-image-5.4.286_5.4.286-1_arm64.deb, the name the expected
		// messages spell out.
		if (file.empty())
			file = deb.package + "_" + deb.version + "_" +
			       deb.arch + ".deb";
		const auto r = qntest::run_script(
			{"dpkg-deb", "--root-owner-group", "-Zgzip", "--build",
			 tree.string(), (dir_ / file).string()});
		// A failed ASSERT leaves add() only; the calling test goes on, already marked as failed.
		ASSERT_EQ(r.status, 0) << r.err;
		fs::remove_all(tree);
	}

	// Writes CONTENT as it is, for a file that has a package's name but is not one.
	void add_file(const std::string &name, const std::string &content)
	{
		std::ofstream(dir_ / name) << content;
	}

private:
	fs::path dir_;
};

qntest::ScriptRun kernel_debs(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{"bash", kTop + "/scripts/kernel-debs.sh"};
	argv.insert(argv.end(), args.begin(), args.end());
	return qntest::run_script(argv);
}

TEST(KernelDebs, APairIsNamedByItsReleaseWithItsTwoPackages)
{
	DebFolder f;
	f.add(image());
	f.add(headers());
	const std::string d = f.dir().string();
	const std::string want = "5.4.286 " + d +
				 "/linux-image-5.4.286_5.4.286-1_arm64.deb " + d +
				 "/linux-headers-5.4.286_5.4.286-1_arm64.deb\n";

	// The quick look and --check must print the same line: release, image path, headers path.
	// Nothing may appear on stderr.
	for (const auto &args : {std::vector<std::string>{d},
				 std::vector<std::string>{"--check", d}}) {
		const auto r = kernel_debs(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, want);
		EXPECT_EQ(r.err, "");
	}
}

TEST(KernelDebs, ADebianSplitImageIsNamedWithoutItsUnsignedSuffix)
{
	DebFolder f;
	Deb img = image("6.1.0-61-arm64");
	// Only the package name gets the suffix; the paths inside keep the plain release. The space
	// that ends the expected prefix makes a release printed with "-unsigned" fail.
	img.package += "-unsigned";
	f.add(img);
	f.add(headers("6.1.0-61-arm64"));

	const auto r = kernel_debs({"--check", f.dir().string()});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_THAT(r.out, ::testing::StartsWith("6.1.0-61-arm64 "));
}

TEST(KernelDebs, ANoticeOfNoFolderNamesIt)
{
	const auto r = kernel_debs({"/nonexistent/board-kernel"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_THAT(r.err,
		    HasSubstr("/nonexistent/board-kernel: no such folder"));
}

// A folder that is refused, and the words that say why.
struct Refused {
	const char *name;
	// A plain function pointer is enough because the lambdas in kRefused capture nothing.
	void (*make)(DebFolder &);
	bool check;  // refused only by --check, which reads the image's files
	const char *why;
};

class KernelDebsRefuses : public ::testing::TestWithParam<Refused> {};

// Each folder is judged twice. --check must refuse them all, while the run without it refuses only
// the cases whose check is false and must accept the others.
TEST_P(KernelDebsRefuses, AFolderThatIsNoBoardKernel)
{
	DebFolder f;
	GetParam().make(f);
	const std::string d = f.dir().string();

	const auto r = kernel_debs({"--check", d});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_THAT(r.err, HasSubstr(GetParam().why));
	if (GetParam().check) {
		// the quick look, which every script does, takes the pair
		EXPECT_EQ(kernel_debs({d}).status, 0);
	} else {
		const auto quick = kernel_debs({d});
		EXPECT_EQ(quick.status, 1);
		EXPECT_THAT(quick.err, HasSubstr(GetParam().why));
	}
}

const Refused kRefused[] = {
	{"NoHeaders", [](DebFolder &f) { f.add(image()); }, false,
	 "holds no linux-headers-*.deb"},
	{"NoImage", [](DebFolder &f) { f.add(headers()); }, false,
	 "holds no linux-image-*.deb"},
	{"TwoImages",
	 [](DebFolder &f) {
		 f.add(image());
		 f.add(image("5.4.285"));
		 // These headers match the first image, so the second image is the only thing wrong.
		 f.add(headers());
	 },
	 false, "more than one linux-image package"},
	{"HeadersOfAnotherKernel",
	 [](DebFolder &f) {
		 f.add(image());
		 // Both packages are at version 5.4.286-1, so only the release in the names differs.
		 f.add(headers("5.4.285"));
	 },
	 false,
	 "another kernel than the image: linux-headers-5.4.285 beside linux-image-5.4.286"},
	{"HeadersOfAnotherVersion",
	 [](DebFolder &f) {
		 f.add(image());
		 Deb h = headers();
		 h.version = "5.4.286-2";
		 f.add(h);
	 },
	 false,
	 "another version than the image: linux-headers-5.4.286 5.4.286-2 beside "
	 "linux-image-5.4.286 5.4.286-1"},
	{"AnotherArchitecture",
	 [](DebFolder &f) {
		 Deb i = image();
		 // The architecture also ends up in the file name, which is why the message names an
		 // _amd64.deb.
		 i.arch = "amd64";
		 f.add(i);
		 f.add(headers());
	 },
	 false,
	 "linux-image-5.4.286_5.4.286-1_amd64.deb is for amd64; the board is arm64"},
	{"NotAPackage",
	 [](DebFolder &f) {
		 f.add_file("linux-image-5.4.286_5.4.286-1_arm64.deb",
			    "not an archive\n");
		 f.add(headers());
	 },
	 false, "linux-image-5.4.286_5.4.286-1_arm64.deb is not a Debian package"},
	{"NoConfig",
	 [](DebFolder &f) {
		 f.add(image("5.4.286", ""));
		 f.add(headers());
	 },
	 true, "linux-image-5.4.286 has no boot/config-5.4.286"},
	{"NoOfMdio",
	 [](DebFolder &f) {
		 f.add(image("5.4.286", without(kConfig, "CONFIG_OF_MDIO=y\n")));
		 f.add(headers());
	 },
	 true, "linux-image-5.4.286 lacks CONFIG_OF_MDIO"},
	{"NoMdioGpio",
	 [](DebFolder &f) {
		 // Puts back the comment kconfig writes for a disabled option, so finding the option's
		 // name in the file is not enough to pass. NoMdioBitbang covers the line being absent
		 // altogether.
		 f.add(image("5.4.286",
			     without(kConfig, "CONFIG_MDIO_GPIO=m\n") +
				     "# CONFIG_MDIO_GPIO is not set\n"));
		 f.add(headers());
	 },
	 true, "linux-image-5.4.286 lacks CONFIG_MDIO_GPIO"},
	{"NoMdioBitbang",
	 [](DebFolder &f) {
		 f.add(image("5.4.286",
			     without(kConfig, "CONFIG_MDIO_BITBANG=m\n")));
		 f.add(headers());
	 },
	 true, "linux-image-5.4.286 lacks CONFIG_MDIO_BITBANG"},
	{"BusModuleMissing",
	 [](DebFolder &f) {
		 Deb i = image();
		 // The config still says CONFIG_MDIO_GPIO=m, so config and files contradict each other.
		 i.files.erase(
			 "lib/modules/5.4.286/kernel/drivers/net/phy/mdio-gpio.ko");
		 f.add(i);
		 f.add(headers());
	 },
	 true, "builds CONFIG_MDIO_GPIO as a module but holds no mdio-gpio.ko"},
	{"HeadersWithoutSymvers",
	 [](DebFolder &f) {
		 f.add(image());
		 Deb h = headers();
		 h.files.erase("usr/src/linux-headers-5.4.286/Module.symvers");
		 f.add(h);
	 },
	 true,
	 "linux-headers-5.4.286 has no usr/src/linux-headers-5.4.286/Module.symvers"},
};

INSTANTIATE_TEST_SUITE_P(Folders, KernelDebsRefuses,
			 ::testing::ValuesIn(kRefused), [](const auto &info) {
				 // GoogleTest takes only letters, digits and underscores in these names, and each
				 // must be unique.
				 return std::string(info.param.name);
			 });

// The board's scripts refuse a bad KERNEL_DEBS when they start, before
// they touch the cache.
TEST(KernelDebs, TheBoardRefusesABadFolderAtOnce)
{
	DebFolder cache;
	DebFolder f;
	f.add(image());
	const std::string c = cache.dir().string();
	// bash -c takes the argument after the command as $0, which hands the source folder to the
	// script without quoting it into the command. "loaded" is printed only if sourcing succeeds,
	// so empty stdout shows that it stopped.
	const auto r = qntest::run_script(
		{"bash", "-c", ". \"$0\"/scripts/board-lib.sh && echo loaded",
		 kTop},
		std::vector<std::string>{
			std::string("PATH=") + std::getenv("PATH"),
			"KERNEL_DEBS=" + f.dir().string(),
			"QN_CACHE=" + c + "/qn", "BOARD_CACHE=" + c + "/board",
			"BOARD_WORK=" + c + "/work"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_THAT(r.err, HasSubstr("holds no linux-headers-*.deb"));
	EXPECT_THAT(r.err, HasSubstr("KERNEL_DEBS: " + f.dir().string() +
				     " is not a kernel given as packages"));
}

}  // namespace
