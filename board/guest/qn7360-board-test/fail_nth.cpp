// SPDX-License-Identifier: GPL-2.0-only
/*
 * Every failure point of every way into the driver, as syzkaller finds
 * them: for n = 1, 2, ... /proc/thread-self/fail-nth makes the n-th
 * allocation, page allocation or user copy of exactly one call fail, until
 * the call runs with no fault left to inject.  Each failed try must fail
 * with an error the call may give, or succeed and have done its work; the
 * next plain call must work; kmemleak must find nothing, and the boot's
 * console no detector report.
 *
 * Only on a kernel with fault injection, and only where the boot asks for
 * it (QN_FAIL_NTH=1).
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace qnboard {
namespace {

const std::string kFailNth = "/proc/thread-self/fail-nth";
const std::string kFaults = "/sys/kernel/debug/";

/* one call made while a fault is armed: its result, or -errno */
using Result = long;

Result result_of(long ret)
{
	return ret < 0 ? -errno : ret;
}

/*
 * One call of the walk.  @run makes exactly one system call; @done says
 * whether a call that returned @r did its work; @errors are the errors a
 * clean failure may give besides the allocator's and the copy's.
 */
struct Call {
	std::string name;
	std::function<Result()> run;
	std::function<bool(Result)> done;
	std::set<int> errors = {};
	std::function<void()> before = [] {};
	std::function<void()> after = [] {};
};

/* the words of the kernel's detectors, as the board's runner reads them */
const char *const kProblems[] = {
	"Kernel panic", "WARNING:",	      "BUG:", "Oops", "UBSAN:",
	"ODEBUG:",	"unreferenced object"
};

/* what a load gives that finds no bus, or its node */
constexpr int kProbeDefer = 517;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t)
{
	return std::chrono::duration<double>(Clock::now() - t).count();
}

Result load_driver(int ko, const char *args = "")
{
	return result_of(syscall(SYS_finit_module, ko, args, 0));
}

/*
 * Arguments the module loader refuses (a value that is no number for an
 * int parameter), once it has set the module up, before its sysfs.
 */
const char *const kRefusedArgs = "qn7360_debug=x";

Result unload_driver()
{
	return result_of(syscall(SYS_delete_module, kModule.c_str(), O_NONBLOCK));
}

bool driver_loaded()
{
	return read_file("/proc/modules").find(kModule + " ") !=
	       std::string::npos;
}

/*
 * What a load of the driver creates in sysfs.  The debug kernel's
 * DEBUG_KOBJECT_RELEASE releases a kobject 1 to 4 s after its last put,
 * and a folder whose kobject was only put, never deleted, stays until
 * then: a load meanwhile fails with -EEXIST.  So before each load the walk
 * waits for exactly these, not for a fixed time.
 */
const char *const kDriverFolders[] = {
	"/sys/module/qn_smi_mib_rw",
	"/sys/class/qn7360",
	"/sys/devices/virtual/qn7360",
};

/* whatever of the driver is still there: "" when nothing is */
std::string left_behind()
{
	const std::string gpio = read_file("/sys/kernel/debug/gpio");
	std::string what;

	if (driver_loaded())
		what += " the module";
	for (const std::string &path : { kProcSmi, kProcMib, kDev })
		if (access(path.c_str(), F_OK) == 0)
			what += " " + path;
	for (const char *label : { "|mdio-rst", "|mdio-power" })
		if (gpio.find(label) != std::string::npos)
			what += std::string(" the line ") + (label + 1);
	return what;
}

/* waits for the late release of the driver's folders; those still there */
std::string folders_left()
{
	const auto end = Clock::now() + std::chrono::seconds(15);
	std::string left;

	do {
		left.clear();
		for (const char *path : kDriverFolders)
			if (access(path, F_OK) == 0)
				left += std::string(" ") + path;
		if (left.empty())
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	} while (Clock::now() < end);
	return left;
}

/*
 * The bus's driver: Linux's mdio-gpio on the board's own bus, the fixture
 * on its instant bus.
 */
bool on_mdio_gpio()
{
	return std::filesystem::exists("/sys/module/mdio_gpio");
}

