// SPDX-License-Identifier: GPL-2.0-only
/*
 * QN7360_IOC_BATCH in the real kernel: a batch's results, its refusal
 * before the bus, its stop at a busy PHY, and its atomicity against other
 * processes.  Built as a 32-bit program the same tests go through the
 * kernel's compatibility entry, which converts the operations' address.
 */
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace qnboard {
namespace {

constexpr SysResult kOk = { 0, 0 };

// Zeroes the whole operation first, so that result and status are 0 until the kernel writes them.
// The tests use this to recognise operations that were never run.
qn7360_batch_op op(uint8_t code, uint32_t reg, uint32_t val = 0,
		   uint32_t mask = 0, uint8_t phy = 0)
{
	qn7360_batch_op o{};

	o.op = code;
	o.phy_addr = phy;
	o.reg = reg;
	o.val = val;
	o.mask = mask;
	return o;
}

// The header holds the address of the vector's elements and doesn't own them: ops must outlive it
// and must not grow while it is in use.
qn7360_batch header(std::vector<qn7360_batch_op> &ops)
{
	qn7360_batch b{};

	b.ops = reinterpret_cast<uintptr_t>(ops.data());
	b.count = static_cast<uint32_t>(ops.size());
	return b;
}

class Batch : public BoardTest {
protected:
	Device dev;
};

TEST_F(Batch, RunsEveryOperationAndWritesBackTheResults)
{
	// The update below has value 0x0f and mask 0x0c, so only bits 2 and 3 change: 0xf0 becomes
	// 0xfc. Its result is the value before the change, 0xf0.
	sim.poke(0x90050, 0xf0);
	std::vector<qn7360_batch_op> ops = {
		op(QN7360_OP_SWITCH_READ, kHwCheck),
		op(QN7360_OP_SWITCH_UPDATE, 0x90050, 0x0f, 0x0c),
		op(QN7360_OP_PHY_READ, 2, 0, 0, 1),
		op(QN7360_OP_PHY_EXT_WRITE, 0x1234, 0xbeef, 0, 3),
		op(QN7360_OP_PHY_EXT_READ, 0x1234, 0, 0, 3),
	};
	qn7360_batch b = header(ops);

	ASSERT_EQ(dev.ioctl(QN7360_IOC_BATCH, &b), kOk);
	// When nothing fails, failed equals the number of operations.
	EXPECT_EQ(b.failed, 5u);
	EXPECT_EQ(ops[0].result, 0x7FAu);
	EXPECT_EQ(ops[1].result, 0xf0u);
	EXPECT_EQ(sim.peek(0x90050), 0xfcu);
	EXPECT_EQ(ops[2].result, 0x7360u);
	EXPECT_EQ(ops[4].result, 0xbeefu);
	EXPECT_EQ(sim.ext_peek(3, 0x1234), 0xbeef);
	for (const auto &o : ops)
		EXPECT_EQ(o.status, 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

TEST_F(Batch, IsRefusedWholeBeforeTheBus)
{
	std::vector<qn7360_batch_op> ops(3, op(QN7360_OP_SWITCH_READ, kHwCheck));
	std::vector<qn7360_batch_op> many(QN7360_BATCH_MAX_OPS + 1,
					  op(QN7360_OP_SWITCH_READ, kHwCheck));
	qn7360_batch bad_last, too_many = header(many), bad_ptr;

	// The bad code sits in the last operation, behind two valid ones. A driver that checked each
	// operation only when its turn came would have read the switch twice by then.
	ops[2].op = 99;
	bad_last = header(ops);
	bad_ptr = header(ops);
	bad_ptr.ops = 8;
	EXPECT_EQ(dev.ioctl(QN7360_IOC_BATCH, &bad_last),
		  (SysResult{ -1, EINVAL }));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_BATCH, &too_many),
		  (SysResult{ -1, EINVAL }));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_BATCH, &bad_ptr),
		  (SysResult{ -1, EFAULT }));
	// No result written and no frame counted: none of the three batches was begun.
	EXPECT_EQ(ops[0].result, 0u);
	EXPECT_EQ(sim.frame_total(), 0);
}

