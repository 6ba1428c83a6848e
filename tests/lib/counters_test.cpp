// SPDX-License-Identifier: GPL-2.0-only
/*
 * MIB counters through the library: one snapshot per port, and 64-bit
 * counters whose two halves belong together while the switch counts.
 */
#include "lib_fixture.hpp"

#include <cerrno>

#include "include/uapi/qn7360.h"

namespace qn7360_test {
namespace {

using LibMib = LibTest;

constexpr std::uint32_t mib_block(unsigned int port)
{
	return qnsw::mib_block(port);
}

constexpr std::size_t rx_okbyte = 15;

/*
 * The host system with traffic on the switch: after each read of one
 * register, the model counts delta more bytes into a counter, as a busy
 * port does while the library walks the block.
 */
class CountingIo final : public qn7360::Io {
public:
	CountingIo(qntest::Board &board, std::uint32_t watched, int port,
		   std::uint32_t offset, std::uint64_t delta, int times)
		: board_(board), watched_(watched), port_(port),
		  offset_(offset), delta_(delta), times_(times)
	{
	}

	int open(const char *path) override { return io_.open(path); }

	long ioctl(unsigned long request, void *arg) override
	{
		if (request == QN7360_IOC_BATCH)
			return batch(*static_cast<qn7360_batch *>(arg));

		long r = io_.ioctl(request, arg);

		if (request == QN7360_IOC_SWITCH_READ &&
		    static_cast<qn7360_reg_arg *>(arg)->reg_addr == watched_)
			count();
		return r;
	}

	int write_file(const char *path, std::string_view text) override
	{
		return io_.write_file(path, text);
	}

	long read_file(const char *path, std::span<char> buf) override
	{
		return io_.read_file(path, buf);
	}

	void close() override { io_.close(); }

private:
	void count()
	{
		if (times_ <= 0)
			return;
		times_--;
		board_.sim([&](qn_sim &s) {
			qn_sim_mib_add(&s, port_, offset_, delta_);
		});
	}

	/*
	 * The switch counts while a batch runs too: the batch goes to the
	 * driver in pieces, each ending with a read of the watched register,
	 * and the traffic comes between them.
	 */
	long batch(qn7360_batch &b)
	{
		auto *ops = reinterpret_cast<qn7360_batch_op *>(
			static_cast<std::uintptr_t>(b.ops));
		std::uint32_t done = 0;

		while (done < b.count) {
			std::uint32_t end = done;
			bool watched = false;

			while (end < b.count && !watched) {
				watched = ops[end].op == QN7360_OP_SWITCH_READ &&
					  ops[end].reg == watched_;
				end++;
			}
			qn7360_batch part{};
			part.ops = reinterpret_cast<std::uintptr_t>(ops + done);
			part.count = end - done;
			long r = io_.ioctl(QN7360_IOC_BATCH, &part);

			if (r < 0) {
				b.failed = done + part.failed;
				return r;
			}
			if (watched)
				count();
			done = end;
		}
		b.failed = b.count;
		return 0;
	}

	HostIo io_;
	qntest::Board &board_;
	std::uint32_t watched_;
	int port_;
	std::uint32_t offset_;
	std::uint64_t delta_;
	int times_;
};

/*
 * RX_OKBYTE of port 2 carries into its high word right after the library read
 * it: the value shown is one the counter really held (2^33 + 0x10), never
 * the high word of one moment with the low word of another, 2^32 off.
 */
TEST_F(LibMib, WideCounterThatCarriesDuringTheReadIsReadAgain)
{
	const std::uint32_t low = mib_block(2) + 0x3c;

	ASSERT_EQ(qn7360_mib_control(handle, QN7360_MIB_ENABLE), 0);
	for (std::uint32_t watched : {low, low + 4}) {
		board.poke(low, 0xfffffff0);
		board.poke(low + 4, 1);
		board.clear_sim_log();
		CountingIo counting(board, watched, 2, 0x3c, 0x20, 1);
		ChipHandle chip;
		qn7360_mib m{};

		ASSERT_EQ(open(chip, counting), 0);
		ASSERT_EQ(qn7360_mib_read(chip, 2, &m), 0) << qn7360_last_error();
		EXPECT_EQ(std::string(qn7360_mib_name(rx_okbyte)), "RX_OKBYTE");
		EXPECT_EQ(m.values[rx_okbyte], 8589934608u)
			<< "traffic after reading " << std::hex << watched;
	}
	/* high, low, high (moved: 1 then 2), and again high, low, high */
	std::vector<std::pair<bool, std::uint32_t>> reads;
	for (auto [w, a] : accesses())
		if (a == low || a == low + 4)
			reads.emplace_back(w, a);
	EXPECT_EQ(reads,
		  (std::vector<std::pair<bool, std::uint32_t>>{{false, low + 4},
							       {false, low},
							       {false, low + 4},
							       {false, low + 4},
							       {false, low},
							       {false, low + 4}}));
}

/* a high word that never holds still is reported, not shown as a value */
TEST_F(LibMib, WideCounterThatNeverHoldsStillFails)
{
	const std::uint32_t low = mib_block(0) + 0x84;

	ASSERT_EQ(qn7360_mib_control(handle, QN7360_MIB_ENABLE), 0);
	CountingIo counting(board, low, 0, 0x84, std::uint64_t{1} << 32, 1000);
	ChipHandle chip;
	qn7360_mib m{};

	ASSERT_EQ(open(chip, counting), 0);
	EXPECT_EQ(qn7360_mib_read(chip, 0, &m), -EAGAIN);
	EXPECT_STREQ(qn7360_last_error(),
		     "the 64-bit counter at 0xc0184 changed its high word "
		     "during each of 8 reads");
}

}  // namespace
}  // namespace qn7360_test
