// SPDX-License-Identifier: GPL-2.0-only
#include "switch.hpp"

#include "batch.hpp"
#include "errors.hpp"
#include "text.hpp"

namespace qn7360ctl {

/*
 * As few batches as the driver's limit allows: one for up to
 * QN7360_BATCH_OPS registers, so a dump that fits is one snapshot.
 */
std::vector<RegValue> reg_dump(Device &dev, std::uint32_t addr, unsigned int count)
{
	std::vector<RegValue> rows;
	std::vector<qn7360::Op> ops;
	std::error_code ec;

	for (unsigned int i = 0; i < count; i++)
		ops.push_back(qn7360::reg_read(addr + 4 * i));
	dev.chip().run(ops, qn7360::Split::yes, &ec);
	check(ec);
	rows.reserve(count);
	for (const auto &o : ops)
		rows.push_back({o.reg, o.result});
	return rows;
}

RegUpdate reg_update(Device &dev, std::uint32_t addr, std::uint32_t mask,
		     std::uint32_t val)
{
	std::error_code ec;
	std::uint32_t before = dev.chip().reg_update(addr, mask, val, &ec);

	check(ec);
	return {addr, before, (before & ~mask) | (val & mask)};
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

namespace {

std::array<MibCounter, mib_counters> library_mib_table()
{
	std::array<MibCounter, mib_counters> t{};

	for (std::size_t i = 0; i < t.size(); i++)
		t[i] = {qn7360::mib_name(i), qn7360_mib_words(i)};
	return t;
}

}  // namespace

const std::array<MibCounter, mib_counters> mib_table = library_mib_table();

bool mib_counting(Device &dev)
{
	return dev.reg_read(global_ctrl_reg) & global_mib_en;
}

std::vector<MibPort> mib_show(Device &dev, std::span<const unsigned int> ports)
{
	std::vector<MibPort> out;

	for (unsigned int port : ports) {
		std::error_code ec;
		qn7360::Mib m = dev.chip().mib(port, &ec);

		check(ec);
		out.push_back({port, m.values});
	}
	return out;
}

/* ---- WOL, links, hardware check, summary ---- */

WolState wol_state(Device &dev)
{
	std::error_code ec;
	qn7360::WolState w = dev.chip().wol_state(&ec);

	check(ec);
	return {w.interrupt_enabled, w.mac};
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
	std::uint32_t value = 0;
	bool ready = dev.hw_check(&value);

	return {ready, value};
}

Status status(Device &dev)
{
	Status s{};

	s.hw = hw_check(dev);
	s.power = dev.power(power_ask);
	s.wol_action = dev.wol_action();
	if (s.hw.ready) {
		s.wol = wol_state(dev);
		s.mib_counting = mib_counting(dev);
		for (unsigned int port = 0; port <= max_link_port; port++)
			s.links.push_back({port, dev.link_status(port)});
	}
	return s;
}

}  // namespace qn7360ctl
