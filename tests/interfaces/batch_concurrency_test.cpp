// SPDX-License-Identifier: GPL-2.0-only
/*
 * Batches while other threads hammer /proc/smi, /proc/mib, the ioctls and
 * the MDIO bus itself.  A batch holds smi_reg_mutex and mdio_lock from its
 * first operation to its last, so in the model's logs each batch is one
 * unbroken run: its accesses exactly the ones its operations make, and no
 * frame of another user of the bus among its frames.  Its updates share
 * GLOBAL_CTRL_REG with the MIB enable and disable, and none may lose
 * another's bit.
 */
#include "tests/interfaces/batch_fixture.hpp"
#include "tests/interfaces/workers.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace qniface {
namespace {

constexpr int kBatchRounds = 12;
constexpr int kForeignRounds = 10;
constexpr int kBatchThreads = 2;
constexpr std::uint32_t kMibEn = kGlobalMibEn;
constexpr std::uint32_t kWolEn = kGlobalWolEn;
/* each batch begins and ends with a write of its tag to its thread's mark */
constexpr std::uint32_t kMark = 0x80020;
constexpr std::uint32_t kEndTag = 0x80000000;
constexpr std::uint32_t kMibPort3 = mib_block(3);
constexpr int kCounterReads = 8;
/* an address on the bus that is not the switch's */
constexpr int kOtherPhy = 3;

std::uint32_t own_bit(int t)
{
	return 1u << (8 + t);
}

/* one round's batch of thread t */
std::vector<qn7360_batch_op> batch_ops(int t, int round)
{
	std::uint32_t tag = static_cast<std::uint32_t>(t << 16 | round);
	std::uint16_t ext = static_cast<std::uint16_t>(0x40 + t);
	std::vector<qn7360_batch_op> ops;

	ops.push_back(op_write(kMark + 4 * t, tag));
	/* set the thread's bit in even rounds, clear it in odd ones */
	ops.push_back(op_update(kGlobalCtrl, own_bit(t),
				round % 2 ? 0 : own_bit(t)));
	for (int i = 0; i < kCounterReads; i++)
		ops.push_back(op_read(kMibPort3 + 4 * i));
	ops.push_back(op_phy(QN7360_OP_PHY_EXT_WRITE, 1, ext,
			     static_cast<std::uint32_t>(round + 1)));
	ops.push_back(op_phy(QN7360_OP_PHY_EXT_READ, 1, ext));
	ops.push_back(op_write(kMark + 4 * t, tag | kEndTag));
	return ops;
}

/* the shape of a batch's accesses: direction and address, in order */
std::vector<std::pair<bool, std::uint32_t>> batch_shape(int t)
{
	std::vector<std::pair<bool, std::uint32_t>> s;
	auto phy = [&](bool write) {
		s.push_back({false, kMdioCtrl});
		s.push_back({true, kMdioCtrl});
		if (write)
			s.push_back({true, kMdioWdata});
		s.push_back({true, kMdioStart});
		s.push_back({false, kMdioStart});
		if (!write)
			s.push_back({false, kMdioRdata});
	};

	s.push_back({true, kMark + 4u * t});
	s.push_back({false, kGlobalCtrl});
	s.push_back({true, kGlobalCtrl});
	for (int i = 0; i < kCounterReads; i++)
		s.push_back({false, kMibPort3 + 4u * i});
	phy(true);
	phy(true);
	phy(true);
	phy(false);
	s.push_back({true, kMark + 4u * t});
	return s;
}

class BatchConcurrency : public DriverTest {
protected:
	void batch_worker(int t)
	{
		qnhost::DevFile f("/dev/qn7360");

		for (int r = 0; r < kBatchRounds; r++) {
			UserBatch b(batch_ops(t, r));
			long ret = t ? f.compat_ioctl(QN7360_IOC_BATCH, b.arg()) :
				       f.ioctl(QN7360_IOC_BATCH, b.arg());

			if (ret != 0 || b.header().failed != b.header().count) {
				failures.add("batch " + std::to_string(ret));
				continue;
			}
			/* the bit as this thread left it, whatever others did */
			bool was_set = r % 2;

			if (!!(b.op(1).result & own_bit(t)) != was_set)
				failures.add("update lost bit of thread " +
					     std::to_string(t));
			if (b.op(kCounterReads + 3).result !=
			    static_cast<std::uint32_t>(r + 1))
				failures.add("extended read back");
		}
	}

	/* read-modify-writes of bit 1 of the register the batches update */
	void proc_mib_worker()
	{
		for (int i = 0; i < kForeignRounds; i++) {
			if (qnhost::proc_write("mib", "mib enable\n") != 11 ||
			    qnhost::proc_write("mib", "mib get 3\n") != 10 ||
			    qnhost::proc_write("mib", "mib disable\n") != 12)
				failures.add("proc mib");
		}
	}

