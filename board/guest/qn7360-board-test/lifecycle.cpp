// SPDX-License-Identifier: GPL-2.0-only
/*
 * Values on the load line reach the parameter handlers before start-up
 * has a bus: a power request refuses the load, a WOL request is only
 * stored.  Unloading leaves the switch armed.  Each test unloads the
 * driver and loads it again with one finit_module() call.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "fixture.h"

namespace qnboard {
namespace {

SysResult load(const std::string &params)
{
	Fd ko = open_or_throw(kModuleFile, O_RDONLY);

	return sys_result(syscall(SYS_finit_module, ko.get(), params.c_str(), 0));
}

SysResult unload()
{
	return sys_result(syscall(SYS_delete_module, kModule.c_str(), O_NONBLOCK));
}

bool loaded()
{
	return access(kParams.c_str(), F_OK) == 0;
}

/*
 * The lines the GPIO core lists for the driver's two lines: the consumer
 * labels ("|mdio-rst"), not the names of chips.  On the wire the bus
 * driver holds MDC and MDIO under its device's name, the bus node's.
 */
std::vector<std::string> lines_held()
{
	std::vector<std::string> out;
	std::string all = read_file("/sys/kernel/debug/gpio");
	size_t at = 0;

	while ((at = all.find("|mdio-", at)) != std::string::npos) {
		at++;
		std::string label = all.substr(at,
					       all.find_first_of(" )", at) - at);

		if (label != "mdio-0")
			out.push_back(label);
	}
	return out;
}

const std::vector<std::string> kStartLines = {
	info("=== smi_mib_proc_init() Start ==="),
	info("=== mdio name: GPIO Bitbanged MDIO ==="),
	info("=== mdio-gpio power-gpios set HIGH ==="),
	info("=== mdio-gpio reset-gpios set LOW ==="),
	info("=== mdio-gpio reset-gpios set HIGH ==="),
	info("Hardware check: ready (0x80100 == 0x7FA)"),
	info("Wol not hit"),
	info("INTR_STATUSM_REG 0x80044 VAL = 0x0"),
};

const std::vector<std::string> kExitLines = {
	info("=== smi_mib_proc_exit() start ==="),
	info("=== smi_mib_proc_exit() end ==="),
};

class Lifecycle : public BoardTest {
protected:
	/*
	 * Every test unloads: what a kmemleak scan suspects then fails it.
	 * Whatever happened, the next test finds the driver loaded.
	 */
	void TearDown() override
	{
		EXPECT_EQ(kmemleak_scan(), "");
		if (!loaded()) {
			EXPECT_EQ(load(""), (SysResult{ 0, 0 }));
		}
		BoardTest::TearDown();
	}
};

TEST_F(Lifecycle, PowerRequestOnTheLoadLineRefusesTheLoad)
{
	ASSERT_EQ(unload(), (SysResult{ 0, 0 }));
	EXPECT_EQ(log.driver_lines(), kExitLines);

	EXPECT_EQ(load("pwr_ctrl=1"), (SysResult{ -1, ENODEV }));
	EXPECT_FALSE(loaded());
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{
			  err("qn7360_pwr_ctrl: power-gpio not available") });
	EXPECT_EQ(lines_held(), std::vector<std::string>{});
	EXPECT_EQ(access(kDev.c_str(), F_OK), -1);

	EXPECT_EQ(load(""), (SysResult{ 0, 0 }));
	EXPECT_EQ(log.driver_lines(),
		  cat({ kStartLines, wol_enable_lines(kEth0Mac) }));
	EXPECT_EQ(lines_held(),
		  (std::vector<std::string>{ "mdio-rst", "mdio-power" }));
}

TEST_F(Lifecycle, WolRequestOnTheLoadLineIsOnlyStored)
{
	ASSERT_EQ(unload(), (SysResult{ 0, 0 }));
	/* tear-down leaves the switch armed: a packet still wakes it */
	EXPECT_TRUE(sim.magic(kEth0Mac));
	log.skip();

	EXPECT_EQ(load("wol_action=3"), (SysResult{ 0, 0 }));
	/* start-up's own clear and enable overwrite the stored 3 */
	EXPECT_EQ(param("wol_action"), "1");
	EXPECT_EQ(log.driver_lines(),
		  cat({ kStartLines, wol_enable_lines(kEth0Mac) }));
	EXPECT_EQ(sim.peek(kIntrMask) & kWolBit, kWolBit);
	EXPECT_TRUE(sim.magic(kEth0Mac));
}

} // namespace
} // namespace qnboard
