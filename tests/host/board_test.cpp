// SPDX-License-Identifier: GPL-2.0-only
/*
 * The standard fixture builds the board the driver expects and wires it
 * to the switch model.  The tests play the driver with the kernel's
 * services directly.
 */
#include "tests/support/board.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using qntest::Board;
using qntest::BoardOptions;

// Each test builds its own Board, takes the node, bus, GPIO lines or net device through kernel
// calls, and compares what those calls return with the fixture's own view of the switch model. The
// helpers read32() and line() stand in for driver code, and this mutex is the outer of the two
// locks a bus access needs. Several tests break a rule on purpose and expect expect_clean() to
// report it; references taken on the way must be dropped before the final expect_clean() can pass.
DEFINE_MUTEX(smi_reg_mutex);

/* one switch register read, as the driver's transport makes it */
std::uint32_t read32(struct mii_bus *bus, std::uint32_t addr)
{
	std::uint32_t hi, lo;

	mutex_lock(&smi_reg_mutex);
	mutex_lock(&bus->mdio_lock);
	// Address and data both travel high half first: 0x12345678 would go out as 0x1234, then
	// 0x5678. The four frames form one access, so both locks stay held until the last read.
	bus->write(bus, QN_SIM_SMI_PHY, 13, addr >> 16);
	bus->write(bus, QN_SIM_SMI_PHY, 13, addr & 0xFFFF);
	// The mask keeps a negative or wider return value from spilling into the other half when the
	// two are joined.
	hi = bus->read(bus, QN_SIM_SMI_PHY, 15) & 0xFFFF;
	lo = bus->read(bus, QN_SIM_SMI_PHY, 15) & 0xFFFF;
	mutex_unlock(&bus->mdio_lock);
	mutex_unlock(&smi_reg_mutex);
	return hi << 16 | lo;
}

struct gpio_desc *line(struct device_node *np, const char *prop)
{
	// The line is requested already driven high, which leaves the switch powered and out of reset.
	// A failure comes back as an error pointer, so callers test IS_ERR() rather than null, and a
	// successful request needs gpiod_put().
	return gpiod_get_from_of_node(np, prop, 0, GPIOD_OUT_HIGH, "test");
}

TEST(Board, TheDriverFindsItsNodeBusLinesAndEth0)
{
	Board board;
	struct device_node *np = of_find_compatible_node(nullptr, nullptr,
							 "virtual,mdio-gpio");

	ASSERT_EQ(np, board.node());
	struct mii_bus *bus = of_mdio_find_bus(np);

	ASSERT_EQ(bus, board.bus());
	EXPECT_STREQ(bus->name, "gpio-mdio");
	ASSERT_TRUE(try_module_get(bus->owner));
	struct gpio_desc *rst = line(np, "rst-gpios");
	struct gpio_desc *pwr = line(np, "power-gpios");

	ASSERT_FALSE(IS_ERR(rst));
	ASSERT_FALSE(IS_ERR(pwr));
	struct net_device *eth0 = dev_get_by_name(&init_net, "eth0");

	ASSERT_NE(eth0, nullptr);
	EXPECT_EQ(std::vector<std::uint8_t>(eth0->dev_addr, eth0->dev_addr + 6),
		  std::vector<std::uint8_t>(qntest::kEth0Mac.begin(),
					    qntest::kEth0Mac.end()));
	EXPECT_EQ(read32(bus, QN_SIM_HW_CHECK_REG), QN_SIM_HW_CHECK_VALUE);
	EXPECT_EQ(board.accesses().size(), 1u);

	// The GPIO lines are still held here, so the check has to fail; the same call passes once the
	// references below are released.
	EXPECT_NONFATAL_FAILURE(board.expect_clean(), "GPIO line gpiochip0:3");
	dev_put(eth0);
	gpiod_put(pwr);
	gpiod_put(rst);
	module_put(bus->owner);
	put_device(&bus->dev);
	of_node_put(np);
	board.expect_clean();
}

