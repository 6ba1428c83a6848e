// SPDX-License-Identifier: GPL-2.0-only
/*
 * What the library makes of a switch that gives no answer: a dark switch
 * (no power: every register reads all ones, no PHY transaction finishes)
 * is a failure of its own, -EHOSTDOWN, never a value; a bus driver that
 * went away is -ENODEV with its own message, never "not ready" or "no
 * power line".
 */
#include "lib_fixture.hpp"

#include <cerrno>
#include <functional>

#include "include/uapi/qn7360.h"

namespace qn7360_test {
namespace {

const char *const dark = "the switch does not answer: is it powered?";

struct Call {
	const char *what;
	std::function<int(qn7360_chip *)> call;
};

/* every way a program reads the switch */
std::vector<Call> readings()
{
	return {
		{"reg read",
		 [](qn7360_chip *c) {
			 std::uint32_t v;
			 return qn7360_reg_read(c, 0x80300, &v);
		 }},
		{"reg update",
		 [](qn7360_chip *c) {
			 return qn7360_reg_update(c, 0x80300, 1, 1, nullptr);
		 }},
		{"batch read",
		 [](qn7360_chip *c) {
			 qn7360_op op = qn7360::reg_read(0x80304);
			 return qn7360_run_ops(c, &op, 1, 0, nullptr);
		 }},
		{"mib read",
		 [](qn7360_chip *c) {
			 qn7360_mib m{};
			 return qn7360_mib_read(c, 3, &m);
		 }},
		{"counter64",
		 [](qn7360_chip *c) {
			 std::uint64_t v;
			 return qn7360_counter64_read(c, 0xc013c, &v);
		 }},
		{"link status",
		 [](qn7360_chip *c) {
			 int up;
			 return qn7360_link_status(c, 2, &up);
		 }},
		{"phy read",
		 [](qn7360_chip *c) {
			 std::uint16_t v;
			 return qn7360_phy_read(c, 1, 2, &v);
		 }},
		{"phy ext read",
		 [](qn7360_chip *c) {
			 std::uint16_t v;
			 return qn7360_phy_ext_read(c, 1, 0x1a, &v);
		 }},
		{"phy write",
		 [](qn7360_chip *c) { return qn7360_phy_write(c, 1, 0, 0); }},
		{"link up", [](qn7360_chip *c) { return qn7360_link_up(c, 2); }},
		{"wol clear",
		 [](qn7360_chip *c) {
			 std::uint32_t s;
			 return qn7360_wol_clear(c, &s);
		 }},
		{"wol state",
		 [](qn7360_chip *c) {
			 qn7360_wol w;
			 return qn7360_wol_state(c, &w);
		 }},
		{"check ready",
		 [](qn7360_chip *c) {
			 std::uint32_t v;
			 return qn7360_check_ready(c, &v);
		 }},
	};
}

using LibDark = LibTest;

TEST_F(LibDark, EveryReadingFailsAsASwitchThatDoesNotAnswer)
{
	ASSERT_EQ(qn7360_power(handle, QN7360_POWER_OFF, 0, nullptr, nullptr), 0);
	for (const Call &c : readings()) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(handle), -EHOSTDOWN);
		EXPECT_STREQ(qn7360_last_error(), dark);
	}
	std::uint32_t v = 0;
	EXPECT_EQ(qn7360_check_ready(handle, &v), -EHOSTDOWN);
	EXPECT_EQ(v, 0xffffffffu);
}

/* all ones from a switch that answers is a value like any other */
TEST_F(LibDark, AllOnesFromALiveSwitchIsAValue)
{
	std::uint32_t v = 0;
	qn7360_mib m{};

	board.poke(0x80300, 0xffffffff);
	board.poke(qnsw::mib_block(3) + 0x00, 0xffffffff);
	EXPECT_EQ(qn7360_reg_read(handle, 0x80300, &v), 0);
	EXPECT_EQ(v, 0xffffffffu);
	ASSERT_EQ(qn7360_mib_read(handle, 3, &m), 0) << qn7360_last_error();
	EXPECT_EQ(m.values[0], 0xffffffffu);
}

/* the C++ check: false for a switch that does not answer, not an error */
TEST_F(LibDark, CxxHardwareCheckIsFalseNotAnError)
{
	HostIo other;
	qn7360::Chip chip = qn7360::Chip::open({}, &other);
	std::uint32_t v = 0;

	ASSERT_EQ(qn7360_power(handle, QN7360_POWER_OFF, 0, nullptr, nullptr), 0);
	EXPECT_FALSE(chip.hw_check(&v));
	EXPECT_EQ(v, 0xffffffffu);
}

using LibBusGone = LibTest;

/*
 * Once the bus driver went away every call says so: not a switch that is
 * not ready, not a board without a power line, not a status word.
 */
TEST_F(LibBusGone, EveryCallSaysTheBusDriverWentAway)
{
	std::vector<Call> calls = readings();

	calls.push_back({"power query", [](qn7360_chip *c) {
				 int on;
				 return qn7360_power(c, QN7360_POWER_QUERY, 0,
						     &on, nullptr);
			 }});
	calls.push_back({"mib control", [](qn7360_chip *c) {
				 return qn7360_mib_control(c, QN7360_MIB_CLEAR);
			 }});
	board.unbind_bus_driver();
	for (const Call &c : calls) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(handle), -ENODEV);
		EXPECT_NE(std::string_view(qn7360_last_error())
				  .find(": the bus driver went away (rebind "
					"it, then reload the module)"),
			  std::string_view::npos)
			<< qn7360_last_error();
	}
	std::uint32_t status = 7;
	EXPECT_EQ(qn7360_wol_clear(handle, &status), -ENODEV);
	EXPECT_EQ(status, 7u);
	EXPECT_STREQ(qn7360_last_error(), "WOL clear failed: the bus driver "
					  "went away (rebind it, then reload "
					  "the module)");

	HostIo other;
	qn7360::Chip chip = qn7360::Chip::open({}, &other);
	std::error_code ec;
	EXPECT_FALSE(chip.hw_check(nullptr, &ec));
	EXPECT_EQ(ec, std::errc::no_such_device);
}

}  // namespace
}  // namespace qn7360_test