/* how many references the bus driver's module holds (the driver pins it) */
long bus_pins()
{
	return std::stol(read_line(on_mdio_gpio() ?
					   "/sys/module/mdio_gpio/refcnt" :
					   "/sys/module/qn7360_fixture/refcnt"));
}

/*
 * The console level, lowered for as long as it lives: each failed
 * allocation of the module loader dumps the memory state, which on the
 * serial console would take most of the walk.  The log keeps it, and the
 * walk reads it.
 */
class QuietConsole {
public:
	QuietConsole() : saved_(read_line(kPrintk))
	{
		write_file(kPrintk, "1");
	}
	~QuietConsole() { write_file(kPrintk, saved_); }
	QuietConsole(const QuietConsole &) = delete;
	QuietConsole &operator=(const QuietConsole &) = delete;

private:
	static inline const std::string kPrintk = "/proc/sys/kernel/printk";
	std::string saved_;
};

/* the bus driver's folder in sysfs */
std::string bus_driver()
{
	return on_mdio_gpio() ? "/sys/bus/platform/drivers/mdio-gpio/" :
				"/sys/bus/platform/drivers/qn7360-fixture/";
}

/* the bus's platform device: the one link in its driver's folder */
std::string bus_device()
{
	for (const auto &e : std::filesystem::directory_iterator(bus_driver()))
		if (e.is_symlink() && e.path().filename() != "module")
			return e.path().filename();
	return "";
}

/*
 * 6.1's class registration, failing after it has named the class's
 * kobject, frees the class without its name: a leak of the kernel's,
 * whose allocation kmemleak traces to kobject_set_name() in
 * __class_register().  Those suspects are printed and set aside; every
 * other one stays.
 */
std::string without_class_name_leaks(const std::string &report)
{
	const std::string start = "unreferenced object";
	std::string kept;
	size_t at = report.find(start);

	while (at != std::string::npos) {
		size_t next = report.find(start, at + 1);
		std::string one = report.substr(at, next == std::string::npos ?
							    std::string::npos :
							    next - at);

		if (one.find("kobject_set_name") != std::string::npos &&
		    one.find("__class_register") != std::string::npos &&
		    one.find("kobject_set_name") < one.find("__class_register")) {
			/* not in kmemleak's words: the console is judged */
			printf("fail-nth: set aside, the kernel's class name leak at %s",
			       one.substr(start.size() + 1,
					  one.find('\n') - start.size())
				       .c_str());
		} else {
			kept += one;
		}
		at = next;
	}
	return kept;
}

class FailNth : public BoardTest {
protected:
	void SetUp() override
	{
		BoardTest::SetUp();
		if (!getenv("QN_FAIL_NTH"))
			GTEST_SKIP()
				<< "the fail-nth walk runs in a boot of its own";
		if (access(kFailNth.c_str(), F_OK) != 0)
			GTEST_SKIP() << "no fault injection in this kernel";
		/*
		 * Sleeping allocations fail too (the driver makes no other
		 * kind), and no injected failure dumps a stack.
		 */
		for (const char *attr : { "failslab/ignore-gfp-wait",
					  "fail_page_alloc/ignore-gfp-wait",
					  "fail_page_alloc/ignore-gfp-highmem" })
			write_file(kFaults + attr, "N");
		for (const char *attr :
		     { "failslab/verbose", "fail_page_alloc/verbose",
		       "fail_usercopy/verbose" })
			write_file(kFaults + attr, "0");
		nth_ = Fd(open(kFailNth.c_str(), O_RDWR | O_CLOEXEC));
		ASSERT_TRUE(nth_.ok());
	}

	void TearDown() override
	{
		if (nth_.ok()) {
			/*
			 * kmemleak suspects an object once it is 5 s old, and
			 * holds back one whose contents changed since its last
			 * scan, which the first scan to see an object counts
			 * as: two scans.
			 */
			sleep(6);
			std::string leaks = kmemleak_scan();
			leaks += kmemleak_scan();
			EXPECT_EQ(without_class_name_leaks(leaks), "");
		}
		BoardTest::TearDown();
	}

	/* arms the n-th fault point of this task's next calls */
	void arm(unsigned int n)
	{
		std::string text = std::to_string(n);

		(void)!pwrite(nth_.get(), text.data(), text.size(), 0);
	}