TEST(Board, ThePowerAndResetLinesDriveTheModel)
{
	Board board;
	struct gpio_desc *rst = line(board.node(), "rst-gpios");
	struct gpio_desc *pwr = line(board.node(), "power-gpios");

	gpiod_set_value(pwr, 0);
	EXPECT_FALSE(board.answering());
	// With the power off both halves read as 0xFFFF, which join to 0xFFFFFFFF.
	EXPECT_EQ(read32(board.bus(), QN_SIM_HW_CHECK_REG), 0xFFFFFFFFu);
	gpiod_set_value(pwr, 1);
	EXPECT_TRUE(board.answering());
	// Changing the register first makes the reset visible; otherwise the default value would prove
	// nothing.
	board.poke(QN_SIM_HW_CHECK_REG, 0x1234);
	gpiod_set_value(rst, 0);
	EXPECT_FALSE(board.answering());
	msleep(10);
	gpiod_set_value(rst, 1);
	/* a reset pulse restores the reset defaults */
	EXPECT_EQ(board.peek(QN_SIM_HW_CHECK_REG), QN_SIM_HW_CHECK_VALUE);
	EXPECT_EQ(board.reset_history().back().time_ms, 10.0);
	EXPECT_EQ(board.power_history().size(), 3u);
	gpiod_put(pwr);
	gpiod_put(rst);
	board.expect_clean();
}

TEST(Board, TheBusChecksTheDriversLocking)
{
	Board board;
	struct mii_bus *bus = board.bus();

	mutex_lock(&bus->mdio_lock);
	bus->read(bus, QN_SIM_SMI_PHY, 15);
	mutex_unlock(&bus->mdio_lock);
	EXPECT_NONFATAL_FAILURE(board.expect_clean(),
				"mdio_lock taken without holding "
				"smi_reg_mutex");
	// Without this the first violation would still be reported along with the next one.
	qnhost::clear_violations();
	bus->read(bus, QN_SIM_SMI_PHY, 15);
	EXPECT_NONFATAL_FAILURE(board.expect_clean(), "without mdio_lock");
}

TEST(Board, PiecesCanBeLeftOut)
{
	{
		Board board({.dt_node = false});

		EXPECT_EQ(of_find_compatible_node(nullptr, nullptr,
						  "virtual,mdio-gpio"),
			  nullptr);
	}
	{
		Board board({.reset_gpio = false, .bus = false, .eth0 = false});

		EXPECT_EQ(of_mdio_find_bus(board.node()), nullptr);
		EXPECT_EQ(PTR_ERR(line(board.node(), "rst-gpios")), -ENOENT);
		EXPECT_EQ(dev_get_by_name(&init_net, "eth0"), nullptr);
		struct gpio_desc *pwr = line(board.node(), "power-gpios");

		ASSERT_FALSE(IS_ERR(pwr));
		gpiod_put(pwr);
		board.expect_clean();
	}
}

TEST(Board, ThePinnedBusDriverCannotGoAway)
{
	Board board;
	struct mii_bus *bus = of_mdio_find_bus(board.node());

	ASSERT_TRUE(try_module_get(bus->owner));
	// The module reference taken above keeps the unload from succeeding; after module_put() the
	// same call returns 0.
	EXPECT_EQ(board.bus_driver().unload(), qnhost::kModuleUnloadBusy);
	module_put(bus->owner);
	put_device(&bus->dev);
	EXPECT_EQ(board.bus_driver().unload(), 0);
	EXPECT_EQ(of_mdio_find_bus(board.node()), nullptr);
	board.expect_clean();
}

TEST(Board, LoadsAModuleWithALoadLine)
{
	Board board({.module_path = QN_FAKE_MODULE_PATH});

	ASSERT_EQ(board.load("mode=1"), 0);
	EXPECT_EQ(board.module_name(), "qn_fake");
	EXPECT_EQ(board.param_read("mode").text, "mode 1\n");
	// A successful write returns the bytes consumed, newline included, hence 2.
	EXPECT_EQ(board.param_write("mode", "2\n"), 2);
	EXPECT_EQ(board.log(),
		  (std::vector<qnhost::LogRecord>{{6, "fake: init 1\n"}}));
	board.expect_clean(); /* loaded: violations only */
	EXPECT_EQ(board.unload(), 0);
	// Skips the init record already checked, leaving just what came after it.
	EXPECT_EQ(board.log(1),
		  (std::vector<qnhost::LogRecord>{{6, "fake: exit\n"}}));
	board.expect_clean();
}

}  // namespace
