// SPDX-License-Identifier: GPL-2.0-only
/*
 * /dev/qn7360 as a file: the shared result text, read and seek positions,
 * open and release, and the character device's part of start-up and
 * tear-down.
 */
#include "tests/interfaces/iface_fixture.hpp"

#include <algorithm>
#include <string>

namespace qniface {
namespace {

constexpr std::string_view kHwText = "read regAddr = 0x80100 regData = 0x7fa\n";

class DevFileTest : public DriverTest {
protected:
	qnhost::DevFile open_dev()
	{
		qnhost::DevFile f("/dev/qn7360");

		EXPECT_TRUE(f.is_open()) << f.error();
		return f;
	}

	/* reads count bytes at the file's position */
	std::string read(qnhost::DevFile &f, std::size_t count,
			 long *ret = nullptr)
	{
		qnhost::UserBuffer buf(count);
		long n = f.read(buf.user(), count);

		if (ret)
			*ret = n;
		return n > 0 ? buf.text(static_cast<std::size_t>(n)) : "";
	}
};

TEST_F(DevFileTest, ResultStaysReadableUntilTheNextWrite)
{
	qnhost::DevFile w = open_dev();

	ASSERT_EQ(w.write("read 80100\n"), 11);
	EXPECT_EQ(w.pos(), 0);	      /* the write does not move it */
	for (int i = 0; i < 2; i++) { /* cat, then cat again */
		qnhost::DevFile r = open_dev();
		long n;

		EXPECT_EQ(read(r, 4096), kHwText);
		EXPECT_EQ(r.pos(), 39);
		EXPECT_EQ(read(r, 4096, &n), "");
		EXPECT_EQ(n, 0);
	}
	EXPECT_EQ(kHwText.size(), 39u);
}

TEST_F(DevFileTest, ByteByByteReads)
{
	qnhost::DevFile f = open_dev();
	std::string got;
	long n = 1;

	ASSERT_EQ(f.write("read 80100\n"), 11);
	while (n == 1)
		got += read(f, 1, &n);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(got, kHwText);
}

TEST_F(DevFileTest, PositionOutlivesTheText)
{
	qnhost::DevFile f = open_dev();

	ASSERT_EQ(f.write("intphy read 1 2\n"), 16);
	const std::string first =
		"intphyAddr 1 read regAddr = 0x2 regData = 0x7360\n";

	EXPECT_EQ(read(f, 4096), first);
	/* a shorter text: nothing left past the old position */
	ASSERT_EQ(f.write("read 80100\n"), 11);
	EXPECT_EQ(f.pos(), static_cast<long long>(first.size()));
	EXPECT_EQ(read(f, 4096), "");
	/* a longer one: read on from where the file stands */
	ASSERT_EQ(f.write("intphy extread 1 1a\n"), 20);
	const std::string ext =
		"intphyAddr 1 read ext regAddr = 0x1a regData = 0xbeef\n";
	EXPECT_EQ(read(f, 4096), ext.substr(first.size()));
	EXPECT_EQ(f.llseek(0, 0), 0);
	EXPECT_EQ(read(f, 4096), ext);
}

TEST_F(DevFileTest, FailedCopyLeavesThePosition)
{
	qnhost::DevFile f = open_dev();
	qnhost::UserBuffer buf(64);

	ASSERT_EQ(f.write("read 80100\n"), 11);
	ASSERT_EQ(f.llseek(5, 0), 5);
	buf.fault_from(10);
	EXPECT_EQ(f.read(buf.user(), 64), -EFAULT);
	EXPECT_EQ(f.pos(), 5);
	EXPECT_EQ(read(f, 64), kHwText.substr(5));
}

TEST_F(DevFileTest, EmptyResultReadsNothingAnywhere)
{
	qnhost::DevFile f = open_dev();

	for (long long pos : {0LL, 1LL, 39LL, 1000LL}) {
		f.file()->f_pos = pos;
		long n;

		EXPECT_EQ(read(f, 64, &n), "") << pos;
		EXPECT_EQ(n, 0) << pos;
	}
	f.file()->f_pos = 0;
}

struct SeekCase {
	const char *name;
	long long start;
	long long offset;
	int whence;
	long long want; /* new position, or the error */
};

const SeekCase kSeeks[] = {
	{"EndGivesLength", 3, 0, 2, 39},
	{"EndBackwards", 0, -9, 2, 30},
	{"EndPastTextClamps", 0, 5, 2, 39},
	{"SetNegativeClampsToZero", 7, -5, 0, 0},
	{"SetPastTextClamps", 0, 1000, 0, 39},
	{"SetInside", 0, 17, 0, 17},
	{"CurBackBeforeStart", 0, -1, 1, 0},
	{"CurForward", 10, 4, 1, 14},
	{"CurHugeOffsetClamps", 10, 0x7fffffffffffffffLL, 1, 39},
	{"EndHugeNegativeClamps", 10, -0x7fffffffffffffffLL - 1, 2, 0},
	{"UnknownWhence", 12, 0, 3, -EINVAL},
	{"SeekDataIsUnknown", 12, 0, 4, -EINVAL},
};

void PrintTo(const SeekCase &c, std::ostream *os)
{
	*os << c.name;
}

class Seek : public DevFileTest,
	     public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, PositionStaysWithinTheText)
{
	const SeekCase &c = GetParam();
	qnhost::DevFile f = open_dev();

	ASSERT_EQ(f.write("read 80100\n"), 11);
	ASSERT_EQ(f.llseek(c.start, 0), c.start);
	EXPECT_EQ(f.llseek(c.offset, c.whence), c.want);
	EXPECT_EQ(f.pos(), c.want < 0 ? c.start : c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Seek, ::testing::ValuesIn(kSeeks),
			 [](const auto &info) { return info.param.name; });

TEST_F(DevFileTest, SeekOnEmptyTextStaysAtZero)
{
	qnhost::DevFile f = open_dev();

	EXPECT_EQ(f.llseek(10, 0), 0);
	EXPECT_EQ(f.llseek(0, 2), 0);
}

/* ---- open and release --------------------------------------------------- */

TEST_F(DevFileTest, OpenFilePinsTheModule)
{
	long before = qnhost::module_refs(qntest::kModuleName);
	{
		qnhost::DevFile f = open_dev();

		EXPECT_GT(qnhost::module_refs(qntest::kModuleName), before);
		EXPECT_EQ(board.unload(), qnhost::kModuleUnloadBusy);
	}
	EXPECT_EQ(qnhost::module_refs(qntest::kModuleName), before);
}

/*
 * While the module is going away try_module_get() fails; open must then
 * fail too, or release would drop a reference nobody took.
 */
TEST_F(DevFileTest, OpenFailsWhenTheModuleCannotBePinned)
{
	using qnhost::Service;
	unsigned long c0 = qnhost::calls(Service::try_module_get);
	{
		qnhost::DevFile probe = open_dev();
	}
	/* the driver's own call is the last one an open makes */
	unsigned long per_open = qnhost::calls(Service::try_module_get) - c0;
	long refs = qnhost::module_refs(qntest::kModuleName);

	qnhost::fail_call(Service::try_module_get,
			  static_cast<unsigned>(per_open), 0);
	qnhost::DevFile f("/dev/qn7360");

	EXPECT_FALSE(f.is_open());
	EXPECT_EQ(f.error(), -ENODEV);
	EXPECT_EQ(qnhost::module_refs(qntest::kModuleName), refs);
	qnhost::clear_faults();
}

/* ---- start-up and tear-down --------------------------------------------- */

class Lifecycle : public ::testing::Test {
protected:
	void TearDown() override { board.expect_clean(); }

	qntest::Board board;
};

TEST_F(Lifecycle, LoadPublishesAndUnloadWithdrawsTheInterfaces)
{
	ASSERT_EQ(board.load(), 0);
	EXPECT_EQ(qnhost::proc_mode("smi"), 0200u);
	EXPECT_TRUE(qnhost::dev_exists("qn7360"));
	EXPECT_TRUE(qnhost::class_exists("qn7360"));
	{
		qnhost::DevFile f("/dev/qn7360");

		ASSERT_TRUE(f.is_open());
		EXPECT_EQ(f.write("read 80100\n"), 11);
	}

	ASSERT_EQ(board.unload(), 0);
	EXPECT_FALSE(qnhost::proc_exists("smi"));
	EXPECT_FALSE(qnhost::dev_exists("qn7360"));
	EXPECT_FALSE(qnhost::class_exists("qn7360"));
	qnhost::Counts c = qnhost::counts();

	EXPECT_EQ(c.chrdev_regions, 0);
	EXPECT_EQ(c.cdevs, 0);
	std::vector<std::string> log = lines(board);

	ASSERT_GE(log.size(), 2u);
	EXPECT_EQ(log[log.size() - 2],
		  std::string(kInfo) + "=== smi_mib_proc_exit() start ===\n");
	EXPECT_EQ(log.back(),
		  std::string(kInfo) + "=== smi_mib_proc_exit() end ===\n");
}

struct SetupFailure {
	const char *name;
	qnhost::Service service;
	int err;
	const char *line; /* the error line, or nullptr */
};

const SetupFailure kFailures[] = {
	{"DeviceNumber", qnhost::Service::alloc_chrdev_region, -EBUSY,
	 "[qn7360][ERROR] qn7360: alloc_chrdev_region failed\n"},
	{"CdevAlloc", qnhost::Service::cdev_alloc, 0,
	 "[qn7360][ERROR] qn7360: cdev_add failed\n"},
	{"Cdev", qnhost::Service::cdev_add, -ENOMEM,
	 "[qn7360][ERROR] qn7360: cdev_add failed\n"},
	{"Class", qnhost::Service::class_create, -EEXIST,
	 "[qn7360][ERROR] qn7360: class_create failed\n"},
};

void PrintTo(const SetupFailure &c, std::ostream *os)
{
	*os << c.name;
}

class FailedSetup : public Lifecycle,
		    public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(FailedSetup, LoadFailsAndLeavesNothingBehind)
{
	const SetupFailure &c = GetParam();

	qnhost::fail_call(c.service, 1, c.err);
	EXPECT_EQ(board.load(), -1);
	EXPECT_FALSE(board.loaded());

	std::vector<std::string> log = lines(board);

	ASSERT_FALSE(log.empty());
	EXPECT_EQ(log.back(), c.line);
	EXPECT_EQ(std::count(log.begin(), log.end(), std::string(c.line)), 1);
	EXPECT_EQ(board.log().back().level, 3);
	EXPECT_FALSE(qnhost::proc_exists("smi"));
	EXPECT_FALSE(qnhost::proc_exists("mib"));
	EXPECT_FALSE(qnhost::dev_exists("qn7360"));
	EXPECT_FALSE(qnhost::class_exists("qn7360"));
	EXPECT_EQ(qnhost::reboot_notifiers(), 0);
	EXPECT_TRUE(qnhost::leaks().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSetup, ::testing::ValuesIn(kFailures),
			 [](const auto &info) { return info.param.name; });

/*
 * A class that fails must find the device not yet live: a node made by
 * hand for its number opens nothing, so no open file can outlive the
 * failed load.
 */
TEST_F(Lifecycle, NoFileOpensOnTheDeviceWhileItsClassMayFail)
{
	qnhost::DevFile f;
	int open_err = 0;

	qnhost::fail_call(qnhost::Service::class_create, 1, -EEXIST);
	qnhost::when_failing(qnhost::Service::class_create, [&] {
		std::optional<dev_t> devt = qnhost::chrdev_region("qn7360");

		ASSERT_TRUE(devt);
		qnhost::mknod("qn7360-by-hand", *devt);
		open_err = f.open("/dev/qn7360-by-hand");
		qnhost::unlink_node("qn7360-by-hand");
	});
	EXPECT_EQ(board.load(), -1);
	EXPECT_EQ(open_err, -ENXIO);
	EXPECT_FALSE(f.is_open());
	EXPECT_EQ(lines(board).back(),
		  "[qn7360][ERROR] qn7360: class_create failed\n");
}

/*
 * The cdev's kobject may be released after the module is gone (as under
 * DEBUG_KOBJECT_RELEASE): it is allocated, so nothing of it lies in the
 * module's memory.  Also with a file open across cdev_del, at unload and
 * when a class fails after it was added.
 */
TEST_F(Lifecycle, TheCdevOutlivesNothingOfTheModule)
{
	for (int cycle = 0; cycle < 3; cycle++) {
		ASSERT_EQ(board.load(), 0);
		ASSERT_EQ(board.unload(), 0);
	}
	qnhost::fail_call(qnhost::Service::device_create, 1, -ENOMEM);
	ASSERT_EQ(board.load(), 0);
	ASSERT_EQ(board.unload(), 0);
	std::vector<std::string> faults;

	for (const qnhost::Violation &v : qnhost::violations())
		faults.push_back(qnhost::to_string(v));
	EXPECT_EQ(faults, std::vector<std::string>{});
	EXPECT_EQ(qnhost::counts().cdevs, 0);
}

TEST_F(Lifecycle, MissingDeviceNodeStillLoads)
{
	qnhost::fail_call(qnhost::Service::device_create, 1, -ENOMEM);
	ASSERT_EQ(board.load(), 0);
	EXPECT_FALSE(qnhost::dev_exists("qn7360"));
	EXPECT_TRUE(qnhost::class_exists("qn7360"));
	EXPECT_TRUE(qnhost::proc_exists("smi"));
	EXPECT_EQ(board.unload(), 0);
}

/* a second load in the same boot gets everything again */
TEST_F(Lifecycle, ReloadWorks)
{
	ASSERT_EQ(board.load(), 0);
	ASSERT_EQ(board.unload(), 0);
	ASSERT_EQ(board.load(), 0);
	qnhost::DevFile f("/dev/qn7360");

	ASSERT_TRUE(f.is_open());
	EXPECT_EQ(f.write("read 80100\n"), 11);
	f.close();
	EXPECT_EQ(board.unload(), 0);
}

}  // namespace
}  // namespace qniface
