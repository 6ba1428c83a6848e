// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch model's own contract, where the driver's tests lean on it.
 */
extern "C" {
#include "sim/qn_sim.h"
}

#include "tests/support/switch_log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

// Drives a software model of a switch chip through its C interface and checks the replies, its
// registers and its logs. Most traffic goes through the fixture's read32 and write32, which split
// a 32-bit access into four bus frames; the internal-PHY helpers are built on these two. Peeks
// look at the model's state without a bus frame, and pokes set it up, so a test can tell what a
// frame did from what it returned. The fixture starts from a freshly initialised model, and loops
// over cases that leave state behind initialise it again.
constexpr unsigned kSmi = qnsw::kSmiPhy;

using qnsw::Access;
using qnsw::Frame;

constexpr uint32_t kCtrlWrite = 0x4;
constexpr uint32_t kCtrlRead = 0x8;
// Covers the PHY number in bits 25 to 21, the register in bits 20 to 16 and bits 3 to 1, which
// hold the operation. These bits are cleared before new values go in, so leftovers from the last
// transaction cannot mix with them; the other bits are preserved.
constexpr uint32_t kCtrlFields = 0x03FF000E;
// The default poll limit in master_wait. A transaction that stays busy for nine polls still
// completes within it, and one that stays busy for ten does not.
constexpr int kDriverPolls = 10;

/* The model is large: keep it off the stack. */
class SimTest : public ::testing::Test {
protected:
	void SetUp() override { qn_sim_init(s); }

	/* A register access exactly as the driver's transport makes it. */
	uint32_t read32(uint32_t addr)
	{
		qn_sim_mdio_write(s, kSmi, 13, addr >> 16);
		qn_sim_mdio_write(s, kSmi, 13, addr & 0xFFFF);
		uint32_t hi = qn_sim_mdio_read(s, kSmi, 15);
		uint32_t lo = qn_sim_mdio_read(s, kSmi, 15);

		return (hi & 0xFFFF) << 16 | (lo & 0xFFFF);
	}

	// Two address frames to register 12 and two data frames to register 14. The order matters,
	// because the model performs the write on the last of the four. Frame errors are not reported
	// here, so tests that need them send the frames one by one.
	void write32(uint32_t addr, uint32_t val)
	{
		qn_sim_mdio_write(s, kSmi, 12, addr >> 16);
		qn_sim_mdio_write(s, kSmi, 12, addr & 0xFFFF);
		qn_sim_mdio_write(s, kSmi, 14, val >> 16);
		qn_sim_mdio_write(s, kSmi, 14, val & 0xFFFF);
	}

	/* Start an internal-PHY transaction the way the driver does. */
	void master_start(int phy, int reg, uint32_t op, uint16_t val = 0)
	{
		uint32_t ctrl = read32(qnsw::kMdioCtrl);

		// For PHY 4, register 31 and a write, the fields are 0x00800000 | 0x001F0000 | 0x4 =
		// 0x009F0004. With all other bits already set in the register, the word written is
		// 0xFC9FFFF5.
		ctrl = (ctrl & ~kCtrlFields) | uint32_t(phy & 0x1F) << 21 |
		       uint32_t(reg & 0x1F) << 16 | op;
		write32(qnsw::kMdioCtrl, ctrl);
		// The data register has to be loaded before the start bit is written. Other operations
		// skip it, so val has no effect for them.
		if (op == kCtrlWrite)
			write32(qnsw::kMdioWdata, val);
		write32(qnsw::kMdioStart, 1);
	}

	/* Polls until done, at most max; returns polls made or -1. */
	int master_wait(int max = kDriverPolls)
	{
		for (int i = 1; i <= max; i++)
			if (read32(qnsw::kMdioStart) == 0)
				return i;
		return -1;
	}

	// Returns the whole 32-bit read-data register rather than its low 16 bits, so an upper half
	// set in the model is visible to the caller. -1 means the master was still busy after the
	// default number of polls.
	int phy_read(int phy, int reg)
	{
		master_start(phy, reg, kCtrlRead);
		if (master_wait() < 0)
			return -1;
		return int(read32(qnsw::kMdioRdata));
	}

	// Success means that the master finished, not that a PHY took the value: a write to an absent
	// PHY or to a read-only register also returns 0.
	int phy_write(int phy, int reg, uint16_t val)
	{
		master_start(phy, reg, kCtrlWrite, val);
		return master_wait() < 0 ? -1 : 0;
	}

	// Copies the log from index from up to the newest frame, so a whole exchange can be compared
	// at once. Indexes count from the last clear. Entry from must still be in the log, because
	// qn_sim_frame_at gives null for one that has been overwritten and the result is dereferenced.
	std::vector<Frame> frames_since(unsigned long from)
	{
		std::vector<Frame> out;

		for (unsigned long i = from; i < qn_sim_frame_total(s); i++) {
			const qn_sim_frame *f = qn_sim_frame_at(s, i);

			out.push_back({f->write != 0, f->phy, f->reg, f->val,
				       f->flags});
		}
		return out;
	}

	// The counterpart of frames_since for whole register accesses, with the same rule for from.
	// One complete access stands for four frames, so the two logs need separate indexes.
	std::vector<Access> accesses_since(unsigned long from)
	{
		std::vector<Access> out;

		for (unsigned long i = from; i < qn_sim_access_total(s); i++) {
			const qn_sim_access *a = qn_sim_access_at(s, i);

			out.push_back({a->write != 0, a->addr, a->val, a->flags});
		}
		return out;
	}

	// Must be declared before s: members are initialised in declaration order, and s takes its
	// pointer from here. It owns the model for the life of the test.
	std::unique_ptr<qn_sim> owner = std::make_unique<qn_sim>();
	qn_sim *s = owner.get();
};

// An expected write frame to the switch's own bus address, with the flags clear unless given.
Frame w(int reg, uint16_t val, uint8_t flags = 0)
{
	return {true, kSmi, static_cast<unsigned>(reg), val, flags};
}

// An expected read frame. The register is fixed to the read-data one, since a well-formed access
// reads no other.
Frame r(uint16_t val, uint8_t flags = 0)
{
	return {false, kSmi, qnsw::kSmiReadData, val, flags};
}

/* ---- SMI frame protocol ---- */

TEST_F(SimTest, HwCheckReadIsFourFramesGiving7FA)
{
	// Makes the first frame of the read index 0, which the comparisons below count from.
	qn_sim_clear_log(s);
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);

	std::vector<Frame> want = {w(13, 0x0008), w(13, 0x0100), r(0x0000),
				   r(0x07FA)};
	EXPECT_EQ(frames_since(0), want);
	std::vector<Access> acc = {
		{false, qnsw::kHwCheck, qnsw::kHwCheckValue, 0}};
	EXPECT_EQ(accesses_since(0), acc);
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 0u);
}

TEST_F(SimTest, WriteThenReadRoundTripsUpperHalfFirst)
{
	struct Case {
		uint32_t addr;
		uint32_t val;
	};
	// The values have different halves where order matters: 0x00010002 would come back as
	// 0x00020001 if one side swapped them. The addresses include 0 and one with all upper bits
	// set, so no address bit is assumed to be unused.
	const Case cases[] = {
		{qnsw::kIntrMask, qnsw::kWolBit},
		{0xFFFF0000, 0xDEADBEEF},
		{0x0, 0xFFFFFFFF},
		{0x1234ABCD, 0x00010002},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.addr);
		// The log keeps growing over the cases, so each comparison starts at the frame count
		// before its own write.
		unsigned long from = qn_sim_frame_total(s);

		write32(c.addr, c.val);
		std::vector<Frame> want = {w(12, c.addr >> 16),
					   w(12, c.addr & 0xFFFF),
					   w(14, c.val >> 16),
					   w(14, c.val & 0xFFFF)};
		EXPECT_EQ(frames_since(from), want);
		EXPECT_EQ(read32(c.addr), c.val);
		EXPECT_EQ(qn_sim_peek(s, c.addr), c.val);
	}
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 0u);
}

