// SPDX-License-Identifier: GPL-2.0-only
/*
 * Power control: the levels the driver sets on the power and reset lines
 * and when, on the virtual clock; the pwr_ctrl parameter's parsing, its
 * answers without a power line, and what power does to the switch.
 */
#include "tests/support/board.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/timeline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using qntest::Board;
using qntest::BoardOptions;
using qnhost::GpioEvent;
using qntest::Step;
using qntest::Timeline;

const std::string kOn = "<6>[qn7360][INFO]  qn7360_pwr_ctrl: set power ON\n";
const std::string kOff = "<6>[qn7360][INFO]  qn7360_pwr_ctrl: set power OFF\n";
const std::string kPulse = "<6>[qn7360][INFO]  qn7360_pwr_ctrl reset pin\n";
const std::string kNoLine =
	"<3>[qn7360][ERROR] qn7360_pwr_ctrl: power-gpio not available\n";

std::vector<std::string> lines(const std::vector<qnhost::LogRecord> &log)
{
	std::vector<std::string> out;

	for (const qnhost::LogRecord &r : log)
		out.push_back("<" + std::to_string(r.level) + ">" + r.text);
	return out;
}

/* the driver's own lines, without what the kernel adds about them */
std::vector<std::string> driver_lines()
{
	std::vector<std::string> out;

	for (const std::string &l : lines(qnhost::log()))
		if (l.find("[qn7360]") == 3)
			out.push_back(l);
	return out;
}

/* a line's levels since the event numbered from, as (ms after t0, value) */
struct Level {
	double ms;
	int value;

	bool operator==(const Level &) const = default;
};

void PrintTo(const Level &l, std::ostream *os)
{
	*os << l.value << "@" << l.ms << "ms";
}

std::vector<Level> since(const std::vector<GpioEvent> &h, std::size_t from,
			 double t0)
{
	std::vector<Level> out;

	for (std::size_t i = from; i < h.size(); i++)
		out.push_back({h[i].time_ms - t0, h[i].value});
	return out;
}

/* the clock and both lines before a step, to look at what it changed */
struct Mark {
	double t0;
	std::size_t power;
	std::size_t reset;

	explicit Mark(const Board &b)
		: t0(qnhost::now_ms()), power(b.power_history().size()),
		  reset(b.reset_history().size())
	{
		qnhost::clear_log();
	}

	double elapsed() const { return qnhost::now_ms() - t0; }
	std::vector<Level> power_levels(const Board &b) const
	{
		return since(b.power_history(), power, t0);
	}
	std::vector<Level> reset_levels(const Board &b) const
	{
		return since(b.reset_history(), reset, t0);
	}
};

/*
 * Every check of the two lines runs on a controller that answers at once
 * (the board's PL061) and on one that can sleep (an I2C or SPI expander),
 * where only the _cansleep calls are allowed: same levels, same waits.
 */
enum class Controller { fast, can_sleep };

BoardOptions on(Controller c)
{
	BoardOptions o;

	o.gpio_can_sleep = c == Controller::can_sleep;
	return o;
}

void PrintTo(Controller c, std::ostream *os)
{
	*os << (c == Controller::fast ? "fast" : "can sleep");
}

std::string controller_name(const testing::TestParamInfo<Controller> &i)
{
	return i.param == Controller::fast ? "Fast" : "CanSleep";
}

class StartUpPower : public ::testing::TestWithParam<Controller> {};

TEST_P(StartUpPower, PowersOnThenPulsesResetFor122ms)
{
	Board b(on(GetParam()));
	Mark m(b);

	ASSERT_EQ(b.load(), 0);
	/* granted high, then set high; the reset line is granted high too */
	EXPECT_EQ(m.power_levels(b), (std::vector<Level>{{0, 1}, {0, 1}}));
	EXPECT_EQ(m.reset_levels(b),
		  (std::vector<Level>{{0, 1}, {10, 0}, {21, 1}}));
	EXPECT_DOUBLE_EQ(m.elapsed(), 122);
	EXPECT_TRUE(b.answering());
	EXPECT_EQ(b.unload(), 0);
	b.expect_clean();
}

/*
 * Start-up announces each edge of the pulse just before waiting for it:
 * "set LOW" before the 10 ms ahead of the low edge, "set HIGH" when the
 * line goes high again, and the switch has its 101 ms after that.
 */
