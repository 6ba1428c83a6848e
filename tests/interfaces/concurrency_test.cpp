// SPDX-License-Identifier: GPL-2.0-only
/*
 * /proc/smi, the device's text commands and the ioctls driven from several
 * threads at once.  The switch model flags any frame that lands inside
 * another access; the host flags lock-order faults.  Extended PHY accesses
 * select their register through PHY register 30, so a select of one
 * thread landing between another's select and data access would send a
 * value to the wrong register: each thread works on its own extended
 * register and checks what it reads back.
 */
#include "include/uapi/qn7360.h"
#include "tests/interfaces/iface_fixture.hpp"
#include "tests/interfaces/workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qniface {
namespace {

constexpr int kRounds = 30;

class Concurrency : public DriverTest {
protected:
	void SetUp() override
	{
		DriverTest::SetUp();
		board.sim([](qn_sim &s) {
			qn_sim_phy_ext_poke(&s, 1, 0x1a, 0xbeef);
			qn_sim_phy_ext_poke(&s, 1, 0x2b, 0);
			qn_sim_phy_ext_poke(&s, 1, 0x3c, 0xcafe);
		});
		settle();
	}

	/* the device's text: extended reads of 0x1a, each checked */
	void text_worker()
	{
		qnhost::DevFile f("/dev/qn7360");
		qnhost::UserBuffer buf(128);
		const std::string want =
			"intphyAddr 1 read ext regAddr = 0x1a regData = 0xbeef\n";

		for (int i = 0; i < kRounds; i++) {
			if (f.write("intphy extread 1 1a\n") != 20)
				failures.add("text write");
			/* the only text writer, so the result is ours */
			if (f.llseek(0, 0) != 0)
				failures.add("seek");
			long n = f.read(buf.user(), buf.size());

			if (n != static_cast<long>(want.size()) ||
			    buf.text(want.size()) != want)
				failures.add(
					"text result: " +
					buf.text(n > 0 ? static_cast<std::size_t>(n) :
							 0));
		}
	}

	/* ioctls: extended reads of 0x3c, switch reads, link status */
	void ioctl_worker()
	{
		qnhost::DevFile f("/dev/qn7360");
		qnhost::UserBuffer b(8);

		for (int i = 0; i < kRounds; i++) {
			qn7360_phy_arg p{1, 0x3c, 0};
			qn7360_reg_arg r{kHwCheck, 0};
			std::uint32_t port = static_cast<std::uint32_t>(i % 5);

			if (!record_ioctl(f, b, QN7360_IOC_PHY_EXT_READ, p))
				failures.add("ext read ioctl");
			if (p.reg_val != 0xcafe)
				failures.add("ext read value " +
					     std::to_string(p.reg_val));
			if (!record_ioctl(f, b, QN7360_IOC_SWITCH_READ, r,
					  Entry::Compat))
				failures.add("switch read ioctl");
			if (r.reg_val != kHwCheckValue)
				failures.add("switch read value");
			if (!record_ioctl(f, b, QN7360_IOC_PORT_LINK_STATUS, port))
				failures.add("link status ioctl");
			if (port != 1)
				failures.add("link status value");
		}
	}

	void run_all()
	{
		run_together({[this] { proc_smi_worker(failures, kRounds); },
			      [this] { text_worker(); },
			      [this] { ioctl_worker(); },
			      [this] { ioctl_worker(); }});
	}

	Failures failures;
};

TEST_F(Concurrency, NoAccessIsInterleavedInsideAnother)
{
	run_all();

	EXPECT_EQ(failures.list(), std::vector<std::string>{});
	EXPECT_EQ(board.sim([](qn_sim &s) { return qn_sim_out_of_seq_total(&s); }),
		  0ul);
	for (const Access &a : board.accesses())
		EXPECT_EQ(a.flags, 0) << a;
	/* the extended writes all went to the register they selected */
	board.sim([](qn_sim &s) {
		EXPECT_EQ(qn_sim_phy_ext_peek(&s, 1, 0x2b), kRounds);
		EXPECT_EQ(qn_sim_phy_ext_peek(&s, 1, 0x1a), 0xbeef);
		EXPECT_EQ(qn_sim_phy_ext_peek(&s, 1, 0x3c), 0xcafe);
	});
}

/*
 * In the access log, each PHY transaction is a run: the control word's
 * read and write, then the master's registers, and an extended access is
 * a select (register 30) followed by its data transaction (register 31) of
 * the same PHY, with nothing from anyone else between them.
 */
TEST_F(Concurrency, ExtendedAccessesStayWhole)
{
	run_all();

	std::vector<Access> log = board.accesses();
	ASSERT_LT(log.size(), static_cast<std::size_t>(QN_SIM_LOG_ACCESSES));
	int pending_select = -1; /* PHY whose select we are in */
	std::size_t selects = 0;

	for (std::size_t i = 0; i < log.size(); i++) {
		const Access &a = log[i];

		if (!(a.write && a.addr == kMdioCtrl))
			continue;
		unsigned phy = a.val >> 21 & 0x1F;
		unsigned reg = a.val >> 16 & 0x1F;

		if (pending_select >= 0) {
			EXPECT_EQ(reg, 31u) << "access " << i;
			EXPECT_EQ(phy, static_cast<unsigned>(pending_select))
				<< "access " << i;
			pending_select = -1;
		} else if (reg == 30) {
			pending_select = static_cast<int>(phy);
			selects++;
		}
	}
	EXPECT_EQ(pending_select, -1);
	EXPECT_EQ(selects, 4u * kRounds);
	EXPECT_EQ(failures.list(), std::vector<std::string>{});
}

/*
 * One open file shared by several threads, as after a fork or in a threaded
 * program: readers take the result a byte at a time while another thread
 * seeks by nothing (SEEK_CUR 0), which stores the position it saw.  With
 * the position lock every byte of the result is read exactly once; without
 * it two readers get the same byte, or a seek puts back a position that a
 * reader had already moved on.
 */
TEST_F(Concurrency, ThreadsSharingOneFileReadEachByteOnce)
{
	constexpr int kReaders = 3;
	constexpr int kFileRounds = 200;
	const std::string want = "read regAddr = 0x80100 regData = 0x7fa\n";
	qnhost::DevFile f("/dev/qn7360");

	ASSERT_EQ(f.write("read 80100\n"), 11);
	for (int round = 0; round < kFileRounds; round++) {
		std::vector<std::string> got(kReaders);
		std::vector<std::thread> t;
		std::atomic<int> done{0};

		ASSERT_EQ(f.llseek(0, SEEK_SET), 0);
		for (int r = 0; r < kReaders; r++)
			t.emplace_back([&f, &got, &done, r] {
				qnhost::UserBuffer b(1);

				while (f.read(b.user(), 1) == 1)
					got[r] += b.text(1);
				done++;
			});
		t.emplace_back([&f, &done] {
			while (done.load() < kReaders)
				f.llseek(0, SEEK_CUR);
		});
		for (std::thread &th : t)
			th.join();

		std::string all;

		for (const std::string &g : got)
			all += g;
		std::sort(all.begin(), all.end());
		std::string sorted = want;

		std::sort(sorted.begin(), sorted.end());
		ASSERT_EQ(all, sorted) << "round " << round;
		EXPECT_EQ(f.pos(), static_cast<long long>(want.size()));
	}
}

}  // namespace
}  // namespace qniface
