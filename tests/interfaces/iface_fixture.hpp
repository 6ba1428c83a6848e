/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Shared pieces of the command interface suites: the board with the driver
 * loaded, the two text interfaces behind one face, and the exact switch
 * register accesses a command is expected to make, derived from the SMI
 * and internal-PHY protocols.
 */
#ifndef QN_TESTS_IFACE_FIXTURE_HPP
#define QN_TESTS_IFACE_FIXTURE_HPP

#include "tests/interfaces/smi_usage.hpp"
#include "tests/support/board.hpp"
#include "tests/support/switch_log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qniface {

/* the switch's registers and the access records, shared by every suite */
using namespace qnsw;

inline constexpr std::string_view kErr = "[qn7360][ERROR] ";
inline constexpr std::string_view kInfo = "[qn7360][INFO]  ";
inline constexpr std::string_view kDbg = "[qn7360][DEBUG] ";

/*
 * The accesses a sequence of operations makes, from the protocols: four
 * frames per register access, and for an internal-PHY transaction a
 * read-modify-write of the control word, the start and its polls, then the
 * read-data register.  Values read come from the model's back door, taken
 * before the operation runs.
 */
class Script {
public:
	explicit Script(qntest::Board &b) : b_(b), ctrl_(b.peek(kMdioCtrl)) {}

	Script &rd(std::uint32_t addr, std::uint32_t val)
	{
		acc_.push_back({false, addr, val});
		return *this;
	}
	/* a read of whatever the register holds now */
	Script &rd_now(std::uint32_t addr) { return rd(addr, b_.peek(addr)); }
	Script &wr(std::uint32_t addr, std::uint32_t val)
	{
		acc_.push_back({true, addr, val});
		return *this;
	}
	/* PHY address and register cut to 5 bits as the master takes them */
	Script &phy_write(unsigned phy, unsigned reg, std::uint16_t val)
	{
		start(phy, reg, kMdioOpWrite);
		wr(kMdioWdata, val);
		wr(kMdioStart, 1);
		rd(kMdioStart, 0);
		return *this;
	}
	Script &phy_read(unsigned phy, unsigned reg, std::uint32_t rdata)
	{
		start(phy, reg, kMdioOpRead);
		wr(kMdioStart, 1);
		rd(kMdioStart, 0);
		rd(kMdioRdata, rdata);
		return *this;
	}
	/* what a plain read of MII register reg gives, from the back door */
	std::uint32_t rdata(unsigned phy, unsigned reg)
	{
		return b_.sim([&](qn_sim &s) {
			return std::uint32_t{
				qn_sim_phy_peek(&s, phy % 32, reg % 32)};
		});
	}
	std::uint32_t ext_rdata(unsigned phy, std::uint16_t ext)
	{
		return b_.sim([&](qn_sim &s) {
			return std::uint32_t{
				qn_sim_phy_ext_peek(&s, phy % 32, ext)};
		});
	}
	Script &ext_write(unsigned phy, std::uint16_t ext, std::uint16_t val)
	{
		phy_write(phy, 30, ext);
		return phy_write(phy, 31, val);
	}
	Script &ext_read(unsigned phy, std::uint16_t ext)
	{
		std::uint32_t v = ext_rdata(phy, ext);

		phy_write(phy, 30, ext);
		return phy_read(phy, 31, v);
	}

	const std::vector<Access> &get() const { return acc_; }

private:
	void start(unsigned phy, unsigned reg, std::uint32_t op)
	{
		std::uint32_t c = mdio_ctrl(ctrl_, phy, reg, op);

		rd(kMdioCtrl, ctrl_);
		wr(kMdioCtrl, c);
		ctrl_ = c;
	}

	qntest::Board &b_;
	std::uint32_t ctrl_;
	std::vector<Access> acc_;
};

/* the driver's log lines since first, text only */
inline std::vector<std::string> lines(const qntest::Board &b,
				      std::size_t first = 0)
{
	std::vector<std::string> out;

	for (const qnhost::LogRecord &r : b.log(first))
		out.push_back(r.text);
	return out;
}

/*
 * A board with the driver loaded and the logs cleared, checked for lock
 * violations and leaks after the test.
 */
class DriverTest : public ::testing::Test {
protected:
	explicit DriverTest(std::string load_args = {},
			    qntest::BoardOptions opts = {})
		: board(std::move(opts)), args_(std::move(load_args))
	{
	}

	void SetUp() override
	{
		ASSERT_EQ(board.load(args_), 0);
		/* a known extended register to read back */
		board.sim([](qn_sim &s) {
			qn_sim_phy_ext_poke(&s, 1, 0x1a, 0xbeef);
		});
		settle();
	}

	void TearDown() override
	{
		if (board.loaded()) {
			EXPECT_EQ(board.unload(), 0);
		}
		board.expect_clean();
	}

	/* forget what happened so far */
	void settle()
	{
		board.clear_sim_log();
		qnhost::clear_log();
	}

	void set_debug(bool on)
	{
		ASSERT_EQ(board.param_write("qn7360_debug", on ? "1\n" : "0\n"),
			  2);
		qnhost::clear_log();
	}

	qntest::Board board;

private:
	std::string args_;
};

/* which of the character device's ioctl entries a call goes through */
enum class Entry { Native, Compat };

inline void PrintTo(Entry e, std::ostream *os)
{
	*os << (e == Entry::Native ? "native" : "compat");
}

/* the driver loaded and /dev/qn7360 open, for the ioctl suites */
class OpenDeviceTest : public DriverTest {
protected:
	void SetUp() override
	{
		DriverTest::SetUp();
		ASSERT_TRUE(dev.open("/dev/qn7360") == 0) << dev.error();
	}

	void TearDown() override
	{
		dev.close();
		DriverTest::TearDown();
	}

	long call(unsigned int cmd, unsigned long arg, Entry e = Entry::Native)
	{
		return e == Entry::Native ? dev.ioctl(cmd, arg) :
					    dev.compat_ioctl(cmd, arg);
	}

	qnhost::DevFile dev;
};

}  // namespace qniface

#endif /* QN_TESTS_IFACE_FIXTURE_HPP */