TEST_F(SimTest, WriteTakesEffectOnlyOnTheFourthFrame)
{
	qn_sim_mdio_write(s, kSmi, 12, 0x0010);
	qn_sim_mdio_write(s, kSmi, 12, 0x0020);
	qn_sim_mdio_write(s, kSmi, 14, 0x1111);
	// Three of the four frames have been sent and the register still holds 0. There is no moment
	// at which half of the new value, 0x11110000, can be seen.
	EXPECT_EQ(qn_sim_peek(s, 0x100020), 0u);
	qn_sim_mdio_write(s, kSmi, 14, 0x2222);
	EXPECT_EQ(qn_sim_peek(s, 0x100020), 0x11112222u);
}

TEST_F(SimTest, ReadHappensOnTheSecondAddressFrame)
{
	// The status register clears when read, which makes the moment of the read visible. Its value
	// must be latched at that moment, because the two data frames still deliver 0x0005 and 0x0001
	// after the register itself has become 0.
	qn_sim_poke(s, qnsw::kIntrStatus, 0x00050001);
	qn_sim_mdio_write(s, kSmi, 13, 0x0008);
	EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), 0x00050001u);
	qn_sim_mdio_write(s, kSmi, 13, 0x0044);
	EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), 0u);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0x0005);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0x0001);
}

TEST_F(SimTest, AccessInterleavedInsideAnotherIsFlagged)
{
	qn_sim_clear_log(s);
	qn_sim_mdio_write(s, kSmi, 13, 0x0008);
	qn_sim_mdio_write(s, kSmi, 13, 0x0100);
	// Cuts in after the address of a read has been sent but before its data is fetched.
	write32(0x1234, 0x55);
	qn_sim_mdio_read(s, kSmi, 15);
	qn_sim_mdio_read(s, kSmi, 15);

	const uint8_t oos = QN_SIM_F_OUT_OF_SEQ;
	// Three frames carry the flag: the write's first frame, which breaks the read, and the two
	// data reads, which now belong to no open access and return 0. The rest of the write is in
	// order.
	std::vector<Frame> want = {w(13, 0x0008),      w(13, 0x0100),
				   w(12, 0x0000, oos), w(12, 0x1234),
				   w(14, 0x0000),      w(14, 0x0055),
				   r(0, oos),	       r(0, oos)};
	EXPECT_EQ(frames_since(0), want);
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 3u);
	/* the intruder is a complete access of its own */
	EXPECT_EQ(qn_sim_peek(s, 0x1234), 0x55u);
	// The broken read is logged first with the value it had fetched, although the bus never
	// delivered it. The write that broke it has clear flags.
	std::vector<Access> acc = {{false, qnsw::kHwCheck, qnsw::kHwCheckValue,
				    oos},
				   {true, 0x1234, 0x55, 0}};
	EXPECT_EQ(accesses_since(0), acc);
}

/*
 * The tests decode accesses from the frame log themselves (qnsw::decode);
 * on traffic with every kind of break in it they must see the accesses the
 * model saw.  A broken access's value is what it had when it broke: the
 * model's register value, the decoder's wire halves, so only clean ones
 * compare by value.
 */
TEST_F(SimTest, TheTestsDecoderSeesTheAccessesTheModelLogs)
{
	qn_sim_clear_log(s);
	read32(qnsw::kHwCheck);
	write32(qnsw::kGlobalCtrl, 0x5);
	/* a read broken into by a write */
	qn_sim_mdio_write(s, kSmi, 13, 0x0008);
	qn_sim_mdio_write(s, kSmi, 13, 0x0100);
	write32(0x1234, 0x55);
	qn_sim_mdio_read(s, kSmi, 15);
	/* frames to another address and to registers the port ignores */
	qn_sim_mdio_write(s, kSmi, 12, 0x0008);
	qn_sim_mdio_read(s, 3, 1);
	qn_sim_mdio_write(s, kSmi, 2, 0x1);
	qn_sim_mdio_write(s, kSmi, 12, 0x0004);
	qn_sim_mdio_write(s, kSmi, 14, 0x0000);
	qn_sim_mdio_write(s, kSmi, 14, 0x0007);
	/* a write cut short by a read */
	qn_sim_mdio_write(s, kSmi, 12, 0x0010);
	read32(qnsw::kHwCheck);
	/* a failed frame, then frames the dark switch never sees */
	qn_sim_fail_frames(s, 1, 1, 1, -EIO);
	write32(0x1000, 0xAA);
	// Switching the power resets the registers but keeps the log, so indexes from 0 stay valid for
	// both sides of the comparison.
	qn_sim_set_power(s, 0);
	write32(0x1000, 0xBB);
	qn_sim_set_power(s, 1);
	read32(qnsw::kHwCheck);

	std::vector<Access> model = accesses_since(0);
	std::vector<Access> decoded = qnsw::decode(frames_since(0));

	// The loop below indexes both lists by the same i, so a difference in length has to stop the
	// test here.
	ASSERT_EQ(decoded.size(), model.size());
	for (std::size_t i = 0; i < model.size(); i++) {
		SCOPED_TRACE(i);
		Access want = model[i], got = decoded[i];

		// Flags, address and direction are still compared for a broken access; just the value is
		// blanked on both sides.
		if (want.flags)
			want.val = got.val = 0;
		EXPECT_EQ(got, want);
	}
	// Ties the last entry to a known result. Agreement between the two lists alone would not show
	// that the final read was seen as a clean one.
	EXPECT_EQ(decoded.back(), qnsw::R(qnsw::kHwCheck, qnsw::kHwCheckValue));
}

TEST_F(SimTest, WriteCutShortByAnotherAccessIsNotPerformed)
{
	qn_sim_mdio_write(s, kSmi, 12, 0x0010);
	qn_sim_mdio_write(s, kSmi, 12, 0x0000);
	qn_sim_mdio_write(s, kSmi, 14, 0xAAAA);
	// Arrives when the write lacks just its last frame. The read wins and returns its normal
	// value, and the late 0xBBBB finds no open write. Those two breaks make the count of 2 below.
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
	qn_sim_mdio_write(s, kSmi, 14, 0xBBBB);

	EXPECT_EQ(qn_sim_peek(s, 0x100000), 0u);
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 2u);
	// The abandoned write is still logged, with its full address, even though the register was not
	// changed.
	const qn_sim_access *a = qn_sim_access_at(s, 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->flags, QN_SIM_F_OUT_OF_SEQ);
	EXPECT_EQ(a->addr, 0x100000u);
}

