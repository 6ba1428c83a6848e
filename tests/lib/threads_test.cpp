// SPDX-License-Identifier: GPL-2.0-only
/*
 * One chip handle shared by threads, as the header allows: updates of
 * one register from all of them lose no bit, and batches stay whole.
 */
#include "lib_fixture.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace qn7360_test {
namespace {

using LibThreads = LibTest;

constexpr std::uint32_t kScratch = 0x80300;

/*
 * Each thread owns one byte of the register and writes its counter into
 * it through updates: a read and a write with another thread's write in
 * between would put back a byte that thread had already moved on from.
 */
TEST_F(LibThreads, UpdatesOfOneRegisterLoseNoBit)
{
	constexpr unsigned int kThreads = 4, kRounds = 200;
	std::vector<std::thread> threads;

	board.poke(kScratch, 0);
	for (unsigned int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (unsigned int i = 1; i <= kRounds; i++)
				ASSERT_EQ(qn7360_reg_update(handle, kScratch,
							    0xffu << (8 * t),
							    i << (8 * t), nullptr),
					  0);
		});
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(board.peek(kScratch), 0xc8c8c8c8u);
}

/* a batch from one thread is one snapshot whatever the others write */
TEST_F(LibThreads, BatchesStayWholeBesideWriters)
{
	std::atomic<bool> stop{false};
	std::thread writer([&] {
		for (std::uint32_t v = 1; !stop; v++) {
			qn7360_reg_write(handle, kScratch, v);
			qn7360_reg_write(handle, kScratch + 4, v);
		}
	});

	for (int i = 0; i < 100; i++) {
		qn7360_op ops[2] = {};

		ops[0].kind = QN7360_REG_READ;
		ops[0].reg = kScratch;
		ops[1].kind = QN7360_REG_READ;
		ops[1].reg = kScratch + 4;
		ASSERT_EQ(qn7360_run_ops(handle, ops, 2, 0, nullptr), 0);
		/* the writer moves the second register after the first */
		EXPECT_TRUE(ops[1].result == ops[0].result ||
			    ops[1].result + 1 == ops[0].result)
			<< ops[0].result << " " << ops[1].result;
	}
	stop = true;
	writer.join();
}

}  // namespace
}  // namespace qn7360_test