	/*
	 * Whether the armed fault was injected (the file reads 0), and off
	 * again either way.  The read's own copy may be the point left: it
	 * then fails, and the call had none.
	 */
	bool injected()
	{
		char buf[16] = {};
		ssize_t len = pread(nth_.get(), buf, sizeof(buf) - 1, 0);

		(void)!pwrite(nth_.get(), "0", 1, 0);
		return len > 0 && atoi(buf) == 0;
	}

	/*
	 * No detector may speak: the records since the last look, read often
	 * so that the failed allocations' reports cannot push one out of the
	 * log first.  A report found goes to the console too.
	 */
	void scan_log(const std::string &what)
	{
		for (const KmsgRecord &r : log.read())
			for (const char *word : kProblems)
				if (r.text.find(word) != std::string::npos) {
					ADD_FAILURE() << what << ": " << r.text;
					printf("%s\n", r.text.c_str());
				}
	}

	/* walks every failure point of @c; returns how many it had */
	unsigned int walk(const Call &c)
	{
		std::set<int> clean = c.errors;
		unsigned int n;

		clean.insert({ ENOMEM, EFAULT });
		for (n = 1; n < 5000; n++) {
			c.before();
			arm(n);
			Result r = c.run();
			bool hit = injected();

			c.after();
			if (!hit) {
				EXPECT_TRUE(r >= 0 && c.done(r))
					<< c.name
					<< ": the call without a fault gave "
					<< r;
				break;
			}
			if (r < 0) {
				EXPECT_TRUE(clean.count(static_cast<int>(-r)))
					<< c.name << ": failure point " << n
					<< " gave errno " << -r;
			} else {
				EXPECT_TRUE(c.done(r))
					<< c.name << ": failure point " << n
					<< " reported success for a call that did not happen";
			}
			/* and the next plain call works */
			c.before();
			Result again = c.run();
			c.after();
			EXPECT_TRUE(again >= 0 && c.done(again))
				<< c.name << ": after failure point " << n
				<< " the call gave " << again;
			if (HasFailure())
				break;
		}
		printf("fail-nth: %s: %u failure points\n", c.name.c_str(),
		       n - 1);
		fflush(stdout);
		return n - 1;
	}

	/*
	 * The records since the last look: no detector's words.  Returns
	 * whether the driver's start-up ran.
	 */
	bool started()
	{
		const std::vector<KmsgRecord> records = log.read();
		bool ran = false;

		for (size_t i = 0; i < records.size(); i++) {
			const KmsgRecord &r = records[i];

			if (trace_field_warning(records, i))
				continue;
			for (const char *word : kProblems)
				if (r.text.find(word) != std::string::npos) {
					ADD_FAILURE() << r.text;
					printf("%s\n", r.text.c_str());
				}
			if (r.text.find("=== smi_mib_proc_init() Start ===") !=
			    std::string::npos)
				ran = true;
		}
		return ran;
	}

	/*
	 * The loader registers the module's trace events as the module
	 * comes; 6.1's event_define_fields() meets a failed allocation of a
	 * field with WARN_ON_ONCE() and "error code is -12", and the event
	 * is left out: the kernel's own warning of an allocation failure,
	 * which no module can avoid but by having no trace events.  Whether
	 * @records[@i] is that warning: printed and set aside, not in the
	 * detector's words.  Any other WARNING stays.
	 */
	static bool trace_field_warning(const std::vector<KmsgRecord> &records,
					size_t i)
	{
		const std::string &text = records[i].text;

		if (text.rfind("WARNING: CPU: ", 0) != 0 ||
		    text.find(" at kernel/trace/trace_events.c:") ==
			    std::string::npos ||
		    text.find(" event_define_fields") == std::string::npos)
			return false;
		for (size_t j = i + 1; j < records.size(); j++) {
			if (records[j].text == "error code is -12") {
				printf("fail-nth: set aside, the kernel's warning of a failed trace event field: %s\n",
				       text.substr(text.find(" at ") + 4).c_str());
				return true;
			}
			if (records[j].text.find("WARNING:") != std::string::npos)
				break;
		}
		return false;
	}

