// SPDX-License-Identifier: GPL-2.0-only
/*
 * The text /proc/smi answers a refused command with, as one log record:
 * shared by the interface suites and the fuzz targets.
 */
#pragma once

#include <string_view>

namespace qniface {

inline constexpr std::string_view kSmiUsage =
	"[qn7360][ERROR] SMI Usage:\n"
	"  Read switch reg:\n"
	"    echo read <switch_reg_addr> > /proc/smi\n"
	"\n"
	"  Write switch reg:\n"
	"    echo write <switch_reg_addr> <reg_value> > /proc/smi\n"
	"\n"
	"  Read switch internal PHY MII reg:\n"
	"    echo intphy read <int_phy_address> <mii_reg_addr> > /proc/smi\n"
	"\n"
	"  Write switch internal PHY MII reg:\n"
	"    echo intphy write <int_phy_address> <mii_reg_addr> <reg_value> > /proc/smi\n"
	"\n"
	"  Read switch internal PHY ext reg:\n"
	"    echo intphy extread <int_phy_address> <ext_reg_addr> > /proc/smi\n"
	"\n"
	"  Write switch internal PHY ext reg:\n"
	"    echo intphy extwrite <int_phy_address> <ext_reg_addr> <reg_value> > /proc/smi\n";

}  // namespace qniface
