// SPDX-License-Identifier: GPL-2.0-only
/*
 * The trace events of switch access: nothing while they are off; while on,
 * one qn7360_reg event per register access, field for field the access the
 * switch saw, and one qn7360_phy event per internal PHY transaction with
 * its busy polls and result.
 */
#include "tests/switch/switch_fixture.hpp"

#include <climits>

namespace {

using Fields = std::map<std::string, std::int64_t>;

// The base SetUp loads the driver and creates api, so it has to run first. Events and the access
// log are then emptied together, which lets a test compare the two from the same starting point.
class Trace : public qntest::SwitchTest {
protected:
	void SetUp() override
	{
		qntest::SwitchTest::SetUp();
		qnhost::trace_enable(true);
		qnhost::clear_trace();
		clear_logs();
	}

	void busy_polls(int n)
	{
		board.sim([n](qn_sim &s) { qn_sim_set_busy_polls(&s, n); });
	}

	// Copies the matching events in the order they were recorded, so index i is the i-th event of
	// that name.
	std::vector<qnhost::TraceEvent> events(const std::string &name)
	{
		std::vector<qnhost::TraceEvent> out;

		for (const qnhost::TraceEvent &ev : qnhost::trace_events())
			if (ev.name == name)
				out.push_back(ev);
		return out;
	}

