// SPDX-License-Identifier: GPL-2.0-only
/*
 * MIB counting and Wake-on-LAN share GLOBAL_CTRL_REG (bits 1 and 2), and
 * WOL arming and disable share INTR_MASK_REG with each other: every
 * read-modify-write must keep its read and its write together, or a
 * concurrent update is lost.  And the power-off hook reads wol_action once
 * while writers change it.
 */
#include "tests/wol/trace.hpp"

#include "include/uapi/qn7360.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qnsw;
using mibwol::Line;
using mibwol::info;
using qntest::Board;

constexpr std::uint32_t kMibEn = kGlobalMibEn;
constexpr std::uint32_t kWolEn = kGlobalWolEn;

/*
 * Every write of reg directly follows a read of reg, and changes at most
 * the bits in may_change: nothing fell between the two.
 */
void expect_paired(const std::vector<Access> &log, std::uint32_t reg,
		   std::uint32_t may_change)
{
	for (std::size_t i = 0; i < log.size(); i++) {
		if (!log[i].write || log[i].addr != reg)
			continue;
		ASSERT_GT(i, 0u);
		EXPECT_EQ(log[i - 1], mibwol::R(reg, log[i - 1].val))
			<< "access " << i << " (" << log[i]
			<< ") does not follow its read";
		EXPECT_EQ((log[i].val ^ log[i - 1].val) & ~may_change, 0u)
			<< log[i - 1] << " then " << log[i];
	}
}

class MibWolRace : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board_.load(), 0);
		board_.clear_sim_log();
		mark_ = qnhost::log_size();
	}

	void TearDown() override
	{
		if (board_.loaded()) {
			EXPECT_EQ(board_.unload(), 0);
		}
		board_.expect_clean();
	}

	Board board_;
	std::size_t mark_ = 0;
};

TEST_F(MibWolRace, MibEnableAndWolArmingLoseNoBitOfGlobalCtrl)
{
	constexpr int kMibRounds = 150;
	constexpr int kArmings = 12;
	constexpr int kDisables = 40;
	std::latch go(3);

	/* both bits clear, so each side has a bit to lose */
	board_.poke(kGlobalCtrl, 0);
	board_.clear_sim_log();

	std::thread mib([&] {
		go.arrive_and_wait();
		for (int i = 0; i < kMibRounds; i++) {
			EXPECT_EQ(qnhost::proc_write("mib", "mib disable\n"), 12);
			EXPECT_EQ(qnhost::proc_write("mib", "mib enable\n"), 11);
		}
	});
	std::thread wol([&] {
		go.arrive_and_wait();
		for (int i = 0; i < kArmings; i++)
			EXPECT_EQ(board_.param_write("wol_action", "1\n"), 2);
	});
	std::thread disable([&] {
		qnhost::DevFile dev("/dev/qn7360");

		EXPECT_TRUE(dev.is_open()) << dev.error();
		go.arrive_and_wait();
		for (int i = 0; i < kDisables; i++)
			EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_DISABLE, 0), 0);
	});
	mib.join();
	wol.join();
	disable.join();

	EXPECT_EQ(board_.peek(kGlobalCtrl), kMibEn | kWolEn);

	std::vector<Access> log = mibwol::accesses(board_);

	ASSERT_EQ(board_.sim([](qn_sim &s) { return qn_sim_access_total(&s); }),
		  log.size())
		<< "the access log overflowed";
	expect_paired(log, kGlobalCtrl, kMibEn | kWolEn);
	expect_paired(log, kIntrMask, kWolBit);

	/* once armed, no MIB write ever takes bit 2 away again */
	bool armed = false;

	for (const Access &a : log) {
		if (!a.write || a.addr != kGlobalCtrl)
			continue;
		if (armed) {
			EXPECT_NE(a.val & kWolEn, 0u) << a;
		}
		armed = armed || (a.val & kWolEn);
	}
	EXPECT_TRUE(armed);
	EXPECT_EQ(board_.sim([](qn_sim &s) {
		return qn_sim_out_of_seq_total(&s);
	}),
		  0u);
}

