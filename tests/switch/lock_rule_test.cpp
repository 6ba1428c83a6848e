// SPDX-License-Identifier: GPL-2.0-only
/*
 * The locking rule under real threads: nobody gets between the four frames
 * of one register access, nor between the register accesses of one
 * internal-PHY transaction, nor between the two transactions of an
 * extended-register access; and the host's lock checker has nothing to
 * report.  Each round starts its threads together and then reads the
 * model's logs, which hold a round comfortably.
 */
#include "tests/switch/switch_fixture.hpp"

#include <atomic>
#include <latch>
#include <thread>

namespace {

using qntest::strf;

using qnsw::Access;
using qnsw::kMdioOpMask;
using qnsw::kMdioOpWrite;
using qnsw::kMdioPhyShift;
using qnsw::kMdioRegShift;

constexpr u32 kStart = qnsw::kMdioStart;
constexpr u32 kCtrl = qnsw::kMdioCtrl;
constexpr u32 kWdata = qnsw::kMdioWdata;
constexpr u32 kRdata = qnsw::kMdioRdata;
constexpr int kRounds = 12;

bool is_master(u32 addr)
{
	return addr >= kStart && addr <= kRdata;
}

/* one internal-PHY transaction as the access log shows it */
struct Txn {
	bool write;
	int phy;
	int reg;
	u32 wdata;
};

/*
 * Splits the access log into transactions, failing the test where an
 * access that is not the transaction's next step comes in between.
 * Plain register accesses may only come between transactions.
 */
std::vector<Txn> transactions(const std::vector<Access> &log)
{
	std::vector<Txn> out;
	std::size_t i = 0;

	auto next = [&](bool write, u32 addr) -> const Access * {
		if (i >= log.size())
			return nullptr;
		const Access &a = log[i];

		if (a.write != write || a.addr != addr) {
			ADD_FAILURE()
				<< "access " << i << " (" << qnsw::to_string(a)
				<< ") inside a PHY transaction";
			return nullptr;
		}
		i++;
		return &a;
	};

	while (i < log.size()) {
		if (!is_master(log[i].addr)) {
			i++;
			continue;
		}
		const Access *a = next(false, kCtrl);
		if (!a || !(a = next(true, kCtrl)))
			return out;

		Txn t{(a->val & kMdioOpMask) == kMdioOpWrite,
		      int(a->val >> kMdioPhyShift & 0x1F),
		      int(a->val >> kMdioRegShift & 0x1F), 0};

		if (t.write) {
			if (!(a = next(true, kWdata)))
				return out;
			t.wdata = a->val;
		}
		if (!next(true, kStart))
			return out;
		bool done = false;

		for (int p = 0; p < 10 && !done; p++) {
			if (!(a = next(false, kStart)))
				return out;
			done = a->val == 0;
		}
		if (!t.write && done && !next(false, kRdata))
			return out;
		out.push_back(t);
	}
	return out;
}

class LockRule : public qntest::SwitchTest {
protected:
	/* threads that start together, and join at the end of the round */
	template <typename... F>
	void round(F &&...bodies)
	{
		std::latch go(sizeof...(bodies));
		std::vector<std::jthread> threads;

		(threads.emplace_back([&go, &bodies] {
			go.arrive_and_wait();
			bodies();
		}),
		 ...);
	}

	unsigned long out_of_sequence()
	{
		return board.sim([](qn_sim &s) {
			return qn_sim_out_of_seq_total(&s);
		});
	}