	/* how many failure points a call had: arm far, call, read back */
	template <typename F>
	unsigned int points_of(F call)
	{
		constexpr unsigned int kFar = 1000000;
		char buf[16] = {};

		arm(kFar);
		call();
		(void)!pread(nth_.get(), buf, sizeof(buf) - 1, 0);
		(void)!pwrite(nth_.get(), "0", 1, 0);
		return kFar - static_cast<unsigned int>(atoi(buf));
	}

	/* an unload that must work, and leave nothing */
	void unload(const std::string &when)
	{
		ASSERT_EQ(unload_driver(), 0) << when;
		EXPECT_EQ(left_behind(), "") << when;
		ASSERT_EQ(folders_left(), "") << when;
		EXPECT_EQ(bus_pins(), pins_) << when;
	}

	/*
	 * A plain load starts the switch as always: both lines held, the
	 * switch powered and answering after one reset pulse, and power
	 * control pulsing it again.
	 */
	void normal_load(const std::string &when)
	{
		const std::map<std::string, long long> before = sim.state();

		ASSERT_EQ(load_driver(ko_.get()), 0) << when;
		std::map<std::string, long long> st = sim.state();
		EXPECT_EQ(st.at("reset_falls"), before.at("reset_falls") + 1)
			<< when;
		EXPECT_GT(st.at("reset_last_low_us"), 0) << when;
		EXPECT_EQ(st.at("power_level"), 1) << when;
		EXPECT_EQ(st.at("answering"), 1) << when;
		EXPECT_EQ(bus_pins(), pins_ + 1) << when;
		EXPECT_EQ(set_param("pwr_ctrl", "1\n"), (SysResult{ 2, 0 }))
			<< when;
		EXPECT_EQ(sim.state().at("reset_falls"), before.at("reset_falls") + 2)
			<< when;
		EXPECT_EQ(sim.peek(kHwCheck), kHwCheckValue) << when;
		EXPECT_EQ(access(kDev.c_str(), F_OK), 0) << when;
		EXPECT_EQ(access(kProcSmi.c_str(), F_OK), 0) << when;
		started();
	}

	/*
	 * One try of the load with the n-th point armed.  A load that
	 * failed leaves nothing behind, and a plain load then works; a
	 * load that succeeded is unloaded again.  Returns whether a fault
	 * was injected and where.
	 */
	struct Try {
		bool hit;
		bool ran;
		bool failed;
	};

	Try try_load(unsigned int n)
	{
		const std::string at = "finit_module: failure point " +
				       std::to_string(n);
		/* the loader copies the load's (empty) arguments from user memory */
		const std::set<int> clean = { ENOMEM, EFAULT, EPERM, ENODEV,
					      kProbeDefer };

		arm(n);
		Result r = load_driver(ko_.get());
		const Try t = { injected(), started(), r < 0 };

		if (!t.hit) {
			EXPECT_EQ(r, 0) << "finit_module without a fault";
			EXPECT_TRUE(t.ran) << "finit_module without a fault";
			if (driver_loaded())
				unload("after the load without a fault");
			return t;
		}
		if (r < 0) {
			EXPECT_TRUE(clean.count(static_cast<int>(-r)))
				<< at << " gave errno " << -r;
			EXPECT_EQ(left_behind(), "") << at << " failed";
			EXPECT_EQ(folders_left(), "") << at << " failed";
			EXPECT_EQ(bus_pins(), pins_) << at << " failed";
			if (t.ran) {
				normal_load("after " + at);
				unload("after " + at);
			}
		} else {
			EXPECT_TRUE(driver_loaded() && t.ran)
				<< at
				<< " reported success for a load that did not happen";
			unload("after " + at);
		}
		return t;
	}

	/*
	 * One try of a load with kRefusedArgs and the n-th point armed: the
	 * fault fails it, or the loader rides over the fault and refuses the
	 * arguments (-EINVAL), before the module's sysfs and the driver's
	 * start-up.  Either way nothing is left behind.  Returns whether a
	 * fault was injected.
	 */
	bool try_refused_load(unsigned int n)
	{
		const std::string at =
			"finit_module with refused arguments: failure point " +
			std::to_string(n);
		const std::set<int> clean = { ENOMEM, EFAULT, EINVAL };

		arm(n);
		Result r = load_driver(ko_.get(), kRefusedArgs);
		const bool hit = injected();

		EXPECT_FALSE(started()) << at << " ran the start-up";
		EXPECT_TRUE(r < 0 && clean.count(static_cast<int>(-r)))
			<< at << " gave " << r;
		EXPECT_EQ(left_behind(), "") << at;
		EXPECT_EQ(folders_left(), "") << at;
		EXPECT_EQ(bus_pins(), pins_) << at;
		return hit;
	}

