// SPDX-License-Identifier: GPL-2.0-only
/*
 * Power, links, the hardware check and the one-screen summary.
 */
#include "ctl_fixture.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qn7360ctl_test {
namespace {

using CtlPower = CtlTest;

// The printed text is checked together with the model's own state, the power line and whether the
// chip answers, so a tool that merely echoed its argument would not pass.
TEST_F(CtlPower, OffAndOnSwitchTheChipAndPrintTheStateReadBack)
{
	EXPECT_EQ(ctl({"power", "off"}), ok("power  off\n"));
	EXPECT_FALSE(board.answering());
	EXPECT_EQ(ctl({"power", "status"}), ok("power  off\n"));
	EXPECT_EQ(board.power_line().value, 0);

	EXPECT_EQ(ctl({"--json", "power", "on"}), ok("{\n"
						     "  \"power\": true,\n"
						     "  \"wol_rearmed\": true\n"
						     "}\n"));
	EXPECT_TRUE(board.answering());
	EXPECT_EQ(ctl({"power", "status", "--json"}), ok("{\n"
							 "  \"power\": true\n"
							 "}\n"));
}

/* whether a magic packet for eth0 wakes the switch now */
bool wakes(qntest::Board &board)
{
	bool woke = board.inject_magic_packet();

	board.peek(qnsw::kIntrStatus); /* read-clears the wake */
	return woke;
}

/*
 * The reset pulse of a power-on wipes the WOL programming.  The tool arms
 * it again, with the driver's own arming, when the last request was
 * "enable", and says so; --no-rearm, or another last request, leaves the
 * switch as the reset left it.
 */
TEST_F(CtlPower, OnArmsWakeOnLanAgainWhenTheLastRequestWasEnable)
{
	const std::string rearmed = "power  on\n"
				    "wol    re-armed, as wol_action 1 (enable) asks "
				    "(--no-rearm skips it)\n";
	struct Case {
		std::vector<std::string> before;
		std::vector<std::string> on;
		std::string out;
		bool armed;
	} cases[] = {
		{{}, {"power", "on"}, rearmed, true},
		{{"power", "off"}, {"power", "on"}, rearmed, true},
		{{}, {"power", "on", "--no-rearm"}, "power  on\n", false},
		{{"wol", "disable"}, {"power", "on"}, "power  on\n", false},
		{{"wol", "clear"},
		 {"--json", "power", "on"},
		 "{\n  \"power\": true,\n  \"wol_rearmed\": false\n}\n",
		 false},
	};

	// The rows share one board, so each starts with wol enable; otherwise the disable row would
	// leave wol_action 3 behind. Traced for that row: enable sets 1, disable sets 3, power on
	// resets the chip, finds 3 and prints just the power line. A power off is no WOL request, so
	// the second row still finds 1 and arms.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.on.back() + " after " +
			     (c.before.empty() ? "load" : c.before.front()));
		ASSERT_EQ(ctl({"wol", "enable"}).code, 0);
		if (!c.before.empty()) {
			ASSERT_EQ(ctl(c.before).code, 0);
		}
		board.clear_sim_log();
		// Taken after the setup commands, so whatever wol enable itself logged stays out of the
		// count below.
		std::size_t log_before = qnhost::log_size();

		EXPECT_EQ(ctl(c.on), ok(c.out));
		EXPECT_EQ(wakes(board), c.armed);
		/* the driver's own arming lines, once, or nothing */
		std::vector<qnhost::LogRecord> log = qnhost::log();
		std::vector<std::string> lines;
		for (std::size_t i = log_before; i < log.size(); i++)
			lines.push_back(log[i].text);
		EXPECT_EQ(std::count(lines.begin(), lines.end(),
				     "[qn7360][INFO]  Switch WOL enabled\n"),
			  c.armed ? 1 : 0);
	}
}

/* the host system with the module's parameter files gone */
class NoParamIo final : public qn7360::Io {
public:
	int open(const char *path) override { return io_.open(path); }
	long ioctl(unsigned long request, void *arg) override
	{
		return io_.ioctl(request, arg);
	}
	int write_file(const char *path, std::string_view text) override
	{
		return io_.write_file(path, text);
	}
	long read_file(const char *, std::span<char>) override
	{
		return -ENOENT;
	}
	void close() override { io_.close(); }

private:
	HostIo io_;
};

