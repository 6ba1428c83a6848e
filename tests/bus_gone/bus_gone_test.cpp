// SPDX-License-Identifier: GPL-2.0-only
/*
 * The bus driver lets go of the bus while the driver is loaded: an unbind
 * through sysfs, the removal of the bus's parent device.  Its remove frees
 * what the bus's read and write use, so a frame after it is a use after
 * free.  The driver must learn of it first: one error line, no frame from
 * then on, every interface failing with -ENODEV, a clean unload, and a
 * normal start once the bus driver is bound again.
 */
#include "tests/interfaces/batch_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace qniface;
using qntest::Board;

const std::string kGoneLine = "[qn7360][ERROR] === mdio_bus gpio-0 is going "
			      "away: switch access stopped ===\n";

/* how the bus goes away */
enum class Loss { Unbind, Removal };

void PrintTo(Loss l, std::ostream *os)
{
	*os << (l == Loss::Unbind ? "unbind" : "removal");
}

void lose_bus(Board &b, Loss l)
{
	if (l == Loss::Unbind)
		b.unbind_bus_driver();
	else
		b.remove_bus_parent();
}

/* one interface's call and what it must give once the bus is gone */
struct Call {
	const char *what;
	std::function<long(qnhost::DevFile &)> run;
	long expect;
};

template <typename T>
unsigned long uarg(qnhost::UserBuffer &u, const T &rec)
{
	std::memcpy(u.user(), &rec, sizeof(rec));
	return reinterpret_cast<unsigned long>(u.user());
}

long ioc_reg(qnhost::DevFile &f, unsigned int cmd)
{
	qnhost::UserBuffer u(sizeof(qn7360_reg_arg));

	return f.ioctl(cmd, uarg(u, qn7360_reg_arg{0x80100, 1}));
}

long ioc_phy(qnhost::DevFile &f, unsigned int cmd)
{
	qnhost::UserBuffer u(sizeof(qn7360_phy_arg));

	return f.ioctl(cmd, uarg(u, qn7360_phy_arg{1, 2, 3}));
}

long ioc_word(qnhost::DevFile &f, unsigned int cmd, std::uint32_t word)
{
	qnhost::UserBuffer u(sizeof(word));

	return f.ioctl(cmd, uarg(u, word));
}

long ioc_batch(qnhost::DevFile &f, bool compat)
{
	UserBatch b({op_read(0x80100), op_write(kGlobalCtrl, 0),
		     op_phy(QN7360_OP_PHY_READ, 1, 2)});

	return compat ? f.compat_ioctl(QN7360_IOC_BATCH, b.arg()) :
			f.ioctl(QN7360_IOC_BATCH, b.arg());
}