TEST_P(StartUpPower, LogsEachResetEdgeBeforeItsWait)
{
	const std::string ready =
		"<6>[qn7360][INFO]  Hardware check: ready (0x80100 == 0x7FA)\n";
	Board b(on(GetParam()));
	Timeline t(b);

	ASSERT_EQ(b.load(), 0);
	EXPECT_EQ(
		t.steps_until(ready),
		(std::vector<Step>{
			{0, "<6>[qn7360][INFO]  === smi_mib_proc_init() Start ===\n"},
			{0, "<6>[qn7360][INFO]  === mdio name: gpio-mdio ===\n"},
			{0, "reset 1"},
			{0, "power 1"},
			{0, "<6>[qn7360][INFO]  === mdio-gpio power-gpios set HIGH ===\n"},
			{0, "power 1"},
			{0, "<6>[qn7360][INFO]  === mdio-gpio reset-gpios set LOW ===\n"},
			{10, "reset 0"},
			{21,
			 "<6>[qn7360][INFO]  === mdio-gpio reset-gpios set HIGH ===\n"},
			{21, "reset 1"},
			{122, ready},
		}));
	EXPECT_EQ(b.unload(), 0);
	b.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(Controllers, StartUpPower,
			 ::testing::Values(Controller::fast,
					   Controller::can_sleep),
			 controller_name);

/* the fixture's controller, whether or not it comes with more */
Controller controller_of(Controller c)
{
	return c;
}

template <typename T>
Controller controller_of(const std::tuple<Controller, T> &p)
{
	return std::get<0>(p);
}

/* the driver loaded on a board whose GPIO controller is the parameter's */
template <typename Param>
class PowerFixture : public ::testing::TestWithParam<Param> {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board.load(), 0);
		img.emplace(board.module());
		smi_read = img->fn<u32(u32)>("qn_smi_read");
		smi_write = img->fn<void(u32, u32)>("qn_smi_write");
		qnhost::clear_log();
		board.clear_sim_log();
	}

	void TearDown() override
	{
		img.reset();
		EXPECT_EQ(board.unload(), 0);
		board.expect_clean();
	}

	long set(std::string_view text)
	{
		return board.param_write("pwr_ctrl", text);
	}

	std::string get()
	{
		qnhost::ParamRead r = board.param_read("pwr_ctrl");

		EXPECT_EQ(r.rc, static_cast<long>(r.text.size()));
		return r.text;
	}

	Board board{on(controller_of(this->GetParam()))};
	std::optional<qntest::ModuleImage> img;
	u32 (*smi_read)(u32) = nullptr;
	void (*smi_write)(u32, u32) = nullptr;
};

using Power = PowerFixture<Controller>;

/* switching on pulses the reset whatever the switch's state was */
struct OnCase {
	const char *name;
	bool from_off;
};

const OnCase kOnCases[] = {
	{"OnFromOffPulsesResetAndTakes123ms", true},
	{"OnWhileOnPulsesAgain", false},
};

void PrintTo(const OnCase &c, std::ostream *os)
{
	*os << c.name;
}

class PowerOn : public PowerFixture<std::tuple<Controller, OnCase>> {};

TEST_P(PowerOn, PulsesResetAndTakes123msWithoutTheBus)
{
	if (std::get<1>(GetParam()).from_off) {
		ASSERT_EQ(set("0\n"), 2);
	}
	Mark m(board);

	ASSERT_EQ(set("1\n"), 2);
	EXPECT_EQ(lines(qnhost::log()), (std::vector<std::string>{kOn, kPulse}));
	EXPECT_EQ(m.power_levels(board), (std::vector<Level>{{0, 1}}));
	EXPECT_EQ(m.reset_levels(board), (std::vector<Level>{{11, 0}, {22, 1}}));
	EXPECT_DOUBLE_EQ(m.elapsed(), 123);
	/* power control never goes near the bus */
	EXPECT_TRUE(board.frames().empty());
	EXPECT_EQ(get(), "1\n");
}

/* a power-on says that the pulse begins once the supply has had its 11 ms */
TEST_P(PowerOn, LogsThePulseAfterTheSupplysWait)
{
	if (std::get<1>(GetParam()).from_off) {
		ASSERT_EQ(set("0\n"), 2);
	}
	Timeline t(board);

	ASSERT_EQ(set("1\n"), 2);
	EXPECT_EQ(t.steps(), (std::vector<Step>{
				     {0, "power 1"},
				     {0, kOn},
				     {11, kPulse},
				     {11, "reset 0"},
				     {22, "reset 1"},
			     }));
}

INSTANTIATE_TEST_SUITE_P(
	Controllers, PowerOn,
	::testing::Combine(::testing::Values(Controller::fast,
					     Controller::can_sleep),
			   ::testing::ValuesIn(kOnCases)),
	[](const auto &i) {
		return controller_name({std::get<0>(i.param), i.index}) + "_" +
		       std::get<1>(i.param).name;
	});

