/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * What the library's files share and programs never see: the handle and
 * the batch object, the switch registers the library reads itself, and
 * the few helpers more than one job calls.  The driver's ioctl numbers and
 * records stay inside the library; programs see its own types only, so the
 * library's ABI and the driver's can move apart.
 */
#ifndef QN7360_LIB_INTERNAL_HPP
#define QN7360_LIB_INTERNAL_HPP

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qn7360/qn7360.h"

struct qn7360_chip {
	const qn7360_io *io;
	void *ctx;
	std::string path;
	std::mutex open_mu;
	bool opened = false;
};

struct qn7360_batch_list {
	std::vector<qn7360_op> ops;
	std::size_t failed = 0;
};

namespace qn7360_lib {

constexpr std::string_view proc_mib_path = "/proc/mib";
constexpr std::string_view wol_action_path =
	"/sys/module/qn_smi_mib_rw/parameters/wol_action";

constexpr std::uint32_t intr_mask_reg = 0x80040;
constexpr std::uint32_t wol_intr_bit = 1u << 26;
constexpr std::uint32_t switch_mac_lo_reg = 0x80080;
constexpr std::uint32_t switch_mac_hi_reg = 0x80084;
constexpr std::uint32_t hw_check_reg = 0x80100;
constexpr std::uint32_t hw_check_value = 0x7fa;
constexpr std::uint32_t mib_counter_base = 0xc0100;
constexpr std::uint32_t mib_block_stride = 0x100;
constexpr unsigned int max_phy = 31;
constexpr unsigned int max_mii_reg = 31;
/* the select goes through a write of PHY register 30: all its 16 bits */
constexpr unsigned int max_ext_reg = 0xffff;
constexpr int wol_action_enable = 1;
/* reads of a 64-bit counter before its high word counts as unsteady */
constexpr unsigned int counter64_attempts = 8;

constexpr const char *no_memory_message = "out of memory";
/* a switch that does not answer reads all ones */
constexpr std::uint32_t dark_word = 0xffffffff;
constexpr const char *dark_message = "the switch does not answer: is it powered?";
constexpr const char *bus_gone_message =
	"the bus driver went away (rebind it, then reload the module)";

/* ---- messages (messages.cpp) ---- */

std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string errno_text(int error);
/* every failure goes out through here: the message, then -error */
int fail(int error, std::string message) noexcept;
int out_of_memory() noexcept;
int no_chip() noexcept;
int bad_argument(const std::string &message);
/* the messages for a file the module provides, shared by every file */
std::string file_error(std::string_view path, int error);
int ioctl_failed(const qn7360_chip *chip, std::string_view what, int error);

/*
 * The body of a C entry point: C callers cannot take an exception, and
 * the only one the library's own code throws is std::bad_alloc.
 */
template <typename Body>
int guarded(Body &&body) noexcept
{
	try {
		return body();
	} catch (const std::bad_alloc &) {
		return out_of_memory();
	}
}

/* ---- the handle and its I/O (chip.cpp) ---- */

int open_device(qn7360_chip *chip);
/* an ioctl whose every errno is a failure of the command */
int call(qn7360_chip *chip, unsigned long request, void *arg,
	 std::string_view what);
/* HW_CHECK_REG as the driver reads it: 0, or the ioctl's -errno */
long read_check_reg(qn7360_chip *chip, std::uint32_t *val);
/* 0 when the switch answers, else the failure: dark, or the device gone */
int switch_answers(qn7360_chip *chip, std::string_view what);

/* ---- registers and PHYs (regs.cpp) ---- */

int phy_call(qn7360_chip *chip, unsigned long request, void *arg,
	     int busy_error, const std::string &subject,
	     std::string_view outcome, std::string_view what);
int check_phy(unsigned int phy, unsigned int reg, unsigned int max_reg,
	      const char *reg_kind);
std::string phy_subject(unsigned int phy, unsigned int reg, bool extended);

/* ---- batches (batch.cpp) ---- */

qn7360_op make_op(std::uint8_t kind, unsigned int phy, std::uint32_t reg,
		  std::uint32_t val, std::uint32_t mask);
/*
 * One batch of the driver, count ops from ops on: 0, or -ETIMEDOUT with
 * *failed the index of the operation that failed, or another -errno.
 */
int run_one(qn7360_chip *chip, qn7360_op *ops, std::size_t count,
	    std::size_t *failed, std::string_view what = "batch");

/* ---- power and links (power.cpp) ---- */

int check_port(unsigned int port, unsigned int ports, const char *what);

}  // namespace qn7360_lib

#endif