/* one page of our own, writable until protect() */
class Page {
public:
	Page()
		: size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
		  p_(mmap(nullptr, size_, PROT_READ | PROT_WRITE,
			  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
	{
	}
	~Page()
	{
		if (p_ != MAP_FAILED)
			munmap(p_, size_);
	}
	Page(const Page &) = delete;
	Page &operator=(const Page &) = delete;

	bool ok() const { return p_ != MAP_FAILED; }
	void *get() { return p_; }
	bool protect() { return mprotect(p_, size_, PROT_READ) == 0; }

private:
	size_t size_;
	void *p_;
};

/*
 * A batch that can be read but not written back (a const table of writes,
 * a header on a read-only page) is refused before the bus: had its writes
 * run, the EFAULT would tell the caller to run them again.
 */
TEST_F(Batch, ThatCannotBeWrittenBackIsRefusedBeforeTheBus)
{
	const std::vector<qn7360_batch_op> writes = {
		op(QN7360_OP_SWITCH_WRITE, 0x90058, 1),
		op(QN7360_OP_SWITCH_UPDATE, 0x90058, 0xf0, 0x30),
		op(QN7360_OP_PHY_WRITE, 4, 0x1e1, 0, 1),
	};
	const uint16_t phy_before = sim.phy_peek(1, 4);

	for (bool header_read_only : { false, true }) {
		SCOPED_TRACE(header_read_only ? "header read-only" :
						"array read-only");
		Page page;

		ASSERT_TRUE(page.ok()) << strerror(errno);
		std::vector<qn7360_batch_op> array = writes;
		auto *ops = header_read_only ?
				    array.data() :
				    static_cast<qn7360_batch_op *>(page.get());
		qn7360_batch on_stack{};
		auto *b = header_read_only ?
				  static_cast<qn7360_batch *>(page.get()) :
				  &on_stack;

		std::memcpy(ops, writes.data(),
			    writes.size() * sizeof(writes[0]));
		b->ops = reinterpret_cast<uintptr_t>(ops);
		b->count = static_cast<uint32_t>(writes.size());
		ASSERT_TRUE(page.protect()) << strerror(errno);
		sim.poke(0x90058, 0);
		sim.clear_log();

		EXPECT_EQ(dev.ioctl(QN7360_IOC_BATCH, b),
			  (SysResult{ -1, EFAULT }));
		EXPECT_EQ(sim.frame_total(), 0);
		EXPECT_EQ(sim.peek(0x90058), 0u);
		EXPECT_EQ(sim.phy_peek(1, 4), phy_before);
		EXPECT_EQ(b->failed, 0u);
		EXPECT_EQ(std::memcmp(ops, writes.data(),
				      writes.size() * sizeof(writes[0])),
			  0);
		EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
	}
}

TEST_F(Batch, StopsAtABusyPhyWithItsIndex)
{
	std::vector<qn7360_batch_op> ops = {
		op(QN7360_OP_SWITCH_WRITE, 0x90054, 1),
		op(QN7360_OP_PHY_EXT_READ, 0x1a, 0, 0, 1),
		op(QN7360_OP_SWITCH_WRITE, 0x90054, 2),
	};
	qn7360_batch b = header(ops);

	sim.busy_polls(-1);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_BATCH, &b), (SysResult{ -1, ETIMEDOUT }));
	sim.busy_polls(0);
	// The index of the operation that failed, counted from 0.
	EXPECT_EQ(b.failed, 1u);
	EXPECT_EQ(ops[1].status, -ETIMEDOUT);
	EXPECT_EQ(ops[1].result, 0xFFFFu);
	// Still the 0 from op(), so it doesn't tell whether the operation ran. The register does: it
	// holds the 1 of the first write and not the 2 of the third.
	EXPECT_EQ(ops[2].status, 0);
	EXPECT_EQ(sim.peek(0x90054), 1u);
	/* the select timed out: nothing went through register 31 */
	for (const Access &a : sim.accesses())
		EXPECT_FALSE(a.write && a.addr == kMdioCtrl &&
			     (a.val >> 16 & 0x1F) == 31)
			<< to_string(a);
}

/* ---- atomic against other processes ------------------------------------ */

