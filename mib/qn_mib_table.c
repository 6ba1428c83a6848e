// SPDX-License-Identifier: GPL-2.0-only
/*
 * The counters of one port's MIB block, in the order the dump prints them.
 *
 * The block is packed: every counter starts where the previous one ends,
 * and a 64-bit counter keeps its low word first.  The names are printed as
 * they stand, including the odd one out, "TX_OK_BYTE" against "RX_OKBYTE",
 * because scripts that scrape the dump match on them.
 */
#include "mib/qn_mib.h"

const struct stat_mib_entry stat_mib[STAT_MIB_ROWS] = {
	{ 1, 0x00, "RX_BROADCAST" },
	{ 1, 0x04, "RX_PAUSE" },
	{ 1, 0x08, "RX_MULTICAST" },
	{ 1, 0x0C, "RX_FCS_ERR" },
	{ 1, 0x10, "RX_ALIGNMENT_ERR" },
	{ 1, 0x14, "RX_UNDERSIZE" },
	{ 1, 0x18, "RX_FRAGMENT" },
	{ 1, 0x1C, "RX_64B" },
	{ 1, 0x20, "RX_65_127B" },
	{ 1, 0x24, "RX_128_255B" },
	{ 1, 0x28, "RX_256_511B" },
	{ 1, 0x2C, "RX_512_1023B" },
	{ 1, 0x30, "RX_1024_1518B" },
	{ 1, 0x34, "RX_JUMBO" },
	{ 1, 0x38, "RX_MAX_BYTE" },
	{ 2, 0x3C, "RX_OKBYTE" },
	{ 2, 0x44, "RX_NOT_OKBYTE" },
	{ 1, 0x4C, "RX_OVERSIZE" },
	{ 1, 0x50, "RX_DISCARD" },
	{ 1, 0x54, "TX_BROADCAST" },
	{ 1, 0x58, "TX_PAUSE" },
	{ 1, 0x5C, "TX_MULTICAST" },
	{ 1, 0x60, "TX_UNDERSIZE" },
	{ 1, 0x64, "TX_64B" },
	{ 1, 0x68, "TX_65_127B" },
	{ 1, 0x6C, "TX_128_255B" },
	{ 1, 0x70, "TX_256_511B" },
	{ 1, 0x74, "TX_512_1023B" },
	{ 1, 0x78, "TX_1024_1518B" },
	{ 1, 0x7C, "TX_JUMBO" },
	{ 1, 0x80, "TX_OVERSIZE" },
	{ 2, 0x84, "TX_OK_BYTE" },
	{ 1, 0x8C, "TX_COLLISION" },
	{ 1, 0x90, "TX_EXCESSIVE_COLLISION" },
	{ 1, 0x94, "TX_MULTI_COLLISION" },
	{ 1, 0x98, "TX_SINGLE_COLLISION" },
	{ 1, 0x9C, "TX_OK_PKT" },
	{ 1, 0xA0, "TX_DEFER" },
	{ 1, 0xA4, "TX_LATE_COLLISION" },
	{ 1, 0xA8, "RX_OAM_COUNTER" },
	{ 1, 0xAC, "TX_OAM_COUNTER" },
};
