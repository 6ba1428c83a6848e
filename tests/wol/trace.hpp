/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the MIB and WOL suites compare: switch register accesses decoded
 * from the model's frame log, and kernel log lines, both as plain values that
 * gtest prints readably.
 */
#ifndef QN_TEST_MIBWOL_TRACE_HPP
#define QN_TEST_MIBWOL_TRACE_HPP

#include "tests/support/board.hpp"
#include "tests/support/switch_log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mibwol {

/* the switch's registers and the access records, shared by every suite */
using namespace qnsw;

/* the decoded accesses since the last clear; a broken one fails the test */
inline std::vector<Access> accesses(qntest::Board &board)
{
	std::vector<Access> out = board.accesses();

	for (const Access &a : out)
		EXPECT_EQ(a.flags, 0u)
			<< "access " << a << " was broken up or failed";
	return out;
}

struct Line {
	int level;
	std::string text;

	bool operator==(const Line &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Line &l)
{
	os << '<' << l.level << '>';
	for (char c : l.text) {
		if (c == '\n')
			os << "\\n";
		else
			os << c;
	}
	return os;
}

inline Line info(std::string_view msg)
{
	return {6, "[qn7360][INFO]  " + std::string(msg)};
}

inline Line err(std::string_view msg)
{
	return {3, "[qn7360][ERROR] " + std::string(msg)};
}

inline Line dbg(std::string_view msg)
{
	return {7, "[qn7360][DEBUG] " + std::string(msg)};
}

/* the kernel log from record first on */
inline std::vector<Line> lines(const qntest::Board &board, std::size_t first = 0)
{
	std::vector<Line> out;

	for (const qnhost::LogRecord &r : board.log(first))
		out.push_back({r.level, r.text});
	return out;
}

/* the transport's own trace of each register access (qn7360_debug) */
inline bool is_transport_trace(const Line &l)
{
	const std::string_view tag = "[qn7360][DEBUG] ";
	std::string_view t = l.text;

	if (l.level != 7 || !t.starts_with(tag))
		return false;
	t.remove_prefix(tag.size());
	return t.starts_with("r switch reg ") || t.starts_with("w switch reg ") ||
	       (t.size() > 2 && t[0] >= '1' && t[0] <= '4' &&
		t.substr(1).starts_with(". phyAddr: "));
}

/* the log from record first on, without the transport's trace */
inline std::vector<Line> own_lines(const qntest::Board &board,
				   std::size_t first = 0)
{
	std::vector<Line> out;

	for (Line &l : lines(board, first))
		if (!is_transport_trace(l))
			out.push_back(std::move(l));
	return out;
}

}  // namespace mibwol

#endif /* QN_TEST_MIBWOL_TRACE_HPP */