TEST_F(SimTest, StrayFramesAreFlaggedAndDoNothing)
{
	struct Case {
		const char *what;
		bool write;
		int reg;
		// The expected return code, also for the write cases: a stray frame is no bus error and
		// returns 0.
		int want_read;
	};
	const Case cases[] = {
		{"data write without address", true, 14, 0},
		{"write to the read-data register", true, 15, 0},
		{"data read without address", false, 15, 0},
		{"read of the write-address register", false, 12, 0},
		{"read of the read-address register", false, 13, 0},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Starts the frame index and the counters at 0 for the case, so the stray frame is entry
		// 0.
		qn_sim_init(s);
		int ret = c.write ? qn_sim_mdio_write(s, kSmi, c.reg, 0x0008) :
				    qn_sim_mdio_read(s, kSmi, c.reg);
		EXPECT_EQ(ret, c.want_read);
		EXPECT_EQ(qn_sim_out_of_seq_total(s), 1u);
		EXPECT_EQ(qn_sim_frame_at(s, 0)->flags, QN_SIM_F_OUT_OF_SEQ);
		/* the port is back in step for the next access */
		EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
		EXPECT_EQ(qn_sim_out_of_seq_total(s), 1u);
		// The single access is the check read that followed. The stray frame left no entry of its
		// own.
		EXPECT_EQ(qn_sim_access_total(s), 1u);
	}
}

TEST_F(SimTest, OnlyTheSmiAddressAnswers)
{
	// An address with nobody behind it reads as 0xFFFF, and a write to it still succeeds, as on a
	// real MDIO bus with no acknowledge. The written 0x1940 would set power-down in a PHY, so PHY
	// 0 keeping 0x1140 shows that the write went nowhere.
	for (int phy : {0, 1, 4, 5, 16, 28, 30, 31}) {
		SCOPED_TRACE(phy);
		EXPECT_EQ(qn_sim_mdio_read(s, phy, 2), 0xFFFF);
		EXPECT_EQ(qn_sim_mdio_write(s, phy, 0, 0x1940), 0);
	}
	/* the internal PHYs are behind the master, not on this bus */
	EXPECT_EQ(qn_sim_phy_peek(s, 0, 0), 0x1140);
	// The switch does answer at its own address, with 0 instead of 0xFFFF, for a register outside
	// the access protocol. Such a frame is not counted as out of sequence.
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 2), 0);
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 0u);
	EXPECT_EQ(qn_sim_access_total(s), 0u);
}

TEST_F(SimTest, OtherBusTrafficInsideAnAccessIsFlaggedButHarmless)
{
	qn_sim_clear_log(s);
	qn_sim_mdio_write(s, kSmi, 13, 0x0008);
	EXPECT_EQ(qn_sim_mdio_read(s, 3, 1), 0xFFFF);
	qn_sim_mdio_write(s, kSmi, 13, 0x0100);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0x7FA);

	EXPECT_EQ(qn_sim_out_of_seq_total(s), 1u);
	// The flag goes on the foreign frame, not on the read around it, which completes and is logged
	// with clear flags.
	EXPECT_EQ(qn_sim_frame_at(s, 1)->flags, QN_SIM_F_OUT_OF_SEQ);
	EXPECT_EQ(qn_sim_frame_at(s, 1)->phy, 3);
	std::vector<Access> acc = {
		{false, qnsw::kHwCheck, qnsw::kHwCheckValue, 0}};
	EXPECT_EQ(accesses_since(0), acc);
}

/* ---- registers with a behaviour of their own ---- */

TEST_F(SimTest, InterruptStatusClearsOnReadButNotOnPeek)
{
	qn_sim_poke(s, qnsw::kIntrStatus, 0x84000001);
	EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), 0x84000001u);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0x84000001u);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
	// The bus cannot set status bits. With an ordinary register the next read would return
	// 0xFFFFFFFF.
	write32(qnsw::kIntrStatus, 0xFFFFFFFF);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
}

TEST_F(SimTest, HwCheckIsReadOnlyOnTheBus)
{
	write32(qnsw::kHwCheck, 0);
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
	// A poke goes past the bus rules, so a test can make the chip look like a different one.
	qn_sim_poke(s, qnsw::kHwCheck, 0x123);
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x123u);
}

TEST_F(SimTest, RegisterFileOverflowDropsAndCountsNewAddresses)
{
	/* one slot already holds the hardware-check value */
	for (uint32_t i = 0; i < QN_SIM_REG_SLOTS - 1; i++)
		qn_sim_poke(s, 0x300000 + 4 * i, i + 1);
	EXPECT_EQ(qn_sim_reg_overflow(s), 0u);

	// The table is full, so this new address has no slot: the value is lost and the counter goes
	// up by one.
	write32(0x400000, 0x99);
	EXPECT_EQ(qn_sim_reg_overflow(s), 1u);
	EXPECT_EQ(read32(0x400000), 0u);
	// A zero to a new address needs no slot, because an address that was never stored reads as 0
	// anyway. The counter therefore stays at 1.
	write32(0x400004, 0);
	EXPECT_EQ(qn_sim_reg_overflow(s), 1u);

	// Addresses that already have a slot stay writable when the table is full. The last one filled
	// was index QN_SIM_REG_SLOTS - 2, which holds its index plus 1.
	write32(0x300000, 0xAB);
	EXPECT_EQ(read32(0x300000), 0xABu);
	EXPECT_EQ(read32(0x300000 + 4 * (QN_SIM_REG_SLOTS - 2)),
		  uint32_t(QN_SIM_REG_SLOTS - 1));
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
}

/* ---- internal MDIO master ---- */

TEST_F(SimTest, MasterStaysBusyForTheSetNumberOfPolls)
{
	struct Case {
		int busy_polls;
		int want; /* polls until done within the driver's 10, or -1 */
	};
	// Nine busy polls followed by the one that sees 0 make ten, the last count that fits. With ten
	// busy polls, all the driver's polls are spent before the end.
	const Case cases[] = {{0, 1}, {9, 10}, {10, -1}, {QN_SIM_BUSY_FOREVER, -1}};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.busy_polls);
		qn_sim_init(s);
		qn_sim_set_busy_polls(s, c.busy_polls);
		master_start(2, 3, kCtrlRead);
		// Reading the data register early gives 0 and does not count as a poll, or the counts
		// below would be off by one.
		EXPECT_EQ(read32(qnsw::kMdioRdata), 0u);
		EXPECT_EQ(master_wait(), c.want);
		EXPECT_EQ(qn_sim_peek(s, qnsw::kMdioRdata),
			  c.want > 0 ? 0x0001u : 0u);
	}
}

TEST_F(SimTest, MasterCompletesOnThePollAfterTheLastBusyOne)
{
	qn_sim_set_busy_polls(s, 10);
	master_start(1, 2, kCtrlRead);
	EXPECT_EQ(master_wait(10), -1);
	// The transaction is still pending after the ten polls, and a peek does not advance it. The
	// eleventh poll finishes it, so giving up early does not cancel the work.
	EXPECT_EQ(qn_sim_peek(s, qnsw::kMdioStart), 1u);
	EXPECT_EQ(master_wait(1), 1);
	EXPECT_EQ(read32(qnsw::kMdioRdata), 0x7360u);

	qn_sim_set_busy_polls(s, QN_SIM_BUSY_FOREVER);
	master_start(1, 2, kCtrlRead);
	EXPECT_EQ(master_wait(1000), -1);
}

TEST_F(SimTest, MasterWriteReachesThePhyOnlyAtCompletion)
{
	// Two polls report busy and the third reports done; the PHY register changes with that third
	// poll and not with the start.
	qn_sim_set_busy_polls(s, 2);
	master_start(3, 4, kCtrlWrite, 0xABCD);
	EXPECT_EQ(read32(qnsw::kMdioStart), 1u);
	EXPECT_EQ(read32(qnsw::kMdioStart), 1u);
	EXPECT_EQ(qn_sim_phy_peek(s, 3, 4), 0);
	EXPECT_EQ(read32(qnsw::kMdioStart), 0u);
	EXPECT_EQ(qn_sim_phy_peek(s, 3, 4), 0xABCD);
	for (int phy : {0, 1, 2, 4})
		EXPECT_EQ(qn_sim_phy_peek(s, phy, 4), 0);
}

