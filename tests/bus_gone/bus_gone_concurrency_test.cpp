// SPDX-License-Identifier: GPL-2.0-only
/*
 * The bus driver lets go of the bus while threads use every way onto it:
 * the unbind waits for the access in flight, nothing reaches the freed bus
 * after it, each thread sees its calls succeed up to a point and fail with
 * -ENODEV from then on, and the error line is logged once.
 */
#include "tests/interfaces/batch_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qniface;
using qntest::Board;

const std::string kGoneLine = "[qn7360][ERROR] === mdio_bus gpio-0 is going "
			      "away: switch access stopped ===\n";

/* one thread's way onto the bus, and what a call gives while it is there */
struct Way {
	const char *what;
	std::function<long(qnhost::DevFile &)> run;
	long ok;
};

long switch_read(qnhost::DevFile &f)
{
	qnhost::UserBuffer u(sizeof(qn7360_reg_arg));
	qn7360_reg_arg rec = {0x80100, 0};

	std::memcpy(u.user(), &rec, sizeof(rec));
	return f.ioctl(QN7360_IOC_SWITCH_READ,
		       reinterpret_cast<unsigned long>(u.user()));
}

long batch(qnhost::DevFile &f)
{
	UserBatch b({op_read(0x80100), op_update(kGlobalCtrl, 0, 0),
		     op_phy(QN7360_OP_PHY_READ, 1, 2)});

	return f.ioctl(QN7360_IOC_BATCH, b.arg());
}

const std::vector<Way> kWays = {
	{"/proc/smi",
	 [](auto &) { return qnhost::proc_write("smi", "read 80100\n"); }, 11},
	{"/proc/mib",
	 [](auto &) { return qnhost::proc_write("mib", "mib clear\n"); }, 10},
	{"/dev/qn7360 text", [](auto &f) { return f.write("read 80100\n"); }, 11},
	{"SWITCH_READ", switch_read, 0},
	{"BATCH", batch, 0},
};

class BusGoneRace : public ::testing::Test {
protected:
	void TearDown() override
	{
		if (board_.loaded()) {
			EXPECT_EQ(board_.unload(), 0);
		}
		board_.expect_clean();
	}

	Board board_;
};

/* a result log that holds successes, then -ENODEV only */
void expect_cut_once(const Way &w, const std::vector<long> &got)
{
	auto cut = std::find(got.begin(), got.end(), -ENODEV);

	EXPECT_NE(cut, got.end()) << w.what << " never saw the bus go";
	for (auto it = got.begin(); it != cut; ++it)
		ASSERT_EQ(*it, w.ok) << w.what << ", call " << it - got.begin();
	for (auto it = cut; it != got.end(); ++it)
		ASSERT_EQ(*it, -ENODEV)
			<< w.what << ", call " << it - got.begin();
}

TEST_F(BusGoneRace, CallsInFlightFinishAndEveryLaterOneFails)
{
	for (bool removal : {false, true}) {
		SCOPED_TRACE(removal ? "removal" : "unbind");
		constexpr int kAfter = 20;
		std::vector<std::vector<long>> got(kWays.size());
		std::vector<std::thread> threads;
		std::atomic<int> started{0};

		ASSERT_EQ(board_.load(), 0);
		qnhost::clear_log();
		for (std::size_t i = 0; i < kWays.size(); i++) {
			threads.emplace_back([&, i] {
				qnhost::DevFile f("/dev/qn7360");
				int after = 0;

				started++;
				while (after < kAfter) {
					long r = kWays[i].run(f);

					got[i].push_back(r);
					if (r == -ENODEV)
						after++;
				}
			});
		}
		/* each way has its calls under way before the bus goes */
		while (started.load() < static_cast<int>(kWays.size()) ||
		       board_.frames().size() < 2000)
			std::this_thread::yield();
		if (removal)
			board_.remove_bus_parent();
		else
			board_.unbind_bus_driver();
		std::size_t frames = board_.frames().size();

		for (std::thread &t : threads)
			t.join();
		EXPECT_EQ(board_.frames().size(), frames);
		for (std::size_t i = 0; i < kWays.size(); i++)
			expect_cut_once(kWays[i], got[i]);
		std::vector<std::string> log = lines(board_);
		EXPECT_EQ(std::count(log.begin(), log.end(), kGoneLine), 1);

		EXPECT_EQ(board_.unload(), 0);
		board_.expect_clean();
		board_.rebind_bus_driver();
		board_.clear_sim_log();
	}
}

}  // namespace
