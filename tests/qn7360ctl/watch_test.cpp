// SPDX-License-Identifier: GPL-2.0-only
/*
 * mib watch over a clock of the test's own: the sleeps it asks for, what
 * each look shows through a pipe, as JSON and on a terminal, the rates
 * since the last look, the links that changed, and how it ends.
 */
#include "ctl_fixture.hpp"

#include <csignal>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qn7360ctl_test {
namespace {

using namespace std::chrono_literals;

/* offsets of the counters the lines show, in a port's block */
constexpr std::uint32_t rx_okbyte = 0x3c, tx_ok_byte = 0x84, tx_ok_pkt = 0x9c,
			rx_fcs_err = 0x0c;

class CtlWatch : public CtlTest {
protected:
	void SetUp() override
	{
		CtlTest::SetUp();
		start_counting();
	}

	void traffic(int port, std::uint32_t offset, std::uint64_t n)
	{
		board.sim([&](qn_sim &s) { qn_sim_mib_add(&s, port, offset, n); });
	}

	void cable(int port, bool connected)
	{
		board.sim([&](qn_sim &s) {
			qn_sim_set_cable(&s, port, connected);
		});
	}

	/* on_sleep for the n-th sleep (from 1) runs what[n - 1] */
	void each_sleep(std::vector<std::function<void()>> what)
	{
		sys.on_sleep = [this, what = std::move(what)] {
			std::size_t n = sys.sleeps.size();

			if (n <= what.size() && what[n - 1])
				what[n - 1]();
		};
	}

	HostSystem sys;
};

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);

	for (std::string l; std::getline(in, l);)
		out.push_back(l);
	return out;
}

/*
 * Through a pipe: each look one line per port, the first at once with no
 * rate yet, then one every interval, the rates per second of what was
 * counted in between; and exactly COUNT looks.
 */
TEST_F(CtlWatch, PipeGivesOneLinePerPortPerLookWithRates)
{
	traffic(1, rx_okbyte, 1000);
	each_sleep({[this] {
			    traffic(1, rx_okbyte, 3000);
			    traffic(1, tx_ok_byte, 64000);
			    traffic(1, tx_ok_pkt, 1000);
			    traffic(3, rx_fcs_err, 2);
		    },
		    [this] { traffic(1, rx_okbyte, 500); }});

	EXPECT_EQ(ctl({"mib", "watch", "-n", "2", "-c", "3", "1", "3"}, sys),
		  ok("t=0.000 port=1 link=up RX_OKBYTE=1000 RX_OKBYTE/s=- "
		     "TX_OK_BYTE=0 TX_OK_BYTE/s=- TX_OK_PKT=0 TX_OK_PKT/s=- "
		     "RX_FCS_ERR=0\n"
		     "t=0.000 port=3 link=up RX_OKBYTE=0 RX_OKBYTE/s=- "
		     "TX_OK_BYTE=0 TX_OK_BYTE/s=- TX_OK_PKT=0 TX_OK_PKT/s=- "
		     "RX_FCS_ERR=0\n"
		     "t=2.000 port=1 link=up RX_OKBYTE=4000 RX_OKBYTE/s=1500.0 "
		     "TX_OK_BYTE=64000 TX_OK_BYTE/s=32000.0 TX_OK_PKT=1000 "
		     "TX_OK_PKT/s=500.0 RX_FCS_ERR=0\n"
		     "t=2.000 port=3 link=up RX_OKBYTE=0 RX_OKBYTE/s=0.0 "
		     "TX_OK_BYTE=0 TX_OK_BYTE/s=0.0 TX_OK_PKT=0 TX_OK_PKT/s=0.0 "
		     "RX_FCS_ERR=2\n"
		     "t=4.000 port=1 link=up RX_OKBYTE=4500 RX_OKBYTE/s=250.0 "
		     "TX_OK_BYTE=64000 TX_OK_BYTE/s=0.0 TX_OK_PKT=1000 "
		     "TX_OK_PKT/s=0.0 RX_FCS_ERR=0\n"
		     "t=4.000 port=3 link=up RX_OKBYTE=0 RX_OKBYTE/s=0.0 "
		     "TX_OK_BYTE=0 TX_OK_BYTE/s=0.0 TX_OK_PKT=0 TX_OK_PKT/s=0.0 "
		     "RX_FCS_ERR=2\n"))
		<< "the FCS errors are port 3's, not port 1's";
	EXPECT_EQ(sys.sleeps, (std::vector<System::Clock::duration>{2s, 2s}));
}

/*
 * The looks keep to the clock: a slow look shortens the next sleep rather
 * than pushing every later look back, and the rate divides by the time
 * that really passed.  A counter cleared in between counts from zero.
 */