	void busy_polls(int n)
	{
		board.sim([n](qn_sim &s) { qn_sim_set_busy_polls(&s, n); });
	}
};

TEST_F(LockRule, NoFrameOfAnyoneGetsIntoAnAccess)
{
	/*
	 * Another user of the bus, as phylib is for a PHY at another
	 * address, takes mdio_lock alone.  That is its right, so here the
	 * rule that mdio_lock comes with smi_reg_mutex is the driver's only
	 * through the order, which stays checked.
	 */
	qnhost::clear_lock_rules();
	qnhost::set_lock_order({"qn7360_read_mutex", "smi_reg_mutex",
				"mdio_lock"});

	struct mii_bus *bus = board.bus();
	std::atomic<int> wrong{0};

	for (int r = 0; r < kRounds; r++) {
		clear_logs();
		auto regs = [&](u32 addr) {
			return [&, addr] {
				for (u32 i = 0; i < 40; i++) {
					u32 v = addr << 8 ^ i * 0x9E3779B1u;

					api->write(addr, v);
					if (api->read(addr) != v)
						wrong++;
				}
			};
		};
		round(regs(0x80008), regs(0x8000C), regs(0x80010), [&] {
			for (int i = 0; i < 200; i++) {
				mutex_lock(&bus->mdio_lock);
				(void)bus->read(bus, 5, 1);
				(void)bus->write(bus, 6, 0, 0x1140);
				mutex_unlock(&bus->mdio_lock);
			}
		});
		ASSERT_EQ(out_of_sequence(), 0u) << "round " << r;
	}
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_TRUE(locks_free());
}

TEST_F(LockRule, NoAccessGetsIntoAPhyTransaction)
{
	std::atomic<int> wrong{0};

	busy_polls(2);
	for (int r = 0; r < kRounds; r++) {
		clear_logs();
		auto phy = [&](int p) {
			return [&, p] {
				for (int i = 0; i < 20; i++) {
					u16 v = u16(p << 12 | r << 6 | i);

					if (api->phy_write(p, 4 + i % 8, v) ||
					    api->phy_read(p, 4 + i % 8) != v)
						wrong++;
				}
			};
		};
		round(phy(0), phy(1), phy(2), [&] {
			for (u32 i = 0; i < 60; i++) {
				api->write(0x80008, i);
				(void)api->read(0x80008);
			}
		});
		ASSERT_EQ(out_of_sequence(), 0u) << "round " << r;

		auto txns = transactions(board.accesses());

		ASSERT_FALSE(HasFailure()) << "round " << r;
		EXPECT_EQ(txns.size(), 3u * 20 * 2) << "round " << r;
	}
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_TRUE(locks_free());
}

/*
 * One thread keeps moving PHY 1's register 30 while another uses its
 * extended registers: every data transaction must follow its own select.
 */
TEST_F(LockRule, NothingGetsBetweenTheSelectAndTheDataOfAnExtendedAccess)
{
	constexpr u16 kMine = 0x0100;
	constexpr u16 kTheirs = 0x0200;
	std::atomic<int> wrong{0};

	/* the window is one transaction wide: give it many chances */
	for (int r = 0; r < 3 * kRounds; r++) {
		std::atomic<bool> done{false};

		clear_logs();
		round(
			[&] {
				for (int i = 0; i < 40; i++) {
					u16 e = u16(kMine + i % 16);
					u16 v = u16(0xC000 | r << 8 | i);

					if (api->ext_write(1, e, v) ||
					    api->ext_read(1, e) != v)
						wrong++;
				}
				done = true;
			},
			[&] {
				/* for as long as the other runs, within the log's size */
				for (int i = 0; i < 200 && !done; i++)
					(void)api->phy_write(1, 30, kTheirs);
			});

		auto txns = transactions(board.accesses());

		ASSERT_FALSE(HasFailure()) << "round " << r;
		for (std::size_t t = 0; t < txns.size(); t++) {
			if (txns[t].reg != 31)
				continue;
			ASSERT_GT(t, 0u);
			const Txn &sel = txns[t - 1];

			EXPECT_TRUE(sel.write && sel.phy == 1 && sel.reg == 30 &&
				    (sel.wdata & 0xFF00) == kMine)
				<< "round " << r << ": data transaction " << t
				<< " after a select of "
				<< strf("0x%04X", sel.wdata);
		}
	}
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(board.sim([](qn_sim &s) {
		return qn_sim_phy_ext_peek(&s, 1, kTheirs);
	}),
		  0);
	EXPECT_TRUE(locks_free());
}

}  // namespace
