// SPDX-License-Identifier: GPL-2.0-only
/*
 * Internal PHYs through the switch's MDIO master: the register accesses of
 * one transaction, the bounded busy poll, the widths of the control word's
 * fields, and the extended registers behind PHY registers 30 and 31.
 */
#include "tests/switch/switch_fixture.hpp"

namespace {

using qntest::strf;
using qntest::to_text;
using qnsw::to_string;
using Strings = std::vector<std::string>;

constexpr u32 kStart = qnsw::kMdioStart;
constexpr u32 kCtrl = qnsw::kMdioCtrl;
constexpr u32 kWdata = qnsw::kMdioWdata;
constexpr u32 kRdata = qnsw::kMdioRdata;

std::string R(u32 addr, u32 val)
{
	return to_string(qnsw::R(addr, val));
}

std::string W(u32 addr, u32 val)
{
	return to_string(qnsw::W(addr, val));
}

/*
 * The accesses of one transaction whose start register stays busy for
 * `busy` polls (the model's setting; negative: for ever), as the master's
 * protocol has them: control read and write, data (writes only), start,
 * at most ten polls, and the result (reads that completed only).
 */
Strings transaction(bool write, u32 ctrl_before, u32 ctrl, u32 wdata, int busy,
		    u32 rdata)
{
	const bool done = busy >= 0 && busy < 10;
	const int ones = done ? busy : 10;
	Strings s = {R(kCtrl, ctrl_before), W(kCtrl, ctrl)};

	if (write)
		s.push_back(W(kWdata, wdata));
	s.push_back(W(kStart, 1));
	for (int i = 0; i < ones; i++)
		s.push_back(R(kStart, 1));
	if (done)
		s.push_back(R(kStart, 0));
	if (!write && done)
		s.push_back(R(kRdata, rdata));
	return s;
}

class Phy : public qntest::SwitchTest {
protected:
	void busy_polls(int n)
	{
		board.sim([n](qn_sim &s) { qn_sim_set_busy_polls(&s, n); });
	}

	u16 phy_peek(int phy, int reg)
	{
		return board.sim([=](qn_sim &s) {
			return qn_sim_phy_peek(&s, phy, reg);
		});
	}

	void phy_poke(int phy, int reg, u16 val)
	{
		board.sim([=](qn_sim &s) { qn_sim_phy_poke(&s, phy, reg, val); });
	}

