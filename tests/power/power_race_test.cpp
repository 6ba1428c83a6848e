// SPDX-License-Identifier: GPL-2.0-only
/*
 * Two power-ons at once, through the ioctl and the parameter: each runs
 * its change, its reset pulse and its read-back whole, so the second never
 * starts while the first's pulse holds the switch in reset.
 *
 * The first caller stops at its first wait (the supply's 11 ms) and lets
 * the second go; while the first holds power control the second cannot
 * get anywhere, and the first goes on after a while.  Without the power
 * lock the second's whole sequence runs inside the first's.
 */
#include "include/uapi/qn7360.h"
#include "tests/support/board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using qntest::Board;

enum class Way { Ioctl, Param };

struct Pair {
	const char *name;
	Way first;
	Way second;
};

void PrintTo(const Pair &p, std::ostream *os)
{
	*os << p.name;
}

const std::string kOn = "[qn7360][INFO]  qn7360_pwr_ctrl: set power ON\n";
const std::string kPulse = "[qn7360][INFO]  qn7360_pwr_ctrl reset pin\n";

class PowerRace : public ::testing::TestWithParam<Pair> {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board_.load(), 0);
		ASSERT_EQ(dev_.open("/dev/qn7360"), 0);
		reset_mark_ = board_.reset_history().size();
		qnhost::clear_log();
	}

	void TearDown() override
	{
		qnhost::while_sleeping({});
		dev_.close();
		EXPECT_EQ(board_.unload(), 0);
		board_.expect_clean();
	}

	/* true when the power-on succeeded and read the line back high */
	bool power_on(Way w)
	{
		if (w == Way::Param)
			return board_.param_write("pwr_ctrl", "1\n") == 2;

		qnhost::UserBuffer u(sizeof(std::uint32_t));
		std::uint32_t word = 1;

		std::memcpy(u.user(), &word, sizeof(word));
		if (dev_.ioctl(QN7360_IOC_PWR_CTRL,
			       reinterpret_cast<unsigned long>(u.user())))
			return false;
		std::memcpy(&word, u.user(), sizeof(word));
		return word == 1;
	}

	Board board_;
	qnhost::DevFile dev_;
	std::size_t reset_mark_ = 0;
};

TEST_P(PowerRace, TwoPowerOnsRunOneAfterTheOther)
{
	const Pair &p = GetParam();
	const std::thread::id first_id = std::this_thread::get_id();
	std::atomic<bool> let_go{false};
	std::atomic<bool> second_done{false};
	bool second_ok = false;
	std::thread second;

	qnhost::while_sleeping([&] {
		if (std::this_thread::get_id() != first_id ||
		    let_go.exchange(true))
			return;
		second = std::thread([&] {
			second_ok = power_on(p.second);
			second_done.store(true);
		});
		/* long enough for the second to run whole if nothing stops it */
		auto until = std::chrono::steady_clock::now() +
			     std::chrono::milliseconds(300);
		while (!second_done.load() &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	});
	EXPECT_TRUE(power_on(p.first));
	ASSERT_TRUE(let_go.load());
	second.join();
	EXPECT_TRUE(second_ok);

	std::vector<std::string> log;
	for (const qnhost::LogRecord &r : qnhost::log())
		log.push_back(r.text);
	EXPECT_EQ(log, (std::vector<std::string>{kOn, kPulse, kOn, kPulse}));

	/* two whole pulses, one after the other */
	std::vector<int> levels;
	auto history = board_.reset_history();
	for (std::size_t i = reset_mark_; i < history.size(); i++)
		levels.push_back(history[i].value);
	EXPECT_EQ(levels, (std::vector<int>{0, 1, 0, 1}));
	EXPECT_TRUE(board_.answering());
}

const Pair kPairs[] = {
	{"IoctlAndIoctl", Way::Ioctl, Way::Ioctl},
	{"IoctlAndParam", Way::Ioctl, Way::Param},
	{"ParamAndIoctl", Way::Param, Way::Ioctl},
};

INSTANTIATE_TEST_SUITE_P(Pairs, PowerRace, ::testing::ValuesIn(kPairs),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

}  // namespace
