// SPDX-License-Identifier: GPL-2.0-only
/*
 * Batches through the library: the builder refuses what the driver would,
 * a run is one hold of the driver's locks, a batch larger than the
 * driver's limit runs only when the caller lets it be split, and each
 * operation's outcome is its own.
 */
#include "lib_fixture.hpp"

#include "qn7360/qn7360.hpp"

#include <cerrno>
#include <span>

#include "include/uapi/qn7360.h"

namespace qn7360_test {
namespace {

using LibBatch = LibTest;

struct Batch {
	qn7360_batch_list *b = nullptr;

	Batch() { EXPECT_EQ(qn7360_batch_new(&b), 0); }
	~Batch() { qn7360_batch_free(b); }
	operator qn7360_batch_list *() const { return b; }
};

TEST_F(LibBatch, BuilderRefusesWhatTheDriverWould)
{
	Batch b;
	qn7360_op unknown{};

	unknown.kind = 8;
	EXPECT_EQ(qn7360_batch_add_reg_read(b, 0x80100), 0);
	EXPECT_EQ(qn7360_batch_add_phy_read(b, 32, 0), -EINVAL);
	EXPECT_STREQ(qn7360_last_error(), "PHY address 32 is out of range (0 to "
					  "31)");
	EXPECT_EQ(qn7360_batch_add_phy_write(b, 0, 32, 0), -EINVAL);
	EXPECT_EQ(qn7360_batch_add_phy_ext_read(b, 0, 0x10000), -EINVAL);
	EXPECT_STREQ(qn7360_last_error(), "extended register 0x10000 is out of "
					  "range (0 to 0xffff)");
	EXPECT_EQ(qn7360_batch_add(b, &unknown), -EINVAL);
	EXPECT_STREQ(qn7360_last_error(), "unknown operation kind 8");
	EXPECT_EQ(qn7360_batch_add_phy_ext_write(b, 1, 0xffff, 5), 1);

	/* the fields an operation of its kind does not have stay 0 */
	struct Case {
		qn7360_op op;
		const char *message;
	} cases[] = {
		{qn7360::make_op(QN7360_REG_READ, 2, 0x80100, 0, 0),
		 "a switch register operation names no PHY (PHY 2 given)"},
		{qn7360::make_op(QN7360_PHY_READ, 1, 2, 7, 0),
		 "a read takes no value (0x7 given)"},
		{qn7360::make_op(QN7360_REG_WRITE, 0, 0x80300, 1, 0xff),
		 "only an update takes a mask (0xff given)"},
		{qn7360::make_op(QN7360_PHY_WRITE, 1, 2, 0x10000, 0),
		 "PHY value 0x10000 is out of range (0 to 0xffff)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.message);
		EXPECT_EQ(qn7360_batch_add(b, &c.op), -EINVAL);
		EXPECT_STREQ(qn7360_last_error(), c.message);
	}
	EXPECT_EQ(qn7360_batch_size(b), 2u);

	/* the array form refuses them too, before anything is sent */
	qn7360_op ops[2] = {qn7360::reg_read(0x80100), cases[1].op};
	std::size_t failed = 0;

	clear_ioctl_requests();
	EXPECT_EQ(qn7360_run_ops(handle, ops, 2, 0, &failed), -EINVAL);
	EXPECT_EQ(failed, 1u);
	EXPECT_STREQ(qn7360_last_error(),
		     "operation 1: a read takes no value (0x7 given)");
	EXPECT_TRUE(ioctl_requests().empty());
}

/* every kind in one batch: one ioctl, each result in its place */
TEST_F(LibBatch, EveryKindRunsUnderOneHold)
{
	Batch b;
	std::uint32_t v = 0;

	board.poke(0x80300, 0xf0f0f0f0);
	ASSERT_EQ(qn7360_batch_add_reg_read(b, 0x80100), 0);
	ASSERT_EQ(qn7360_batch_add_reg_write(b, 0x80304, 0x11), 1);
	ASSERT_EQ(qn7360_batch_add_reg_update(b, 0x80300, 0xff, 0x0f), 2);
	ASSERT_EQ(qn7360_batch_add_phy_write(b, 3, 4, 0x05e1), 3);
	ASSERT_EQ(qn7360_batch_add_phy_read(b, 3, 4), 4);
	ASSERT_EQ(qn7360_batch_add_phy_ext_write(b, 3, 0x1a, 0x77), 5);
	ASSERT_EQ(qn7360_batch_add_phy_ext_read(b, 3, 0x1a), 6);
	clear_ioctl_requests();

	ASSERT_EQ(qn7360_batch_run(handle, b, 0), 0) << qn7360_last_error();
	EXPECT_EQ(ioctl_requests(),
		  (std::vector<unsigned long>{QN7360_IOC_BATCH}));
	EXPECT_EQ(qn7360_batch_failed(b), 7u);
	std::uint32_t want[] = {0x7fa, 0, 0xf0f0f0f0, 0, 0x05e1, 0, 0x77};
	for (std::size_t i = 0; i < 7; i++) {
		EXPECT_EQ(qn7360_batch_result(b, i, &v), 0) << i;
		EXPECT_EQ(v, want[i]) << i;
	}
	EXPECT_EQ(board.peek(0x80300), 0xf0f0f00fu);
	EXPECT_EQ(board.peek(0x80304), 0x11u);
	EXPECT_EQ(qn7360_batch_result(b, 7, &v), -ERANGE);
}

/*
 * One more register than one batch holds: refused whole, nothing sent,
 * unless the caller allows a split; then two batches, results in order.
 */
TEST_F(LibBatch, OverTheLimitRunsOnlyWhenSplitIsAllowed)
{
	Batch b;
	const std::size_t n = QN7360_BATCH_OPS + 1;

	for (std::size_t i = 0; i < n; i++) {
		board.poke(0x81000 + 4 * i, 0x1000 + i);
		ASSERT_EQ(qn7360_batch_add_reg_read(b, 0x81000 + 4 * i),
			  static_cast<int>(i));
	}
	clear_ioctl_requests();
	board.clear_sim_log();
	EXPECT_EQ(qn7360_batch_run(handle, b, 0), -E2BIG);
	EXPECT_STREQ(qn7360_last_error(),
		     "98 operations of up to 392 MDIO frames do not fit one "
		     "batch (at most 97 operations and 390 frames)");
	EXPECT_TRUE(ioctl_requests().empty());
	EXPECT_TRUE(board.accesses().empty());

	ASSERT_EQ(qn7360_batch_run(handle, b, QN7360_BATCH_SPLIT), 0);
	EXPECT_EQ(ioctl_requests(),
		  (std::vector<unsigned long>{QN7360_IOC_BATCH,
					      QN7360_IOC_BATCH}));
	for (std::size_t i = 0; i < n; i++) {
		std::uint32_t v = 0;

		EXPECT_EQ(qn7360_batch_result(b, i, &v), 0);
		EXPECT_EQ(v, 0x1000 + i);
	}
}

/*
 * A PHY that stays busy stops the run where it is, in the first batch or
 * in a later one of a split: the index counts from the caller's first
 * operation, those before it ran, those after it did not.
 */
TEST_F(LibBatch, BusyPhyStopsTheRunAndSaysWhich)
{
	for (std::size_t before :
	     {std::size_t{1}, std::size_t{QN7360_BATCH_OPS}}) {
		SCOPED_TRACE(before);
		Batch b;

		for (std::size_t i = 0; i < before; i++)
			ASSERT_EQ(qn7360_batch_add_reg_read(b, 0x80100), int(i));
		ASSERT_GE(qn7360_batch_add_phy_read(b, 1, 2), 0);
		ASSERT_GE(qn7360_batch_add_reg_read(b, 0x80100), 0);
		busy_phys();

		EXPECT_EQ(qn7360_batch_run(handle, b, QN7360_BATCH_SPLIT),
			  -ETIMEDOUT);
		EXPECT_STREQ(qn7360_last_error(),
			     "PHY 1 register 0x2: the internal PHY stayed busy, "
			     "the read timed out");
		EXPECT_EQ(qn7360_batch_failed(b), before);
		std::uint32_t v = 0;
		EXPECT_EQ(qn7360_batch_result(b, before - 1, &v), 0);
		EXPECT_EQ(v, 0x7fau);
		EXPECT_EQ(qn7360_batch_result(b, before, &v), -ETIMEDOUT);
		EXPECT_EQ(qn7360_batch_result(b, before + 1, &v), QN7360_NOT_RUN);
		board.sim([](qn_sim &s) { qn_sim_set_busy_polls(&s, 0); });
	}
}

/* the C++ form: a span of operations, in place */
TEST_F(LibBatch, CxxRunsASpanInPlace)
{
	HostIo other;
	qn7360::Chip chip = qn7360::Chip::open({}, &other);
	std::array<qn7360::Op, 3> ops = {qn7360::reg_read(0x80100),
					 qn7360::reg_update(0x80300, 0xf, 0x3),
					 qn7360::phy_read(0, 2)};

	board.poke(0x80300, 0xa0);
	EXPECT_EQ(chip.run(ops), ops.size());
	EXPECT_EQ(ops[0].result, 0x7fau);
	EXPECT_EQ(ops[1].result, 0xa0u);
	EXPECT_EQ(board.peek(0x80300), 0xa3u);
	EXPECT_EQ(ops[2].status, 0);
	std::vector<qn7360::Op> many(QN7360_BATCH_OPS + 1,
				     qn7360::reg_read(0x80100));
	std::error_code ec;
	chip.run(many, qn7360::Split::no, &ec);
	EXPECT_EQ(ec, std::errc::argument_list_too_long);
	EXPECT_EQ(chip.run(many, qn7360::Split::yes), many.size());
}

}  // namespace
}  // namespace qn7360_test
