/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The switch's register map as the tests know it: where the SMI port
 * answers, the 32-bit registers the driver reaches and the bits the tests
 * look at.  Written out here on purpose, not taken from the driver's or
 * the model's headers, so that a wrong address there shows up as a test
 * failure instead of being agreed with.
 *
 * Plain C++20 with no dependency beyond <cstdint>: the host suites and
 * the board's guest suite both include it.
 */
#ifndef QN_TESTS_SUPPORT_SWITCH_REGS_HPP
#define QN_TESTS_SUPPORT_SWITCH_REGS_HPP

#include <cstdint>

namespace qnsw {

/* the SMI port: the switch's MDIO address and its four registers */
inline constexpr unsigned kSmiPhy = 29;
inline constexpr unsigned kSmiWriteAddr = 12;
inline constexpr unsigned kSmiReadAddr = 13;
inline constexpr unsigned kSmiWriteData = 14;
inline constexpr unsigned kSmiReadData = 15;

/* 32-bit switch registers */
inline constexpr std::uint32_t kGlobalCtrl = 0x80004;
inline constexpr std::uint32_t kIntrMask = 0x80040;
inline constexpr std::uint32_t kIntrStatus = 0x80044; /* clears on read */
inline constexpr std::uint32_t kMacLo = 0x80080;
inline constexpr std::uint32_t kMacHi = 0x80084;
inline constexpr std::uint32_t kHwCheck = 0x80100;
inline constexpr std::uint32_t kPortStatus = 0x80200; /* port 0 */
inline constexpr std::uint32_t kMibCtrl = 0xC0004;
inline constexpr std::uint32_t kMibBase = 0xC0100; /* port 0's block */
/* the internal MDIO master */
inline constexpr std::uint32_t kMdioStart = 0xF0000;
inline constexpr std::uint32_t kMdioCtrl = 0xF0004;
inline constexpr std::uint32_t kMdioWdata = 0xF0008;
inline constexpr std::uint32_t kMdioRdata = 0xF000C;

/* one status register per port, one counter block per port */
constexpr std::uint32_t port_status(unsigned port)
{
	return kPortStatus + 4 * port;
}

constexpr std::uint32_t mib_block(unsigned port)
{
	return kMibBase + 0x100 * port;
}

/* values and bits */
inline constexpr std::uint32_t kHwCheckValue = 0x7FA;
inline constexpr std::uint32_t kGlobalMibEn = 0x2;
inline constexpr std::uint32_t kGlobalWolEn = 0x4;
inline constexpr std::uint32_t kWolBit = 0x04000000; /* status and mask */
inline constexpr std::uint32_t kMibClear = 0x40000000;
inline constexpr std::uint32_t kPortLinkUp = 0x100;
/* the master's control word: operation, register and PHY address fields */
inline constexpr std::uint32_t kMdioOpWrite = 0x4;
inline constexpr std::uint32_t kMdioOpRead = 0x8;
inline constexpr std::uint32_t kMdioOpMask = 0xE;
inline constexpr unsigned kMdioRegShift = 16;
inline constexpr unsigned kMdioPhyShift = 21;

/* the control word for a transaction on phy/reg, from the current word */
constexpr std::uint32_t mdio_ctrl(std::uint32_t now, unsigned phy, unsigned reg,
				  std::uint32_t op)
{
	return (now & ~(0x1Fu << kMdioPhyShift | 0x1Fu << kMdioRegShift |
			kMdioOpMask)) |
	       (phy & 0x1F) << kMdioPhyShift | (reg & 0x1F) << kMdioRegShift |
	       op;
}

}  // namespace qnsw

#endif /* QN_TESTS_SUPPORT_SWITCH_REGS_HPP */
