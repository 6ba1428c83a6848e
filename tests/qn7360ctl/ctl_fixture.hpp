/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The tool's command line run in process over the host-built driver on the
 * standard board: what it printed, where, and its exit status.
 */
#ifndef QN7360CTL_TEST_FIXTURE_HPP
#define QN7360CTL_TEST_FIXTURE_HPP

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "host_system.hpp"
#include "tests/support/board.hpp"
#include "tests/support/switch_regs.hpp"

namespace qn7360ctl_test {

struct Outcome {
	int code;
	std::string out;
	std::string err;

	bool operator==(const Outcome &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &r)
{
	return os << "exit " << r.code << "\n--- stdout\n"
		  << r.out << "--- stderr\n"
		  << r.err;
}

/* the tool run over sys, whose surroundings the test has set */
inline Outcome ctl(std::vector<std::string> args, HostSystem &sys)
{
	std::ostringstream out, err;
	int code = qn7360ctl::run(args, sys, out, err);

	return {code, out.str(), err.str()};
}

inline Outcome ctl(std::vector<std::string> args,
		   qnhost::Cred cred = qnhost::Cred::root())
{
	HostSystem sys(cred);
	std::ostringstream out, err;
	int code = qn7360ctl::run(args, sys, out, err);

	return {code, out.str(), err.str()};
}

inline std::string first_line(const std::string &text)
{
	return text.substr(0, text.find('\n'));
}

/* success with this output and nothing on stderr */
inline Outcome ok(std::string out)
{
	return {0, std::move(out), ""};
}

inline Outcome failed(std::string message)
{
	return {1, "", "qn7360ctl: " + message + "\n"};
}

inline Outcome usage(std::string message, std::string command)
{
	return {2, "",
		"qn7360ctl: " + message + "\nRun '" + command +
			" --help' for more information.\n"};
}

/* the board with the driver loaded; unloaded and checked clean at the end */
class CtlTest : public ::testing::Test {
protected:
	explicit CtlTest(qntest::BoardOptions opts = {}) : board(opts) {}

	void SetUp() override
	{
		ASSERT_EQ(board.load(), 0);
		board.clear_sim_log();
	}

	void TearDown() override
	{
		/* an open file left by the tool would refuse the unload */
		if (board.loaded()) {
			EXPECT_EQ(board.unload(), 0);
		}
		board.expect_clean();
	}

	/* the MIB enable set, as mib enable leaves it */
	void start_counting()
	{
		board.poke(qnsw::kGlobalCtrl,
			   board.peek(qnsw::kGlobalCtrl) | qnsw::kGlobalMibEn);
		board.clear_sim_log();
	}

	std::uint16_t phy_peek(int phy, int reg)
	{
		return board.sim([&](qn_sim &s) {
			return qn_sim_phy_peek(&s, phy, reg);
		});
	}

	void phy_poke(int phy, int reg, std::uint16_t val)
	{
		board.sim([&](qn_sim &s) { qn_sim_phy_poke(&s, phy, reg, val); });
	}

	/* register reads and writes the switch saw, as (write, addr) pairs */
	std::vector<std::pair<bool, std::uint32_t>> accesses()
	{
		std::vector<std::pair<bool, std::uint32_t>> out;

		for (const qnsw::Access &a : board.accesses())
			out.emplace_back(a.write != 0, a.addr);
		return out;
	}

	qntest::Board board;
};

}  // namespace qn7360ctl_test

#endif