	Fd nth_;
	/* the driver's module file, for the load's walk */
	Fd ko_;
	/* the bus driver's references with the driver unloaded */
	long pins_ = 0;
};

Result ioctl_call(Device &dev, unsigned long cmd, void *arg)
{
	return result_of(::ioctl(dev.fd(), cmd, arg));
}

TEST_F(FailNth, FileCalls)
{
	Device dev;
	Fd opened;
	Fd smi = open_or_throw(kProcSmi, O_WRONLY);
	Fd mib = open_or_throw(kProcMib, O_WRONLY);
	const std::string cmd = "read 80100\n";
	const std::string answer = "read regAddr = 0x80100 regData = 0x7fa\n";
	char buf[256];
	Fd param_fd;

	const std::vector<Call> calls = {
		{ "open /dev/qn7360",
		  [&] {
			  return result_of(open(kDev.c_str(), O_RDWR | O_CLOEXEC));
		  },
		  [&](Result r) {
			  opened = Fd(static_cast<int>(r));
			  return opened.ok();
		  },
		  { ENODEV } },
		{ "write /dev/qn7360",
		  [&] {
			  return result_of(::write(dev.fd(), cmd.data(),
						   cmd.size()));
		  },
		  [&](Result r) { return r == static_cast<Result>(cmd.size()); } },
		{ "read /dev/qn7360",
		  [&] { return result_of(::read(dev.fd(), buf, sizeof(buf))); },
		  [&](Result r) { return std::string(buf, r) == answer; },
		  {},
		  [&] {
			  dev.write(cmd);
			  dev.seek(0, SEEK_SET);
		  } },
		{ "write /proc/smi",
		  [&] {
			  return result_of(::write(smi.get(), cmd.data(),
						   cmd.size()));
		  },
		  [&](Result r) { return r == static_cast<Result>(cmd.size()); } },
		{ "write /proc/mib",
		  [&] {
			  return result_of(::write(mib.get(), "mib clear\n", 10));
		  },
		  [&](Result r) { return r == 10; } },
		{ "write wol_action",
		  [&] { return result_of(::write(param_fd.get(), "1\n", 2)); },
		  [&](Result r) { return r == 2 && param("wol_action") == "1"; },
		  {},
		  [&] {
			  param_fd = open_or_throw(kParams + "wol_action",
						   O_WRONLY);
		  },
		  [&] { param_fd = Fd(); } },
		{ "write pwr_ctrl",
		  [&] { return result_of(::write(param_fd.get(), "1\n", 2)); },
		  [&](Result r) { return r == 2 && param("pwr_ctrl") == "1"; },
		  {},
		  [&] {
			  param_fd = open_or_throw(kParams + "pwr_ctrl",
						   O_WRONLY);
		  },
		  [&] { param_fd = Fd(); } },
	};

	for (const Call &c : calls) {
		walk(c);
		if (HasFailure())
			break;
	}
	restore_board(sim);
}

/* one switch register the driver does not use, a new value every call */
constexpr uint32_t kScratch = 0x90040;

