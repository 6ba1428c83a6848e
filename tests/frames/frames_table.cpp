// SPDX-License-Identifier: GPL-2.0-only
/*
 * Prints the MDIO frames of every operation, next to the protocol's
 * minimum, as a markdown table.  Exits 1 when an operation makes more
 * frames than its minimum (or fails to run).
 *
 *	frames_table [--check]
 */
#include "tests/frames/frame_ops.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char **argv)
{
	const auto &ops = qnframes::frame_ops();
	std::vector<qnframes::FrameCount> counts;
	bool quiet = argc > 1 && std::string_view(argv[1]) == "--check";
	int bad = 0;

	for (const qnframes::FrameOp &op : ops) {
		counts.push_back(qnframes::measure(op));
		if (!counts.back().ran || counts.back().frames > op.min_frames)
			bad++;
	}
	if (!quiet)
		std::fputs(qnframes::markdown(ops, counts).c_str(), stdout);
	if (bad)
		std::fprintf(stderr,
			     "%d operation(s) above the minimum or "
			     "not carried out\n",
			     bad);
	return bad ? 1 : 0;
}