/*
 * The hook reads wol_action once and uses that value for its test and its
 * message: a power-off never says it won't read-clear because of a 1.
 */
TEST_F(MibWolRace, PowerOffReadsWolActionOnceWhileItChanges)
{
	constexpr int kWrites = 60;
	constexpr int kPowerOffs = 60;
	std::latch go(2);

	std::thread writer([&] {
		go.arrive_and_wait();
		for (int i = 0; i < kWrites; i++)
			EXPECT_EQ(board_.param_write("wol_action",
						     i % 2 ? "1\n" : "2\n"),
				  2);
	});
	std::thread power([&] {
		go.arrive_and_wait();
		for (int i = 0; i < kPowerOffs; i++)
			EXPECT_EQ(qnhost::reboot_notify(SYS_POWER_OFF).results,
				  std::vector<int>{NOTIFY_OK});
	});
	writer.join();
	power.join();

	int powering = 0, cleared = 0, left = 0;

	for (const Line &l : mibwol::lines(board_, mark_)) {
		if (l == info("qn7360 System is powering off\n"))
			powering++;
		else if (l == info("read clear 0x80044"))
			cleared++;
		else if (l == info("qn7360 wol_action=2, won't read clear\n"))
			left++;
		else if (l.text.find("won't read clear") != std::string::npos)
			ADD_FAILURE() << "power-off on a stale value: " << l;
	}
	EXPECT_EQ(powering, kPowerOffs);
	EXPECT_EQ(cleared + left, kPowerOffs);
}

/*
 * Tear-down gives the bus back while the parameter file still exists: a
 * write from then on is only stored, never an access through a bus that
 * is gone.  Repeated, since the window is short.
 */
TEST_F(MibWolRace, WolActionWritesDuringUnloadNeverReachAGoneBus)
{
	constexpr int kCycles = 20;

	for (int cycle = 0; cycle < kCycles; cycle++) {
		if (cycle) {
			ASSERT_EQ(board_.load(), 0);
		}
		std::atomic<bool> done{false};
		std::latch go(2);
		std::thread writer([&] {
			go.arrive_and_wait();
			while (!done.load()) {
				long rc = board_.param_write("wol_action", "2\n");

				EXPECT_TRUE(rc == 2 || rc == -ENOENT) << rc;
			}
		});

		go.arrive_and_wait();
		EXPECT_EQ(board_.unload(), 0);
		done.store(true);
		writer.join();
	}
	EXPECT_EQ(board_.sim([](qn_sim &s) {
		return qn_sim_out_of_seq_total(&s);
	}),
		  0u);
}

}  // namespace

/*
 * The WOL ioctls store wol_action while readers of the parameter print it:
 * both sides hold the parameter lock, so every read sees one of the values
 * a request stored, and ThreadSanitizer sees no race.
 */
TEST_F(MibWolRace, ParameterReadsWhileTheIoctlsChangeWolAction)
{
	constexpr int kRounds = 30;
	std::latch go(2);

	std::thread ioctls([&] {
		qnhost::DevFile dev("/dev/qn7360");

		EXPECT_TRUE(dev.is_open()) << dev.error();
		go.arrive_and_wait();
		for (int i = 0; i < kRounds; i++) {
			EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_DISABLE, 0), 0);
			EXPECT_GE(dev.ioctl(QN7360_IOC_WOL_CLEAR, 0), 0);
			EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_ENABLE, 0), 0);
		}
	});
	std::thread reader([&] {
		go.arrive_and_wait();
		for (int i = 0; i < kRounds * 3; i++) {
			qnhost::ParamRead r = board_.param_read("wol_action");

			EXPECT_EQ(r.rc, 2) << r.text;
			EXPECT_TRUE(r.text == "1\n" || r.text == "2\n" ||
				    r.text == "3\n")
				<< r.text;
		}
	});
	ioctls.join();
	reader.join();
	EXPECT_EQ(board_.param_read("wol_action").text, "1\n");
}
