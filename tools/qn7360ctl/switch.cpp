// SPDX-License-Identifier: GPL-2.0-only
#include "switch.hpp"

#include "batch.hpp"
#include "errors.hpp"
#include "text.hpp"

namespace qn7360ctl {

/*
 * As few batches as the driver's limit allows: one for up to
 * QN7360_BATCH_MAX_OPS registers, so a dump that fits is one snapshot.
 */
std::vector<RegValue> reg_dump(Device &dev, std::uint32_t addr, unsigned int count)
{
	std::vector<RegValue> rows;
	std::vector<qn7360_batch_op> ops;

	for (unsigned int i = 0; i < count; i++)
		ops.push_back(op_reg_read(addr + 4 * i));
	for (std::size_t done = 0; done < ops.size();) {
		std::span<qn7360_batch_op> part(ops.begin() + done, ops.end());

		part = part.first(batch_fit(part));
		dev.batch(part); /* a switch register read cannot fail */
		done += part.size();
	}
	rows.reserve(count);
	for (const auto &o : ops)
		rows.push_back({o.reg, o.result});
	return rows;
}

RegUpdate reg_update(Device &dev, std::uint32_t addr, std::uint32_t mask,
		     std::uint32_t val)
{
	qn7360_batch_op op = op_reg_update(addr, mask, val);

	dev.batch({&op, 1});
	return {addr, op.result, (op.result & ~mask) | (val & mask)};
}

/* ---- internal PHYs: IEEE 802.3 clause 22 ---- */

namespace {

constexpr std::uint16_t bit(unsigned int n)
{
	return static_cast<std::uint16_t>(1u << n);
}

constexpr unsigned int mii_bmcr = 0;
constexpr unsigned int mii_bmsr = 1;
constexpr unsigned int mii_estatus = 15;

constexpr std::uint16_t bmsr_estatus = bit(8);

struct Ability {
	unsigned int reg; /* mii_bmsr or mii_estatus */
	std::uint16_t mask;
	std::string_view name;
};

/* slowest first, as an operator reads them */
constexpr std::array<Ability, 11> abilities = {{
	{mii_bmsr, bit(11), "10baseT-HD"},
	{mii_bmsr, bit(12), "10baseT-FD"},
	{mii_bmsr, bit(13), "100baseTX-HD"},
	{mii_bmsr, bit(14), "100baseTX-FD"},
	{mii_bmsr, bit(15), "100baseT4"},
	{mii_bmsr, bit(9), "100baseT2-HD"},
	{mii_bmsr, bit(10), "100baseT2-FD"},
	{mii_estatus, bit(14), "1000baseX-HD"},
	{mii_estatus, bit(15), "1000baseX-FD"},
	{mii_estatus, bit(12), "1000baseT-HD"},
	{mii_estatus, bit(13), "1000baseT-FD"},
}};

constexpr std::array<std::string_view, phy_show_regs> phy_reg_names = {
	"BMCR",	     "BMSR",	 "PHYSID1",  "PHYSID2",	 "ADVERTISE", "LPA",
	"EXPANSION", "NPTX",	 "NPRX",     "CTRL1000", "STAT1000",  "",
	"",	     "MMD_CTRL", "MMD_DATA", "ESTATUS",
};

}  // namespace

std::string_view phy_reg_name(unsigned int reg)
{
	return reg < phy_reg_names.size() ? phy_reg_names[reg] : "";
}

PhyControl decode_bmcr(std::uint16_t bmcr)
{
	PhyControl c{};
	unsigned int sel = ((bmcr & bit(6)) ? 2u : 0u) |
			   ((bmcr & bit(13)) ? 1u : 0u);

	c.reset = bmcr & bit(15);
	c.loopback = bmcr & bit(14);
	c.autoneg = bmcr & bit(12);
	c.power_down = bmcr & bit(11);
	c.isolate = bmcr & bit(10);
	c.full_duplex = bmcr & bit(8);
	if (sel == 0)
		c.speed = 10;
	else if (sel == 1)
		c.speed = 100;
	else if (sel == 2)
		c.speed = 1000;
	return c;
}

PhyStatus decode_bmsr(std::uint16_t bmsr, std::uint16_t estatus)
{
	PhyStatus s{};

	s.link = bmsr & bit(2);
	s.autoneg_capable = bmsr & bit(3);
	s.remote_fault = bmsr & bit(4);
	s.autoneg_complete = bmsr & bit(5);
	for (const Ability &a : abilities) {
		if (a.reg == mii_bmsr && (bmsr & a.mask))
			s.abilities.push_back(a.name);
		/* register 15 means something only when BMSR says it exists */
		if (a.reg == mii_estatus && (bmsr & bmsr_estatus) &&
		    (estatus & a.mask))
			s.abilities.push_back(a.name);
	}
	return s;
}

/*
 * The registers in as few batches as the driver's limit allows, those the
 * decoding reads (control, status, extended status) in the first, so the
 * decoded state is one snapshot.  A read that times out stops its batch
 * and the command, as a single PHY read that times out does.
 */
PhyReport phy_show(Device &dev, unsigned int phy)
{
	static constexpr std::array<unsigned int, phy_show_regs> order = {
		mii_bmcr, mii_bmsr, mii_estatus, 2,  3,	 4,  5,	 6,
		7,	  8,	    9,		 10, 11, 12, 13, 14,
	};
	std::vector<qn7360_batch_op> ops;
	PhyReport r{};

	r.phy = phy;
	for (unsigned int reg : order)
		ops.push_back(op_phy_read(phy, reg));
	for (std::size_t done = 0; done < ops.size();) {
		std::span<qn7360_batch_op> part(ops.begin() + done, ops.end());
		Device::BatchRun run = dev.batch(part.first(batch_fit(part)));

		if (run.error)
			throw Failure(strprintf(
				"PHY %u register 0x%x: the internal PHY stayed "
				"busy, the read timed out",
				phy, part[run.failed].reg));
		done += run.failed;
	}
	for (const auto &o : ops)
		r.regs[o.reg] = static_cast<std::uint16_t>(o.result);
	/*
	 * A PHY that stayed busy has already failed its read; one that is
	 * not there completes its reads with all ones.
	 */
	if (r.regs[mii_bmcr] == 0xffff && r.regs[mii_bmsr] == 0xffff)
		throw Failure(strprintf(
			"PHY %u does not answer: BMCR and BMSR read 0xffff "
			"(there is no internal PHY %u, or the switch is not "
			"powered)",
			phy, phy));
	r.control = decode_bmcr(r.regs[mii_bmcr]);
	r.status = decode_bmsr(r.regs[mii_bmsr], r.regs[mii_estatus]);
	return r;
}

/* ---- MIB ---- */

const std::array<MibCounter, mib_counters> mib_table = {{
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

/*
 * A 64-bit counter lives in two registers that the switch keeps counting
 * between the two reads: a carry from the low word into the high one in
 * between would make the value 2^32 off.  Reading high, low, high again and
 * starting over when the high word moved gives a low word that belongs to
 * the high word read.  A high word that moves on every attempt (a counter
 * would need to carry 4 GiB between two register reads) is a fault worth
 * saying, not a value.
 */
std::uint64_t read_counter64(Device &dev, std::uint32_t low_addr)
{
	for (unsigned int i = 0; i < counter64_attempts; i++) {
		std::uint32_t hi = dev.reg_read(low_addr + 4);
		std::uint32_t lo = dev.reg_read(low_addr);

		if (dev.reg_read(low_addr + 4) == hi)
			return std::uint64_t{hi} << 32 | lo;
	}
	throw Failure(strprintf("the 64-bit counter at 0x%x changed its high "
				"word during each of %u reads",
				low_addr, counter64_attempts));
}

std::vector<MibPort> mib_show(Device &dev, std::span<const unsigned int> ports)
{
	std::vector<MibPort> out;

	/* each port's block in one batch: a snapshot of all its counters */
	for (unsigned int port : ports) {
		MibPort p{};
		std::uint32_t block = mib_counter_base + port * mib_block_stride;
		std::vector<qn7360_batch_op> ops;

		p.port = port;
		/*
		 * A 64-bit counter as high, low, high: the batch keeps other
		 * users off the bus, but the switch goes on counting, so a carry
		 * can still fall between the two halves.  One whose high word
		 * moved is read again on its own.
		 */
		for (const MibCounter &c : mib_table) {
			std::uint32_t addr = block + c.offset;

			if (c.words == 2)
				ops.push_back(op_reg_read(addr + 4));
			ops.push_back(op_reg_read(addr));
			if (c.words == 2)
				ops.push_back(op_reg_read(addr + 4));
		}
		dev.batch(ops);
		std::size_t k = 0;

		for (std::size_t i = 0; i < mib_table.size(); i++) {
			const MibCounter &c = mib_table[i];

			if (c.words == 1) {
				p.values[i] = ops[k++].result;
				continue;
			}
			std::uint32_t hi = ops[k].result;
			std::uint32_t lo = ops[k + 1].result;

			p.values[i] = ops[k + 2].result == hi ?
					      std::uint64_t{hi} << 32 | lo :
					      read_counter64(dev,
							     block + c.offset);
			k += 3;
		}
		out.push_back(p);
	}
	return out;
}

/* ---- WOL, links, hardware check, summary ---- */

WolState wol_state(Device &dev)
{
	WolState w{};
	std::uint32_t hi, lo;

	w.interrupt_enabled = dev.reg_read(intr_mask_reg) & wol_intr_bit;
	hi = dev.reg_read(switch_mac_hi_reg);
	lo = dev.reg_read(switch_mac_lo_reg);
	w.mac = {static_cast<std::uint8_t>(hi >> 24),
		 static_cast<std::uint8_t>(hi >> 16),
		 static_cast<std::uint8_t>(hi >> 8),
		 static_cast<std::uint8_t>(hi),
		 static_cast<std::uint8_t>(lo >> 8),
		 static_cast<std::uint8_t>(lo)};
	return w;
}

WolStatus wol_status(Device &dev)
{
	WolStatus s{};

	s.action = dev.wol_action();
	s.state = wol_state(dev);
	return s;
}

std::string_view wol_action_name(int action)
{
	switch (action) {
	case 0:
		return "none";
	case 1:
		return "enable";
	case 2:
		return "clear";
	case 3:
		return "disable";
	default:
		return "other";
	}
}

std::vector<LinkState> link_status(Device &dev,
				   std::span<const unsigned int> ports)
{
	std::vector<LinkState> out;

	for (unsigned int port : ports)
		out.push_back({port, dev.link_status(port)});
	return out;
}

HwCheck hw_check(Device &dev)
{
	/* the driver compares; only a failed check is worth a second read */
	if (dev.hw_check())
		return {true, hw_check_value};
	return {false, dev.reg_read(hw_check_reg)};
}

Status status(Device &dev)
{
	Status s{};

	s.hw = hw_check(dev);
	s.power = dev.power(power_ask);
	s.wol_action = dev.wol_action();
	if (s.hw.ready) {
		s.wol = wol_state(dev);
		s.mib_counting = dev.reg_read(global_ctrl_reg) & global_mib_en;
		for (unsigned int port = 0; port <= max_link_port; port++)
			s.links.push_back({port, dev.link_status(port)});
	}
	return s;
}

}  // namespace qn7360ctl