TEST_F(FailNth, EveryIoctl)
{
	Device dev;
	uint32_t next = 0x1000;
	qn7360_reg_arg reg{};
	qn7360_phy_arg phy{};
	uint32_t word = 0;
	std::vector<qn7360_batch_op> ops;
	qn7360_batch b{};

	auto batch_of = [&](size_t count) {
		ops.assign(count, qn7360_batch_op{});
		for (qn7360_batch_op &o : ops) {
			o.op = QN7360_OP_SWITCH_READ;
			o.reg = kHwCheck;
		}
		b = qn7360_batch{};
		b.ops = reinterpret_cast<uintptr_t>(ops.data());
		b.count = static_cast<uint32_t>(count);
	};
	auto batch_ran = [&](Result r) {
		if (r != 0 || b.failed != b.count)
			return false;
		for (const qn7360_batch_op &o : ops)
			if (o.result != kHwCheckValue)
				return false;
		return true;
	};
	auto io = [&](const char *name, unsigned long cmd, void *arg,
		      std::function<bool(Result)> done,
		      std::function<void()> before) {
		return Call{ name,
			     [&dev, cmd, arg] {
				     return ioctl_call(dev, cmd, arg);
			     },
			     std::move(done),
			     { ENODEV, ETIMEDOUT },
			     std::move(before) };
	};
	auto ok = [](Result r) { return r == 0; };
	auto nothing = [] {};

	const std::vector<Call> calls = {
		io(
			"SWITCH_READ", QN7360_IOC_SWITCH_READ, &reg,
			[&](Result r) {
				return r == 0 && reg.reg_val == kHwCheckValue;
			},
			[&] {
				reg = { kHwCheck, 0 };
			}),
		io(
			"SWITCH_WRITE", QN7360_IOC_SWITCH_WRITE, &reg,
			[&](Result r) {
				return r == 0 &&
				       sim.peek(kScratch) == reg.reg_val;
			},
			[&] {
				reg = { kScratch, next++ };
			}),
		io(
			"PHY_READ", QN7360_IOC_PHY_READ, &phy,
			[&](Result r) { return r == 0 && phy.reg_val == 0x7360; },
			[&] {
				phy = { 1, 2, 0 };
			}),
		io(
			"PHY_WRITE", QN7360_IOC_PHY_WRITE, &phy,
			[&](Result r) {
				return r == 0 &&
				       sim.phy_peek(2, 16) == phy.reg_val;
			},
			[&] {
				phy = { 2, 16, static_cast<uint16_t>(next++) };
			}),
		io(
			"PHY_EXT_READ", QN7360_IOC_PHY_EXT_READ, &phy,
			[&](Result r) { return r == 0 && phy.reg_val == 0xcafe; },
			[&] {
				sim.ext_poke(3, 0x1b, 0xcafe);
				phy = { 3, 0x1b, 0 };
			}),
		io(
			"PHY_EXT_WRITE", QN7360_IOC_PHY_EXT_WRITE, &phy,
			[&](Result r) {
				return r == 0 &&
				       sim.ext_peek(3, 0x1a) == phy.reg_val;
			},
			[&] { phy = { 3, 0x1a, static_cast<uint16_t>(next++) }; }),
		io("WOL_ENABLE", QN7360_IOC_WOL_ENABLE, nullptr, ok, nothing),
		io("WOL_CLEAR", QN7360_IOC_WOL_CLEAR, nullptr, ok, nothing),
		io("WOL_DISABLE", QN7360_IOC_WOL_DISABLE, nullptr, ok, nothing),
		io("HW_CHECK", QN7360_IOC_HW_CHECK, nullptr, ok, nothing),
		io(
			"PWR_CTRL", QN7360_IOC_PWR_CTRL, &word,
			[&](Result r) { return r == 0 && word == 1; },
			[&] { word = 1; }),
		io("PORT_LINK_UP", QN7360_IOC_PORT_LINK_UP, &word, ok,
		   [&] { word = 1; }),
		io("PORT_LINK_DOWN", QN7360_IOC_PORT_LINK_DOWN, &word, ok,
		   [&] { word = 1; }),
		io("PORT_LINK_STATUS", QN7360_IOC_PORT_LINK_STATUS, &word, ok,
		   [&] { word = 1; }),
		io(
			"INTR_READ_CLEAR", QN7360_IOC_INTR_READ_CLEAR, nullptr,
			[](Result r) { return r >= 0; }, nothing),
		io("BATCH of 1", QN7360_IOC_BATCH, &b, batch_ran,
		   [&] { batch_of(1); }),
		io("BATCH at the limit", QN7360_IOC_BATCH, &b, batch_ran,
		   [&] { batch_of(QN7360_BATCH_MAX_OPS); }),
	};

	for (const Call &c : calls) {
		walk(c);
		if (HasFailure())
			break;
	}
	restore_board(sim);
}

