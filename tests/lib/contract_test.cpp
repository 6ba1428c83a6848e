// SPDX-License-Identifier: GPL-2.0-only
/*
 * The C API's promises at its edges: no handle is an error, not a crash;
 * an argument out of range is refused before anything reaches the driver;
 * a message stays readable as long as the header says.
 */
#include "lib_fixture.hpp"

#include <cerrno>
#include <functional>
#include <string>

#include "include/uapi/qn7360.h"

namespace qn7360_test {
namespace {

using LibContract = LibTest;

/* every call that takes a handle, given none */
TEST(LibNoHandle, EveryCallFailsWithEINVAL)
{
	const std::vector<std::pair<const char *, std::function<int()>>> calls = {
		{"open device", [] { return qn7360_open_device(nullptr); }},
		{"reg read",
		 [] {
			 std::uint32_t v;
			 return qn7360_reg_read(nullptr, 0x80100, &v);
		 }},
		{"reg write",
		 [] { return qn7360_reg_write(nullptr, 0x80300, 1); }},
		{"reg update",
		 [] {
			 return qn7360_reg_update(nullptr, 0x80300, 1, 1,
						  nullptr);
		 }},
		{"phy ext read",
		 [] {
			 std::uint16_t v;
			 return qn7360_phy_ext_read(nullptr, 1, 2, &v);
		 }},
		{"run ops",
		 [] {
			 qn7360_op op = qn7360::reg_read(0x80100);
			 return qn7360_run_ops(nullptr, &op, 1, 0, nullptr);
		 }},
		{"batch run",
		 [] { return qn7360_batch_run(nullptr, nullptr, 0); }},
		{"batch add",
		 [] { return qn7360_batch_add_reg_read(nullptr, 0x80100); }},
		{"mib read",
		 [] {
			 qn7360_mib m;
			 return qn7360_mib_read(nullptr, 0, &m);
		 }},
		{"mib control",
		 [] { return qn7360_mib_control(nullptr, QN7360_MIB_CLEAR); }},
		{"wol clear", [] { return qn7360_wol_clear(nullptr, nullptr); }},
		{"wol action",
		 [] {
			 int a;
			 return qn7360_wol_action(nullptr, &a);
		 }},
		{"power",
		 [] {
			 return qn7360_power(nullptr, QN7360_POWER_QUERY, 0,
					     nullptr, nullptr);
		 }},
		{"link status",
		 [] {
			 int up;
			 return qn7360_link_status(nullptr, 0, &up);
		 }},
		{"check ready",
		 [] { return qn7360_check_ready(nullptr, nullptr); }},
		{"intr read clear",
		 [] { return qn7360_intr_read_clear(nullptr); }},
	};

	for (const auto &[what, call] : calls) {
		SCOPED_TRACE(what);
		EXPECT_EQ(call(), -EINVAL);
	}
	EXPECT_STREQ(qn7360_chip_path(nullptr), "");
	EXPECT_EQ(qn7360_batch_size(nullptr), 0u);
	EXPECT_EQ(qn7360_batch_ops(nullptr), nullptr);
}

/* a Chip without a handle throws or sets the code; it never crashes */
TEST(LibNoHandle, EmptyOrMovedFromCxxChipFailsWithEINVAL)
{
	qntest::Board board;
	HostIo io;

	ASSERT_EQ(board.load(), 0);
	{
		qn7360::Chip empty;
		qn7360::Chip chip = qn7360::Chip::open({}, &io);
		qn7360::Chip taken = std::move(chip);
		std::error_code ec;

		EXPECT_THROW(empty.reg_read(0x80100), qn7360::error);
		chip.link_status(0, &ec);  // NOLINT(bugprone-use-after-move)
		EXPECT_EQ(ec, std::errc::invalid_argument);
		EXPECT_EQ(chip.path(), "");
		EXPECT_EQ(taken.reg_read(0x80100), 0x7fau);
	}
	EXPECT_EQ(board.unload(), 0);
}

/* a request the driver would take as a query is refused, device or not */
TEST_F(LibContract, UnknownPowerRequestIsRefusedFirst)
{
	HostIo other;
	ChipHandle deferred;
	int on = 5;

	ASSERT_EQ(qn7360_open_io("/dev/none", qn7360::Io::table(), &other,
				 QN7360_OPEN_DEFER, &deferred.chip),
		  0);
	clear_ioctl_requests();
	for (qn7360_chip *c : {handle.chip, deferred.chip}) {
		EXPECT_EQ(qn7360_power(c, 7, 0, &on, nullptr), -EINVAL);
		EXPECT_STREQ(qn7360_last_error(), "unknown power request 7");
		EXPECT_EQ(qn7360_power(c, -1, 0, &on, nullptr), -EINVAL);
	}
	EXPECT_EQ(on, 5);
	EXPECT_TRUE(ioctl_requests().empty());
}

/* the high word of a counter at the top of the map has no address */
TEST_F(LibContract, CounterWhoseHighWordWouldWrapIsRefused)
{
	std::uint64_t v = 9;

	for (std::uint32_t low : {0xfffffffcu, 0xffffffffu}) {
		SCOPED_TRACE(low);
		EXPECT_EQ(qn7360_counter64_read(handle, low, &v), -EINVAL);
	}
	EXPECT_STREQ(qn7360_last_error(),
		     "a 64-bit counter at 0xffffffff would have its high word "
		     "past the last address");
	EXPECT_EQ(v, 9u);
	EXPECT_TRUE(board.accesses().empty());
	board.poke(0xfffffff8, 1);
	board.poke(0xfffffffc, 2);
	EXPECT_EQ(qn7360_counter64_read(handle, 0xfffffff8, &v), 0);
	EXPECT_EQ(v, 0x200000001u);
}

/*
 * Two messages of plain errnos side by side, as a printf of both does;
 * the last failure's message stays until the next failure.
 */
TEST_F(LibContract, MessagesStayValidAsDocumented)
{
	const char *timed_out = qn7360_strerror(-ETIMEDOUT);
	const char *denied = qn7360_strerror(EACCES);
	std::uint32_t v;

	EXPECT_STREQ(timed_out, "Connection timed out");
	EXPECT_STREQ(denied, "Permission denied");
	EXPECT_EQ(qn7360_link_up(handle, 9), -EINVAL);
	const char *last = qn7360_last_error();
	ASSERT_EQ(qn7360_reg_read(handle, 0x80100, &v), 0);
	EXPECT_STREQ(qn7360_strerror(ENOENT), "No such file or directory");
	EXPECT_STREQ(timed_out, "Connection timed out");
	EXPECT_STREQ(last, "port 9 has no internal PHY (ports 0 to 4)");
	EXPECT_EQ(qn7360_strerror(-EINVAL), last);
}

/* an extended register past 0xff reaches the PHY, one call or a batch */
TEST_F(LibContract, ExtendedRegistersAreSixteenBitsWide)
{
	std::uint16_t v = 0;

	ASSERT_EQ(qn7360_phy_ext_write(handle, 2, 0x1234, 0x5a5a), 0)
		<< qn7360_last_error();
	EXPECT_EQ(board.sim([](qn_sim &s) {
		return qn_sim_phy_ext_peek(&s, 2, 0x1234);
	}),
		  0x5a5a);
	EXPECT_EQ(board.sim([](qn_sim &s) {
		return qn_sim_phy_ext_peek(&s, 2, 0x34);
	}),
		  0);
	ASSERT_EQ(qn7360_phy_ext_read(handle, 2, 0x1234, &v), 0);
	EXPECT_EQ(v, 0x5a5a);
}

/* the host system, with the nth batch the driver gets refused */
class RefusingIo final : public qn7360::Io {
public:
	explicit RefusingIo(int nth) : nth_(nth) {}

