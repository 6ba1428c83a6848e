/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The standard test fixture: the board the driver expects, on the host
 * kernel, wired to the switch model.
 *
 * A fresh kernel (qnhost::reset_world()) with the lock rules of the
 * driver's design, a device-tree node compatible with "virtual,mdio-gpio"
 * carrying "rst-gpios" and "power-gpios" on two lines of gpiochip0, the
 * GPIO-driven MDIO bus "gpio-mdio" registered on that node by a stand-in
 * bus driver module "mdio_gpio" (the bus's owner, and the driver its parent
 * device is bound to), a stand-in "of_mdio" module whose registration
 * helper can be named as the owner instead, eth0 with a fixed MAC, and the
 * switch model behind the bus and the two lines.  Each piece can be left
 * out.
 *
 *	qntest::Board board;
 *	ASSERT_EQ(board.load("qn7360_debug=1"), 0);
 *	...
 *	EXPECT_EQ(board.unload(), 0);
 *	board.expect_clean();
 *
 * The model has one lock: the bus operations, the GPIO observers and
 * every accessor here take it.  Do not call GPIO services from inside
 * sim().
 */
#ifndef QN_TEST_BOARD_HPP
#define QN_TEST_BOARD_HPP

#include "host/qn_host.hpp"
#include "tests/support/switch_log.hpp"

extern "C" {
#include "sim/qn_sim.h"
}

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qntest {

inline constexpr std::string_view kModuleName = "qn_smi_mib_rw";
inline constexpr std::string_view kGpioChip = "gpiochip0";
inline constexpr unsigned kResetLine = 3;
inline constexpr unsigned kPowerLine = 4;
inline constexpr std::array<std::uint8_t, 6> kEth0Mac = {0x02, 0x00, 0x5e,
							 0x73, 0x60, 0x01};

/*
 * How the bus's registration names the module that runs it.  module: the
 * bus carries it as its owner, as of_mdiobus_register() passes the
 * caller's module once it is a wrapper (Debian 11's 5.10 on); the parent
 * device is bound to the module's driver too.  parent_driver: the bus has
 * no owner, as 5.4's of_mdiobus_register() built into the kernel leaves
 * it, and only its parent device, bound to the module's driver, leads to
 * the module.  registrar: the owner is "of_mdio", as 5.4's
 * of_mdiobus_register() leaves it when of_mdio is a module itself (its
 * call of mdiobus_register() passes its own module), and again only the
 * parent device's driver leads to the bus driver's module.  built_in: no
 * owner, and the parent's driver is built into the kernel.  no_parent: no
 * owner and no parent device.
 */
enum class BusOwner { module, parent_driver, registrar, built_in, no_parent };

struct BoardOptions {
	bool dt_node = true;	/* the "virtual,mdio-gpio" node */
	bool reset_gpio = true; /* its "rst-gpios" property */
	bool power_gpio = true; /* its "power-gpios" property */
	bool bus = true;	/* the MDIO bus registered on the node */
	/* gpiochip0 is a controller that can sleep (an I2C expander, say) */
	bool gpio_can_sleep = false;
	BusOwner bus_owner = BusOwner::module;
	bool eth0 = true;
	std::array<std::uint8_t, 6> mac = kEth0Mac;
	/*
	 * The module image; empty: the driver built with the tests (the
	 * QN_MODULE_PATH of the build, or that environment variable).
	 */
	const char *module_path = nullptr;
};

class Board {
public:
	explicit Board(BoardOptions opts = {});
	~Board();
	Board(const Board &) = delete;
	Board &operator=(const Board &) = delete;

	/* the driver: insmod with a load line, rmmod */
	int load(std::string_view args = {});
	int unload();
	bool loaded() const;
	qnhost::Module &module() { return *module_; }

	/* the loaded module's name (qn_smi_mib_rw for the driver) */
	std::string module_name() const;
	/* /sys/module/<module_name()>/parameters/<name> */
	long param_write(std::string_view name, std::string_view text,
			 qnhost::Cred cred = qnhost::Cred::root());
	qnhost::ParamRead param_read(std::string_view name,
				     qnhost::Cred cred = qnhost::Cred::root());

	/* the board's pieces */
	struct device_node *node() { return np_; }
	/* the bus the bus driver registered last */
	struct mii_bus *bus() { return bus_.get(); }
	qnhost::TestModule &bus_driver() { return *bus_driver_; }
	/* the bus driver's device, the bus's parent (unless no_parent) */
	struct device *bus_parent() { return &bus_parent_; }

	/*
	 * The bus driver letting go of the bus, as the driver core makes it
	 * (qnhost::device_unbind() and device_remove()): an unbind through
	 * sysfs, or the removal of its device.  Its remove unregisters the bus
	 * and frees the state the bus's read and write use, so a later frame
	 * is a use after free.  rebind_bus_driver() binds it again, with a
	 * new bus on the node.
	 */
	void unbind_bus_driver();
	void remove_bus_parent();
	void rebind_bus_driver();
	/* the switch model, under its lock */
	template <typename F>
	auto sim(F &&f)
	{
		std::lock_guard<std::mutex> g(sim_mu_);

		return f(*sim_);
	}
	std::uint32_t peek(std::uint32_t addr);
	void poke(std::uint32_t addr, std::uint32_t val);
	/* a magic packet for MAC into the model: whether it raised the wake */
	bool inject_magic_packet(const std::array<std::uint8_t, 6> &mac = kEth0Mac);
	bool answering();
	/*
	 * The model's frame log since the last clear_sim_log(), and the
	 * register accesses decoded from it by the SMI protocol.
	 */
	std::vector<qnsw::Frame> frames();
	std::vector<qnsw::Access> accesses();
	void clear_sim_log();

	/* the two lines, with every level the driver set */
	qnhost::GpioState reset_line() const;
	qnhost::GpioState power_line() const;
	std::vector<qnhost::GpioEvent> reset_history() const;
	std::vector<qnhost::GpioEvent> power_history() const;

	/* the kernel log, from record first on */
	std::vector<qnhost::LogRecord> log(std::size_t first = 0) const;

	/*
	 * For TearDown: no violations of the kernel's rules, and once the
	 * driver is unloaded nothing left held.  Failures are reported to
	 * the running test.
	 */
	void expect_clean() const;

private:
	static int mdio_read(struct mii_bus *bus, int addr, int regnum);
	static int mdio_write(struct mii_bus *bus, int addr, int regnum, u16 val);

	BoardOptions opts_;
	std::mutex sim_mu_;
	std::unique_ptr<qn_sim> sim_;
	struct device_node *np_ = nullptr;
	/* what the bus's operations work with: freed by the bus driver's remove */
	struct BusCtrl {
		Board *board;
	};
	void add_bus();
	void remove_bus();
	std::unique_ptr<struct mii_bus> bus_;
	std::vector<std::unique_ptr<struct mii_bus>> retired_;
	std::unique_ptr<BusCtrl> ctrl_;
	struct device bus_parent_ = {};
	struct device_driver bus_parent_driver_ = {};
	bool bus_registered_ = false;
	/* before the bus driver, which needs it, so it goes after */
	std::unique_ptr<qnhost::TestModule> registrar_;
	std::unique_ptr<qnhost::TestModule> bus_driver_;
	std::unique_ptr<qnhost::Module> module_;
};

}  // namespace qntest

#endif /* QN_TEST_BOARD_HPP */
