// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * MIB counters: one port's block as one snapshot, 64-bit counters whose
 * halves belong together, counting on and off through /proc/mib.
 */
#include "internal.hpp"

#include <array>
#include <cerrno>
#include <string>

#include "uapi/qn7360.h"

using namespace qn7360_lib;

namespace {

struct MibCounter {
	const char *name;
	unsigned int words;   /* 1, or 2 for a 64-bit counter */
	std::uint32_t offset; /* in the port's block */
};

constexpr std::array<MibCounter, QN7360_MIB_COUNTERS> mib_table = {{
	{"RX_BROADCAST", 1, 0x00},	 {"RX_PAUSE", 1, 0x04},
	{"RX_MULTICAST", 1, 0x08},	 {"RX_FCS_ERR", 1, 0x0C},
	{"RX_ALIGNMENT_ERR", 1, 0x10},	 {"RX_UNDERSIZE", 1, 0x14},
	{"RX_FRAGMENT", 1, 0x18},	 {"RX_64B", 1, 0x1C},
	{"RX_65_127B", 1, 0x20},	 {"RX_128_255B", 1, 0x24},
	{"RX_256_511B", 1, 0x28},	 {"RX_512_1023B", 1, 0x2C},
	{"RX_1024_1518B", 1, 0x30},	 {"RX_JUMBO", 1, 0x34},
	{"RX_MAX_BYTE", 1, 0x38},	 {"RX_OKBYTE", 2, 0x3C},
	{"RX_NOT_OKBYTE", 2, 0x44},	 {"RX_OVERSIZE", 1, 0x4C},
	{"RX_DISCARD", 1, 0x50},	 {"TX_BROADCAST", 1, 0x54},
	{"TX_PAUSE", 1, 0x58},		 {"TX_MULTICAST", 1, 0x5C},
	{"TX_UNDERSIZE", 1, 0x60},	 {"TX_64B", 1, 0x64},
	{"TX_65_127B", 1, 0x68},	 {"TX_128_255B", 1, 0x6C},
	{"TX_256_511B", 1, 0x70},	 {"TX_512_1023B", 1, 0x74},
	{"TX_1024_1518B", 1, 0x78},	 {"TX_JUMBO", 1, 0x7C},
	{"TX_OVERSIZE", 1, 0x80},	 {"TX_OK_BYTE", 2, 0x84},
	{"TX_COLLISION", 1, 0x8C},	 {"TX_EXCESSIVE_COLLISION", 1, 0x90},
	{"TX_MULTI_COLLISION", 1, 0x94}, {"TX_SINGLE_COLLISION", 1, 0x98},
	{"TX_OK_PKT", 1, 0x9C},		 {"TX_DEFER", 1, 0xA0},
	{"TX_LATE_COLLISION", 1, 0xA4},	 {"RX_OAM_COUNTER", 1, 0xA8},
	{"TX_OAM_COUNTER", 1, 0xAC},
}};

int counter64(qn7360_chip *chip, std::uint32_t low_addr, uint64_t *val)
{
	if (low_addr > UINT32_MAX - 4)
		return bad_argument(strprintf("a 64-bit counter at 0x%x would "
					      "have its high word past the last "
					      "address",
					      low_addr));
	/*
	 * A 64-bit counter lives in two registers that the switch keeps
	 * counting between the two reads: a carry from the low word into the
	 * high one in between would make the value 2^32 off.  Reading high,
	 * low, high again and starting over when the high word moved gives a
	 * low word that belongs to the high word read.  A high word that
	 * moves on every attempt (a counter would need to carry 4 GiB between
	 * two register reads) is a fault worth saying, not a value.
	 */
	for (unsigned int i = 0; i < counter64_attempts; i++) {
		std::uint32_t hi = 0, lo = 0, again = 0;
		int r;

		if ((r = qn7360_reg_read(chip, low_addr + 4, &hi)) < 0 ||
		    (r = qn7360_reg_read(chip, low_addr, &lo)) < 0 ||
		    (r = qn7360_reg_read(chip, low_addr + 4, &again)) < 0)
			return r;
		if (again == hi) {
			*val = std::uint64_t{hi} << 32 | lo;
			return 0;
		}
	}
	return fail(EAGAIN, strprintf("the 64-bit counter at 0x%x changed its "
				      "high word during each of %u reads",
				      low_addr, counter64_attempts));
}

}  // namespace

