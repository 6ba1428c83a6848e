/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Batches as the tool builds them: one operation record per switch or PHY
 * access, the driver's limit on one batch, and a file of operations in
 * the command line's own words ("reg read 80100", "phy ext-write 1 1a 5"),
 * one per line, run as one batch.
 */
#ifndef QN7360CTL_BATCH_HPP
#define QN7360CTL_BATCH_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device.hpp"

namespace qn7360ctl {

qn7360_batch_op op_reg_read(std::uint32_t addr);
qn7360_batch_op op_reg_write(std::uint32_t addr, std::uint32_t val);
/* register = (old & ~mask) | (val & mask); the result is the old value */
qn7360_batch_op op_reg_update(std::uint32_t addr, std::uint32_t mask,
			      std::uint32_t val);
qn7360_batch_op op_phy_read(unsigned int phy, unsigned int reg);
qn7360_batch_op op_phy_write(unsigned int phy, unsigned int reg,
			     std::uint16_t val);
qn7360_batch_op op_phy_ext_read(unsigned int phy, unsigned int ereg);
qn7360_batch_op op_phy_ext_write(unsigned int phy, unsigned int ereg,
				 std::uint16_t val);

/* the MDIO frames the driver weighs an operation at (the uapi header's) */
unsigned int batch_frames(const qn7360_batch_op &op);

/*
 * How many of ops, from the front, fit in one batch: at most
 * QN7360_BATCH_MAX_OPS and QN7360_BATCH_MAX_FRAMES.
 */
std::size_t batch_fit(std::span<const qn7360_batch_op> ops);

/* one line of a batch file */
struct BatchLine {
	unsigned int line; /* in the file, from 1 */
	std::string text;  /* its words, one space apart */
	qn7360_batch_op op;
};

/*
 * The operations of a batch file's text; UsageError, naming the file and
 * the line, for a line that is not one, and for a file that holds none or
 * more than one batch may.  Blank lines and everything from a # on are
 * ignored.
 */
std::vector<BatchLine> parse_batch(std::string_view text,
				   const std::string &file);

/* a batch file after the run */
struct BatchReport {
	std::vector<BatchLine> lines; /* results and statuses filled in */
	std::size_t failed;	      /* index, or lines.size() */
};

BatchReport run_batch(Device &dev, std::vector<BatchLine> lines);

}  // namespace qn7360ctl

#endif
