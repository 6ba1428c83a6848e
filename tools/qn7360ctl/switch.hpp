/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What each reporting command reads from the switch, and the decoded
 * results it hands to the renderers: the switch registers the tool knows,
 * the MIB counter layout, and the decoding of the internal PHYs' clause 22
 * control and status registers.
 */
#ifndef QN7360CTL_SWITCH_HPP
#define QN7360CTL_SWITCH_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device.hpp"

namespace qn7360ctl {

inline constexpr std::uint32_t global_ctrl_reg = 0x80004;
inline constexpr std::uint32_t global_mib_en = 1u << 1;
inline constexpr std::uint32_t intr_mask_reg = 0x80040;
inline constexpr std::uint32_t wol_intr_bit = 1u << 26;
inline constexpr std::uint32_t switch_mac_lo_reg = 0x80080;
inline constexpr std::uint32_t switch_mac_hi_reg = 0x80084;
inline constexpr std::uint32_t hw_check_reg = 0x80100;
inline constexpr std::uint32_t hw_check_value = 0x7fa;

inline constexpr unsigned int max_link_port = 4; /* ports with a PHY */
inline constexpr unsigned int max_mib_port = 10; /* counter blocks */
inline constexpr unsigned int max_phy = 31;
inline constexpr unsigned int max_mii_reg = 31;
inline constexpr unsigned int max_ext_reg = 0xffff; /* all of register 30 */
inline constexpr unsigned int max_dump_count = 4096;

/* ---- switch registers ---- */

struct RegValue {
	std::uint32_t addr;
	std::uint32_t value;
};

/* count registers from addr on, 4 bytes apart (the caller checks the end) */
std::vector<RegValue> reg_dump(Device &dev, std::uint32_t addr,
			       unsigned int count);

/* an atomic read-modify-write: the register before and after */
struct RegUpdate {
	std::uint32_t addr;
	std::uint32_t before;
	std::uint32_t after;
};

/* register = (before & ~mask) | (val & mask), in one batch */
RegUpdate reg_update(Device &dev, std::uint32_t addr, std::uint32_t mask,
		     std::uint32_t val);

/* ---- internal PHYs ---- */

struct PhyValue {
	unsigned int phy;
	unsigned int reg;
	bool extended;
	std::uint16_t value;
};

/* the clause 22 registers phy show reads: 0 to 15, the standard set */
inline constexpr unsigned int phy_show_regs = 16;

struct PhyControl { /* register 0 */
	bool reset;
	bool loopback;
	bool autoneg;
	bool power_down;
	bool isolate;
	bool full_duplex;
	std::optional<unsigned int> speed; /* Mb/s; nullopt: reserved */
};

struct PhyStatus { /* register 1, with 15 for 1000BASE-T */
	bool link;
	bool autoneg_complete;
	bool remote_fault;
	bool autoneg_capable;
	std::vector<std::string_view> abilities;
};

struct PhyReport {
	unsigned int phy;
	std::array<std::uint16_t, phy_show_regs> regs;
	PhyControl control;
	PhyStatus status;
};

PhyControl decode_bmcr(std::uint16_t bmcr);
PhyStatus decode_bmsr(std::uint16_t bmsr, std::uint16_t estatus);
std::string_view phy_reg_name(unsigned int reg);

/* reads the registers; Failure when the PHY does not answer at all */
PhyReport phy_show(Device &dev, unsigned int phy);

/* ---- MIB counters ---- */

/* the counters as the library names them, in its snapshot's order */
struct MibCounter {
	std::string_view name;
	unsigned int words; /* 1, or 2 for a 64-bit counter */
};

inline constexpr std::size_t mib_counters = qn7360::mib_counters;
extern const std::array<MibCounter, mib_counters> mib_table;

struct MibPort {
	unsigned int port;
	std::array<std::uint64_t, mib_counters> values;
};

/* whether the switch counts: GLOBAL_CTRL_REG's MIB enable, as mib enable sets it */
bool mib_counting(Device &dev);

/* each port's counters as one snapshot, 64-bit ones read high, low, high */
std::vector<MibPort> mib_show(Device &dev, std::span<const unsigned int> ports);

/* ---- WOL, links, the hardware check, the summary ---- */

using Mac = std::array<std::uint8_t, 6>;

struct WolState {
	bool interrupt_enabled;
	Mac mac;
};

struct WolStatus {
	int action;
	WolState state;
};

/* the wol_action value that asks for WOL armed */
inline constexpr int wol_action_enable = 1;

WolState wol_state(Device &dev);
WolStatus wol_status(Device &dev);
std::string_view wol_action_name(int action);

/* a switch that does not answer reads all ones: no word on wake events */
inline constexpr std::uint32_t dark_value = 0xffffffff;

struct WolClear {
	std::uint32_t status;
	bool known() const { return status != dark_value; }
	bool wake_seen() const { return status & wol_intr_bit; }
};

struct LinkState {
	unsigned int port;
	bool up;
};

std::vector<LinkState> link_status(Device &dev,
				   std::span<const unsigned int> ports);

struct HwCheck {
	bool ready;
	std::uint32_t value; /* what HW_CHECK_REG read */
};

HwCheck hw_check(Device &dev);

/*
 * With a switch that does not answer, every register reads all ones; the
 * register-based parts of the summary are then left out (nullopt) rather
 * than shown as the garbage they would be.
 */
struct Status {
	HwCheck hw;
	std::optional<bool> power; /* nullopt: no power line */
	int wol_action;
	std::optional<WolState> wol;
	std::optional<bool> mib_counting;
	std::vector<LinkState> links;
};

Status status(Device &dev);

}  // namespace qn7360ctl

#endif