	void ioctl_worker()
	{
		qnhost::DevFile f("/dev/qn7360");
		qnhost::UserBuffer b(8);

		for (int i = 0; i < kForeignRounds; i++) {
			qn7360_reg_arg r{kHwCheck, 0};
			qn7360_phy_arg p{1, 0x1a, 0};

			if (!record_ioctl(f, b, QN7360_IOC_SWITCH_READ, r))
				failures.add("switch read ioctl");
			if (!record_ioctl(f, b, QN7360_IOC_PHY_EXT_READ, p))
				failures.add("ext read ioctl");
			if (p.reg_val != 0xbeef)
				failures.add("ext read value " +
					     std::to_string(p.reg_val));
		}
	}

	/* another driver on the same bus: it takes mdio_lock alone */
	void bus_worker()
	{
		struct mii_bus *bus = board.bus();

		for (int i = 0; i < 2 * kForeignRounds; i++) {
			mutex_lock(&bus->mdio_lock);
			bus->read(bus, kOtherPhy, 1);
			mutex_unlock(&bus->mdio_lock);
			std::this_thread::yield();
		}
	}

	void run_all()
	{
		/*
		 * The bus worker takes mdio_lock alone, as phylib may for a
		 * PHY at another address; only the order stays a rule.
		 */
		qnhost::clear_lock_rules();
		qnhost::set_lock_order({"qn7360_read_mutex", "smi_reg_mutex",
					"mdio_lock"});

		std::vector<std::function<void()>> workers;

		for (int t = 0; t < kBatchThreads; t++)
			workers.push_back([this, t] { batch_worker(t); });
		workers.push_back([this] {
			proc_smi_worker(failures, kForeignRounds);
		});
		workers.push_back([this] { proc_mib_worker(); });
		workers.push_back([this] { ioctl_worker(); });
		workers.push_back([this] { bus_worker(); });
		run_together(workers);
	}

	Failures failures;
};

TEST_F(BatchConcurrency, NoForeignAccessFallsInsideABatch)
{
	run_all();
	EXPECT_EQ(failures.list(), std::vector<std::string>{});

	std::vector<Access> log = board.accesses();
	std::vector<Frame> frames = board.frames();

	ASSERT_LT(log.size(), static_cast<std::size_t>(QN_SIM_LOG_ACCESSES));
	ASSERT_LT(frames.size(), static_cast<std::size_t>(QN_SIM_LOG_FRAMES));

	/* [first, last] access indices of every batch */
	std::vector<std::pair<std::size_t, std::size_t>> spans;

	for (std::size_t i = 0; i < log.size(); i++) {
		const Access &a = log[i];
		int t = static_cast<int>((a.addr - kMark) / 4);

		if (!a.write || a.addr < kMark || t >= kBatchThreads ||
		    (a.val & kEndTag))
			continue;
		auto shape = batch_shape(t);

		ASSERT_LE(i + shape.size(), log.size()) << "batch at " << i;
		for (std::size_t k = 0; k < shape.size(); k++) {
			const Access &b = log[i + k];

			EXPECT_EQ(std::make_pair(b.write, b.addr), shape[k])
				<< "batch of thread " << t << " at access " << i
				<< ", its access " << k << ": " << b;
		}
		EXPECT_EQ(log[i + shape.size() - 1].val, a.val | kEndTag)
			<< "batch at " << i << " does not end with its own tag";
		spans.push_back({i, i + shape.size() - 1});
	}
	EXPECT_EQ(spans.size(), std::size_t{kBatchThreads * kBatchRounds});

	/*
	 * Frames: every switch access is four frames at address 29, so the
	 * n-th of those belongs to access n / 4; a frame to another address
	 * must not fall between a batch's first and last switch frame.
	 */
	std::size_t smi = 0, other = 0, span = 0;

	for (const Frame &f : frames) {
		if (f.phy == kSmiPhy) {
			smi++;
			continue;
		}
		other++;
		while (span < spans.size() && 4 * spans[span].second + 4 <= smi)
			span++;
		if (span < spans.size()) {
			EXPECT_FALSE(smi > 4 * spans[span].first)
				<< "frame to address " << f.phy
				<< " inside the batch at access "
				<< spans[span].first;
		}
	}
	EXPECT_EQ(smi, 4 * log.size());
	EXPECT_EQ(other, std::size_t{2 * kForeignRounds});
	EXPECT_EQ(board.sim([](qn_sim &s) { return qn_sim_out_of_seq_total(&s); }),
		  0ul);
}

TEST_F(BatchConcurrency, NoUpdateLosesAConcurrentBit)
{
	std::uint32_t before = board.peek(kGlobalCtrl);

	ASSERT_NE(before & kWolEn, 0u);
	run_all();
	EXPECT_EQ(failures.list(), std::vector<std::string>{});

	std::uint32_t after = board.peek(kGlobalCtrl);

	/* the last round of every thread clears its bit; MIB ends disabled */
	for (int t = 0; t < kBatchThreads; t++)
		EXPECT_EQ(after & own_bit(t), kBatchRounds % 2 ? own_bit(t) : 0u)
			<< t;
	EXPECT_EQ(after & kMibEn, 0u);
	EXPECT_EQ(after & kWolEn, kWolEn);
	EXPECT_EQ(after & ~(kMibEn | own_bit(0) | own_bit(1)), before & ~kMibEn);
}

}  // namespace
}  // namespace qniface