TEST_P(Power, OffDoesNotWaitOrPulseAndTheSwitchGoesDark)
{
	Mark m(board);

	ASSERT_EQ(set("0\n"), 2);
	EXPECT_EQ(lines(qnhost::log()), std::vector<std::string>{kOff});
	EXPECT_EQ(m.power_levels(board), (std::vector<Level>{{0, 0}}));
	EXPECT_TRUE(m.reset_levels(board).empty());
	EXPECT_DOUBLE_EQ(m.elapsed(), 0);
	EXPECT_EQ(get(), "0\n");

	EXPECT_FALSE(board.answering());
	EXPECT_EQ(smi_read(qnsw::kHwCheck), 0xFFFFFFFFu);
}

/* every level the driver sets is one qn7360_line event, in order */
TEST_P(Power, EveryLineChangeIsOneTraceEvent)
{
	/* the event's line field: 0 names the reset line, 1 the power line */
	constexpr int kReset = 0, kPower = 1;
	const auto line = [](int which, int value) {
		return qnhost::TraceEvent{"qn7360_line",
					  {{"line", which}, {"value", value}}};
	};

	qnhost::trace_enable(true);
	ASSERT_EQ(set("0\n"), 2);
	ASSERT_EQ(set("1\n"), 2);
	EXPECT_EQ(qnhost::trace_events(),
		  (std::vector<qnhost::TraceEvent>{
			  line(kPower, 0), line(kPower, 1), line(kReset, 0),
			  line(kReset, 1)}));

	/* a read changes nothing and traces nothing */
	qnhost::clear_trace();
	EXPECT_EQ(get(), "1\n");
	EXPECT_TRUE(qnhost::trace_events().empty());
}

TEST_P(Power, ReadingLogsNothingAndTouchesNothing)
{
	Mark m(board);

	EXPECT_EQ(get(), "1\n");
	EXPECT_TRUE(qnhost::log().empty());
	EXPECT_TRUE(m.power_levels(board).empty());
	EXPECT_TRUE(m.reset_levels(board).empty());
	EXPECT_DOUBLE_EQ(m.elapsed(), 0);
}

TEST_P(Power, OnAgainBringsTheResetDefaultsBackAndNothingMore)
{
	smi_write(0x80008, 0xA5A5A5A5);
	ASSERT_EQ(smi_read(0x80008), 0xA5A5A5A5u);
	ASSERT_TRUE(board.peek(qnsw::kGlobalCtrl) & qnsw::kGlobalWolEn);

	ASSERT_EQ(set("0\n"), 2);
	board.clear_sim_log();
	ASSERT_EQ(set("1\n"), 2);

	/* no hardware check, no WOL programming after power-on */
	EXPECT_TRUE(board.frames().empty());
	EXPECT_TRUE(board.answering());
	EXPECT_EQ(smi_read(qnsw::kHwCheck), qnsw::kHwCheckValue);
	EXPECT_EQ(smi_read(0x80008), 0u);
	EXPECT_FALSE(board.peek(qnsw::kGlobalCtrl) & qnsw::kGlobalWolEn);
}

INSTANTIATE_TEST_SUITE_P(Controllers, Power,
			 ::testing::Values(Controller::fast,
					   Controller::can_sleep),
			 controller_name);

struct Accepted {
	const char *text;
	int state;
};

TEST_P(Power, AcceptsZeroAndOneInEveryBase)
{
	const Accepted cases[] = {
		{"1", 1},     {"0", 0},	 {"1\n", 1}, {"0\n", 0}, {"0x1", 1},
		{"0X1\n", 1}, {"01", 1}, {"00", 0},  {"0x0", 0}, {"+1", 1},
	};

	for (const Accepted &c : cases) {
		SCOPED_TRACE(c.text);
		/* from the other state, so that the write visibly acts */
		ASSERT_EQ(set(c.state ? "0\n" : "1\n"), 2);
		qnhost::clear_log();

		std::string_view text(c.text);

		EXPECT_EQ(set(text), static_cast<long>(text.size()));
		ASSERT_FALSE(qnhost::log().empty());
		EXPECT_EQ(lines(qnhost::log())[0], c.state ? kOn : kOff);
		EXPECT_EQ(board.power_line().value, c.state);
		EXPECT_EQ(get(), c.state ? "1\n" : "0\n");
	}
}

TEST_P(Power, RefusesEverythingElseWithoutAWordOrALevel)
{
	const char *const cases[] = {
		"2",  "2\n",   "-1", "-1\n", "abc", "\n",	  "1 ",
		" 1", "1\n\n", "0x", "1x",   "08",  "4294967297", "99999999999",
	};

	for (const char *text : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(text)));
		Mark m(board);

		EXPECT_EQ(set(text), -EINVAL);
		EXPECT_TRUE(qnhost::log().empty());
		EXPECT_TRUE(m.power_levels(board).empty());
		EXPECT_TRUE(m.reset_levels(board).empty());
		EXPECT_DOUBLE_EQ(m.elapsed(), 0);
		EXPECT_EQ(get(), "1\n");
	}
}