const std::vector<Call> &calls()
{
	static const std::vector<Call> all = {
		{"/proc/smi read",
		 [](auto &) { return qnhost::proc_write("smi", "read 80100\n"); },
		 -ENODEV},
		{"/proc/smi write",
		 [](auto &) {
			 return qnhost::proc_write("smi", "write 80004 0\n");
		 },
		 -ENODEV},
		{"/proc/smi intphy extread",
		 [](auto &) {
			 return qnhost::proc_write("smi",
						   "intphy extread 1 1a\n");
		 },
		 -ENODEV},
		{"/proc/smi malformed",
		 [](auto &) { return qnhost::proc_write("smi", "bogus\n"); },
		 -ENODEV},
		{"/proc/mib get",
		 [](auto &) { return qnhost::proc_write("mib", "mib get 1\n"); },
		 -ENODEV},
		{"/proc/mib clear",
		 [](auto &) { return qnhost::proc_write("mib", "mib clear\n"); },
		 -ENODEV},
		/* judged by the bus before the length: no usage text */
		{"/proc/smi over-long",
		 [](auto &) {
			 return qnhost::proc_write("smi", std::string(128, 'r'));
		 },
		 -ENODEV},
		{"/proc/mib over-long",
		 [](auto &) {
			 return qnhost::proc_write("mib", std::string(200, 'm'));
		 },
		 -ENODEV},
		{"/proc/smi NULL buffer",
		 [](auto &) { return qnhost::proc_write("smi", nullptr, 4); },
		 -ENODEV},
		{"/dev/qn7360 text over-long",
		 [](auto &f) { return f.write(std::string(128, 'r')); }, -ENODEV},
		{"/dev/qn7360 text read",
		 [](auto &f) { return f.write("read 80100\n"); }, -ENODEV},
		{"/dev/qn7360 text intphy write",
		 [](auto &f) { return f.write("intphy write 1 0 1140\n"); },
		 -ENODEV},
		{"SWITCH_READ",
		 [](auto &f) { return ioc_reg(f, QN7360_IOC_SWITCH_READ); },
		 -ENODEV},
		{"SWITCH_WRITE",
		 [](auto &f) { return ioc_reg(f, QN7360_IOC_SWITCH_WRITE); },
		 -ENODEV},
		{"PHY_READ",
		 [](auto &f) { return ioc_phy(f, QN7360_IOC_PHY_READ); }, -ENODEV},
		{"PHY_WRITE",
		 [](auto &f) { return ioc_phy(f, QN7360_IOC_PHY_WRITE); },
		 -ENODEV},
		{"PHY_EXT_READ",
		 [](auto &f) { return ioc_phy(f, QN7360_IOC_PHY_EXT_READ); },
		 -ENODEV},
		{"PHY_EXT_WRITE",
		 [](auto &f) { return ioc_phy(f, QN7360_IOC_PHY_EXT_WRITE); },
		 -ENODEV},
		{"WOL_ENABLE",
		 [](auto &f) { return f.ioctl(QN7360_IOC_WOL_ENABLE, 0); },
		 -ENODEV},
		{"WOL_CLEAR",
		 [](auto &f) { return f.ioctl(QN7360_IOC_WOL_CLEAR, 0); },
		 -ENODEV},
		{"WOL_DISABLE",
		 [](auto &f) { return f.ioctl(QN7360_IOC_WOL_DISABLE, 0); },
		 -ENODEV},
		{"HW_CHECK",
		 [](auto &f) { return f.ioctl(QN7360_IOC_HW_CHECK, 0); }, -ENODEV},
		{"PWR_CTRL",
		 [](auto &f) { return ioc_word(f, QN7360_IOC_PWR_CTRL, 1); },
		 -ENODEV},
		{"PORT_LINK_UP",
		 [](auto &f) { return ioc_word(f, QN7360_IOC_PORT_LINK_UP, 1); },
		 -ENODEV},
		{"PORT_LINK_DOWN",
		 [](auto &f) {
			 return ioc_word(f, QN7360_IOC_PORT_LINK_DOWN, 1);
		 },
		 -ENODEV},
		{"PORT_LINK_STATUS",
		 [](auto &f) {
			 return ioc_word(f, QN7360_IOC_PORT_LINK_STATUS, 1);
		 },
		 -ENODEV},
		{"INTR_READ_CLEAR",
		 [](auto &f) { return f.ioctl(QN7360_IOC_INTR_READ_CLEAR, 0); },
		 -ENODEV},
		{"BATCH", [](auto &f) { return ioc_batch(f, false); }, -ENODEV},
		{"BATCH (32-bit)", [](auto &f) { return ioc_batch(f, true); },
		 -ENODEV},
		{"an unknown ioctl", [](auto &f) { return f.ioctl(0x5900, 0); },
		 -ENODEV},
		{"wol_action=1",
		 [](auto &) {
			 return qnhost::param_write("qn_smi_mib_rw",
						    "wol_action", "1\n");
		 },
		 -ENODEV},
		{"pwr_ctrl=0",
		 [](auto &) {
			 return qnhost::param_write("qn_smi_mib_rw", "pwr_ctrl",
						    "0\n");
		 },
		 -ENODEV},
	};
	return all;
}

class BusGone : public DriverTest, public ::testing::WithParamInterface<Loss> {
protected:
	void SetUp() override
	{
		DriverTest::SetUp();
		ASSERT_EQ(dev.open("/dev/qn7360"), 0) << dev.error();
		settle();
	}

	void TearDown() override
	{
		dev.close();
		DriverTest::TearDown();
	}

	qnhost::DevFile dev;
};

TEST_P(BusGone, LogsOneLineAndEveryInterfaceFailsWithoutAFrame)
{
	lose_bus(board, GetParam());
	EXPECT_EQ(lines(board), std::vector<std::string>{kGoneLine});
	settle();

	for (const Call &c : calls())
		EXPECT_EQ(c.run(dev), c.expect) << c.what;

	/* nothing reached the wire, nothing was logged, no result text */
	EXPECT_TRUE(board.frames().empty());
	EXPECT_EQ(lines(board), std::vector<std::string>{});
	char buf[16];
	qnhost::UserBuffer out(sizeof(buf));
	EXPECT_EQ(dev.read(out.user(), out.size()), 0);
	/* the parameter's own read shows the failure as it always has */
	EXPECT_EQ(qnhost::param_read("qn_smi_mib_rw", "pwr_ctrl").text, "-1\n");
	EXPECT_EQ(qnhost::param_read("qn_smi_mib_rw", "wol_action").text, "1\n");
}

