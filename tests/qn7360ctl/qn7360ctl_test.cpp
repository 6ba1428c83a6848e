// SPDX-License-Identifier: GPL-2.0-only
#include <gtest/gtest.h>
#include <sstream>
#include "cli.hpp"
#include "host_system.hpp"
#include "tests/support/board.hpp"

// Runs a list of commands in order against one loaded board and prints each command line with its
// exit status, stdout and stderr. HostSystem is new for each command but the board is not, so
// later commands meet the state that earlier ones left. The load is the sole assertion.
TEST(Explore, Print)
{
	qntest::Board board;
	ASSERT_EQ(board.load(), 0);
	std::vector<std::vector<std::string>> cmds = {
		{"status"}, {"--json", "status"}, {"reg", "read", "80100"}, {"reg","dump","80200","5","--json"},
		{"phy","show","0"}, {"phy","show","0","--json"}, {"phy","read","1","1"}, {"phy","ext-read","1","10"},
		{"mib","show","0","8"}, {"wol","status"}, {"wol","clear"}, {"power","status"}, {"link","status"},
		{"hwcheck"}, {"--json","hwcheck"}, {"mib","enable"}, {"status"}, {"power","off"}, {"status"}, {"wol","clear"}, {"--json","status"},
	};
	for (auto &c : cmds) {
		qn7360ctl_test::HostSystem sys;
		std::ostringstream o, e;
		int code = qn7360ctl::run(c, sys, o, e);
		std::string line;
		for (auto &a : c) line += a + " ";
		std::cout << "$ " << line << "-> " << code << "\n" << o.str() << e.str();
	}
}