TEST_F(SimTest, MasterDecodesExactlyTheFieldBits)
{
	/* every preserved bit set must not leak into the fields */
	qn_sim_poke(s, qnsw::kMdioCtrl, 0xFFFFFFFF);
	EXPECT_EQ(phy_write(4, 31, 0x5A5A), 0);
	EXPECT_EQ(read32(qnsw::kMdioCtrl), 0xFC9FFFF5u);
	// Register 30 has not been written yet and is 0, so the data goes to extended register 0.
	EXPECT_EQ(qn_sim_phy_ext_peek(s, 4, 0), 0x5A5A);

	EXPECT_EQ(phy_write(4, 30, 7), 0);
	EXPECT_EQ(phy_write(4, 31, 0x0102), 0);
	EXPECT_EQ(phy_read(4, 31), 0x0102);
	EXPECT_EQ(read32(qnsw::kMdioCtrl), 0xFC9FFFF9u);

	/* PHY 0 register 0: all field bits clear */
	EXPECT_EQ(phy_read(0, 0), 0x1140);
	EXPECT_EQ(phy_write(1, 16, 0x00FF), 0);
	EXPECT_EQ(qn_sim_phy_peek(s, 1, 16), 0x00FF);
	EXPECT_EQ(qn_sim_phy_peek(s, 0, 16), 0);
}

TEST_F(SimTest, MasterWithUnknownOperationDoesNothing)
{
	qn_sim_poke(s, qnsw::kMdioRdata, 0x1111);
	// Both operation bits are set, which is neither a read nor a write. The master still finishes
	// on the first poll, so a caller is not left waiting, but the read data keeps its old value.
	master_start(0, 4, 0xC, 0xFFFF);
	EXPECT_EQ(master_wait(), 1);
	EXPECT_EQ(qn_sim_phy_peek(s, 0, 4), 0);
	EXPECT_EQ(read32(qnsw::kMdioRdata), 0x1111u);
}

TEST_F(SimTest, MasterFindsNoPhyAboveFour)
{
	// 17 differs from 1 in the top bit of the five-bit PHY field, so a decoder that dropped that
	// bit would reach PHY 1. An absent PHY reads as 0xFFFF and the master completes normally.
	for (int phy : {5, 17, 31}) {
		SCOPED_TRACE(phy);
		EXPECT_EQ(phy_read(phy, 2), 0xFFFF);
		EXPECT_EQ(phy_write(phy, 0, 0x1940), 0);
	}
	for (int port = 0; port < QN_SIM_NUM_PHYS; port++)
		EXPECT_EQ(qn_sim_phy_peek(s, port, 0), 0x1140);
}

TEST_F(SimTest, ReadDataCarriesTheSetUpperHalf)
{
	qn_sim_set_rdata_upper(s, 0xFFFF);
	qn_sim_phy_poke(s, 2, 9, 0x0001);
	EXPECT_EQ(uint32_t(phy_read(2, 9)), 0xFFFF0001u);
}

/* ---- internal PHYs ---- */

TEST_F(SimTest, PhyResetDefaults)
{
	for (int phy = 0; phy < QN_SIM_NUM_PHYS; phy++) {
		SCOPED_TRACE(phy);
		EXPECT_EQ(phy_read(phy, 0), 0x1140);
		EXPECT_EQ(phy_read(phy, 1), 0x796D);
		EXPECT_EQ(phy_read(phy, 2), 0x7360);
		EXPECT_EQ(phy_read(phy, 3), 0x0001);
		EXPECT_EQ(phy_read(phy, 4), 0);
	}
}

TEST_F(SimTest, PhyIdentityAndStatusAreReadOnly)
{
	phy_write(1, 1, 0);
	phy_write(1, 2, 0);
	phy_write(1, 3, 0);
	EXPECT_EQ(phy_read(1, 1), 0x796D);
	EXPECT_EQ(phy_read(1, 2), 0x7360);
	EXPECT_EQ(phy_read(1, 3), 0x0001);
}

TEST_F(SimTest, PhyResetBitClearsItself)
{
	// 0x9140 is 0x1140 with bit 15, the reset bit, added. Power-down, bit 11 in 0x1940, is an
	// ordinary setting by contrast and reads back as written.
	EXPECT_EQ(phy_write(2, 0, 0x9140), 0);
	EXPECT_EQ(phy_read(2, 0), 0x1140);
	EXPECT_EQ(phy_write(2, 0, 0x1940), 0);
	EXPECT_EQ(phy_read(2, 0), 0x1940);
}

TEST_F(SimTest, ExtendedRegistersThroughThirtyAndThirtyOne)
{
	// Register 30 selects and register 31 carries the data. The selection stays until the next
	// write to 30, and both it and the extended registers belong to one PHY, so PHY 2 still reads
	// 0.
	EXPECT_EQ(phy_write(1, 30, 0xA01C), 0);
	EXPECT_EQ(phy_write(1, 31, 0xBEEF), 0);
	EXPECT_EQ(qn_sim_phy_ext_peek(s, 1, 0xA01C), 0xBEEF);
	EXPECT_EQ(qn_sim_phy_ext_peek(s, 2, 0xA01C), 0);
	EXPECT_EQ(phy_read(1, 30), 0xA01C);

	/* a register selected but never written reads 0 */
	EXPECT_EQ(phy_write(1, 30, 0x00FF), 0);
	EXPECT_EQ(phy_read(1, 31), 0);
	qn_sim_phy_ext_poke(s, 1, 0x00FF, 0x1234);
	EXPECT_EQ(phy_read(1, 31), 0x1234);

	EXPECT_EQ(phy_write(1, 30, 0xA01C), 0);
	EXPECT_EQ(phy_read(1, 31), 0xBEEF);
	EXPECT_EQ(qn_sim_reg_overflow(s), 0u);
}

TEST_F(SimTest, ExtendedRegisterTableOverflowIsCounted)
{
	// Fills the table of PHY 0 exactly, including extended register 0. The next new number is
	// dropped and counted in the same counter as the main register file, while PHY 1 has a table
	// of its own and still takes it.
	for (uint16_t e = 0; e < QN_SIM_PHY_EXT_SLOTS; e++)
		qn_sim_phy_ext_poke(s, 0, e, e + 1);
	EXPECT_EQ(qn_sim_reg_overflow(s), 0u);
	qn_sim_phy_ext_poke(s, 0, 0x8000, 1);
	EXPECT_EQ(qn_sim_reg_overflow(s), 1u);
	EXPECT_EQ(qn_sim_phy_ext_peek(s, 0, 0x8000), 0);
	EXPECT_EQ(qn_sim_phy_ext_peek(s, 0, QN_SIM_PHY_EXT_SLOTS - 1),
		  QN_SIM_PHY_EXT_SLOTS);
	qn_sim_phy_ext_poke(s, 1, 0x8000, 1);
	EXPECT_EQ(qn_sim_phy_ext_peek(s, 1, 0x8000), 1);
}

/* ---- port status ---- */