	int open(const char *path) override { return io_.open(path); }
	long ioctl(unsigned long request, void *arg) override
	{
		if (request == QN7360_IOC_BATCH && --nth_ == 0)
			return -EIO;
		return io_.ioctl(request, arg);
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
	HostIo io_;
	int nth_;
};

/*
 * A split batch whose later part the driver refuses: the parts before it
 * ran, and failed names the first operation that did not.
 */
TEST_F(LibContract, RefusedLaterPartOfASplitNamesItsFirstOperation)
{
	const std::size_t n = QN7360_BATCH_OPS + 2;
	std::vector<qn7360_op> ops(n, qn7360::reg_read(0x80100));
	RefusingIo refusing(2);
	ChipHandle chip;
	std::size_t failed = 0;

	ASSERT_EQ(open(chip, refusing), 0);
	EXPECT_EQ(qn7360_run_ops(chip, ops.data(), n, QN7360_BATCH_SPLIT, &failed),
		  -EIO);
	EXPECT_EQ(failed, std::size_t{QN7360_BATCH_OPS});
	EXPECT_EQ(ops[QN7360_BATCH_OPS - 1].status, 0);
	EXPECT_EQ(ops[QN7360_BATCH_OPS - 1].result, 0x7fau);
	EXPECT_EQ(ops[QN7360_BATCH_OPS].status, -EIO);
	EXPECT_EQ(ops[n - 1].status, QN7360_NOT_RUN);
}

}  // namespace
}  // namespace qn7360_test
