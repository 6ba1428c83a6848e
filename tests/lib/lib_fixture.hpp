/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The library over the host-built driver on the standard board: a chip
 * opened through HostIo, the switch model to look at, and the driver's
 * log since the test began.
 */
#ifndef QN7360_TEST_LIB_FIXTURE_HPP
#define QN7360_TEST_LIB_FIXTURE_HPP

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qn7360/qn7360.h"
#include "tests/lib/host_io.hpp"
#include "tests/support/board.hpp"

namespace qn7360_test {

/* the C API's handle, closed at the end of its scope */
struct ChipHandle {
	qn7360_chip *chip = nullptr;

	ChipHandle() = default;
	ChipHandle(const ChipHandle &) = delete;
	ChipHandle &operator=(const ChipHandle &) = delete;
	~ChipHandle() { qn7360_close(chip); }
	operator qn7360_chip *() const { return chip; }
};

class LibTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board.load(), 0);
		ASSERT_EQ(open(handle, io), 0) << qn7360_last_error();
		board.clear_sim_log();
		log_start = qnhost::log_size();
	}

	void TearDown() override
	{
		qn7360_close(handle.chip);
		handle.chip = nullptr;
		if (board.loaded()) {
			EXPECT_EQ(board.unload(), 0);
		}
		board.expect_clean();
	}

	static int open(ChipHandle &h, qn7360::Io &with, unsigned int flags = 0)
	{
		return qn7360_open_io(QN7360_DEFAULT_DEVICE, qn7360::Io::table(),
				      &with, flags, &h.chip);
	}

	/* register reads and writes the switch saw, as (write, addr) pairs */
	std::vector<std::pair<bool, std::uint32_t>> accesses()
	{
		std::vector<std::pair<bool, std::uint32_t>> out;

		for (const qnsw::Access &a : board.accesses())
			out.emplace_back(a.write != 0, a.addr);
		return out;
	}

	/* the driver's log lines since the test's start */
	std::vector<std::string> log_lines()
	{
		std::vector<qnhost::LogRecord> log = qnhost::log();
		std::vector<std::string> out;

		for (std::size_t i = log_start; i < log.size(); i++)
			out.push_back(log[i].text);
		return out;
	}

	void busy_phys()
	{
		board.sim([](qn_sim &s) {
			qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
		});
	}

	qntest::Board board;
	HostIo io;
	ChipHandle handle;
	std::size_t log_start = 0;
};

}  // namespace qn7360_test

#endif
