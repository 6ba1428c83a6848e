// SPDX-License-Identifier: GPL-2.0-only
/*
 * The board suite's fixture and the environment of the whole run.
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace qnboard {

namespace {

/* the whole run needs the driver and the fixture loaded by the board */
class BoardEnvironment : public ::testing::Environment {
public:
	// A fatal failure here makes gtest skip the tests altogether. The marks are allowed now
	// because each Kmsg::read() of the tests writes one.
	void SetUp() override
	{
		ASSERT_EQ(access(kParams.c_str(), F_OK), 0)
			<< kModule << " is not loaded";
		ASSERT_EQ(access(kSim.c_str(), F_OK), 0)
			<< "the fixture's controls are missing";
		Kmsg::allow_marks();
	}
};

// Initialising this variable registers the environment before main() starts. gtest takes ownership
// and deletes it, hence release().
[[maybe_unused]] const auto *const environment =
	::testing::AddGlobalTestEnvironment(
		std::make_unique<BoardEnvironment>().release());

// step(1, 13, 0x8) gives "1. phyAddr: 0x001D regAddr: 0x000D regVal: 0x0008" behind the level and
// tag that dbg() adds.
std::string step(int n, int reg, unsigned int val)
{
	char buf[80];

	std::snprintf(buf, sizeof(buf),
		      "%d. phyAddr: 0x001D regAddr: 0x%04X regVal: 0x%04X", n,
		      reg, val);
	return dbg(buf);
}

std::string summary(char rw, uint32_t addr, uint32_t val)
{
	char buf[80];

	std::snprintf(buf, sizeof(buf), "%c switch reg 0x%08X regVal: 0x%08X",
		      rw, addr, val);
	return dbg(buf);
}

} // namespace

// Restoring comes first, since the traffic and log lines it may cause must not count as the test's
// own.
void BoardTest::SetUp()
{
	restore_board(sim);
	sim.clear_log();
	log.skip();
}

void BoardTest::TearDown()
{
	// This last read adds what the test left unread to the history; records dropped by skip() are
	// not in it.
	log.read();
	for (const auto &rec : log.history()) {
		int want = tag_level(rec.text);

		// Records from user space and lines without a known tag have no level to be held to.
		if (rec.facility == 0 && want >= 0) {
			EXPECT_EQ(rec.level, want)
				<< "logged at the wrong level: " << rec.text;
		}
	}
}

std::vector<std::string> read_trace(uint32_t addr, uint32_t val)
{
	// Address and value go as 16-bit halves, upper first: 0x80100 becomes 0x0008 and 0x0100. Reads
	// use registers 13 and 15, writes 12 and 14.
	return {
		step(1, 13, addr >> 16), step(2, 13, addr & 0xFFFF),
		step(3, 15, val >> 16),	 step(4, 15, val & 0xFFFF),
		summary('r', addr, val),
	};
}

std::vector<std::string> write_trace(uint32_t addr, uint32_t val)
{
	return {
		step(1, 12, addr >> 16), step(2, 12, addr & 0xFFFF),
		step(3, 14, val >> 16),	 step(4, 14, val & 0xFFFF),
		summary('w', addr, val),
	};
}

std::string smi_usage()
{
	// A single err() call, so only the first line carries the level and tag, and no line end
	// closes the text.
	return err(
		"SMI Usage:\n"
		"  Read switch reg:\n"
		"    echo read <switch_reg_addr> > /proc/smi\n\n"
		"  Write switch reg:\n"
		"    echo write <switch_reg_addr> <reg_value> > /proc/smi\n\n"
		"  Read switch internal PHY MII reg:\n"
		"    echo intphy read <int_phy_address> <mii_reg_addr> > /proc/smi\n\n"
		"  Write switch internal PHY MII reg:\n"
		"    echo intphy write <int_phy_address> <mii_reg_addr> <reg_value> > /proc/smi\n\n"
		"  Read switch internal PHY ext reg:\n"
		"    echo intphy extread <int_phy_address> <ext_reg_addr> > /proc/smi\n\n"
		"  Write switch internal PHY ext reg:\n"
		"    echo intphy extwrite <int_phy_address> <ext_reg_addr> <reg_value> > /proc/smi");
}

std::vector<std::string> mib_usage()
{
	return {
		err("usage: "),
		err(" mib enable : for example, echo mib enable > /proc/mib"),
		err(" mib disable : for example, echo mib disable > /proc/mib"),
		err(" mib clear : for example, echo mib clear > /proc/mib"),
		err(" mib get port : for example, echo mib get 8> /proc/mib"),
		err(" get mib 8/9 for extern RGMII counter "),
	};
}

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> out;

	for (const auto &part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

// Plain, case-sensitive substring match; order and duplicates are kept.
std::vector<std::string> grep(const std::vector<std::string> &lines,
			      const std::string &text)
{
	std::vector<std::string> out;

	for (const auto &line : lines)
		if (line.find(text) != std::string::npos)
			out.push_back(line);
	return out;
}

} // namespace qnboard