TEST_F(CtlWatch, RatesUseTheTimeThatPassedAndSleepsKeepToTheClock)
{
	traffic(0, tx_ok_pkt, 100);
	each_sleep({[this] {
			    sys.clock += 300ms; /* a slow bus */
			    traffic(0, tx_ok_pkt, 130);
		    },
		    [this] {
			    ASSERT_EQ(ctl({"mib", "clear"}).code, 0);
			    traffic(0, tx_ok_pkt, 7);
		    }});

	Outcome r = ctl({"mib", "watch", "-n", "0.5", "-c", "3", "0"}, sys);
	std::vector<std::string> l = lines_of(r.out);

	ASSERT_EQ(l.size(), 3u) << r;
	EXPECT_NE(l[1].find("t=0.800 "), std::string::npos) << l[1];
	EXPECT_NE(l[1].find(" TX_OK_PKT=230 TX_OK_PKT/s=162.5 "), std::string::npos)
		<< l[1];
	EXPECT_NE(l[2].find("t=1.000 "), std::string::npos) << l[2];
	EXPECT_NE(l[2].find(" TX_OK_PKT=7 TX_OK_PKT/s=35.0 "), std::string::npos)
		<< l[2];
	EXPECT_EQ(sys.sleeps,
		  (std::vector<System::Clock::duration>{500ms, 200ms}));
}

/* a link that went down or came back since the last look is marked */
TEST_F(CtlWatch, LinkChangesAreMarked)
{
	each_sleep({[this] { cable(2, false); }, nullptr,
		    [this] { cable(2, true); }});

	std::vector<std::string> l =
		lines_of(ctl({"mib", "watch", "-c", "4", "2", "5"}, sys).out);
	std::vector<std::string> links;

	for (const std::string &line : l)
		links.push_back(line.substr(line.find(" link=") + 6,
					    line.find(" RX_OKBYTE=") -
						    line.find(" link=") - 6));
	/* port 5 has no PHY, so no link to show */
	EXPECT_EQ(links, (std::vector<std::string>{"up", "-", "down*", "-",
						   "down", "-", "up*", "-"}));
}

/*
 * --json: one document per look, one line each, with every counter and
 * its rate, the link and whether it changed; null where there is nothing
 * yet (the first look's rates) or nothing at all (a port without a PHY).
 */
TEST_F(CtlWatch, JsonIsOneLinePerLookWithEveryCounter)
{
	each_sleep({[this] {
		traffic(4, rx_okbyte, 0x100000000ull);
		cable(4, false);
	}});

	Outcome r = ctl({"--json", "mib", "watch", "-c", "2", "4", "7"}, sys);
	std::vector<std::string> l = lines_of(r.out);

	ASSERT_EQ(l.size(), 2u) << r;
	nlohmann::json first = nlohmann::json::parse(l[0]);
	nlohmann::json second = nlohmann::json::parse(l[1]);

	EXPECT_EQ(first["look"], 1);
	EXPECT_EQ(first["time"], 0.0);
	EXPECT_TRUE(first["interval"].is_null());
	EXPECT_TRUE(first["ports"][0]["rates"].is_null());
	EXPECT_EQ(first["ports"][0]["link"], "up");
	EXPECT_TRUE(first["ports"][1]["link"].is_null());
	EXPECT_EQ(first["ports"][0]["counters"].size(), 41u);

	EXPECT_EQ(second["look"], 2);
	EXPECT_EQ(second["interval"], 1.0);
	const nlohmann::json &p4 = second["ports"][0];
	EXPECT_EQ(p4["port"], 4);
	EXPECT_EQ(p4["link"], "down");
	EXPECT_EQ(p4["link_changed"], true);
	EXPECT_EQ(p4["counters"]["RX_OKBYTE"], 0x100000000ull);
	EXPECT_EQ(p4["rates"]["RX_OKBYTE"], 4294967296.0);
	EXPECT_EQ(p4["rates"].size(), 41u);
	EXPECT_EQ(second["ports"][1]["link_changed"], false);
}

/*
 * On a terminal: the view redrawn in place (home, each line cleared to its
 * end, the rest of the screen cleared), what changed since the last look
 * highlighted, rates scaled as bmon shows them, within 80 columns; the
 * cursor hidden while it runs and shown again at the end.
 */