TEST_F(SimTest, PortStatusFollowsCableAndPowerDown)
{
	struct Case {
		bool cable;
		uint16_t bmcr;
		uint32_t status;
	};
	// The expected word has the link in bit 8, full duplex in bit 2 and the speed in bits 1 and 0:
	// 0 for 10, 1 for 100 and 2 for 1000. So 0x106 is link, full duplex and 1000, and 0x101 is
	// link, half duplex and 100.
	const Case cases[] = {
		{true, 0x9140, 0x106}, /* link up word: AN, 1000/full */
		{true, 0x1940, 0},     /* link down word: powered down */
		{false, 0x9140, 0},    {false, 0x1940, 0},
		{true, 0x0100, 0x104}, /* forced 10/full */
		{true, 0x2000, 0x101}, /* forced 100/half */
		{true, 0x0140, 0x106}, /* forced 1000/full */
	};

	for (int port = 0; port < QN_SIM_NUM_PHYS; port++) {
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message()
				     << "port " << port << " bmcr " << c.bmcr
				     << " cable " << c.cable);
			qn_sim_init(s);
			qn_sim_set_cable(s, port, c.cable);
			ASSERT_EQ(phy_write(port, 0, c.bmcr), 0);
			uint32_t st = read32(qnsw::kPortStatus + 4 * port);
			EXPECT_EQ(st, c.status);
			int bmsr = phy_read(port, 1);
			// Bit 2 of the PHY's status register is its link bit. It must agree with bit 8 of the
			// switch's word, as both describe the same cable and power state.
			EXPECT_EQ((bmsr >> 2) & 1, int(c.status >> 8));
			/* AN complete only with AN on and the link up */
			EXPECT_EQ((bmsr >> 5) & 1,
				  c.status && (c.bmcr & 0x1000) ? 1 : 0);
			// Ports that were not touched keep their default link, which shows that one port's
			// cable and control register do not leak into another's status.
			for (int other = 0; other < QN_SIM_NUM_PHYS; other++) {
				if (other == port)
					continue;
				EXPECT_EQ(read32(qnsw::kPortStatus + 4 * other),
					  0x106u);
			}
		}
	}
}

TEST_F(SimTest, PortStatusIsComputedNotStored)
{
	// Neither a bus write nor a poke sticks: the next read works the word out again from the cable
	// and the PHY.
	write32(qnsw::kPortStatus, 0);
	qn_sim_poke(s, qnsw::kPortStatus + 4, 0);
	EXPECT_EQ(read32(qnsw::kPortStatus), 0x106u);
	EXPECT_EQ(read32(qnsw::kPortStatus + 4), 0x106u);
	qn_sim_set_cable(s, 1, 0);
	EXPECT_EQ(read32(qnsw::kPortStatus + 4), 0u);
	qn_sim_set_cable(s, 1, 1);
	EXPECT_EQ(read32(qnsw::kPortStatus + 4), 0x106u);
}

/* ---- MIB counters ---- */

constexpr uint32_t mib_addr(int port, uint32_t offset)
{
	return qnsw::mib_block(port) + offset;
}

class MibTest : public SimTest {
protected:
	// Changes the one enable bit and keeps the rest of the global control register as it was.
	void enable(bool on)
	{
		uint32_t g = read32(qnsw::kGlobalCtrl) & ~qnsw::kGlobalMibEn;

		write32(qnsw::kGlobalCtrl, on ? g | qnsw::kGlobalMibEn : g);
	}

	// The write of 0 is needed because the model clears on a change of the bit from 0 to 1.
	// Without it, a second clear would find the bit already set and do nothing.
	void clear()
	{
		read32(qnsw::kMibCtrl);
		write32(qnsw::kMibCtrl, 0);
		write32(qnsw::kMibCtrl, qnsw::kMibClear);
	}
};

TEST_F(MibTest, CountsOnlyWhileEnabled)
{
	qn_sim_mib_add(s, 0, 0x00, 5);
	EXPECT_EQ(read32(mib_addr(0, 0x00)), 0u);

	enable(true);
	qn_sim_mib_add(s, 0, 0x00, 5);
	// The highest port and the last counter offset that take traffic.
	qn_sim_mib_add(s, 10, 0xAC, 7);
	EXPECT_EQ(read32(mib_addr(0, 0x00)), 5u);
	EXPECT_EQ(read32(mib_addr(0, 0x00)), 5u); /* no clear on read */
	EXPECT_EQ(read32(qnsw::mib_block(10) + 0xAC), 7u);

	enable(false);
	qn_sim_mib_add(s, 0, 0x00, 5);
	EXPECT_EQ(read32(mib_addr(0, 0x00)), 5u);
	/* the enable bit alone decides: bit 2 (WOL) does not count */
	write32(qnsw::kGlobalCtrl, qnsw::kGlobalWolEn);
	qn_sim_mib_add(s, 0, 0x00, 5);
	EXPECT_EQ(read32(mib_addr(0, 0x00)), 5u);
}

TEST_F(MibTest, ClearSequenceClearsEveryPortEveryTime)
{
	enable(true);
	// The second round is the real check of the sequence, since the clear bit is still set from
	// the first.
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		for (int port = 0; port < QN_SIM_NUM_MIB_PORTS; port++)
			for (uint32_t off = 0; off < 0xB0; off += 4)
				qn_sim_mib_add(s, port, off, 3);
		// Shows that the counters were running, so the zeros after the clear mean something.
		EXPECT_EQ(read32(mib_addr(8, 0x9C)), 3u);
		clear();
		for (int port = 0; port < QN_SIM_NUM_MIB_PORTS; port++)
			for (uint32_t off = 0; off < 0xB0; off += 4)
				ASSERT_EQ(qn_sim_peek(s, mib_addr(port, off)), 0u)
					<< "port " << port << " offset " << off;
	}
	/* counting goes on after a clear */
	qn_sim_mib_add(s, 4, 0x54, 1);
	EXPECT_EQ(read32(mib_addr(4, 0x54)), 1u);
}

TEST_F(MibTest, ClearActsOnTheRisingEdgeOfTheClearBit)
{
	enable(true);
	clear();
	qn_sim_mib_add(s, 1, 0x08, 9);
	/* without the write of 0 first, the bit is already set */
	write32(qnsw::kMibCtrl, qnsw::kMibClear);
	EXPECT_EQ(read32(mib_addr(1, 0x08)), 9u);
	write32(qnsw::kMibCtrl, 0);
	EXPECT_EQ(read32(mib_addr(1, 0x08)), 9u);
	write32(qnsw::kMibCtrl, qnsw::kMibClear);
	EXPECT_EQ(read32(mib_addr(1, 0x08)), 0u);
}

TEST_F(MibTest, WideCountersCarryIntoTheHighWord)
{
	enable(true);
	for (uint32_t off : {0x3Cu, 0x44u, 0x84u}) {
		SCOPED_TRACE(off);
		// 0xFFFFFFFF + 2 is 0x100000001, so the low word reads 1 and the high word 1. Adding
		// 0x200000000 then raises the high word to 3.
		qn_sim_mib_add(s, 3, off, 0xFFFFFFFFull);
		qn_sim_mib_add(s, 3, off, 2);
		EXPECT_EQ(read32(mib_addr(3, off)), 1u);
		EXPECT_EQ(read32(mib_addr(3, off + 4)), 1u);
		qn_sim_mib_add(s, 3, off, 0x200000000ull);
		EXPECT_EQ(read32(mib_addr(3, off + 4)), 3u);
		// The word after the pair must stay 0. For 0x3C that is 0x44, the next wide counter, so
		// the offsets have to run in ascending order.
		EXPECT_EQ(read32(mib_addr(3, off + 8)), 0u);
	}
}