/*
 * QN_FAIL_NTH_LOAD=K/N shares the walk of the driver's points out among N
 * boots: this one walks every N-th point from the load's last down,
 * starting K below it, and the first of them (K 0) walks the unload too.
 * QN_FAIL_NTH_LOADER=K/N shares the module loader's points the same way:
 * every N-th from the first up, starting K above it.  A boot given one of
 * them walks only those points; given neither, one boot walks them all.
 * Each boot counts the points itself.
 */
struct Shards {
	unsigned int index = 0;
	unsigned int count = 1;
	/* whether this boot walks any of these points */
	bool walks = true;
	std::string text;
};

Shards shards_of(const char *var, const char *other)
{
	Shards sh;
	const char *v = getenv(var);
	unsigned int k, n;

	if (v && sscanf(v, "%u/%u", &k, &n) == 2 && n > 0 && k < n) {
		sh.index = k;
		sh.count = n;
		sh.text = " (shard " + std::to_string(k) + " of " +
			  std::to_string(n) + ": every " + std::to_string(n) +
			  "th point)";
	} else if (v) {
		ADD_FAILURE() << var << "=" << v << ": not K/N";
	} else if (getenv(other)) {
		sh.walks = false;
	}
	return sh;
}

/*
 * The load and the unload, from this task, the module from an open file.
 *
 * A load's first failure points are the module loader's own: it reads the
 * file, lays the module out, relocates it and sets up its sysfs before it
 * runs the driver's start-up; a failure there (or one the loader rides
 * over) comes before the first line of the driver, and the loader frees
 * what it allocated.  How many there are is what a load makes whose
 * start-up allocates nothing: with the bus driver unbound the start-up
 * stops at its first check (-EPROBE_DEFER), having only looked up the node
 * and the bus.  Those are walked from the first up: nothing of the driver
 * ran, so a failed try must only have left nothing behind.  On the debug
 * kernel each failure from the module's sysfs set-up on waits seconds for
 * the late release of its kobjects (the holders folder's, then the
 * module's), idle; those before it cost little.  Every point above them
 * is walked from the load's last down, and each must find the start-up
 * run.
 */