/* the request is read before the power changes: no half-done power-on */
TEST_F(CtlPower, OnThatCannotReadTheRequestChangesNothing)
{
	NoParamIo io;
	IoSystem sys(io);
	std::ostringstream out, err;

	ASSERT_EQ(ctl({"power", "off"}).code, 0);
	EXPECT_EQ(qn7360ctl::run(std::vector<std::string>{"power", "on"}, sys,
				 out, err),
		  1);
	EXPECT_EQ(err.str().rfind("qn7360ctl: /sys/module/qn_smi_mib_rw/"
				  "parameters/wol_action: ",
				  0),
		  0u)
		<< err.str();
	EXPECT_FALSE(board.answering());
	EXPECT_EQ(board.power_line().value, 0);
	/* --no-rearm does not need it */
	EXPECT_EQ(qn7360ctl::run(std::vector<std::string>{"power", "on",
							  "--no-rearm"},
				 sys, out, err),
		  0);
	EXPECT_TRUE(board.answering());
}

class CtlNoPowerLine : public CtlTest {
protected:
	// The base class takes the options while it is being constructed, before anything of this
	// class exists, which is why options() is static.
	CtlNoPowerLine() : CtlTest(options()) {}

	static qntest::BoardOptions options()
	{
		qntest::BoardOptions o;

		o.power_gpio = false;
		return o;
	}
};

TEST_F(CtlNoPowerLine, PowerCommandsFailAndStatusSaysSo)
{
	const Outcome no_line = failed(
		"power control is not available: the driver has no power line "
		"(no power-gpios in the device tree)");

	EXPECT_EQ(ctl({"power", "status"}), no_line);
	EXPECT_EQ(ctl({"power", "off"}), no_line);
	EXPECT_TRUE(board.answering());

	Outcome r = ctl({"status"});
	EXPECT_EQ(r.code, 0) << r;
	EXPECT_NE(r.out.find("\npower           unavailable (no power line)\n"),
		  std::string::npos)
		<< r;
}

using CtlLink = CtlTest;

TEST_F(CtlLink, DownAndUpDriveThePortsPhy)
{
	EXPECT_EQ(ctl({"link", "down", "2"}), ok(""));
	// 0x1940 and 0x1140 differ in 0x0800, the power-down bit of the standard MII control register,
	// register 0.
	EXPECT_EQ(phy_peek(2, 0), 0x1940);
	EXPECT_EQ(ctl({"link", "status"}), ok("PORT  LINK\n"
					      "0     up\n"
					      "1     up\n"
					      "2     down\n"
					      "3     up\n"
					      "4     up\n"));

	EXPECT_EQ(ctl({"link", "up", "2"}), ok(""));
	// With the reset bit 0x8000 still set this would read 0x9140.
	EXPECT_EQ(phy_peek(2, 0), 0x1140); /* the reset bit clears itself */
	EXPECT_EQ(ctl({"link", "status", "2"}), ok("PORT  LINK\n"
						   "2     up\n"));
}

TEST_F(CtlLink, StatusOfChosenPortsAsJson)
{
	// Pulling the cable in the model takes the link away without a link down command, so status
	// has to get it from the hardware. Ports come out in the order asked for, 4 before 0, not
	// sorted.
	board.sim([](qn_sim &s) { qn_sim_set_cable(&s, 4, 0); });

	EXPECT_EQ(ctl({"link", "status", "4", "0", "--json"}),
		  ok("{\n"
		     "  \"links\": [\n"
		     "    {\n"
		     "      \"port\": 4,\n"
		     "      \"up\": false\n"
		     "    },\n"
		     "    {\n"
		     "      \"port\": 0,\n"
		     "      \"up\": true\n"
		     "    }\n"
		     "  ]\n"
		     "}\n"));
}

using CtlHwCheck = CtlTest;

TEST_F(CtlHwCheck, ReadySwitch)
{
	EXPECT_EQ(ctl({"hwcheck"}), ok("hardware check  ready\n"));
	EXPECT_EQ(ctl({"hwcheck", "--json"}), ok("{\n"
						 "  \"ready\": true,\n"
						 "  \"value\": 2042\n"
						 "}\n"));
}