/*
 * A batch through either entry: refused for the bus before it is looked
 * at, so neither a bad batch nor a caller without the capability hears
 * anything else, and neither its header nor its operations are written.
 */
TEST_P(BusGone, EveryBatchFailsAsGoneThroughBothEntriesAndIsNotWrittenBack)
{
	struct BatchCase {
		const char *what;
		std::vector<qn7360_batch_op> ops;
		std::uint32_t flags;
		bool capable;
	};
	const BatchCase cases[] = {
		{"valid", {op_read(kHwCheck), op_write(kGlobalCtrl, 0)}, 0, true},
		{"unknown op", {op_phy(9, 0, 0)}, 0, true},
		{"flags set", {op_read(kHwCheck)}, 1, true},
		{"no operations", {}, 0, true},
		{"a write without the capability",
		 {op_write(kGlobalCtrl, 0)},
		 0,
		 false},
	};

	lose_bus(board, GetParam());
	settle();
	for (const BatchCase &c : cases) {
		for (bool compat : {false, true}) {
			SCOPED_TRACE(std::string(c.what) +
				     (compat ? ", 32-bit" : ", native"));
			UserBatch b(c.ops, 1);
			qn7360_batch h = b.header();

			h.flags = c.flags;
			b.header(h);
			std::vector<std::uint8_t> hdr(
				b.header_buffer().bytes().begin(),
				b.header_buffer().bytes().end());
			std::vector<std::uint8_t> ops(
				b.ops_buffer().bytes().begin(),
				b.ops_buffer().bytes().end());
			long ret;
			{
				qnhost::WithoutCapability no(CAP_NET_ADMIN);

				if (c.capable)
					qnhost::set_capability(CAP_NET_ADMIN,
							       true);
				ret = compat ? dev.compat_ioctl(QN7360_IOC_BATCH,
								b.arg()) :
					       dev.ioctl(QN7360_IOC_BATCH,
							 b.arg());
			}
			EXPECT_EQ(ret, -ENODEV);
			EXPECT_TRUE(std::equal(hdr.begin(), hdr.end(),
					       b.header_buffer().bytes().begin()));
			EXPECT_TRUE(std::equal(ops.begin(), ops.end(),
					       b.ops_buffer().bytes().begin()));
		}
	}
	EXPECT_TRUE(board.frames().empty());
	EXPECT_EQ(lines(board), std::vector<std::string>{});
}

TEST_P(BusGone, ThePowerOffHookSkipsItsReadClear)
{
	board.poke(kIntrStatus, kWolBit);
	lose_bus(board, GetParam());
	settle();

	qnhost::RebootResult r = qnhost::reboot_notify(SYS_POWER_OFF);

	EXPECT_EQ(r.results, std::vector<int>{NOTIFY_OK});
	EXPECT_TRUE(board.frames().empty());
	EXPECT_EQ(lines(board),
		  (std::vector<std::string>{
			  std::string(kInfo) + "qn7360 System is powering off\n",
			  std::string(kInfo) +
				  "qn7360 mdio_bus gone, won't read clear\n"}));
	EXPECT_EQ(board.peek(kIntrStatus), kWolBit);
}

TEST_P(BusGone, UnloadIsCleanAndAReloadOnTheNewBusStartsNormally)
{
	lose_bus(board, GetParam());
	dev.close();
	/* the pins still hold: the bus driver's module cannot be unloaded */
	EXPECT_EQ(board.bus_driver().unload(), qnhost::kModuleUnloadBusy);

	EXPECT_EQ(board.unload(), 0);
	board.expect_clean();
	EXPECT_EQ(qnhost::bus_notifiers(qnhost::bus_type_get("platform")), 0);

	board.rebind_bus_driver();
	qnhost::clear_log();
	ASSERT_EQ(board.load(), 0);
	std::vector<std::string> log = lines(board);
	EXPECT_NE(std::find(log.begin(), log.end(),
			    std::string(kInfo) +
				    "Hardware check: ready (0x80100 == 0x7FA)\n"),
		  log.end());
	EXPECT_EQ(std::count(log.begin(), log.end(), kGoneLine), 0);

	board.clear_sim_log();
	EXPECT_EQ(qnhost::proc_write("smi", "write 80004 6\n"), 14);
	EXPECT_EQ(board.accesses(),
		  (std::vector<Access>{{true, kGlobalCtrl, 6}}));
}