TEST_F(FailNth, LoadAndUnload)
{
	const Shards shards = shards_of("QN_FAIL_NTH_LOAD", "QN_FAIL_NTH_LOADER");
	const Shards loaders = shards_of("QN_FAIL_NTH_LOADER",
					 "QN_FAIL_NTH_LOAD");
	const QuietConsole quiet;
	Clock::time_point t0 = Clock::now();
	Result r = 0;

	ko_ = open_or_throw(kModuleFile, O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(unload_driver(), 0);
	ASSERT_EQ(left_behind(), "");
	ASSERT_EQ(folders_left(), "");
	pins_ = bus_pins();
	started();

	const std::string bus = bus_device();
	ASSERT_NE(bus, "");
	ASSERT_EQ(write_file(bus_driver() + "unbind", bus).err, 0);
	const unsigned int loader = points_of([&] { r = load_driver(ko_.get()); });
	EXPECT_EQ(r, -kProbeDefer);
	EXPECT_TRUE(started());
	ASSERT_EQ(write_file(bus_driver() + "bind", bus).err, 0);
	ASSERT_EQ(left_behind(), "");
	ASSERT_EQ(folders_left(), "");
	pins_ = bus_pins();

	const unsigned int total = points_of([&] {
		return load_driver(ko_.get());
	});
	ASSERT_TRUE(driver_loaded());
	ASSERT_TRUE(started());
	unload("after the load that counted the points");

	/*
	 * The loader's points before its sysfs set-up are those of a load
	 * whose arguments it refuses, which it does just before: walked so,
	 * each costs little.  Those from the sysfs set-up on are walked
	 * with the load as always, each waiting seconds.  A load makes a
	 * few points fewer than the one that counted (caches that load
	 * filled): a walk that runs out of points near the top ends there.
	 */
	const unsigned int refused = points_of([&] {
		r = load_driver(ko_.get(), kRefusedArgs);
	});
	const Clock::time_point t1 = Clock::now();
	unsigned int n, early = 0, late = 0;

	EXPECT_EQ(r, -EINVAL) << "the load with refused arguments";
	EXPECT_FALSE(started());
	ASSERT_EQ(folders_left(), "");
	ASSERT_LT(refused, loader);
	for (n = 1 + loaders.index; loaders.walks && n <= refused;
	     n += loaders.count) {
		if (!try_refused_load(n)) {
			ASSERT_GT(n + 8, refused)
				<< "finit_module with refused arguments: point "
				<< n << " of " << refused << " never came";
			break;
		}
		if (HasFailure())
			break;
		early++;
	}
	ASSERT_FALSE(HasFailure());
	const double early_s = seconds_since(t1);

	for (unsigned int i = loaders.index;
	     loaders.walks && i < loader - refused; i += loaders.count) {
		n = loader - i;
		ASSERT_TRUE(try_load(n).hit)
			<< "finit_module: point " << n << " of the loader's "
			<< loader << " never came";
		if (HasFailure())
			break;
		late++;
	}
	ASSERT_FALSE(HasFailure());
	const double late_s = seconds_since(t1) - early_s;

	/*
	 * A load may make a point or two fewer than the one that counted
	 * (a cache the first load filled): the walk starts again below.
	 */
	unsigned int top = total, fails = 0, walked = 0, above = 0;

	for (n = total; shards.walks && n > loader; n--) {
		if ((total - n) % shards.count != shards.index)
			continue;
		const Try t = try_load(n);

		if (!t.hit) {
			ASSERT_GT(n + 3, total)
				<< "finit_module: point " << n << " of "
				<< total << " never came";
			top = n - 1;
			continue;
		}
		/*
		 * The loader's count varies by a point or so from load to
		 * load: a point just above it that fails before the
		 * start-up is still the loader's, walked as those are.
		 */
		if (!t.ran) {
			ASSERT_LE(n, loader + 3)
				<< "finit_module: point " << n
				<< " failed the load before the start-up";
			if (HasFailure())
				break;
			above++;
			continue;
		}
		if (HasFailure())
			break;
		walked++;
		fails += t.failed;
	}
	ASSERT_FALSE(HasFailure());
	printf("fail-nth: finit_module: %u failure points: %u of the module loader before the driver's start-up, %u of them walked%s (%u before its sysfs set-up in %.0f s, %u from it on in %.0f s), %u walked%s (%u of them failing the load) in %.0f s\n",
	       top, loader, early + late + above, loaders.text.c_str(), early,
	       early_s, late, late_s, walked, shards.text.c_str(), fails,
	       seconds_since(t0));
	fflush(stdout);
	ASSERT_EQ(folders_left(), "");
	normal_load("after the walk of the load");

	/*
	 * The unload: a try that failed leaves the driver loaded and
	 * working, and the plain unload then works; one that succeeded
	 * left nothing, and the next try's load works as always.
	 */
	if (!shards.walks || shards.index != 0) {
		restore_board(sim);
		return;
	}
	t0 = Clock::now();
	for (n = 1; n < 5000; n++) {
		const std::string at = "delete_module: failure point " +
				       std::to_string(n);

		if (!driver_loaded()) {
			ASSERT_EQ(folders_left(), "") << at;
			normal_load("before " + at);
		}
		arm(n);
		Result r = unload_driver();
		bool hit = injected();

		started();
		if (!hit) {
			EXPECT_EQ(r, 0) << "delete_module without a fault";
			break;
		}
		if (r < 0) {
			EXPECT_TRUE(r == -EFAULT || r == -ENOMEM || r == -EBUSY)
				<< at << " gave " << r;
			EXPECT_TRUE(driver_loaded()) << at << " failed";
			EXPECT_EQ(sim.peek(kHwCheck), kHwCheckValue) << at;
			unload("after " + at);
		} else {
			EXPECT_EQ(left_behind(), "") << at;
		}
		if (HasFailure())
			break;
	}
	printf("fail-nth: delete_module: %u failure points (%.0f s)\n", n - 1,
	       seconds_since(t0));
	fflush(stdout);
	EXPECT_EQ(left_behind(), "");
	ASSERT_EQ(folders_left(), "");
	normal_load("at the end");
	restore_board(sim);
}

} // namespace
} // namespace qnboard
