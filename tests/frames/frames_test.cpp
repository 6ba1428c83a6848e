// SPDX-License-Identifier: GPL-2.0-only
/*
 * No operation puts more frames on the MDIO bus than the protocol needs.
 *
 * On a bit-banged bus every frame is tens of microseconds, so a spare
 * access (a status read "to be sure", a retry, a read-back) is the most
 * expensive fault this driver can have and one no functional test notices.
 * Each operation runs once on a fresh board; the switch model counts the
 * frames it saw.
 */
#include "tests/frames/frame_ops.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace qnframes {

/* names the case in test output instead of dumping its bytes */
void PrintTo(const FrameOp &op, std::ostream *os)
{
	*os << op.op << " through " << op.way;
}

}  // namespace qnframes

namespace {

using qnframes::FrameCount;
using qnframes::FrameOp;

class Frames : public ::testing::TestWithParam<FrameOp> {};

TEST_P(Frames, NoMoreThanTheProtocolNeeds)
{
	const FrameOp &op = GetParam();
	FrameCount c = qnframes::measure(op);

	ASSERT_TRUE(c.ran) << op.op << " through " << op.way
			   << " did not complete";
	EXPECT_LE(c.frames, op.min_frames)
		<< op.op << " through " << op.way << ": " << c.frames
		<< " frames, the protocol needs " << op.min_frames << " ("
		<< op.derivation << ")";
	/*
	 * Fewer frames than the minimum means a step of the sequence was
	 * left out: the operation cannot have done its job.
	 */
	EXPECT_GE(c.frames, op.min_frames)
		<< op.op << " through " << op.way << ": only " << c.frames
		<< " frames, the protocol needs " << op.min_frames;
	/* every frame belongs to a whole access, none cut short */
	EXPECT_EQ(c.out_of_seq, 0u);
	EXPECT_EQ(c.accesses * qnframes::kFramesPerAccess, c.frames);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, Frames,
			 ::testing::ValuesIn(qnframes::frame_ops()),
			 [](const ::testing::TestParamInfo<FrameOp> &info) {
				 return info.param.id;
			 });

}  // namespace