	/* the register events as the access log writes its records */
	std::vector<qnsw::Access> reg_accesses()
	{
		// Only direction, address and value are carried over. An event's err has no place in the
		// record, so tests check it separately.
		std::vector<qnsw::Access> out;

		for (const qnhost::TraceEvent &ev : events("qn7360_reg"))
			out.push_back(
				{ev.fields.at("write") != 0,
				 static_cast<std::uint32_t>(ev.fields.at("addr")),
				 static_cast<std::uint32_t>(ev.fields.at("val"))});
		return out;
	}
};

TEST_F(Trace, EventsAreOffUntilEnabled)
{
	qnhost::trace_enable(false);

	api->write(0x80008, 1);
	(void)api->read(0x80008);
	ASSERT_EQ(api->phy_write(1, 4, 0xBEEF), 0);
	EXPECT_TRUE(qnhost::trace_events().empty());
	// One write, one read and the five accesses of a quick PHY write make 7: the driver does the
	// same bus work with events off.
	EXPECT_EQ(board.accesses().size(), 7u);
}

TEST_F(Trace, EveryRegisterAccessIsOneEventAsTheSwitchSawIt)
{
	api->write(0x80008, 0xA5A5F00D);
	EXPECT_EQ(api->read(0x80008), 0xA5A5F00Du);
	EXPECT_EQ(api->phy_read(2, 9), 0);
	ASSERT_EQ(api->ext_write(3, 0x1F, 0x0042), 0);

	// The plain write and read give 2, the PHY read 5 (control read and write, start, one poll,
	// result), and the extended write 10, being two transactions of 5.
	EXPECT_EQ(board.accesses().size(), 2u + 5 + 10);
	EXPECT_EQ(reg_accesses(), board.accesses());
	for (const qnhost::TraceEvent &ev : events("qn7360_reg"))
		EXPECT_EQ(ev.fields.at("err"), 0) << ev.fields.at("addr");
	/* no debug line: the events do not depend on qn7360_debug */
	EXPECT_TRUE(qnhost::log().empty());
}

TEST_F(Trace, AFailedFrameGivesTheAccessItsFirstError)
{
	// Lets one write frame pass and fails the next, which is the lower address half of the first
	// write. Its two data frames then succeed, so err must keep the earlier failure; the second
	// write has four good frames and reports 0.
	board.sim([](qn_sim &s) { qn_sim_fail_frames(&s, 1, 1, 1, -EIO); });

	api->write(0x80008, 0x1234);
	api->write(0x80008, 0x1234);
	ASSERT_EQ(events("qn7360_reg").size(), 2u);
	EXPECT_EQ(events("qn7360_reg")[0].fields.at("err"), -EIO);
	EXPECT_EQ(events("qn7360_reg")[1].fields.at("err"), 0);
}

/* a transaction's event: the wire's five-bit PHY and register */
struct PhyCase {
	const char *name;
	bool write;
	int busy;
	Fields fields;
};

void PrintTo(const PhyCase &c, std::ostream *os)
{
	*os << c.name;
}

// A completed transaction counts its busy polls plus the one that found the master idle, so 3
// gives 4 and 9 gives 10. A time-out stops at 10. A read that timed out reports val 0, while a
// write keeps the value it was given.
const PhyCase kPhyCases[] = {
	{"QuickRead",
	 false,
	 0,
	 {{"phy", 1},
	  {"reg", 5},
	  {"val", 0x5A5A},
	  {"write", 0},
	  {"result", 0},
	  {"polls", 1}}},
	{"ReadDoneOnTheLastPoll",
	 false,
	 9,
	 {{"phy", 1},
	  {"reg", 5},
	  {"val", 0x5A5A},
	  {"write", 0},
	  {"result", 0},
	  {"polls", 10}}},
	{"ReadTimedOut",
	 false,
	 QN_SIM_BUSY_FOREVER,
	 {{"phy", 1},
	  {"reg", 5},
	  {"val", 0},
	  {"write", 0},
	  {"result", -ETIMEDOUT},
	  {"polls", 10}}},
	{"WriteAfterThreeBusyPolls",
	 true,
	 3,
	 {{"phy", 1},
	  {"reg", 5},
	  {"val", 0xBEEF},
	  {"write", 1},
	  {"result", 0},
	  {"polls", 4}}},
	{"WriteTimedOut",
	 true,
	 QN_SIM_BUSY_FOREVER,
	 {{"phy", 1},
	  {"reg", 5},
	  {"val", 0xBEEF},
	  {"write", 1},
	  {"result", -ETIMEDOUT},
	  {"polls", 10}}},
};

class TracePhy : public Trace, public ::testing::WithParamInterface<PhyCase> {};

TEST_P(TracePhy, IsOneEventWithItsPollsAndResult)
{
	const PhyCase &c = GetParam();

	board.sim([](qn_sim &s) { qn_sim_phy_poke(&s, 1, 5, 0x5A5A); });
	busy_polls(c.busy);
	qnhost::clear_trace();
	/* PHY 33 and register 37 reach PHY 1, register 5 */
	if (c.write)
		(void)api->phy_write(33, 37, 0xBEEF);
	else
		(void)api->phy_read(33, 37);

	const auto phy = events("qn7360_phy");
	ASSERT_EQ(phy.size(), 1u);
	EXPECT_EQ(phy[0].fields, c.fields);
	// This holds for time-outs too: a stuck read is control read, control write, start and ten
	// polls, 13 events and 13 accesses.
	EXPECT_EQ(reg_accesses(), board.accesses());
}

INSTANTIATE_TEST_SUITE_P(Transactions, TracePhy, ::testing::ValuesIn(kPhyCases),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

TEST_F(Trace, AnExtendedAccessIsItsTwoTransactions)
{
	ASSERT_EQ(api->ext_write(2, 0x1F, 0x0042), 0);
	ASSERT_EQ(api->ext_read(2, 0x1F), 0x0042);

	const auto phy = events("qn7360_phy");
	// Selecting the extended register is a write to register 30 even when the access is a read, so
	// only the fourth event has write 0, and it carries the value read.
	ASSERT_EQ(phy.size(), 4u);
	const int regs[] = {30, 31, 30, 31};
	const int writes[] = {1, 1, 1, 0};
	for (std::size_t i = 0; i < phy.size(); i++) {
		EXPECT_EQ(phy[i].fields.at("reg"), regs[i]) << i;
		EXPECT_EQ(phy[i].fields.at("write"), writes[i]) << i;
	}
	EXPECT_EQ(phy[3].fields.at("val"), 0x0042);
}

}  // namespace
