// SPDX-License-Identifier: GPL-2.0-only
/*
 * Log lines that any opener of the device, or any reader of a parameter,
 * can make the driver write: each call logs its line as ever, but a burst
 * of them is cut at the kernel's default rate (10 lines per 5 s), and the
 * first line after the pause says how many were left out.  And what an
 * unload does not blame on the board.
 */
#include "include/uapi/qn7360.h"
#include "tests/support/board.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using qntest::Board;
using qntest::BoardOptions;

constexpr int kBurst = 10;
/* a little more than the 5 s interval, in whole ticks of 4 ms */
constexpr unsigned kPauseMs = 5100;

std::vector<std::string> lines()
{
	std::vector<std::string> out;

	for (const qnhost::LogRecord &r : qnhost::log())
		out.push_back("<" + std::to_string(r.level) + ">" + r.text);
	return out;
}

long ioctl_word(qnhost::DevFile &dev, unsigned cmd, std::uint32_t word)
{
	qnhost::UserBuffer u(sizeof(word));

	std::memcpy(u.user(), &word, sizeof(word));
	return dev.ioctl(cmd, reinterpret_cast<unsigned long>(u.user()));
}

struct Trigger {
	const char *name;
	bool power_line;
	bool powered;
	/* one call, and what it answers */
	std::function<long(Board &, qnhost::DevFile &)> call;
	long answer;
	std::string line;
	/* the function the suppressed count is told for */
	std::string func;
};

void PrintTo(const Trigger &t, std::ostream *os)
{
	*os << t.name;
}

const std::string kNoLine =
	"<3>[qn7360][ERROR] qn7360_pwr_ctrl: power-gpio not available\n";

const Trigger kTriggers[] = {
	{"PwrCtrlReadWithoutPowerLine", false, true,
	 [](Board &b, qnhost::DevFile &) { return b.param_read("pwr_ctrl").rc; },
	 3, kNoLine, "qn7360_pwr_ctrl"},
	{"PwrCtrlQueryWithoutPowerLine", false, true,
	 [](Board &, qnhost::DevFile &dev) {
		 return ioctl_word(dev, QN7360_IOC_PWR_CTRL, 2);
	 },
	 -ENODEV, kNoLine, "qn7360_pwr_ctrl"},
	{"HwCheckOfADarkSwitch", true, false,
	 [](Board &, qnhost::DevFile &dev) {
		 return dev.ioctl(QN7360_IOC_HW_CHECK, 0);
	 },
	 -ENODEV,
	 "<3>[qn7360][ERROR] Hardware check: not ready (read 0x80100, expect "
	 "0x7FA, but read val = 0xFFFFFFFF)\n",
	 "qn7360_hw_check"},
	{"HwCheckOfAReadySwitch", true, true,
	 [](Board &, qnhost::DevFile &dev) {
		 return dev.ioctl(QN7360_IOC_HW_CHECK, 0);
	 },
	 0, "<6>[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)\n",
	 "qn7360_hw_check"},
	{"LinkStatusOfABadPort", true, true,
	 [](Board &, qnhost::DevFile &dev) {
		 return ioctl_word(dev, QN7360_IOC_PORT_LINK_STATUS, 5);
	 },
	 -EINVAL, "<3>[qn7360][ERROR] Invalid port number: 5\n",
	 "qn7360_port_link_status"},
};

class LogRate : public ::testing::TestWithParam<Trigger> {
protected:
	void SetUp() override
	{
		BoardOptions o;

		o.power_gpio = GetParam().power_line;
		board_.emplace(o);
		ASSERT_EQ(board_->load(), 0);
		ASSERT_EQ(dev_.open("/dev/qn7360"), 0);
		if (!GetParam().powered) {
			ASSERT_EQ(ioctl_word(dev_, QN7360_IOC_PWR_CTRL, 0), 0);
		}
		/* what start-up logged has had its interval */
		msleep(kPauseMs);
		qnhost::clear_log();
	}

	void TearDown() override
	{
		dev_.close();
		if (board_ && board_->loaded()) {
			EXPECT_EQ(board_->unload(), 0);
		}
	}

	void call(int times)
	{
		for (int i = 0; i < times; i++)
			EXPECT_EQ(GetParam().call(*board_, dev_),
				  GetParam().answer);
	}

	std::optional<Board> board_;
	qnhost::DevFile dev_;
};

TEST_P(LogRate, OneCallLogsItsLineAndABurstIsCutAtTheKernelsRate)
{
	const Trigger &t = GetParam();

	call(1);
	EXPECT_EQ(lines(), std::vector<std::string>{t.line});

	call(kBurst - 1);
	EXPECT_EQ(lines(), std::vector<std::string>(kBurst, t.line));
	call(5);
	EXPECT_EQ(lines(), std::vector<std::string>(kBurst, t.line));

	qnhost::clear_log();
	msleep(kPauseMs);
	call(1);
	EXPECT_EQ(lines(), (std::vector<std::string>{
				   "<4>" + t.func + ": 5 callbacks suppressed\n",
				   t.line}));
}

INSTANTIATE_TEST_SUITE_P(Triggers, LogRate, ::testing::ValuesIn(kTriggers),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

/*
 * Tear-down gives the lines back before the parameter file goes: a read
 * or a write of pwr_ctrl in between answers as for a gone switch, and
 * logs nothing, least of all that the board has no power line.
 */
TEST(PwrCtrlDuringUnload, AnswersAsGoneAndBlamesNothing)
{
	struct Case {
		const char *what;
		std::function<long(Board &)> call;
		long answer;
	};
	const Case cases[] = {
		{"read", [](Board &b) { return b.param_read("pwr_ctrl").rc; }, 3},
		{"write",
		 [](Board &b) { return b.param_write("pwr_ctrl", "1\n"); },
		 -ENODEV},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Board b;
		long got = 0;
		std::string text;

		ASSERT_EQ(b.load(), 0);
		qnhost::when_logged("smi_mib_proc_exit() end", [&] {
			got = c.call(b);
			text = b.param_read("pwr_ctrl").text;
		});
		auto power = b.power_history().size();
		EXPECT_EQ(b.unload(), 0);
		EXPECT_EQ(got, c.answer);
		EXPECT_EQ(text, "-1\n");
		EXPECT_EQ(b.power_history().size(), power);
		for (const std::string &l : lines())
			EXPECT_EQ(l.find("not available"), std::string::npos)
				<< l;
		b.expect_clean();
	}
}

}  // namespace