constexpr int kRounds = 10;
// Process 0 marks its batches at 0x90060, process 1 at 0x90064.
constexpr uint32_t kMark = 0x90060; /* + 4 * batch process */
// Tells the closing mark from the opening one. The tag lies below this bit: process 1, round 3
// opens with 0x10003 and closes with 0x80010003.
constexpr uint32_t kEnd = 0x80000000;
constexpr uint32_t kCounters = mib_block(3);
constexpr int kReads = 8;

// Bit 8 for process 0, bit 9 for process 1. Both lie in the same register, so an update that got
// mixed with another would lose a bit.
uint32_t own_bit(int t)
{
	return 1u << (8 + t);
}

std::vector<qn7360_batch_op> round_ops(int t, int r)
{
	uint32_t tag = static_cast<uint32_t>(t << 16 | r);
	std::vector<qn7360_batch_op> ops;

	ops.push_back(op(QN7360_OP_SWITCH_WRITE, kMark + 4 * t, tag));
	// Even rounds set the bit and odd rounds clear it. The number of rounds must stay even for the
	// bit to end cleared, as the last check expects.
	ops.push_back(op(QN7360_OP_SWITCH_UPDATE, kGlobalCtrl,
			 r % 2 ? 0 : own_bit(t), own_bit(t)));
	for (int i = 0; i < kReads; i++)
		ops.push_back(op(QN7360_OP_SWITCH_READ, kCounters + 4 * i));
	ops.push_back(op(QN7360_OP_PHY_EXT_WRITE, 0x40 + t,
			 static_cast<uint32_t>(r + 1), 0, 1));
	ops.push_back(op(QN7360_OP_PHY_EXT_READ, 0x40 + t, 0, 0, 1));
	ops.push_back(op(QN7360_OP_SWITCH_WRITE, kMark + 4 * t, tag | kEnd));
	return ops;
}

/* the (write, address) run of one batch of process t */
std::vector<std::pair<bool, uint32_t>> round_shape(int t)
{
	// Must match round_ops() operation by operation; a change there needs the same change here.
	// One batch comes to 32 accesses: 1 mark, 2 for the update, 8 reads, 4 PHY transfers of 5
	// each, and the end mark.
	std::vector<std::pair<bool, uint32_t>> s;
	auto phy = [&](bool write) {
		s.push_back({ false, kMdioCtrl });
		s.push_back({ true, kMdioCtrl });
		if (write)
			s.push_back({ true, kMdioWdata });
		s.push_back({ true, kMdioStart });
		// One look at the start register per transfer, so the shape holds only if the PHY access
		// is done at the first poll.
		s.push_back({ false, kMdioStart });
		if (!write)
			s.push_back({ false, kMdioRdata });
	};

	s.push_back({ true, kMark + 4u * t });
	s.push_back({ false, kGlobalCtrl });
	s.push_back({ true, kGlobalCtrl });
	for (int i = 0; i < kReads; i++)
		s.push_back({ false, kCounters + 4u * i });
	// Extended registers are reached indirectly. The extended write takes two PHY writes, the
	// extended read one PHY write and one PHY read.
	phy(true);
	phy(true);
	phy(true);
	phy(false);
	s.push_back({ true, kMark + 4u * t });
	return s;
}

/* child bodies: exit status 0 when every check held */
int batch_process(int t)
{
	// Opened after the fork, so each child has a descriptor of its own.
	Device d;

	for (int r = 0; r < kRounds; r++) {
		std::vector<qn7360_batch_op> ops = round_ops(t, r);
		qn7360_batch b = header(ops);

		if (d.ioctl(QN7360_IOC_BATCH, &b) != kOk)
			return 1;
		/* the bit as this process left it, whatever the others did */
		if (!!(ops[1].result & own_bit(t)) != (r % 2 == 1))
			return 2;
		// Index 11: the mark, the update, eight reads and the extended write come before the
		// extended read. The value is r + 1, so a result left at 0 can't pass.
		if (ops[kReads + 3].result != static_cast<uint32_t>(r + 1))
			return 3;
	}
	return 0;
}