TEST_F(MibTest, NarrowCountersWrapAndHighWordsTakeNoTraffic)
{
	enable(true);
	// The same sum as for a wide counter, but the carry is dropped. The next word, at 0x3C, is the
	// low half of another counter and must not receive it.
	qn_sim_mib_add(s, 0, 0x38, 0xFFFFFFFFull);
	qn_sim_mib_add(s, 0, 0x38, 2);
	EXPECT_EQ(read32(mib_addr(0, 0x38)), 1u);
	EXPECT_EQ(read32(mib_addr(0, 0x3C)), 0u);
	// Three adds that the model ignores: the high half of a wide counter, the offset just past the
	// last counter, and a port number one too high.
	qn_sim_mib_add(s, 0, 0x40, 1);
	qn_sim_mib_add(s, 0, 0xB0, 1);
	qn_sim_mib_add(s, 11, 0x00, 1);
	EXPECT_EQ(read32(mib_addr(0, 0x40)), 0u);
	EXPECT_EQ(read32(mib_addr(0, 0xB0)), 0u);
	EXPECT_EQ(read32(mib_addr(11, 0x00)), 0u);
}

TEST_F(MibTest, CountersAreReadOnlyOnTheBus)
{
	write32(mib_addr(2, 0x10), 0x77);
	EXPECT_EQ(read32(mib_addr(2, 0x10)), 0u);
	qn_sim_poke(s, mib_addr(2, 0x10), 0x77);
	EXPECT_EQ(read32(mib_addr(2, 0x10)), 0x77u);
}

/* ---- Wake-on-LAN ---- */

using Mac = std::array<uint8_t, 6>;

class WolTest : public SimTest {
protected:
	/* The driver's MAC install and rule install, access by access. */
	void program(const Mac &m)
	{
		// For 52:54:00:12:34:56 the low register gets 0x3456 and the high one 0x52540012.
		write32(qnsw::kMacLo, uint32_t(m[4]) << 8 | m[5]);
		write32(qnsw::kMacHi, uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 |
					      uint32_t(m[2]) << 8 | m[3]);
		write32(qnsw::kGlobalCtrl, read32(qnsw::kGlobalCtrl) | 0x4);
		write32(0x202000, 0x31F);
		write32(0x1806A0, 0x31F);
		write32(qnsw::kIntrMask, read32(qnsw::kIntrMask) | qnsw::kWolBit);
		for (uint32_t k = 0; k < 12; k++)
			write32(0x210094 + 4 * k, 0x7F08 + 2 * k);
		// The rule is built from what the switch holds rather than from m, as in the driver, so
		// the MAC registers must be written first.
		uint32_t lo = read32(qnsw::kMacLo);
		uint32_t hi = read32(qnsw::kMacHi);
		// From the second entry on, the first words form the bytes to match: six of 0xFF and then
		// the MAC three times, 24 bytes in all. For the fixture's MAC they are FFFFFFFF, FFFF5254,
		// 00123456, 52540012, 34565254 and 00123456.
		const uint32_t rule[7][2] = {
			{0, 0x2C7D02},
			{0xFFFFFFFF, 0x2C7D20},
			{0xFFFF0000 | hi >> 16, 0x2C7D30},
			{hi << 16 | lo, 0x2C7D40},
			{hi, 0x2C7D50},
			{lo << 16 | hi >> 16, 0x2C7D60},
			{hi << 16 | lo, 0x2C7D70},
		};
		for (uint32_t i = 0; i < 7; i++) {
			write32(0x204200 + 0x200 * i, rule[i][0]);
			write32(0x204204 + 0x200 * i, rule[i][1]);
		}
		for (uint32_t i = 0; i < 7; i++) {
			write32(0x205200 + 0x200 * i, i ? 0xFFFFFFFF : 0);
			write32(0x205204 + 0x200 * i, i ? 0 : 7);
		}
		write32(0x201000, 1);
		write32(0x203000, 0x11111110);
		write32(0x202004, 0);
		write32(0x1C0010, 0x20);
		write32(0x1C0014, 0);
		write32(0x1C0018, 0x400200);
	}

	std::vector<uint8_t> magic(const Mac &m)
	{
		std::vector<uint8_t> buf(200);

		// The builder returns the length it used, and the buffer shrinks to that. The spare room
		// matters because the builder returns 0 when the packet does not fit.
		buf.resize(qn_sim_build_magic_packet(buf.data(), buf.size(),
						     m.data()));
		return buf;
	}

	int inject(std::span<const uint8_t> pkt)
	{
		return qn_sim_inject_packet(s, pkt.data(), pkt.size());
	}

	const Mac mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
};

TEST_F(WolTest, MagicPacketLayout)
{
	std::vector<uint8_t> pkt = magic(mac);

	// 14 bytes of Ethernet header, 6 bytes of 0xFF and 16 copies of the 6-byte MAC: 14 + 6 + 96 =
	// 116. A buffer of 115 bytes is therefore one too short.
	ASSERT_EQ(pkt.size(), 116u);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(pkt[i], 0xFF);
	EXPECT_EQ(pkt[12], 0x08);
	EXPECT_EQ(pkt[13], 0x42);
	for (int i = 14; i < 20; i++)
		EXPECT_EQ(pkt[i], 0xFF);
	for (int c = 0; c < 16; c++)
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(pkt[20 + 6 * c + i], mac[i]);
	std::array<uint8_t, 115> small{};
	EXPECT_EQ(qn_sim_build_magic_packet(small.data(), small.size(),
					    mac.data()),
		  0u);
}

TEST_F(WolTest, ProgrammedRuleWakesOnTheMagicPacketForItsMac)
{
	program(mac);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
	EXPECT_EQ(inject(magic(mac)), 1);
	EXPECT_EQ(read32(qnsw::kIntrStatus), qnsw::kWolBit);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
	/* and again after the status was read */
	EXPECT_EQ(inject(magic(mac)), 1);
	EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), qnsw::kWolBit);
}

TEST_F(WolTest, MagicPacketForAnotherMacDoesNotWake)
{
	program(mac);
	for (int byte = 0; byte < 6; byte++) {
		SCOPED_TRACE(byte);
		Mac other = mac;

		// Flips one bit in one byte at a time, so a match that skipped any byte of the address
		// would be caught.
		other[byte] ^= 0x01;
		EXPECT_EQ(inject(magic(other)), 0);
	}
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
}

TEST_F(WolTest, PatternMayStartAnywhereAfterTheEthernetHeader)
{
	program(mac);
	std::vector<uint8_t> m = magic(mac);
	/* a magic packet inside a UDP datagram: 28 bytes of IP and UDP */
	std::vector<uint8_t> pkt(m.begin(), m.begin() + 14);
	pkt.insert(pkt.end(), 28, 0x00);
	pkt.insert(pkt.end(), m.begin() + 14, m.end());
	EXPECT_EQ(inject(pkt), 1);

	/* the pattern cut short at the end of the frame is no match */
	qn_sim_poke(s, qnsw::kIntrStatus, 0);
	// The rule needs 24 bytes after the header. With 23 the last MAC byte is missing; with 24 the
	// packet matches, although it holds just three of the sixteen copies.
	EXPECT_EQ(inject(std::span(m).first(14 + 23)), 0);
	EXPECT_EQ(inject(std::span(m).first(14 + 24)), 1);
}

TEST_F(WolTest, NoWakeOnceTheInterruptEnableIsCleared)
{
	program(mac);
	write32(qnsw::kIntrMask, read32(qnsw::kIntrMask) & ~qnsw::kWolBit);
	EXPECT_EQ(inject(magic(mac)), 0);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
}