TEST_F(CtlHwCheck, FailingCheckShowsWhatTheRegisterRead)
{
	board.poke(qnsw::kHwCheck, 0);

	EXPECT_EQ(ctl({"hwcheck"}),
		  failed("hardware check failed: HW_CHECK_REG 0x80100 reads "
			 "0x0, expected 0x7fa: the switch does not answer (is "
			 "it powered? see 'qn7360ctl power status')"));
}

using CtlStatus = CtlTest;

TEST_F(CtlStatus, OneScreenAfterLoad)
{
	EXPECT_EQ(ctl({"status"}), ok("hardware check  ready\n"
				      "power           on\n"
				      "wol_action      1 (enable)\n"
				      "wol interrupt   enabled\n"
				      "mac             02:00:5e:73:60:01\n"
				      "mib counting    off\n"
				      "port 0 link     up\n"
				      "port 1 link     up\n"
				      "port 2 link     up\n"
				      "port 3 link     up\n"
				      "port 4 link     up\n"));
}

TEST_F(CtlStatus, FollowsWhatTheOtherCommandsChanged)
{
	ASSERT_EQ(ctl({"mib", "enable"}).code, 0);
	ASSERT_EQ(ctl({"wol", "disable"}).code, 0);
	ASSERT_EQ(ctl({"link", "down", "3"}).code, 0);

	EXPECT_EQ(ctl({"status", "--json"}),
		  ok("{\n"
		     "  \"hardware_check\": {\n"
		     "    \"ready\": true,\n"
		     "    \"value\": 2042\n"
		     "  },\n"
		     "  \"power\": true,\n"
		     "  \"wol\": {\n"
		     "    \"wol_action\": 3,\n"
		     "    \"last_request\": \"disable\",\n"
		     "    \"interrupt_enabled\": false,\n"
		     "    \"mac\": \"02:00:5e:73:60:01\"\n"
		     "  },\n"
		     "  \"mib_counting\": true,\n"
		     "  \"links\": [\n"
		     "    {\n"
		     "      \"port\": 0,\n"
		     "      \"up\": true\n"
		     "    },\n"
		     "    {\n"
		     "      \"port\": 1,\n"
		     "      \"up\": true\n"
		     "    },\n"
		     "    {\n"
		     "      \"port\": 2,\n"
		     "      \"up\": true\n"
		     "    },\n"
		     "    {\n"
		     "      \"port\": 3,\n"
		     "      \"up\": false\n"
		     "    },\n"
		     "    {\n"
		     "      \"port\": 4,\n"
		     "      \"up\": true\n"
		     "    }\n"
		     "  ]\n"
		     "}\n"));
}

/*
 * A dark switch reads all ones: no MAC, no link shown from that, and the
 * summary of a switch that is not ready is a failure.
 */
TEST_F(CtlStatus, LeavesOutWhatASwitchThatDoesNotAnswerCannotTell)
{
	const std::string not_ready =
		"qn7360ctl: hardware check failed: HW_CHECK_REG 0x80100 reads "
		"0xffffffff, expected 0x7fa: the switch does not answer (is it "
		"powered? see 'qn7360ctl power status')\n";

	ASSERT_EQ(ctl({"power", "off"}).code, 0);

	EXPECT_EQ(
		ctl({"status"}),
		(Outcome{1,
			 "hardware check  not ready (HW_CHECK_REG reads 0xffffffff, "
			 "expected 0x7fa)\n"
			 "power           off\n"
			 "wol_action      1 (enable)\n"
			 "wol interrupt   unknown (the switch does not answer)\n"
			 "mac             unknown (the switch does not answer)\n"
			 "mib counting    unknown (the switch does not answer)\n"
			 "links           unknown (the switch does not answer)\n",
			 not_ready}));
	EXPECT_EQ(ctl({"--json", "status"}),
		  (Outcome{1,
			   "{\n"
			   "  \"hardware_check\": {\n"
			   "    \"ready\": false,\n"
			   "    \"value\": 4294967295\n"
			   "  },\n"
			   "  \"power\": false,\n"
			   "  \"wol\": {\n"
			   "    \"wol_action\": 1,\n"
			   "    \"last_request\": \"enable\",\n"
			   "    \"interrupt_enabled\": null,\n"
			   "    \"mac\": null\n"
			   "  },\n"
			   "  \"mib_counting\": null,\n"
			   "  \"links\": null\n"
			   "}\n",
			   not_ready}));
}

/*
 * Scripts read each field as one type: a state is a boolean, a number a
 * number, whatever the switch answers; null only stands for "unknown".
 */