INSTANTIATE_TEST_SUITE_P(Loss, BusGone,
			 ::testing::Values(Loss::Unbind, Loss::Removal));

class BusWatch : public DriverTest {};

TEST_F(BusWatch, ARebindIsAnUnbindFirstAndTheDriverStaysOffTheNewBus)
{
	board.unbind_bus_driver();
	board.rebind_bus_driver();
	settle();

	EXPECT_EQ(qnhost::proc_write("smi", "read 80100\n"), -ENODEV);
	EXPECT_TRUE(board.frames().empty());
	EXPECT_EQ(qnhost::mdio_bus_refs(board.bus()), 0);
}

TEST_F(BusWatch, AnotherDeviceOfTheBusTypeGoingAwayChangesNothing)
{
	struct device other = {};
	struct device_driver drv = {"other", nullptr};

	other.bus = qnhost::bus_type_get("platform");
	qnhost::device_bind(&other, &drv);
	qnhost::device_remove(&other, nullptr);

	EXPECT_EQ(qnhost::proc_write("smi", "write 80004 6\n"), 14);
	EXPECT_EQ(board.accesses(),
		  (std::vector<Access>{{true, kGlobalCtrl, 6}}));
	EXPECT_EQ(lines(board), std::vector<std::string>{});
}

TEST_F(BusWatch, IsGivenUpByAnUnloadAndALaterUnbindReachesNothing)
{
	struct bus_type *platform = qnhost::bus_type_get("platform");

	EXPECT_EQ(qnhost::bus_notifiers(platform), 1);
	EXPECT_EQ(board.unload(), 0);
	EXPECT_EQ(qnhost::bus_notifiers(platform), 0);
	board.unbind_bus_driver();
	EXPECT_EQ(lines(board),
		  std::vector<std::string>(
			  {std::string(kInfo) +
				   "=== smi_mib_proc_exit() start ===\n",
			   std::string(kInfo) +
				   "=== smi_mib_proc_exit() end ===\n"}));
}

/* a bus without a parent device has nobody to unbind it: nothing to watch */
TEST(BusWatchNoParent, RegistersNoNotifier)
{
	Board board({.bus_owner = qntest::BusOwner::no_parent});

	ASSERT_EQ(board.load(), 0);
	EXPECT_EQ(qnhost::bus_notifiers(qnhost::bus_type_get("platform")), 0);
	EXPECT_EQ(board.unload(), 0);
	board.expect_clean();
}

}  // namespace

/*
 * The controller of the reset and power lines goes away while the driver
 * holds them: gpiolib keeps the handles and ignores them, so power control
 * must not pretend, and the registers are not affected.
 */
class LinesGone : public DriverTest {};

TEST_F(LinesGone, PowerControlFailsAsWithoutALineAndRegistersStillWork)
{
	const std::string no_power = std::string(kErr) +
				     "qn7360_pwr_ctrl: power-gpio not available\n";
	qnhost::DevFile dev("/dev/qn7360");
	qnhost::UserBuffer word(sizeof(std::uint32_t));

	qnhost::gpio_remove_chip(qntest::kGpioChip);
	settle();

	EXPECT_EQ(qnhost::param_write("qn_smi_mib_rw", "pwr_ctrl", "0\n"),
		  -ENODEV);
	EXPECT_EQ(qnhost::param_read("qn_smi_mib_rw", "pwr_ctrl").text, "-1\n");
	EXPECT_EQ(ioc_word(dev, QN7360_IOC_PWR_CTRL, 1), -ENODEV);
	EXPECT_EQ(lines(board),
		  (std::vector<std::string>{no_power, no_power, no_power}));
	EXPECT_TRUE(board.power_line().value);

	EXPECT_EQ(qnhost::proc_write("smi", "write 80004 6\n"), 14);
	EXPECT_EQ(board.accesses(),
		  (std::vector<Access>{{true, kGlobalCtrl, 6}}));
	dev.close();
	EXPECT_EQ(board.unload(), 0);
	board.expect_clean();
}