TEST_F(CtlWatch, TerminalRedrawsInPlaceAndHighlightsWhatChanged)
{
	const std::string rev = "\033[7m", unrev = "\033[27m";

	sys.terminal = true;
	each_sleep({[this] {
		traffic(0, tx_ok_byte, 1234567);
		cable(1, false);
	}});
	Outcome r = ctl({"mib", "watch", "-c", "2", "0", "1"}, sys);
	std::string out = r.out;

	ASSERT_EQ(r.code, 0) << r;
	EXPECT_EQ(out.rfind("\033[?25l\033[H\033[2J\033[H", 0), 0u) << out;
	EXPECT_TRUE(out.ends_with("\033[J\033[0m\033[?25h")) << out;

	std::size_t second = out.find("\033[H", out.find("look 1 "));
	ASSERT_NE(second, std::string::npos);
	std::string first_view = out.substr(0, second);
	std::string view = out.substr(second);
	EXPECT_EQ(first_view.find(rev), std::string::npos) << first_view;
	EXPECT_NE(view.find("qn7360ctl mib watch: every 1 s, look 2 "),
		  std::string::npos);
	EXPECT_NE(view.find(rev + "1234567" + unrev), std::string::npos) << view;
	EXPECT_NE(view.find(rev + "1.23M" + unrev), std::string::npos) << view;
	EXPECT_NE(view.find(rev + "down*" + unrev), std::string::npos) << view;

	/* the text as the terminal shows it, escapes stripped */
	auto strip = [](const std::string &v) {
		std::string shown;

		for (std::size_t i = 0; i < v.size(); i++) {
			if (v[i] == '\033') {
				while (i < v.size() && !std::isalpha(v[i]))
					i++;
				continue;
			}
			shown += v[i];
		}
		return shown;
	};
	std::string shown = strip(view);
	std::vector<std::string> l = lines_of(shown);
	/* the columns keep their place though a link is now "down*" */
	EXPECT_EQ(lines_of(strip(first_view)).at(2), l.at(2));
	ASSERT_EQ(l.size(), 5u) << shown;
	EXPECT_EQ(l[2], "PORT  LINK   RX_OKBYTE     /s  TX_OK_BYTE     /s  "
			"TX_OK_PKT     /s  RX_FCS_ERR");
	EXPECT_EQ(l[3], "0     up             0      0     1234567  1.23M  "
			"        0      0           0");
	for (const std::string &line : l)
		EXPECT_LE(line.size(), 80u) << line;
}

/*
 * SIGINT ends it between looks, cleanly: the terminal restored, exit 0,
 * and the signal's former disposition back in place.
 */
TEST_F(CtlWatch, SigintEndsItCleanly)
{
	struct sigaction before {
	}, after{};

	sys.terminal = true;
	each_sleep({nullptr, [] { std::raise(SIGINT); }});
	sigaction(SIGINT, nullptr, &before);
	Outcome r = ctl({"mib", "watch", "0"}, sys);
	sigaction(SIGINT, nullptr, &after);

	EXPECT_EQ(r.code, 0) << r;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(sys.sleeps.size(), 2u);
	EXPECT_NE(r.out.find("look 2 "), std::string::npos);
	EXPECT_EQ(r.out.find("look 3 "), std::string::npos);
	EXPECT_TRUE(r.out.ends_with("\033[0m\033[?25h")) << r.out;
	EXPECT_EQ(after.sa_handler, before.sa_handler);
}

/* what it refuses, before anything is shown or slept */
TEST_F(CtlWatch, RefusesBadArgumentsAndSaysWhenCountingIsOff)
{
	const std::pair<std::vector<std::string>, std::string> cases[] = {
		{{"-n", "0"},
		 "invalid interval \"0\": out of range 0.1..86400 seconds"},
		{{"-n", "0.05"},
		 "invalid interval \"0.05\": out of range 0.1..86400 seconds"},
		{{"-n", "1s"},
		 "invalid interval \"1s\": not a number of seconds (such as 2 "
		 "or 0.5, to a thousandth)"},
		{{"-n", "0.0001"},
		 "invalid interval \"0.0001\": not a number of seconds (such as "
		 "2 or 0.5, to a thousandth)"},
		{{"-n", "1."},
		 "invalid interval \"1.\": not a number of seconds (such as 2 "
		 "or 0.5, to a thousandth)"},
		{{"-c", "0"}, "invalid count \"0\": out of range 1..4294967295"},
		{{"11"}, "invalid port \"11\": out of range 0..10"},
	};

	board.clear_sim_log();
	for (const auto &[extra, message] : cases) {
		std::vector<std::string> args{"mib", "watch"};

		args.insert(args.end(), extra.begin(), extra.end());
		EXPECT_EQ(ctl(args, sys), usage(message, "qn7360ctl mib watch"));
	}
	EXPECT_TRUE(board.accesses().empty());

	ASSERT_EQ(ctl({"mib", "disable"}).code, 0);
	EXPECT_EQ(ctl({"mib", "watch", "-c", "2"}, sys),
		  failed("counting is off: qn7360ctl mib enable"));
	EXPECT_TRUE(sys.sleeps.empty());
	/* 0.25 and .5 are intervals too */
	ASSERT_EQ(ctl({"mib", "enable"}).code, 0);
	EXPECT_EQ(ctl({"mib", "watch", "-n", ".25", "-c", "2", "0"}, sys).code,
		  0);
	EXPECT_EQ(sys.sleeps, (std::vector<System::Clock::duration>{250ms}));
}

}  // namespace
}  // namespace qn7360ctl_test