extern "C" {

const char *qn7360_mib_name(size_t i)
{
	return i < mib_table.size() ? mib_table[i].name : nullptr;
}

unsigned int qn7360_mib_words(size_t i)
{
	return i < mib_table.size() ? mib_table[i].words : 0;
}

int qn7360_counter64_read(struct qn7360_chip *chip, uint32_t low_addr,
			  uint64_t *val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		uint64_t v = 0;
		int r = counter64(chip, low_addr, &v);

		if (r == 0 && val)
			*val = v;
		return r;
	});
}

int qn7360_mib_read(struct qn7360_chip *chip, unsigned int port,
		    struct qn7360_mib *mib)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::array<qn7360_op, QN7360_MIB_COUNTERS * 3> ops{};
		std::uint32_t block = mib_counter_base + port * mib_block_stride;
		std::size_t n = 0, k = 0;
		int r = check_port(port, QN7360_MIB_PORTS, "MIB counters");

		if (r < 0)
			return r;
		if (!mib)
			return bad_argument("qn7360_mib_read: no result "
					    "(NULL)");
		/*
		 * The port's whole block in one batch, a 64-bit counter as
		 * high, low, high: the batch keeps other users off the bus,
		 * but the switch goes on counting, so a carry can still fall
		 * between the two halves.  One whose high word moved is read
		 * again on its own.
		 */
		for (const MibCounter &c : mib_table) {
			std::uint32_t addr = block + c.offset;

			if (c.words == 2)
				ops[n++] = make_op(QN7360_REG_READ, 0, addr + 4,
						   0, 0);
			ops[n++] = make_op(QN7360_REG_READ, 0, addr, 0, 0);
			if (c.words == 2)
				ops[n++] = make_op(QN7360_REG_READ, 0, addr + 4,
						   0, 0);
		}
		r = qn7360_run_ops(chip, ops.data(), n, 0, nullptr);
		if (r < 0)
			return r;
		mib->port = port;
		for (std::size_t i = 0; i < mib_table.size(); i++) {
			const MibCounter &c = mib_table[i];
			std::uint32_t hi, lo;

			if (c.words == 1) {
				mib->values[i] = ops[k++].result;
				continue;
			}
			hi = ops[k].result;
			lo = ops[k + 1].result;
			if (ops[k + 2].result == hi) {
				mib->values[i] = std::uint64_t{hi} << 32 | lo;
			} else {
				r = counter64(chip, block + c.offset,
					      &mib->values[i]);
				if (r < 0)
					return r;
			}
			k += 3;
		}
		return 0;
	});
}

int qn7360_mib_control(struct qn7360_chip *chip, enum qn7360_mib_action action)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *word;
		std::string line;
		int r;

		switch (action) {
		case QN7360_MIB_ENABLE:
			word = "enable";
			break;
		case QN7360_MIB_DISABLE:
			word = "disable";
			break;
		case QN7360_MIB_CLEAR:
			word = "clear";
			break;
		default:
			return bad_argument(strprintf("unknown MIB action %d",
						      static_cast<int>(action)));
		}
		line = std::string("mib ") + word + "\n";
		r = chip->io->write_file(chip->ctx,
					 std::string(proc_mib_path).c_str(),
					 line.data(), line.size());
		if (r == -EFAULT)
			return fail(EFAULT, std::string(proc_mib_path) +
						    ": the driver refused \"mib " +
						    word + "\"");
		/* the file is there, so the driver is: its bus is not */
		if (r == -ENODEV)
			return fail(ENODEV,
				    std::string(proc_mib_path) + ": \"mib " +
					    word +
					    "\" failed: " + bus_gone_message);
		if (r < 0)
			return fail(-r, file_error(proc_mib_path, -r));
		return 0;
	});
}

}  // extern "C"