TEST_F(CtlStatus, JsonKeepsOneTypePerField)
{
	const std::vector<std::vector<std::string>> commands = {
		{"status"},
		{"power", "status"},
		{"wol", "status"},
		{"wol", "clear"},
		{"link", "status"},
		{"phy", "read", "1", "2"},
		{"reg", "read", "80100"},
		{"mib", "show", "0"},
	};
	std::map<std::string, nlohmann::json::value_t> seen;

	auto walk = [&](auto &self, const nlohmann::json &j,
			const std::string &path) -> void {
		if (j.is_object()) {
			for (const auto &[k, v] : j.items())
				self(self, v, path + "." + k);
			return;
		}
		if (j.is_array()) {
			for (const auto &v : j)
				self(self, v, path + "[]");
			return;
		}
		if (j.is_null())
			return;
		if (j.is_string()) {
			EXPECT_FALSE(j == "on" || j == "off" || j == "up" ||
				     j == "down" || j == "yes" || j == "no")
				<< path << " is a state as text";
		}
		auto [it, fresh] = seen.emplace(path, j.type());
		EXPECT_TRUE(fresh || it->second == j.type())
			<< path << " changes its type";
	};
	for (bool dark : {false, true}) {
		if (dark) {
			ASSERT_EQ(ctl({"power", "off"}).code, 0);
		}
		for (const auto &cmd : commands) {
			std::vector<std::string> args{"--json"};

			args.insert(args.end(), cmd.begin(), cmd.end());
			Outcome r = ctl(args);
			/*
			 * Nothing a dark switch gives is a value: what reads it
			 * fails, with no JSON; the summary says what it can.
			 */
			if (dark && cmd.front() != "power" &&
			    cmd.front() != "status") {
				EXPECT_EQ(r, (Outcome{1, "",
						      "qn7360ctl: the switch "
						      "does not answer: is "
						      "it powered?\n"}));
				continue;
			}
			ASSERT_EQ(r.code, dark && cmd.front() == "status" ? 1 : 0)
				<< r;
			walk(walk, nlohmann::json::parse(r.out), cmd.front());
		}
	}
}

using CtlNoAnswer = CtlTest;

/*
 * A switch without power reads all ones and finishes no PHY transaction:
 * every command that reads it fails with the reason, none shows a number.
 */
TEST_F(CtlNoAnswer, ReadingsOfADarkSwitchFailAndSayWhy)
{
	const Outcome dark = failed("the switch does not answer: is it powered?");
	const std::vector<std::vector<std::string>> commands = {
		{"mib", "show"},
		{"--json", "mib", "show", "2"},
		{"link", "status"},
		{"phy", "read", "1", "2"},
		{"phy", "show", "1"},
		{"reg", "read", "80300"},
		{"reg", "dump", "80300", "4"},
		{"wol", "status"},
	};

	ASSERT_EQ(ctl({"power", "off"}).code, 0);
	for (const auto &args : commands)
		EXPECT_EQ(ctl(args), dark) << ::testing::PrintToString(args);
	/* the textfile collector gets no samples, only the gauge saying so */
	EXPECT_EQ(ctl({"mib", "show", "--format", "prometheus"}),
		  (Outcome{1,
			   "# HELP qn7360_up Whether the switch answered the "
			   "reading of its MIB counters.\n"
			   "# TYPE qn7360_up gauge\n"
			   "qn7360_up 0\n",
			   dark.err}));
}

/*
 * The bus driver unbound under the loaded driver: not a switch that is not
 * ready, not a board without a power line, but what happened.
 */
TEST_F(CtlNoAnswer, AfterTheBusDriverWentAwayEveryCommandSaysSo)
{
	const std::string gone =
		" failed: the bus driver went away (rebind it, then reload "
		"the module)";

	board.unbind_bus_driver();
	EXPECT_EQ(ctl({"status"}), failed("hardware check" + gone));
	EXPECT_EQ(ctl({"hwcheck"}), failed("hardware check" + gone));
	EXPECT_EQ(ctl({"power", "status"}), failed("power control" + gone));
	EXPECT_EQ(ctl({"wol", "clear"}), failed("WOL clear" + gone));
	EXPECT_EQ(ctl({"reg", "read", "80100"}),
		  failed("switch register read" + gone));
}

}  // namespace
}  // namespace qn7360ctl_test
