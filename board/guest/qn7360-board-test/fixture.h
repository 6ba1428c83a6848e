/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The test fixture every board test starts from: the board as start-up
 * left it, the fixture's logs empty, the kernel log read from now on.
 * After the test every driver line the test saw must carry the level its
 * tag names.
 */
#ifndef QN_BOARD_FIXTURE_H
#define QN_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "board.h"
#include "kmsg.h"

namespace qnboard {

class BoardTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	Sim sim;
	Kmsg log;
};

/* the five trace lines of one register read or write */
std::vector<std::string> read_trace(uint32_t addr, uint32_t val);
std::vector<std::string> write_trace(uint32_t addr, uint32_t val);

/* the /proc/smi usage message: one record at level 3 */
std::string smi_usage();
/* the /proc/mib usage text: six records at level 3 */
std::vector<std::string> mib_usage();

/* lines of several groups, one after the other */
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts);

/* only the lines that contain text */
std::vector<std::string> grep(const std::vector<std::string> &lines,
			      const std::string &text);

} // namespace qnboard

#endif