	Strings accesses() { return to_text(board.accesses()); }
};

TEST_F(Phy, BusyPollIsBoundedToTenReads)
{
	const int cases[] = {0, 1, 9, 10, QN_SIM_BUSY_FOREVER};

	for (int busy : cases) {
		SCOPED_TRACE(strf("busy for %d polls", busy));
		const bool done = busy >= 0 && busy < 10;

		board.poke(kCtrl, 0);
		phy_poke(1, 4, 0);
		busy_polls(busy);
		clear_logs();
		EXPECT_EQ(api->phy_write(1, 4, 0xBEEF), done ? 0 : -1);
		EXPECT_EQ(accesses(),
			  transaction(true, 0, 0x00240004, 0xBEEF, busy, 0));
		EXPECT_EQ(phy_peek(1, 4), done ? 0xBEEF : 0);
		EXPECT_TRUE(locks_free());

		board.poke(kCtrl, 0);
		phy_poke(1, 5, 0x5A5A);
		busy_polls(busy);
		clear_logs();
		EXPECT_EQ(api->phy_read(1, 5), done ? 0x5A5A : -1);
		/* a time-out never reads the result register */
		EXPECT_EQ(accesses(),
			  transaction(false, 0, 0x00250008, 0, busy, 0x5A5A));
		EXPECT_TRUE(locks_free());
		/* and writes no line of its own */
		EXPECT_TRUE(qnhost::log().empty());
	}
}

TEST_F(Phy, ATransactionIsFiveAccessesWhenTheMasterIsQuick)
{
	clear_logs();
	ASSERT_EQ(api->phy_write(2, 9, 0x1234), 0);
	EXPECT_EQ(board.accesses().size(), 5u);
	/* every access is one four-frame transport access */
	EXPECT_EQ(board.frames().size(), 20u);

	clear_logs();
	EXPECT_EQ(api->phy_read(2, 9), 0x1234);
	EXPECT_EQ(board.accesses().size(), 5u);
	EXPECT_EQ(board.frames().size(), 20u);
}

/* PHY address and register are cut to five bits; the rest is preserved */
TEST_F(Phy, ControlWordTakesFiveBitFieldsAndKeepsTheOtherBits)
{
	struct Case {
		bool write;
		int phy;
		int reg;
		u32 before;
		u32 after;
	};
	const Case cases[] = {
		{true, 33, 40, 0, 0x00280004},
		{false, 33, 40, 0, 0x00280008},
		{true, 0, 0, 0xFFFFFFFF, 0xFC00FFF5},
		{false, 0, 0, 0xFFFFFFFF, 0xFC00FFF9},
		{false, 31, 31, 0xFFFFFFFF, 0xFFFFFFF9},
		/* a write's operation replaces a read's, and the other way */
		{true, 1, 2, 0x00000008, 0x00220004},
		{false, 1, 2, 0x00000004, 0x00220008},
		/* negative numbers are cut, not sign-extended into other fields */
		{false, -1, -1, 0, 0x03FF0008},
		{true, -32, -31, 0, 0x00010004},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(strf("%s PHY %d reg %d over 0x%08X",
				  c.write ? "write" : "read", c.phy, c.reg,
				  c.before));
		board.poke(kCtrl, c.before);
		clear_logs();
		if (c.write)
			EXPECT_EQ(api->phy_write(c.phy, c.reg, 0x0042), 0);
		else
			(void)api->phy_read(c.phy, c.reg);

		auto a = accesses();

		ASSERT_GE(a.size(), 2u);
		EXPECT_EQ(a[0], R(kCtrl, c.before));
		EXPECT_EQ(a[1], W(kCtrl, c.after));
	}
}

TEST_F(Phy, OutOfRangeAddressesReachTheCutPhyAndRegister)
{
	ASSERT_EQ(api->phy_write(33, 40, 0x0777), 0);
	EXPECT_EQ(phy_peek(1, 8), 0x0777);

	phy_poke(1, 9, 0x0999);
	EXPECT_EQ(api->phy_read(65, 41), 0x0999);
}

TEST_F(Phy, ReadGivesTheWholeResultRegister)
{
	board.sim([](qn_sim &s) { qn_sim_set_rdata_upper(&s, 0xFFFF); });
	phy_poke(3, 5, 0x0001);
	EXPECT_EQ(static_cast<u32>(api->phy_read(3, 5)), 0xFFFF0001u);
}

TEST_F(Phy, WriteDataRegisterGetsTheSixteenBitValue)
{
	clear_logs();
	ASSERT_EQ(api->phy_write(0, 4, 0xFFFF), 0);
	ASSERT_GE(accesses().size(), 3u);
	EXPECT_EQ(accesses()[2], W(kWdata, 0x0000FFFF));
}

TEST_F(Phy, TracingShowsEveryRegisterAccessOfATransaction)
{
	trace(true);
	clear_logs();
	ASSERT_EQ(api->phy_write(1, 4, 0xBEEF), 0);

	/* five accesses of five lines each, nothing of the PHY layer's own */
	auto log = qntest::log_lines();

	ASSERT_EQ(log.size(), 25u);
	EXPECT_EQ(log[4],
		  "<7>[qn7360][DEBUG] r switch reg 0x000F0004 regVal: 0x00000000\n");
	EXPECT_EQ(log[9],
		  "<7>[qn7360][DEBUG] w switch reg 0x000F0004 regVal: 0x00240004\n");
	EXPECT_EQ(log[14],
		  "<7>[qn7360][DEBUG] w switch reg 0x000F0008 regVal: 0x0000BEEF\n");
	EXPECT_EQ(log[19],
		  "<7>[qn7360][DEBUG] w switch reg 0x000F0000 regVal: 0x00000001\n");
	EXPECT_EQ(log[24],
		  "<7>[qn7360][DEBUG] r switch reg 0x000F0000 regVal: 0x00000000\n");
}

/* ---- extended registers ---------------------------------------------------- */

TEST_F(Phy, ExtendedWriteSelectsThroughThirtyAndWritesThroughThirtyOne)
{
	clear_logs();
	EXPECT_EQ(api->ext_write(2, 0x1234, 0xABCD), 0);

	Strings expected = transaction(true, 0, 0x005E0004, 0x1234, 0, 0);
	Strings data = transaction(true, 0x005E0004, 0x005F0004, 0xABCD, 0, 0);

	expected.insert(expected.end(), data.begin(), data.end());
	EXPECT_EQ(accesses(), expected);
	EXPECT_EQ(phy_peek(2, 30), 0x1234);
	EXPECT_EQ(board.sim([](qn_sim &s) {
		return qn_sim_phy_ext_peek(&s, 2, 0x1234);
	}),
		  0xABCD);
}

TEST_F(Phy, ExtendedReadSelectsThroughThirtyAndReadsThirtyOne)
{
	board.sim([](qn_sim &s) { qn_sim_phy_ext_poke(&s, 4, 0x8001, 0x0F0F); });
	clear_logs();
	EXPECT_EQ(api->ext_read(4, 0x8001), 0x0F0F);

	Strings expected = transaction(true, 0, 0x009E0004, 0x8001, 0, 0);
	Strings data = transaction(false, 0x009E0004, 0x009F0008, 0, 0, 0x0F0F);

	expected.insert(expected.end(), data.begin(), data.end());
	EXPECT_EQ(accesses(), expected);
	EXPECT_TRUE(locks_free());
}

TEST_F(Phy, ExtendedAccessOnAStuckMasterTimesOutAndFreesTheLocks)
{
	busy_polls(QN_SIM_BUSY_FOREVER);

	/* the select times out: nothing goes through register 31 */
	clear_logs();
	EXPECT_EQ(api->ext_write(0, 0x0010, 0x0001), -1);
	EXPECT_EQ(board.accesses().size(), 14u);
	EXPECT_TRUE(locks_free());

	clear_logs();
	EXPECT_EQ(api->ext_read(0, 0x0010), -1);
	EXPECT_EQ(board.accesses().size(), 14u);
	for (const qnsw::Access &a : board.accesses())
		EXPECT_NE(a.addr, kRdata);
	EXPECT_TRUE(locks_free());
}

/*
 * A select that times out leaves register 30 on the extended register
 * selected before.  Going on through register 31 would read that one, or
 * write the caller's value into it.  The polls of the select alone fail
 * here (a failed read frame reads as busy; two read frames for the control
 * word, then two per poll), so the master would take a data transaction.
 */
TEST_F(Phy, ExtendedAccessStopsWhenItsSelectTimesOut)
{
	const bool writes[] = {true, false};

	for (bool write : writes) {
		SCOPED_TRACE(write ? "write" : "read");
		ASSERT_EQ(api->ext_write(3, 0x0005, 0x1111), 0);
		clear_logs();
		board.sim([](qn_sim &s) {
			qn_sim_fail_frames(&s, 0, 2, 20, -EIO);
		});
		EXPECT_EQ(write ? api->ext_write(3, 0x002b, 0x4321) :
				  api->ext_read(3, 0x002b),
			  -1);
		board.sim([](qn_sim &s) { qn_sim_fail_frames(&s, 0, 0, 0, 0); });

		Strings acc = accesses();

		ASSERT_EQ(acc.size(), 14u);
		EXPECT_EQ(acc[1], W(kCtrl, 0x007E0004));
		EXPECT_EQ(acc[2], W(kWdata, 0x002b));
		EXPECT_EQ(acc[3], W(kStart, 1));
		EXPECT_EQ(board.sim([](qn_sim &s) {
			return qn_sim_phy_ext_peek(&s, 3, 0x0005);
		}),
			  0x1111);
		EXPECT_TRUE(locks_free());
	}
}

}  // namespace