int proc_process()
{
	for (int i = 0; i < kRounds; i++) {
		// Extended register 2b is not one the batches use (40 and 41), so this write can't disturb
		// the values they read back.
		std::string ext = "intphy extwrite 1 2b " + std::to_string(i) +
				  "\n";

		if (write_file(kProcSmi, "read 80100\n").ret != 11 ||
		    write_file(kProcSmi, ext).ret !=
			    static_cast<long>(ext.size()) ||
		    write_file(kProcMib, "mib enable\n").ret != 11 ||
		    write_file(kProcMib, "mib get 3\n").ret != 10 ||
		    write_file(kProcMib, "mib disable\n").ret != 12)
			return 1;
	}
	return 0;
}

int ioctl_process()
{
	Device d;

	for (int i = 0; i < kRounds; i++) {
		qn7360_reg_arg r = { kHwCheck, 0 };
		qn7360_phy_arg p = { 1, 0x1a, 0 };

		if (d.ioctl(QN7360_IOC_SWITCH_READ, &r) != kOk ||
		    r.reg_val != kHwCheckValue ||
		    d.ioctl(QN7360_IOC_PHY_EXT_READ, &p) != kOk)
			return 1;
	}
	return 0;
}

/*
 * Two processes run batches while two others use /proc/smi, /proc/mib and
 * the single ioctls; every batch must show in the switch's access log as
 * one unbroken run of its own accesses.
 */
void expect_no_other_process_inside_a_batch(Sim &sim)
{
	// The index is passed on as the process number, so the two batch processes must come first to
	// be 0 and 1.
	int (*const bodies[])(int) = {
		batch_process,
		batch_process,
		[](int) { return proc_process(); },
		[](int) { return ioctl_process(); },
	};
	std::vector<pid_t> pids;

	for (int i = 0; i < 4; i++) {
		pid_t pid = fork();

		ASSERT_GE(pid, 0);
		// _exit() ends the child without running the parent's exit handlers or flushing its copied
		// output buffers a second time.
		if (pid == 0)
			_exit(bodies[i](i));
		pids.push_back(pid);
	}
	// The log is read only after every child has ended, when no further accesses of theirs can
	// come.
	for (size_t i = 0; i < pids.size(); i++) {
		int status = 0;

		ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< "process " << i << " status " << status;
	}

	std::vector<Access> acc = sim.accesses();
	size_t batches = 0;

	ASSERT_LT(acc.size(), 2048u);
	for (size_t i = 0; i < acc.size(); i++) {
		const Access &a = acc[i];
		// An address below kMark makes no sensible number here; the test on a.addr below discards
		// it.
		int t = static_cast<int>((a.addr - kMark) / 4);

		if (!a.write || a.addr < kMark || t > 1 || (a.val & kEnd))
			continue;
		auto shape = round_shape(t);

		// Keeps the comparison from running past the end of the log.
		ASSERT_LE(i + shape.size(), acc.size());
		for (size_t k = 0; k < shape.size(); k++)
			EXPECT_EQ(std::make_pair(acc[i + k].write,
						 acc[i + k].addr),
				  shape[k])
				<< "batch at access " << i << ", its access "
				<< k << ": " << to_string(acc[i + k]);
		// The closing mark must carry the tag of the opening one, so the run belongs to one
		// process and one round.
		EXPECT_EQ(acc[i + shape.size() - 1].val, a.val | kEnd);
		batches++;
	}
	EXPECT_EQ(batches, 2u * kRounds);
	/* both processes' bits end cleared, the MIB enable off, WOL armed */
	EXPECT_EQ(sim.peek(kGlobalCtrl) & (own_bit(0) | own_bit(1) | 2u), 0u);
	EXPECT_NE(sim.peek(kGlobalCtrl) & 4u, 0u);
}

TEST_F(Batch, NoOtherProcessGetsInsideABatch)
{
	if (sim.on_wire())
		GTEST_SKIP() << "on the wire: ...OnTheBitBangedBus";
	expect_no_other_process_inside_a_batch(sim);
}

/*
 * Linux's bit-banging takes its time over every bit: a batch holds the bus
 * for milliseconds, a gap any other access would use if the locks let it
 */
TEST_F(Batch, NoOtherProcessGetsInsideABatchOnTheBitBangedBus)
{
	if (!sim.on_wire())
		GTEST_SKIP() << "on the instant bus a frame takes no time";
	expect_no_other_process_inside_a_batch(sim);
}

} // namespace
} // namespace qnboard
