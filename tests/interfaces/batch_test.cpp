// SPDX-License-Identifier: GPL-2.0-only
/*
 * QN7360_IOC_BATCH through the native and the 32-bit entry: the batches
 * refused before anything reaches the bus, the results and statuses of
 * every operation with exactly the accesses they make, the stop at the
 * first failure with its index, the limit the header derives, and the
 * faults of user memory on the way back.
 */
#include "tests/interfaces/batch_fixture.hpp"
#include "tests/support/uapi_pins.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

namespace qniface {
namespace {

constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
constexpr std::uint32_t kScratch = 0x80010;


std::string entry_name(Entry e)
{
	return e == Entry::Native ? "Native" : "Compat";
}

/* results and statuses preset, so what the driver writes back shows */
std::vector<qn7360_batch_op> preset(std::vector<qn7360_batch_op> ops)
{
	for (qn7360_batch_op &o : ops) {
		o.result = kUntouched;
		o.status = static_cast<std::int32_t>(kUntouched);
	}
	return ops;
}

bool same(const qn7360_batch_op &a, const qn7360_batch_op &b)
{
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string show(const qn7360_batch_op &o)
{
	char buf[128];

	std::snprintf(buf, sizeof(buf),
		      "op %u phy %u res %u reg 0x%x val 0x%x mask 0x%x -> 0x%x %d",
		      o.op, o.phy_addr, o.reserved, o.reg, o.val, o.mask,
		      o.result, o.status);
	return buf;
}

class BatchTest : public OpenDeviceTest {
protected:
	long run(UserBatch &b, Entry e = Entry::Native)
	{
		return run_arg(b.arg(), e);
	}

	long run_arg(unsigned long arg, Entry e)
	{
		return call(QN7360_IOC_BATCH, arg, e);
	}

	/* every op as it went in, with the given results and statuses */
	void expect_ops(UserBatch &b, const std::vector<qn7360_batch_op> &want)
	{
		for (std::size_t i = 0; i < want.size(); i++)
			EXPECT_TRUE(same(b.op(i), want[i]))
				<< "op " << i << ": " << show(b.op(i))
				<< "\n want " << show(want[i]);
	}
};

/* ---- refused whole, with nothing on the bus ------------------------------ */

std::vector<qn7360_batch_op> reads(std::size_t n)
{
	return std::vector<qn7360_batch_op>(n, op_read(kHwCheck));
}

std::vector<qn7360_batch_op> times(std::size_t n, qn7360_batch_op o)
{
	return std::vector<qn7360_batch_op>(n, o);
}

std::vector<qn7360_batch_op> cat(std::vector<qn7360_batch_op> a,
				 const std::vector<qn7360_batch_op> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

qn7360_batch_op with_reserved(qn7360_batch_op o)
{
	o.reserved = 1;
	return o;
}

qn7360_batch_op with_mask(qn7360_batch_op o, std::uint32_t mask)
{
	o.mask = mask;
	return o;
}

qn7360_batch_op with_val(qn7360_batch_op o, std::uint32_t val)
{
	o.val = val;
	return o;
}

qn7360_batch_op with_phy(qn7360_batch_op o, std::uint8_t phy)
{
	o.phy_addr = phy;
	return o;
}

/* a batch of writes only, as a program keeps in a const table */
const std::vector<qn7360_batch_op> kWrites = {
	op_write(kScratch, 1), op_update(kScratch, 0xF0, 0x30),
	op_phy(QN7360_OP_PHY_WRITE, 1, 4, 0x1e1)};

struct Refusal {
	const char *name;
	std::vector<qn7360_batch_op> ops;
	long ret;
	/* header or memory changes after the batch is laid out */
	std::function<void(UserBatch &)> tweak;
	bool null_header = false;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
	*os << c.name;
}

void set_count(UserBatch &b, std::uint32_t n)
{
	qn7360_batch h = b.header();

	h.count = n;
	b.header(h);
}

const qn7360_batch_op kPhyRead = op_phy(QN7360_OP_PHY_READ, 1, 2);
const qn7360_batch_op kExtRead = op_phy(QN7360_OP_PHY_EXT_READ, 1, 0x1a);

const Refusal kRefusals[] = {
	{"CountZero", reads(1), -EINVAL, [](UserBatch &b) { set_count(b, 0); }},
	{"CountAboveTheLimit", reads(QN7360_BATCH_MAX_OPS + 1), -EINVAL, {}},
	{"CountHuge", reads(1), -EINVAL,
	 [](UserBatch &b) { set_count(b, 0xFFFFFFFF); }},
	{"Flags", reads(1), -EINVAL,
	 [](UserBatch &b) {
		 qn7360_batch h = b.header();

		 h.flags = 1;
		 b.header(h);
	 }},
	{"HeaderReserved", reads(1), -EINVAL,
	 [](UserBatch &b) {
		 qn7360_batch h = b.header();

		 h.reserved = 0x80000000;
		 b.header(h);
	 }},
	{"OpZero", {op_phy(0, 0, 0)}, -EINVAL, {}},
	{"OpEight", {op_phy(8, 0, 0)}, -EINVAL, {}},
	{"Op255", {op_phy(255, 0, 0)}, -EINVAL, {}},
	{"OpReserved", {with_reserved(op_read(kHwCheck))}, -EINVAL, {}},
	{"ReadWithValue", {with_val(op_read(kHwCheck), 1)}, -EINVAL, {}},
	{"ReadWithMask", {with_mask(op_read(kHwCheck), 1)}, -EINVAL, {}},
	{"WriteWithMask", {with_mask(op_write(kScratch, 1), 1)}, -EINVAL, {}},
	{"SwitchOpWithPhyAddr",
	 {with_phy(op_update(kScratch, 1, 1), 1)},
	 -EINVAL,
	 {}},
	{"PhyAddr32", {op_phy(QN7360_OP_PHY_READ, 32, 2)}, -EINVAL, {}},
	{"MiiReg32", {op_phy(QN7360_OP_PHY_WRITE, 1, 32, 0)}, -EINVAL, {}},
	{"ExtReg17Bits", {op_phy(QN7360_OP_PHY_EXT_READ, 1, 0x10000)}, -EINVAL, {}},
	{"PhyValue17Bits",
	 {op_phy(QN7360_OP_PHY_EXT_WRITE, 1, 2, 0x10000)},
	 -EINVAL,
	 {}},
	{"PhyReadWithValue", {op_phy(QN7360_OP_PHY_READ, 1, 2, 1)}, -EINVAL, {}},
	{"PhyWithMask",
	 {with_mask(op_phy(QN7360_OP_PHY_WRITE, 1, 2, 1), 1)},
	 -EINVAL,
	 {}},
	/* checked whole: a bad last operation stops the good ones before it */
	{"LastOfManyInvalid", cat(reads(10), {op_phy(9, 0, 0)}), -EINVAL, {}},
	/* the frame limit weighs each operation by its worst case */
	{"SevenPhyReads", times(7, kPhyRead), -EINVAL, {}},
	{"FourExtReads", times(4, kExtRead), -EINVAL, {}},
	{"FortyNineUpdates", times(49, op_update(kScratch, 1, 1)), -EINVAL, {}},
	{"PhyReadsAndReadsOverTheLimit",
	 cat(times(6, kPhyRead), reads(14)),
	 -EINVAL,
	 {}},
	{"NullHeader", reads(1), -EFAULT, {}, true},
	{"HeaderFaults", reads(1), -EFAULT,
	 [](UserBatch &b) {
		 b.header_buffer().fault_from(sizeof(qn7360_batch) - 1);
	 }},
	{"NullOps", reads(1), -EFAULT,
	 [](UserBatch &b) {
		 qn7360_batch h = b.header();

		 h.ops = 0;
		 b.header(h);
	 }},
	{"OpsFaultInTheLastByte", reads(4), -EFAULT,
	 [](UserBatch &b) {
		 b.ops_buffer().fault_from(4 * sizeof(qn7360_batch_op) - 1);
	 }},
	{"CountBeyondTheArray", reads(2), -EFAULT,
	 [](UserBatch &b) { set_count(b, 3); }},
	/*
	 * readable but not writable back (a const table, a header on a
	 * read-only page): the writes must not run, or a caller that sees
	 * EFAULT and retries runs them twice
	 */
	{"OpsReadOnly", kWrites, -EFAULT,
	 [](UserBatch &b) { b.ops_buffer().write_fault_from(0); }},
	{"OpsReadOnlyInTheLastByte", kWrites, -EFAULT,
	 [](UserBatch &b) {
		 b.ops_buffer().write_fault_from(
			 kWrites.size() * sizeof(qn7360_batch_op) - 1);
	 }},
	{"HeaderReadOnly", kWrites, -EFAULT,
	 [](UserBatch &b) { b.header_buffer().write_fault_from(0); }},
	{"HeaderFailedReadOnly", kWrites, -EFAULT,
	 [](UserBatch &b) {
		 b.header_buffer().write_fault_from(offsetof(qn7360_batch,
							     failed));
	 }},
	{"NoMemory", reads(2), -ENOMEM,
	 [](UserBatch &) {
		 qnhost::fail_call(qnhost::Service::kmalloc, 1, -ENOMEM);
	 }},
};

class Refused
	: public BatchTest,
	  public ::testing::WithParamInterface<std::tuple<Refusal, Entry>> {};

TEST_P(Refused, BeforeAnythingReachesTheBus)
{
	const auto &[c, entry] = GetParam();
	std::vector<qn7360_batch_op> ops = preset(c.ops);
	UserBatch b(ops);

	if (c.tweak)
		c.tweak(b);
	std::vector<std::uint8_t> hdr(b.header_buffer().bytes().begin(),
				      b.header_buffer().bytes().end());
	std::vector<std::uint8_t> arr(b.ops_buffer().bytes().begin(),
				      b.ops_buffer().bytes().end());

	EXPECT_EQ(run_arg(c.null_header ? 0 : b.arg(), entry), c.ret);
	qnhost::clear_faults();
	EXPECT_TRUE(board.frames().empty());
	EXPECT_TRUE(lines(board).empty());
	/* nothing written back: not the header's failed, not one result */
	EXPECT_TRUE(std::equal(hdr.begin(), hdr.end(),
			       b.header_buffer().bytes().begin()));
	EXPECT_TRUE(std::equal(arr.begin(), arr.end(),
			       b.ops_buffer().bytes().begin()));
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Refused,
	::testing::Combine(::testing::ValuesIn(kRefusals),
			   ::testing::Values(Entry::Native, Entry::Compat)),
	[](const auto &info) {
		return std::string(std::get<0>(info.param).name) + "_" +
		       entry_name(std::get<1>(info.param));
	});

/* ---- results, statuses and exactly the operations' accesses -------------- */

class Runs : public BatchTest, public ::testing::WithParamInterface<Entry> {};

TEST_P(Runs, EveryOperationWithItsResultAndAccesses)
{
	board.poke(kScratch, 0x12345678);
	board.sim([](qn_sim &s) {
		qn_sim_phy_poke(&s, 1, 7, 0x5678);
		qn_sim_set_rdata_upper(&s, 0x1234);
	});
	settle();
	Script want(board);
	std::uint32_t global = board.peek(kGlobalCtrl);
	std::vector<qn7360_batch_op> ops = preset({
		op_read(kHwCheck),
		op_write(kScratch + 4, 0xCAFEF00D),
		/* value bits outside the mask are not written */
		op_update(kScratch, 0x00FF00F0, 0xFFAB00CD),
		op_read(kScratch),
		op_phy(QN7360_OP_PHY_READ, 1, 7),
		op_phy(QN7360_OP_PHY_WRITE, 2, 4, 0x1e1),
		op_phy(QN7360_OP_PHY_EXT_WRITE, 1, 0x1234, 0xabcd),
		op_phy(QN7360_OP_PHY_EXT_READ, 1, 0x1234),
		op_update(kGlobalCtrl, 0, 0xFFFFFFFF),
	});
	std::uint32_t updated = (0x12345678u & ~0x00FF00F0u) | 0x00AB00C0u;

	want.rd(kHwCheck, kHwCheckValue)
		.wr(kScratch + 4, 0xCAFEF00D)
		.rd(kScratch, 0x12345678)
		.wr(kScratch, updated)
		.rd(kScratch, updated)
		.phy_read(1, 7, 0x12345678)
		.phy_write(2, 4, 0x1e1);
	want.ext_write(1, 0x1234, 0xabcd);
	/* the model's RDATA upper half shows in the accesses, not results */
	want.phy_write(1, 30, 0x1234).phy_read(1, 31, 0x1234abcd);
	want.rd(kGlobalCtrl, global).wr(kGlobalCtrl, global);

	UserBatch b(ops);

	ASSERT_EQ(run(b, GetParam()), 0);
	std::vector<std::uint32_t> results = {
		kHwCheckValue, 0,      0x12345678, updated, 0x5678, 0, 0,
		0xabcd,	       global,
	};
	for (std::size_t i = 0; i < ops.size(); i++) {
		ops[i].result = results[i];
		ops[i].status = 0;
	}
	expect_ops(b, ops);
	EXPECT_EQ(b.header().failed, ops.size());
	EXPECT_EQ(b.header().count, ops.size());
	EXPECT_EQ(board.accesses(), want.get());
	EXPECT_EQ(board.peek(kScratch + 4), 0xCAFEF00Du);
	EXPECT_EQ(board.sim([](qn_sim &s) { return qn_sim_phy_peek(&s, 2, 4); }),
		  0x1e1);
	EXPECT_TRUE(lines(board).empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, Runs,
			 ::testing::Values(Entry::Native, Entry::Compat),
			 [](const auto &info) { return entry_name(info.param); });

/*
 * The limit is what the header says it is: the worst case of a PHY
 * transaction that still succeeds (the master busy for all but the last
 * of its polls) costs exactly the frames the header weighs it at, and
 * batches at the limit of each kind run.
 */
TEST_F(BatchTest, BatchesAtTheLimitRunWithinTheirFrames)
{
	struct {
		const char *what;
		std::vector<qn7360_batch_op> ops;
		unsigned frames;
	} cases[] = {
		{"register reads", reads(QN7360_BATCH_MAX_OPS),
		 QN7360_BATCH_MAX_OPS * QN7360_BATCH_REG_FRAMES},
		{"updates", times(48, op_update(kScratch, 3, 1)),
		 48 * QN7360_BATCH_UPDATE_FRAMES},
		{"PHY reads", times(6, kPhyRead), 6 * QN7360_BATCH_PHY_FRAMES},
		{"PHY writes", times(6, op_phy(QN7360_OP_PHY_WRITE, 3, 4, 1)),
		 6 * QN7360_BATCH_PHY_FRAMES},
		{"extended writes",
		 times(3, op_phy(QN7360_OP_PHY_EXT_WRITE, 1, 0x2b, 1)),
		 3 * QN7360_BATCH_PHY_EXT_FRAMES},
	};

	board.sim([](qn_sim &s) { qn_sim_set_busy_polls(&s, 9); });
	for (auto &c : cases) {
		settle();
		UserBatch b(preset(c.ops));

		EXPECT_EQ(run(b), 0) << c.what;
		EXPECT_EQ(b.header().failed, c.ops.size()) << c.what;
		EXPECT_EQ(board.frames().size(), c.frames) << c.what;
		EXPECT_LE(c.frames, unsigned{QN7360_BATCH_MAX_FRAMES}) << c.what;
	}
}

/* ---- the stop at the first failure -------------------------------------- */

struct Stop {
	const char *name;
	qn7360_batch_op failing;
	/* the accesses of the failing operation, from the control word on */
	std::function<void(Script &, std::uint32_t ctrl)> acc;
	/* read frames to let through before the start polls fail */
	int skip_reads;
};

void PrintTo(const Stop &c, std::ostream *os)
{
	*os << c.name;
}

/* the control word a transaction writes, from the one it read */
std::uint32_t ctrl_for(std::uint32_t before, unsigned phy, unsigned reg,
		       std::uint32_t op)
{
	return (before & ~(0x1Fu << 21 | 0x1Fu << 16 | 0xEu)) | phy << 21 |
	       reg << 16 | op;
}

const Stop kStops[] = {
	{"PhyRead", op_phy(QN7360_OP_PHY_READ, 1, 2),
	 [](Script &s, std::uint32_t c) {
		 phy_timeout(s, c, ctrl_for(c, 1, 2, 8), false);
	 },
	 -1},
	{"PhyWrite", op_phy(QN7360_OP_PHY_WRITE, 2, 4, 0x1e1),
	 [](Script &s, std::uint32_t c) {
		 phy_timeout(s, c, ctrl_for(c, 2, 4, 4), true, 0x1e1);
	 },
	 -1},
	/* a select that timed out sends nothing through register 31 */
	{"ExtReadSelect", op_phy(QN7360_OP_PHY_EXT_READ, 1, 0x1a),
	 [](Script &s, std::uint32_t c) {
		 phy_timeout(s, c, ctrl_for(c, 1, 30, 4), true, 0x1a);
	 },
	 -1},
	{"ExtWriteSelect", op_phy(QN7360_OP_PHY_EXT_WRITE, 1, 0x2b, 7),
	 [](Script &s, std::uint32_t c) {
		 phy_timeout(s, c, ctrl_for(c, 1, 30, 4), true, 0x2b);
	 },
	 -1},
	/*
	 * select done (control word and one poll: four read frames), then the
	 * data transaction's control word (two more)
	 */
	{"ExtReadData", op_phy(QN7360_OP_PHY_EXT_READ, 1, 0x1a),
	 [](Script &s, std::uint32_t c) {
		 std::uint32_t sel = ctrl_for(c, 1, 30, 4);

		 s.rd(kMdioCtrl, c).wr(kMdioCtrl, sel).wr(kMdioWdata, 0x1a);
		 s.wr(kMdioStart, 1).rd(kMdioStart, 0);
		 phy_timeout(s, sel, ctrl_for(sel, 1, 31, 8), false);
	 },
	 6},
	{"ExtWriteData", op_phy(QN7360_OP_PHY_EXT_WRITE, 1, 0x2b, 7),
	 [](Script &s, std::uint32_t c) {
		 std::uint32_t sel = ctrl_for(c, 1, 30, 4);

		 s.rd(kMdioCtrl, c).wr(kMdioCtrl, sel).wr(kMdioWdata, 0x2b);
		 s.wr(kMdioStart, 1).rd(kMdioStart, 0);
		 phy_timeout(s, sel, ctrl_for(sel, 1, 31, 4), true, 7);
	 },
	 6},
};

class Stops : public BatchTest,
	      public ::testing::WithParamInterface<std::tuple<Stop, Entry>> {};

/*
 * An access as the comparison sees it: a start poll that failed on the
 * bus counts as busy, whatever error code came back as its value.
 */
std::vector<Access> plain(std::vector<Access> v)
{
	for (Access &a : v) {
		if (!a.write && a.addr == kMdioStart)
			a.val = a.flags || a.val;
		a.flags = 0;
	}
	return v;
}

TEST_P(Stops, AtTheFirstFailureWithItsIndex)
{
	const auto &[c, entry] = GetParam();
	std::vector<qn7360_batch_op> ops = preset({
		op_read(kHwCheck),
		op_write(kScratch, 0x11),
		c.failing,
		op_write(kScratch, 0x22),
		op_read(kHwCheck),
	});
	UserBatch b(ops);
	std::uint32_t ctrl = board.peek(kMdioCtrl);
	Script want(board);

	want.rd(kHwCheck, kHwCheckValue).wr(kScratch, 0x11);
	c.acc(want, ctrl);
	/* the first operation's two read frames pass, then the polls fail */
	if (c.skip_reads < 0)
		board.sim([](qn_sim &s) {
			qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
		});
	else
		/* a structured binding is captured by value, by name */
		board.sim([skip = c.skip_reads](qn_sim &s) {
			qn_sim_fail_frames(&s, 0, 2 + skip, 20, -EIO);
		});
	settle();

	EXPECT_EQ(run(b, entry), -ETIMEDOUT);
	board.sim([](qn_sim &s) { qn_sim_fail_frames(&s, 0, 0, 0, 0); });
	EXPECT_EQ(b.header().failed, 2u);
	std::vector<qn7360_batch_op> got = ops;

	got[0].result = kHwCheckValue;
	got[0].status = 0;
	got[1].result = 0;
	got[1].status = 0;
	got[2].result = c.failing.op == QN7360_OP_PHY_EXT_READ ||
					c.failing.op == QN7360_OP_PHY_READ ?
				0xFFFF :
				0;
	got[2].status = -ETIMEDOUT;
	/* the ones after it are left as they were */
	expect_ops(b, got);
	EXPECT_EQ(plain(board.accesses()), plain(want.get()));
	EXPECT_EQ(board.peek(kScratch), 0x11u);
	EXPECT_TRUE(lines(board).empty());
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Stops,
	::testing::Combine(::testing::ValuesIn(kStops),
			   ::testing::Values(Entry::Native, Entry::Compat)),
	[](const auto &info) {
		return std::string(std::get<0>(info.param).name) + "_" +
		       entry_name(std::get<1>(info.param));
	});

TEST_F(BatchTest, FailureAsTheFirstOperationTouchesNothingElse)
{
	std::vector<qn7360_batch_op> ops = preset({kPhyRead,
						   op_write(kScratch, 1)});
	UserBatch b(ops);

	board.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
	});
	EXPECT_EQ(run(b), -ETIMEDOUT);
	EXPECT_EQ(b.header().failed, 0u);
	EXPECT_EQ(b.op(0).status, -ETIMEDOUT);
	EXPECT_EQ(b.op(0).result, 0xFFFFu);
	EXPECT_TRUE(same(b.op(1), ops[1]));
	EXPECT_EQ(board.peek(kScratch), 0u);
}

/* ---- copying the results back ------------------------------------------ */

/*
 * The array and then the header are written back unchanged before the
 * locks are taken, and for real after the operations: a copy that fails in
 * the first pair runs nothing, one in the second (memory that went away
 * while the batch ran) comes after the operations.
 */
TEST_F(BatchTest, AFailedCopyBackComesAfterTheOperations)
{
	const struct {
		unsigned nth;
		bool ran;
	} cases[] = {{1, false}, {2, false}, {3, true}, {4, true}};

	for (const auto &c : cases) {
		settle();
		board.poke(kScratch, 0);
		UserBatch b(preset({op_write(kScratch, c.nth),
				    op_read(kScratch)}));

		qnhost::fail_call(qnhost::Service::copy_to_user, c.nth, 0);
		EXPECT_EQ(run(b), -EFAULT) << c.nth;
		qnhost::clear_faults();
		EXPECT_EQ(board.peek(kScratch), c.ran ? c.nth : 0u) << c.nth;
		EXPECT_EQ(board.accesses().size(), c.ran ? 2u : 0u) << c.nth;
	}
}

/* the header's other fields go back as they came */
TEST_F(BatchTest, TheHeaderComesBackWithOnlyFailedSet)
{
	UserBatch b(preset(reads(3)), 8);
	qn7360_batch in = b.header();

	ASSERT_EQ(run(b), 0);
	qn7360_batch out = b.header();

	EXPECT_EQ(out.ops, in.ops);
	EXPECT_EQ(out.count, 3u);
	EXPECT_EQ(out.flags, 0u);
	EXPECT_EQ(out.reserved, 0u);
	EXPECT_EQ(out.failed, 3u);
	/* slots past the count are not the driver's */
	for (std::size_t i = 3; i < 8; i++)
		EXPECT_TRUE(same(b.op(i), qn7360_batch_op{})) << i;
}

/* ---- its trace event ------------------------------------------------------ */

TEST_F(BatchTest, ABatchThatRanIsOneTraceEventWithItsOutcome)
{
	struct Case {
		std::vector<qn7360_batch_op> ops;
		int busy;
		std::int64_t failed, result;
	};
	const Case cases[] = {
		{reads(3), 0, 3, 0},
		{{kPhyRead, op_write(kScratch, 1)},
		 QN_SIM_BUSY_FOREVER,
		 0,
		 -ETIMEDOUT},
	};

	qnhost::trace_enable(true);
	for (const Case &c : cases) {
		UserBatch b(preset(c.ops));

		board.sim([&c](qn_sim &s) { qn_sim_set_busy_polls(&s, c.busy); });
		qnhost::clear_trace();
		EXPECT_EQ(run(b), c.result);

		std::vector<qnhost::TraceEvent> batches;
		for (const qnhost::TraceEvent &ev : qnhost::trace_events())
			if (ev.name == "qn7360_batch")
				batches.push_back(ev);
		ASSERT_EQ(batches.size(), 1u);
		EXPECT_EQ(batches[0].fields,
			  (std::map<std::string, std::int64_t>{
				  {"count",
				   static_cast<std::int64_t>(c.ops.size())},
				  {"failed", c.failed},
				  {"result", c.result}}));
	}

	/* a batch refused before it ran is no event */
	UserBatch refused(preset({with_reserved(op_read(kHwCheck))}));
	qnhost::clear_trace();
	EXPECT_EQ(run(refused), -EINVAL);
	EXPECT_TRUE(qnhost::trace_events().empty());
}

}  // namespace
}  // namespace qniface
