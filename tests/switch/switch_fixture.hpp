/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the switch-access suites share: the loaded driver on the standard
 * board, its register and internal-PHY functions (they have no user entry
 * of their own), and the frame and access logs of the model as text, so
 * that a mismatch reads as a bus trace.
 */
#ifndef QN_TEST_SWITCH_FIXTURE_HPP
#define QN_TEST_SWITCH_FIXTURE_HPP

#include "tests/support/board.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/switch_log.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qntest {

inline std::string strf(const char *fmt, ...)
	__attribute__((format(printf, 1, 2)));
inline std::string strf(const char *fmt, ...)
{
	char buf[512];
	va_list ap;

	va_start(ap, fmt);
	std::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

/*
 * Frames and accesses as text ("W29.13=0x0008", "W 0x000F0004=0x00280004",
 * with "!fail", "!dark", "!seq" for their flags), so that a mismatch reads
 * as a bus trace.
 */
using qnsw::to_string;

template <typename T>
std::vector<std::string> to_text(const std::vector<T> &v)
{
	std::vector<std::string> out;

	for (const T &x : v)
		out.push_back(to_string(x));
	return out;
}

inline std::vector<std::string> log_lines()
{
	std::vector<std::string> out;

	for (const qnhost::LogRecord &r : qnhost::log())
		out.push_back("<" + std::to_string(r.level) + ">" + r.text);
	return out;
}

/* one step's trace line of the transport, as the log shows it */
inline std::string step_line(int step, int reg, unsigned val)
{
	return strf("<7>[qn7360][DEBUG] %d. phyAddr: 0x001D regAddr: 0x%04X "
		    "regVal: 0x%04X\n",
		    step, reg, val);
}

inline const std::string kWriteError = "<3>[qn7360][ERROR] write error.\n";

/* the driver's switch-access functions, looked up in the loaded image */
struct SwitchApi {
	u32 (*read)(u32 addr);
	void (*write)(u32 addr, u32 val);
	int (*phy_read)(int phy, int reg);
	int (*phy_write)(int phy, int reg, u16 val);
	int (*ext_read)(int phy, u16 ext);
	int (*ext_write)(int phy, u16 ext, u16 val);
	struct mutex *smi_reg_mutex;
	int *debug;

	explicit SwitchApi(const ModuleImage &img)
		: read(img.fn<u32(u32)>("qn_smi_read")),
		  write(img.fn<void(u32, u32)>("qn_smi_write")),
		  phy_read(img.fn<int(int, int)>("qn736x_slave_mdio_read")),
		  phy_write(img.fn<int(int, int, u16)>("qn736x_slave_mdio_write")),
		  ext_read(img.fn<int(int, u16)>("qn736x_ext_read")),
		  ext_write(img.fn<int(int, u16, u16)>("qn736x_ext_write")),
		  smi_reg_mutex(img.sym<struct mutex>("smi_reg_mutex")),
		  debug(img.sym<int>("qn7360_debug"))
	{
	}
};

/*
 * The driver loaded on the standard board, with empty logs.  Tests reach
 * the tracing switch through its parameter file, as an operator would.
 */
class SwitchTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board.load(), 0);
		img.emplace(board.module());
		api.emplace(*img);
		qnhost::clear_log();
		board.clear_sim_log();
	}

	void TearDown() override
	{
		api.reset();
		img.reset();
		EXPECT_EQ(board.unload(), 0);
		board.expect_clean();
	}

	void trace(bool on)
	{
		ASSERT_EQ(board.param_write("qn7360_debug", on ? "1\n" : "0\n"),
			  2);
	}

	void clear_logs()
	{
		qnhost::clear_log();
		board.clear_sim_log();
	}

	bool locks_free()
	{
		return !mutex_is_locked(api->smi_reg_mutex) &&
		       !mutex_is_locked(&board.bus()->mdio_lock);
	}

	Board board;
	std::optional<ModuleImage> img;
	std::optional<SwitchApi> api;
};

}  // namespace qntest

#endif /* QN_TEST_SWITCH_FIXTURE_HPP */