TEST_F(WolTest, OneWrongRuleWordDefeatsTheRule)
{
	struct Case {
		uint32_t addr;
		uint32_t val;
	};
	// Each entry changes one word from what program() writes. For instance 0x204A00 is the entry
	// at index 4, where 0x52540012 becomes 0x52540013, and 0x2100C0 is the last of the twelve
	// table words, 0x7F1E before.
	const Case cases[] = {
		{qnsw::kGlobalCtrl, 0x0}, /* WOL enable in the global control */
		{0x202000, 0x31E},
		{0x1806A0, 0},
		{0x210094, 0x7F0A},
		{0x2100C0, 0x7F1C},
		{0x204400, 0xFFFFFFFE}, /* synchronisation stream */
		{0x204600, 0xFFFF5254 ^ 0x100},
		{0x204A00, 0x52540013},
		{0x204E00, 0x00123457},
		{0x204204, 0x2C7D20}, /* entry second words */
		{0x204C04, 0x2C7D50},
		{0x205200, 0xFFFFFFFF}, /* companion entry 0 */
		{0x205204, 6},
		{0x205804, 1}, /* companion second word */
		{0x201000, 0},
		{0x203000, 0x11111111},
		{0x202004, 1},
		{0x1C0010, 0},
		{0x1C0014, 0x20},
		{0x1C0018, 0x400000},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.addr);
		// Removes the wrong word of the previous case, so that one fault alone is under test.
		qn_sim_init(s);
		program(mac);
		write32(c.addr, c.val);
		EXPECT_EQ(inject(magic(mac)), 0);
		EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), 0u);
	}
}

TEST_F(WolTest, RuleFollowsTheMacTheSwitchHolds)
{
	const Mac other = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

	program(other);
	EXPECT_EQ(inject(magic(mac)), 0);
	EXPECT_EQ(inject(magic(other)), 1);
}

TEST_F(WolTest, DarkSwitchDoesNotWake)
{
	program(mac);
	// Holding reset is enough to stop a wake, with the power still on.
	qn_sim_set_reset(s, 0);
	EXPECT_EQ(inject(magic(mac)), 0);
	EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), 0u);
	/* and a reset pulse forgets the rule */
	qn_sim_set_reset(s, 1);
	EXPECT_EQ(inject(magic(mac)), 0);
}

/* ---- power and reset ---- */

TEST_F(SimTest, DarkSwitchDoesNotAnswer)
{
	struct Case {
		const char *what;
		int power;
		int reset;
	};
	const Case cases[] = {{"power off", 0, 1},
			      {"reset held", 1, 0},
			      {"both", 0, 0}};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		qn_sim_init(s);
		qn_sim_set_power(s, c.power);
		qn_sim_set_reset(s, c.reset);
		EXPECT_EQ(qn_sim_answering(s), 0);
		qn_sim_clear_log(s);

		write32(0x1000, 0x1234);
		EXPECT_EQ(read32(qnsw::kHwCheck), 0xFFFFFFFFu);
		// Four frames for the write and four for the read. They are logged although the switch did
		// not see them, but they form no access and cannot be out of sequence.
		ASSERT_EQ(qn_sim_frame_total(s), 8u);
		for (unsigned long i = 0; i < 8; i++)
			EXPECT_EQ(qn_sim_frame_at(s, i)->flags, QN_SIM_F_DARK);
		EXPECT_EQ(qn_sim_access_total(s), 0u);
		EXPECT_EQ(qn_sim_out_of_seq_total(s), 0u);
		EXPECT_EQ(qn_sim_peek(s, 0x1000), 0u);
	}
}

TEST_F(SimTest, PowerOnAndResetPulseRestoreDefaults)
{
	struct Case {
		const char *what;
		void (*cycle)(qn_sim *);
	};
	const Case cases[] = {
		{"power cycle",
		 [](qn_sim *m) {
			 qn_sim_set_power(m, 0);
			 qn_sim_set_power(m, 1);
		 }},
		{"reset pulse",
		 [](qn_sim *m) {
			 qn_sim_set_reset(m, 0);
			 qn_sim_set_reset(m, 1);
		 }},
		{"reset released unpowered, then power on",
		 [](qn_sim *m) {
			 qn_sim_set_reset(m, 0);
			 qn_sim_set_power(m, 0);
			 qn_sim_set_reset(m, 1);
			 qn_sim_set_power(m, 1);
		 }},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		qn_sim_init(s);
		write32(0x1000, 0x1234);
		write32(qnsw::kGlobalCtrl, qnsw::kGlobalMibEn);
		qn_sim_mib_add(s, 0, 0, 1);
		qn_sim_poke(s, qnsw::kHwCheck, 0);
		qn_sim_poke(s, qnsw::kIntrStatus, 1);
		phy_write(1, 0, 0x1940);
		phy_write(1, 30, 5);
		phy_write(1, 31, 5);
		qn_sim_set_busy_polls(s, QN_SIM_BUSY_FOREVER);
		// Leaves a transaction pending that would never finish, so the start register reading 0
		// later shows that the cycle dropped it.
		master_start(0, 0, kCtrlRead);
		qn_sim_set_busy_polls(s, 3);
		qn_sim_set_cable(s, 2, 0);
		unsigned long frames = qn_sim_frame_total(s);

		c.cycle(s);
		EXPECT_EQ(qn_sim_answering(s), 1);
		// Has to come before the reads below, which add frames. The log survives the cycle, unlike
		// the registers.
		EXPECT_EQ(qn_sim_frame_total(s), frames);
		EXPECT_EQ(read32(0x1000), 0u);
		EXPECT_EQ(read32(qnsw::kGlobalCtrl), 0u);
		EXPECT_EQ(read32(mib_addr(0, 0)), 0u);
		EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
		EXPECT_EQ(read32(qnsw::kIntrStatus), 0u);
		EXPECT_EQ(read32(qnsw::kMdioStart), 0u);
		EXPECT_EQ(qn_sim_phy_peek(s, 1, 0), 0x1140);
		EXPECT_EQ(qn_sim_phy_ext_peek(s, 1, 5), 0);
		/* test settings are the bench's, not the chip's */
		EXPECT_EQ(read32(qnsw::kPortStatus + 8), 0u);
		// The setting of three busy polls made before the cycle still holds, so the fourth poll is
		// the one that sees the end. The unplugged cable of port 2 is kept in the same way.
		master_start(0, 2, kCtrlRead);
		EXPECT_EQ(master_wait(), 4);
	}
}

TEST_F(SimTest, PowerOnWhilePoweredAndResetHighWhileHighChangeNothing)
{
	write32(0x1000, 0x1234);
	// The defaults come back on a change of level, not on a repeated call with the same one.
	qn_sim_set_power(s, 1);
	qn_sim_set_reset(s, 1);
	EXPECT_EQ(read32(0x1000), 0x1234u);
}

TEST_F(SimTest, AccessBrokenByResetIsForgotten)
{
	qn_sim_mdio_write(s, kSmi, 13, 0x0008);
	qn_sim_set_reset(s, 0);
	qn_sim_set_reset(s, 1);
	qn_sim_clear_log(s);
	/* after the reset this is the upper half of a new address */
	qn_sim_mdio_write(s, kSmi, 13, 0x0100);
	// With the earlier half forgotten, 0x0100 opens a new address that lacks its lower half. Both
	// data reads are then out of sequence, and the log shows the partial address 0x01000000.
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0);
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 2u);
	std::vector<Access> acc = {{false, 0x01000000, 0, QN_SIM_F_OUT_OF_SEQ}};
	EXPECT_EQ(accesses_since(0), acc);
}

/* ---- fault injection ---- */

