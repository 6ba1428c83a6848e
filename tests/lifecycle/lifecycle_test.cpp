// SPDX-License-Identifier: GPL-2.0-only
/*
 * Start-up and tear-down through insmod and rmmod: the log of every
 * outcome, what the driver holds while loaded and gives back when it goes
 * (also after a failed start-up), a second load in the same boot, and the
 * bus driver pinned under a loaded driver.
 */
#include "tests/support/board.hpp"
#include "tests/support/module_image.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qntest::Board;
using qntest::BoardOptions;
using qntest::BusOwner;
using qnhost::Service;

constexpr int kProbeDefer = -517;

/* a log record as "<level>text", so that a mismatch reads as a log */
std::string rec(int level, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
std::string rec(int level, const char *fmt, ...)
{
	char buf[512];
	va_list ap;

	va_start(ap, fmt);
	std::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return "<" + std::to_string(level) + ">" + buf;
}

std::vector<std::string> lines(const std::vector<qnhost::LogRecord> &log)
{
	std::vector<std::string> out;

	for (const qnhost::LogRecord &r : log)
		out.push_back("<" + std::to_string(r.level) + ">" + r.text);
	return out;
}

std::vector<std::string> first(std::vector<std::string> v, std::size_t n)
{
	if (v.size() > n)
		v.resize(n);
	return v;
}

const std::string kStart =
	rec(6, "[qn7360][INFO]  === smi_mib_proc_init() Start ===\n");
const std::string kNoNode =
	rec(3, "[qn7360][ERROR] === can not find mdio-gpio node ===\n");
const std::string kNoBus =
	rec(3, "[qn7360][ERROR] === can not find mdio_bus ===\n");
const std::string kBusName =
	rec(6, "[qn7360][INFO]  === mdio name: gpio-mdio ===\n");
const std::string kPowerHigh =
	rec(6, "[qn7360][INFO]  === mdio-gpio power-gpios set HIGH ===\n");
const std::string kNoPower =
	rec(3, "[qn7360][ERROR] === can not get power-gpios ===\n");
const std::string kResetLow =
	rec(6, "[qn7360][INFO]  === mdio-gpio reset-gpios set LOW ===\n");
const std::string kResetHigh =
	rec(6, "[qn7360][INFO]  === mdio-gpio reset-gpios set HIGH ===\n");
const std::string kReady =
	rec(6, "[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)\n");
const std::string kExitStart =
	rec(6, "[qn7360][INFO]  === smi_mib_proc_exit() start ===\n");
const std::string kExitEnd =
	rec(6, "[qn7360][INFO]  === smi_mib_proc_exit() end ===\n");

std::string no_reset(int err)
{
	return rec(3, "[qn7360][ERROR] === can not get reset-gpios : %d ===\n",
		   err);
}

std::string not_ready(unsigned val)
{
	return rec(3,
		   "[qn7360][ERROR] Hardware check: not ready (read 0x80100, "
		   "expect 0x7FA, but read val = 0x%X)\n",
		   val);
}

std::string trace(const char *fmt, unsigned a, unsigned b)
{
	std::string f = std::string("[qn7360][DEBUG] ") + fmt;

	return rec(7, f.c_str(), a, b);
}

const std::vector<std::string> kFullStartUp = {kStart,	   kBusName,
					       kPowerHigh, kResetLow,
					       kResetHigh, kReady};

/* everything start-up can obtain, at zero: nothing held, nothing published */
void expect_nothing_held(Board &b)
{
	EXPECT_FALSE(b.loaded());
	EXPECT_FALSE(qnhost::proc_exists("smi"));
	EXPECT_FALSE(qnhost::proc_exists("mib"));
	EXPECT_FALSE(qnhost::dev_exists("qn7360"));
	EXPECT_FALSE(qnhost::class_exists("qn7360"));
	EXPECT_EQ(qnhost::reboot_notifiers(), 0);
	if (b.node()) {
		EXPECT_EQ(qnhost::dt_node_refs(b.node()), 0);
	}
	EXPECT_EQ(qnhost::mdio_bus_refs(b.bus()), 0);
	EXPECT_EQ(qnhost::module_refs("mdio_gpio"), 0);
	EXPECT_EQ(qnhost::module_refs("of_mdio"), 0);
	EXPECT_FALSE(b.reset_line().requested);
	EXPECT_FALSE(b.power_line().requested);
	EXPECT_EQ(qnhost::leaks(), std::vector<std::string>{});
}

/* ---- the outcomes of start-up ------------------------------------------ */

struct StartUp {
	const char *name;
	BoardOptions opts;
	std::function<void(Board &)> arrange; /* before insmod */
	int rc;
	std::vector<std::string> log; /* the whole log, or its start if loaded */
	double wait_ms;		      /* time insmod took on the clock */
};

void no_arrangement(Board &)
{
}

/* a switch that answers, but not with the identification value */
void wrong_identification(Board &b)
{
	qnhost::gpio_set_observer(
		qntest::kGpioChip, qntest::kResetLine,
		[&b](const qnhost::GpioEvent &e) {
			b.sim([&e](qn_sim &s) {
				qn_sim_set_reset(&s, e.raw);
				/* the reset defaults arrive on the rising edge */
				if (e.raw)
					qn_sim_poke(&s, qnsw::kHwCheck, 0x1234);
			});
		});
}

BoardOptions without(bool BoardOptions::*piece)
{
	BoardOptions o;

	o.*piece = false;
	return o;
}

BoardOptions bus_owned_by(BusOwner owner)
{
	BoardOptions o;

	o.bus_owner = owner;
	return o;
}

/*
 * The bus driver's remove has run between the driver finding the bus and
 * locking the bus's parent: the bus is unregistered, the parent unbound
 * (the bus's device stays findable until the driver lets go of it).
 */
void unbound_before_the_lock(Board &b)
{
	qnhost::device_before_lock(b.bus_parent(), [&b] {
		b.bus()->state = MDIOBUS_UNREGISTERED;
		b.bus_parent()->driver = nullptr;
	});
}

const StartUp kStartUps[] = {
	{"NoDeviceTreeNode",
	 without(&BoardOptions::dt_node),
	 no_arrangement,
	 kProbeDefer,
	 {kStart, kNoNode},
	 0},
	{"NodeWithoutBus",
	 without(&BoardOptions::bus),
	 no_arrangement,
	 kProbeDefer,
	 {kStart, kNoBus},
	 0},
	{"BusDriverGoingAway",
	 {},
	 [](Board &b) { b.bus_driver().set_going(true); },
	 kProbeDefer,
	 {kStart, kNoBus},
	 0},
	{"OwnerlessBusDriverGoingAway",
	 bus_owned_by(BusOwner::parent_driver),
	 [](Board &b) { b.bus_driver().set_going(true); },
	 kProbeDefer,
	 {kStart, kNoBus},
	 0},
	/* the registrar, pinned first as the owner, is given back */
	{"RegisteredBusDriverGoingAway",
	 bus_owned_by(BusOwner::registrar),
	 [](Board &b) { b.bus_driver().set_going(true); },
	 kProbeDefer,
	 {kStart, kNoBus},
	 0},
	{"OwnerlessBusUnboundBeforeItsParentIsLocked",
	 bus_owned_by(BusOwner::parent_driver),
	 unbound_before_the_lock,
	 kProbeDefer,
	 {kStart, kNoBus},
	 0},
	{"AllThere", {}, no_arrangement, 0, kFullStartUp, 122},
	{"NoPowerLine",
	 without(&BoardOptions::power_gpio),
	 no_arrangement,
	 0,
	 {kStart, kBusName, kNoPower, kResetLow, kResetHigh, kReady},
	 122},
	{"PowerLineRefused",
	 {},
	 [](Board &) { qnhost::fail_call(Service::gpiod_get, 2, -EBUSY); },
	 0,
	 {kStart, kBusName, kNoPower, kResetLow, kResetHigh, kReady},
	 122},
	{"NoResetLine",
	 without(&BoardOptions::reset_gpio),
	 no_arrangement,
	 0,
	 {kStart, kBusName, kPowerHigh, no_reset(-ENOENT), kReady},
	 0},
	{"ResetLineBusy",
	 {},
	 [](Board &) { qnhost::fail_call(Service::gpiod_get, 1, -EBUSY); },
	 0,
	 {kStart, kBusName, kPowerHigh, no_reset(-EBUSY), kReady},
	 0},
	{"NoLinesAtAll",
	 [] {
		 BoardOptions o;

		 o.reset_gpio = o.power_gpio = false;
		 return o;
	 }(),
	 no_arrangement,
	 0,
	 {kStart, kBusName, kNoPower, no_reset(-ENOENT), kReady},
	 0},
	{"SwitchNotReady",
	 {},
	 wrong_identification,
	 0,
	 {kStart, kBusName, kPowerHigh, kResetLow, kResetHigh, not_ready(0x1234)},
	 122},
};

void PrintTo(const StartUp &c, std::ostream *os)
{
	*os << c.name;
}

class StartUpOutcome : public ::testing::TestWithParam<StartUp> {};

TEST_P(StartUpOutcome, LogsReturnsAndWaitsAsItShould)
{
	const StartUp &c = GetParam();
	Board b(c.opts);

	c.arrange(b);
	qnhost::clear_log();
	double t0 = qnhost::now_ms();

	ASSERT_EQ(b.load(), c.rc);
	EXPECT_DOUBLE_EQ(qnhost::now_ms() - t0, c.wait_ms);

	auto log = lines(b.log());

	if (c.rc) {
		/* nothing after the reason: the load is over */
		EXPECT_EQ(log, c.log);
		expect_nothing_held(b);
		/* nothing was obtained, so no line was even asked for */
		EXPECT_EQ(qnhost::calls(Service::gpiod_get), 0u);
		EXPECT_TRUE(b.reset_history().empty());
		EXPECT_TRUE(b.power_history().empty());
	} else {
		EXPECT_EQ(first(log, c.log.size()), c.log);
		EXPECT_TRUE(b.loaded());
		EXPECT_EQ(b.unload(), 0);
		expect_nothing_held(b);
	}
	b.bus_driver().set_going(false);
	b.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(, StartUpOutcome, ::testing::ValuesIn(kStartUps),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

TEST(StartUp, NotReadySwitchIsStillArmedForWakeOnLan)
{
	Board b;

	wrong_identification(b);
	ASSERT_EQ(b.load(), 0);
	EXPECT_TRUE(b.peek(qnsw::kGlobalCtrl) & qnsw::kGlobalWolEn);
	EXPECT_TRUE(b.peek(qnsw::kIntrMask) & qnsw::kWolBit);
	EXPECT_EQ(b.unload(), 0);
	b.expect_clean();
}

TEST(StartUp, DebugOnTheLoadLineTracesTheHardwareCheck)
{
	Board b;

	ASSERT_EQ(b.load("qn7360_debug=1"), 0);

	auto log = lines(b.log());
	const std::vector<std::string> expected = {
		kStart,
		kBusName,
		kPowerHigh,
		kResetLow,
		kResetHigh,
		trace("1. phyAddr: 0x%04X regAddr: 0x000D regVal: 0x%04X\n",
		      0x1D, 0x0008),
		trace("2. phyAddr: 0x%04X regAddr: 0x000D regVal: 0x%04X\n",
		      0x1D, 0x0100),
		trace("3. phyAddr: 0x%04X regAddr: 0x000F regVal: 0x%04X\n",
		      0x1D, 0x0000),
		trace("4. phyAddr: 0x%04X regAddr: 0x000F regVal: 0x%04X\n",
		      0x1D, 0x07FA),
		trace("r switch reg 0x%08X regVal: 0x%08X\n", qnsw::kHwCheck,
		      qnsw::kHwCheckValue),
		kReady,
	};

	EXPECT_EQ(first(log, expected.size()), expected);
	EXPECT_EQ(b.unload(), 0);
	b.expect_clean();
}

/*
 * The character device comes last; when it cannot be set up, start-up
 * withdraws what it published and gives back the board, so nothing of the
 * failed load is left behind and the next load can have it all.
 */
struct ChardevFailure {
	const char *name;
	Service service;
	int err;
	const char *line;
};

const ChardevFailure kChardevFailures[] = {
	{"NoDeviceNumber", Service::alloc_chrdev_region, -EBUSY,
	 "[qn7360][ERROR] qn7360: alloc_chrdev_region failed\n"},
	{"CdevNotAdded", Service::cdev_add, -ENOMEM,
	 "[qn7360][ERROR] qn7360: cdev_add failed\n"},
	{"ClassNotCreated", Service::class_create, -ENOMEM,
	 "[qn7360][ERROR] qn7360: class_create failed\n"},
};

void PrintTo(const ChardevFailure &c, std::ostream *os)
{
	*os << c.name;
}

class ChardevSetUp : public ::testing::TestWithParam<ChardevFailure> {};

TEST_P(ChardevSetUp, FailsTheLoadAndLeavesNothingHeld)
{
	const ChardevFailure &c = GetParam();
	Board b;

	qnhost::fail_call(c.service, 1, c.err);
	ASSERT_EQ(b.load(), -1);

	auto log = lines(b.log());

	EXPECT_EQ(first(log, kFullStartUp.size()), kFullStartUp);
	ASSERT_FALSE(log.empty());
	EXPECT_EQ(log.back(), rec(3, "%s", c.line));
	expect_nothing_held(b);
	b.expect_clean();

	/* and the next load in the same boot gets everything again */
	qnhost::clear_log();
	ASSERT_EQ(b.load(), 0);
	EXPECT_EQ(first(lines(b.log()), kFullStartUp.size()), kFullStartUp);
	EXPECT_TRUE(qnhost::dev_exists("qn7360"));
	EXPECT_EQ(b.unload(), 0);
	expect_nothing_held(b);
	b.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(, ChardevSetUp, ::testing::ValuesIn(kChardevFailures),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

TEST(StartUp, WithoutTheDeviceNodeStillSucceedsAndUnloadsCleanly)
{
	Board b;

	qnhost::fail_call(Service::device_create, 1, -ENOMEM);
	ASSERT_EQ(b.load(), 0);
	EXPECT_FALSE(qnhost::dev_exists("qn7360"));
	EXPECT_TRUE(qnhost::class_exists("qn7360"));
	EXPECT_EQ(b.unload(), 0);
	expect_nothing_held(b);
	b.expect_clean();
}

TEST(StartUp, WithoutAProcEntryStillSucceedsAndUnloadsCleanly)
{
	const char *const names[] = {"smi", "mib"};

	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(names[i]);
		Board b;

		qnhost::fail_call(Service::proc_create, i + 1, -ENOMEM);
		ASSERT_EQ(b.load(), 0);
		EXPECT_FALSE(qnhost::proc_exists(names[i]));
		EXPECT_TRUE(qnhost::proc_exists(names[1 - i]));
		EXPECT_EQ(b.unload(), 0);
		expect_nothing_held(b);
		b.expect_clean();
	}
}

/* ---- tear-down ----------------------------------------------------------- */

TEST(TearDown, LogsItsTwoLinesAndLeavesTheSwitchAlone)
{
	Board b;

	ASSERT_EQ(b.load(), 0);
	const std::uint32_t ctrl = b.peek(qnsw::kGlobalCtrl);
	const std::uint32_t mask = b.peek(qnsw::kIntrMask);
	const std::uint32_t mac_hi = b.peek(qnsw::kMacHi);

	qnhost::clear_log();
	b.clear_sim_log();
	const double t0 = qnhost::now_ms();
	const std::size_t resets = b.reset_history().size();
	const std::size_t powers = b.power_history().size();

	ASSERT_EQ(b.unload(), 0);
	EXPECT_EQ(lines(b.log()),
		  (std::vector<std::string>{kExitStart, kExitEnd}));

	/* no frame, no wait, no level set; the lines keep their levels */
	EXPECT_TRUE(b.frames().empty());
	EXPECT_DOUBLE_EQ(qnhost::now_ms(), t0);
	EXPECT_EQ(b.reset_history().size(), resets);
	EXPECT_EQ(b.power_history().size(), powers);
	EXPECT_EQ(b.reset_line().value, 1);
	EXPECT_EQ(b.power_line().value, 1);
	EXPECT_TRUE(b.answering());
	EXPECT_EQ(b.peek(qnsw::kGlobalCtrl), ctrl);
	EXPECT_EQ(b.peek(qnsw::kIntrMask), mask);
	EXPECT_EQ(b.peek(qnsw::kMacHi), mac_hi);
	expect_nothing_held(b);
	b.expect_clean();
}

TEST(TearDown, GivesBackEverythingStartUpObtained)
{
	Board b;

	ASSERT_EQ(b.load(), 0);
	EXPECT_EQ(qnhost::dt_node_refs(b.node()), 1);
	EXPECT_EQ(qnhost::mdio_bus_refs(b.bus()), 1);
	EXPECT_EQ(qnhost::module_refs("mdio_gpio"), 1);
	EXPECT_TRUE(b.reset_line().requested);
	EXPECT_EQ(b.reset_line().label, "mdio-rst");
	EXPECT_TRUE(b.power_line().requested);
	EXPECT_EQ(b.power_line().label, "mdio-power");

	ASSERT_EQ(b.unload(), 0);
	expect_nothing_held(b);
	b.expect_clean();
}

TEST(TearDown, ASecondLoadInTheSameBootGetsPowerControlAndThePulse)
{
	Board b;

	ASSERT_EQ(b.load(), 0);
	ASSERT_EQ(b.unload(), 0);

	qnhost::clear_log();
	const std::size_t resets = b.reset_history().size();
	const double t0 = qnhost::now_ms();

	ASSERT_EQ(b.load(), 0);
	EXPECT_EQ(first(lines(b.log()), kFullStartUp.size()), kFullStartUp);

	/* the request drives it high, then the pulse: low at 10 ms, high at 21 */
	auto h = b.reset_history();

	ASSERT_EQ(h.size(), resets + 3);
	EXPECT_EQ(h[resets + 0].value, 1);
	EXPECT_DOUBLE_EQ(h[resets + 0].time_ms - t0, 0);
	EXPECT_EQ(h[resets + 1].value, 0);
	EXPECT_DOUBLE_EQ(h[resets + 1].time_ms - t0, 10);
	EXPECT_EQ(h[resets + 2].value, 1);
	EXPECT_DOUBLE_EQ(h[resets + 2].time_ms - t0, 21);

	qnhost::clear_log();
	EXPECT_EQ(b.param_read("pwr_ctrl").text, "1\n");
	EXPECT_EQ(b.param_write("pwr_ctrl", "0\n"), 2);
	EXPECT_EQ(b.power_line().value, 0);
	EXPECT_EQ(lines(b.log()),
		  std::vector<std::string>{rec(
			  6, "[qn7360][INFO]  qn7360_pwr_ctrl: set power OFF\n")});

	EXPECT_EQ(b.unload(), 0);
	expect_nothing_held(b);
	b.expect_clean();
}

/* one way the bus's registration names the module that runs it */
struct BusCase {
	const char *name;
	BusOwner owner;
	long registrar_refs = 0; /* on "of_mdio" while the driver is loaded */
};

void PrintTo(const BusCase &c, std::ostream *os)
{
	*os << c.name;
}

std::string bus_case_name(const ::testing::TestParamInfo<BusCase> &info)
{
	return info.param.name;
}

/*
 * The bus driver's module is pinned whether the bus names it as its owner
 * or only its parent device's driver does (a bus registered with no owner,
 * or with the registering helper's module as the owner, which is pinned
 * as well).
 */
const BusCase kPinnedBuses[] = {
	{"ByTheBusOwner", BusOwner::module, 0},
	{"ByTheParentDevicesDriver", BusOwner::parent_driver, 0},
	{"ByTheParentDevicesDriverBesideARegistrarOwner", BusOwner::registrar, 1},
};

class BusDriverPinned : public ::testing::TestWithParam<BusCase> {};

TEST_P(BusDriverPinned, CannotGoWhileTheDriverIsLoaded)
{
	Board b(bus_owned_by(GetParam().owner));

	ASSERT_EQ(b.load(), 0);
	EXPECT_EQ(b.bus_driver().unload(), qnhost::kModuleUnloadBusy);
	EXPECT_TRUE(b.bus_driver().loaded());

	/* the refused unload took nothing away: the switch still answers */
	EXPECT_EQ(qnhost::module_refs("mdio_gpio"), 1);
	EXPECT_EQ(qnhost::module_refs("of_mdio"), GetParam().registrar_refs);
	EXPECT_EQ(qnhost::mdio_bus_refs(b.bus()), 1);
	EXPECT_NE(b.bus_parent()->driver, nullptr);
	{
		qntest::ModuleImage img(b.module());

		EXPECT_EQ(img.fn<u32(u32)>("qn_smi_read")(qnsw::kHwCheck),
			  qnsw::kHwCheckValue);
	}

	ASSERT_EQ(b.unload(), 0);
	EXPECT_EQ(qnhost::module_refs("mdio_gpio"), 0);
	EXPECT_EQ(qnhost::module_refs("of_mdio"), 0);
	EXPECT_EQ(b.bus_driver().unload(), 0);
	EXPECT_FALSE(b.bus_driver().loaded());
	b.expect_clean();
}

TEST_P(BusDriverPinned, IsReleasedByAFailedStartUp)
{
	Board b(bus_owned_by(GetParam().owner));

	qnhost::fail_call(Service::cdev_add, 1, -ENOMEM);
	ASSERT_EQ(b.load(), -1);
	expect_nothing_held(b);
	EXPECT_EQ(b.bus_driver().unload(), 0);
	b.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(, BusDriverPinned, ::testing::ValuesIn(kPinnedBuses),
			 bus_case_name);

/*
 * A bus with no owner whose parent's driver has no module either (or
 * which has no parent) is run by code built into the kernel: nothing can
 * be pinned and nothing may be put.
 */
const BusCase kBuiltInBuses[] = {
	{"ParentDevicesDriverBuiltIn", BusOwner::built_in},
	{"NoParentDevice", BusOwner::no_parent},
};

class BuiltInBusDriver : public ::testing::TestWithParam<BusCase> {};

TEST_P(BuiltInBusDriver, NothingIsPinnedAndNothingPut)
{
	Board b(bus_owned_by(GetParam().owner));

	ASSERT_EQ(b.load(), 0);
	EXPECT_EQ(first(lines(b.log()), kFullStartUp.size()), kFullStartUp);
	EXPECT_EQ(qnhost::counts().module_refs, 0);
	EXPECT_EQ(qnhost::mdio_bus_refs(b.bus()), 1);

	ASSERT_EQ(b.unload(), 0);
	EXPECT_EQ(qnhost::counts().module_refs, 0);
	expect_nothing_held(b);
	b.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(, BuiltInBusDriver, ::testing::ValuesIn(kBuiltInBuses),
			 bus_case_name);

}  // namespace