TEST_P(Power, ParameterIsWorldReadableAndRootWritable)
{
	auto info = qnhost::param_info(qntest::kModuleName, "pwr_ctrl");

	ASSERT_TRUE(info);
	EXPECT_EQ(info->perm, 0644u);
	EXPECT_EQ(info->desc,
		  "Power control for qn7360: echo 1/0 to on/off, cat to get status");
	/* its own operations: modinfo shows no type line for it */
	EXPECT_EQ(info->type, "");
	EXPECT_EQ(board.param_write("pwr_ctrl", "0\n", qnhost::Cred::user()),
		  -EACCES);
	EXPECT_EQ(board.power_line().value, 1);
	EXPECT_EQ(board.param_read("pwr_ctrl", qnhost::Cred::user()).text, "1\n");
}

TEST(PowerWithoutPowerLine, SaysSoAndTouchesNothing)
{
	BoardOptions o;

	o.power_gpio = false;
	Board b(o);

	ASSERT_EQ(b.load(), 0);
	Mark m(b);

	EXPECT_EQ(b.param_write("pwr_ctrl", "1\n"), -ENODEV);
	EXPECT_EQ(lines(qnhost::log()), std::vector<std::string>{kNoLine});
	qnhost::clear_log();
	EXPECT_EQ(b.param_write("pwr_ctrl", "0\n"), -ENODEV);
	EXPECT_EQ(lines(qnhost::log()), std::vector<std::string>{kNoLine});

	/* the text is judged before the line is looked for */
	qnhost::clear_log();
	EXPECT_EQ(b.param_write("pwr_ctrl", "2\n"), -EINVAL);
	EXPECT_TRUE(qnhost::log().empty());

	qnhost::clear_log();
	qnhost::ParamRead r = b.param_read("pwr_ctrl");

	EXPECT_EQ(r.rc, 3);
	EXPECT_EQ(r.text, "-1\n");
	EXPECT_EQ(lines(qnhost::log()), std::vector<std::string>{kNoLine});

	EXPECT_TRUE(m.reset_levels(b).empty());
	EXPECT_DOUBLE_EQ(m.elapsed(), 0);
	EXPECT_EQ(b.unload(), 0);
	b.expect_clean();
}

TEST(PowerWithoutResetLine, SwitchesOnWithoutPulseOrWait)
{
	BoardOptions o;

	o.reset_gpio = false;
	Board b(o);

	ASSERT_EQ(b.load(), 0);
	ASSERT_EQ(b.param_write("pwr_ctrl", "0\n"), 2);
	Mark m(b);

	ASSERT_EQ(b.param_write("pwr_ctrl", "1\n"), 2);
	EXPECT_EQ(lines(qnhost::log()), std::vector<std::string>{kOn});
	EXPECT_EQ(m.power_levels(b), (std::vector<Level>{{0, 1}}));
	EXPECT_TRUE(b.reset_history().empty());
	EXPECT_DOUBLE_EQ(m.elapsed(), 0);
	EXPECT_EQ(b.param_read("pwr_ctrl").text, "1\n");
	EXPECT_EQ(b.unload(), 0);
	b.expect_clean();
}

/* load-line values reach the parameter before start-up has the lines */
struct LoadLine {
	const char *args;
	int rc;
	std::vector<std::string> driver_log;
};

TEST(PowerOnTheLoadLine, RefusesTheLoadBeforeStartUpRuns)
{
	const LoadLine cases[] = {
		{"pwr_ctrl=1", -ENODEV, {kNoLine}},
		{"pwr_ctrl=0", -ENODEV, {kNoLine}},
		{"pwr_ctrl=2", -EINVAL, {}},
		{"pwr_ctrl=", -EINVAL, {}},
	};

	for (const LoadLine &c : cases) {
		SCOPED_TRACE(c.args);
		Board b;

		qnhost::clear_log();
		EXPECT_EQ(b.load(c.args), c.rc);
		EXPECT_FALSE(b.loaded());
		/* no start line: start-up never ran */
		EXPECT_EQ(driver_lines(), c.driver_log);
		EXPECT_TRUE(b.power_history().empty());
		EXPECT_TRUE(b.reset_history().empty());
		EXPECT_EQ(qnhost::leaks(), std::vector<std::string>{});
		b.expect_clean();
	}
}

}  // namespace