TEST_F(SimTest, FailedWriteFrameDropsItsAccess)
{
	// The arguments after the model are the kind of frame (1 for writes), how many of that kind to
	// let pass, how many to fail, and the error to return. Clearing the log does not cancel the
	// setting.
	qn_sim_fail_frames(s, 1, 1, 1, -EIO);
	qn_sim_clear_log(s);
	EXPECT_EQ(qn_sim_mdio_write(s, kSmi, 12, 0x0000), 0);
	EXPECT_EQ(qn_sim_mdio_write(s, kSmi, 12, 0x1000), -EIO);
	EXPECT_EQ(qn_sim_mdio_write(s, kSmi, 14, 0x0000), 0);
	EXPECT_EQ(qn_sim_mdio_write(s, kSmi, 14, 0x00AA), 0);
	EXPECT_EQ(qn_sim_peek(s, 0x1000), 0u);
	std::vector<Frame> want = {w(12, 0x0000), w(12, 0x1000, QN_SIM_F_FAILED),
				   w(14, 0x0000), w(14, 0x00AA)};
	EXPECT_EQ(frames_since(0), want);
	// The later frames are still taken as part of the same write, which keeps the port in step.
	// The access is logged with the failed flag but does not reach the register.
	std::vector<Access> acc = {{true, 0x1000, 0xAA, QN_SIM_F_FAILED}};
	EXPECT_EQ(accesses_since(0), acc);

	/* the port stayed in step: the next access goes through */
	write32(0x1000, 0xAA);
	EXPECT_EQ(read32(0x1000), 0xAAu);
	EXPECT_EQ(qn_sim_out_of_seq_total(s), 0u);
}

TEST_F(SimTest, FailedReadFrameReturnsTheError)
{
	qn_sim_fail_frames(s, 0, 0, 1, -5);
	// The first data frame returns -5, whose low 16 bits are 0xFFFB, and the second still delivers
	// 0x07FA. The fault covers one frame, so the read at the end is normal again.
	EXPECT_EQ(read32(qnsw::kHwCheck), 0xFFFB07FAu);
	const qn_sim_frame *f = qn_sim_frame_at(s, 2);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->flags, QN_SIM_F_FAILED);
	EXPECT_EQ(f->val, 0xFFFB);
	EXPECT_EQ(qn_sim_access_at(s, 0)->flags, QN_SIM_F_FAILED);
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
}

TEST_F(SimTest, FailedReadAddressLeavesTheRegisterUntouched)
{
	qn_sim_poke(s, qnsw::kIntrStatus, qnsw::kWolBit);
	// The second address frame is the one that triggers the read. When it fails, the status is not
	// cleared and the interrupt is not lost; the data frames give 0xFFFF twice.
	qn_sim_fail_frames(s, 1, 1, 1, -EIO);
	EXPECT_EQ(read32(qnsw::kIntrStatus), 0xFFFFFFFFu);
	EXPECT_EQ(qn_sim_peek(s, qnsw::kIntrStatus), qnsw::kWolBit);
	EXPECT_EQ(read32(qnsw::kIntrStatus), qnsw::kWolBit);
}

TEST_F(SimTest, FaultsCountOnlyFramesOfTheirKind)
{
	qn_sim_fail_frames(s, 0, 3, 2, -ETIMEDOUT);
	write32(0x2000, 1); /* four writes: not counted */
	// Reads of an empty address use up the count as well: three pass, two fail, and the sixth is
	// normal again.
	EXPECT_EQ(qn_sim_mdio_read(s, 7, 0), 0xFFFF);
	EXPECT_EQ(qn_sim_mdio_read(s, 7, 0), 0xFFFF);
	EXPECT_EQ(qn_sim_mdio_read(s, 7, 0), 0xFFFF);
	EXPECT_EQ(qn_sim_mdio_read(s, 7, 0), -ETIMEDOUT);
	EXPECT_EQ(qn_sim_mdio_read(s, 7, 0), -ETIMEDOUT);
	EXPECT_EQ(qn_sim_mdio_read(s, 7, 0), 0xFFFF);
	EXPECT_EQ(read32(0x2000), 1u);

	/* a new setting replaces the old; count 0 turns it off */
	qn_sim_fail_frames(s, 0, 0, 5, -EIO);
	qn_sim_fail_frames(s, 0, 0, 0, -EIO);
	EXPECT_EQ(read32(qnsw::kHwCheck), 0x7FAu);
}

TEST_F(SimTest, FaultsHitDarkFramesToo)
{
	qn_sim_set_power(s, 0);
	qn_sim_fail_frames(s, 0, 0, 1, -EIO);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), -EIO);
	// The two flags are combined, and the injected error takes the place of the 0xFFFF that a dark
	// switch would give.
	EXPECT_EQ(qn_sim_frame_at(s, 0)->flags, QN_SIM_F_FAILED | QN_SIM_F_DARK);
	EXPECT_EQ(qn_sim_mdio_read(s, kSmi, 15), 0xFFFF);
}

/* ---- logs ---- */

TEST_F(SimTest, FrameLogKeepsTheLastFramesByIndexSinceClear)
{
	const unsigned long extra = 10;

	for (unsigned long i = 0; i < QN_SIM_LOG_FRAMES + extra; i++)
		qn_sim_mdio_write(s, 7, 0, uint16_t(i));
	EXPECT_EQ(qn_sim_frame_total(s), QN_SIM_LOG_FRAMES + extra);
	// Indexes keep counting when old entries are overwritten. With ten frames too many, 0 to 9 are
	// gone and give null, 10 is the oldest left, and the total itself is one past the newest.
	EXPECT_EQ(qn_sim_frame_at(s, extra - 1), nullptr);
	ASSERT_NE(qn_sim_frame_at(s, extra), nullptr);
	EXPECT_EQ(qn_sim_frame_at(s, extra)->val, uint16_t(extra));
	EXPECT_EQ(qn_sim_frame_at(s, QN_SIM_LOG_FRAMES + extra - 1)->val,
		  uint16_t(QN_SIM_LOG_FRAMES + extra - 1));
	EXPECT_EQ(qn_sim_frame_at(s, QN_SIM_LOG_FRAMES + extra), nullptr);

	qn_sim_clear_log(s);
	EXPECT_EQ(qn_sim_frame_total(s), 0u);
	EXPECT_EQ(qn_sim_frame_at(s, 0), nullptr);
	qn_sim_mdio_write(s, 7, 0, 0xABCD);
	ASSERT_NE(qn_sim_frame_at(s, 0), nullptr);
	EXPECT_EQ(qn_sim_frame_at(s, 0)->val, 0xABCD);
}

TEST_F(SimTest, AccessLogKeepsTheLastAccesses)
{
	// Three accesses more than the log holds, so entries 0 to 2 are lost and entry 3 is the
	// oldest. The written value equals the index, which shows that an entry is found under its own
	// number.
	const unsigned long n = QN_SIM_LOG_ACCESSES + 3;

	for (unsigned long i = 0; i < n; i++)
		write32(0x5000, uint32_t(i));
	EXPECT_EQ(qn_sim_access_total(s), n);
	EXPECT_EQ(qn_sim_access_at(s, 2), nullptr);
	ASSERT_NE(qn_sim_access_at(s, 3), nullptr);
	EXPECT_EQ(qn_sim_access_at(s, 3)->val, 3u);
	EXPECT_EQ(qn_sim_access_at(s, n - 1)->val, uint32_t(n - 1));
	EXPECT_EQ(qn_sim_access_at(s, n), nullptr);
}

}  // namespace
