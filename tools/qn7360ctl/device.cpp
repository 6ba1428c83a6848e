// SPDX-License-Identifier: GPL-2.0-only
#include "device.hpp"

#include <cerrno>
#include <vector>

#include "errors.hpp"

namespace qn7360ctl {

// Throws on every call, so a caller that has seen a negative result goes no further; the message
// is the library's own last error text.
void library_failed()
{
	throw Failure(qn7360::last_error());
}

qn7360::Chip &Device::chip()
{
	// The device is opened by the first operation, not by the constructor: a command whose
	// arguments are refused before it calls the device never opens it. Later calls reuse the same
	// handle.
	if (!chip_)
		chip_ = sys_.open_chip(path_);
	return chip_;
}

std::uint32_t Device::reg_read(std::uint32_t addr)
{
	std::error_code ec;
	std::uint32_t v = chip().reg_read(addr, &ec);

	// The error is checked before the value is handed on, and the other wrappers keep this order.
	check(ec);
	return v;
}

void Device::reg_write(std::uint32_t addr, std::uint32_t val)
{
	std::error_code ec;

	chip().reg_write(addr, val, &ec);
	check(ec);
}

std::uint16_t Device::phy_read(unsigned int phy, unsigned int reg)
{
	std::error_code ec;
	std::uint16_t v = chip().phy_read(phy, reg, &ec);

	check(ec);
	return v;
}

void Device::phy_write(unsigned int phy, unsigned int reg, std::uint16_t val)
{
	std::error_code ec;

	chip().phy_write(phy, reg, val, &ec);
	check(ec);
}

std::uint16_t Device::phy_ext_read(unsigned int phy, unsigned int ereg)
{
	std::error_code ec;
	std::uint16_t v = chip().phy_ext_read(phy, ereg, &ec);

	check(ec);
	return v;
}

void Device::phy_ext_write(unsigned int phy, unsigned int ereg, std::uint16_t val)
{
	std::error_code ec;

	chip().phy_ext_write(phy, ereg, val, &ec);
	check(ec);
}

void Device::wol_enable()
{
	std::error_code ec;

	chip().wol_enable(&ec);
	check(ec);
}

std::uint32_t Device::wol_clear()
{
	std::error_code ec;
	std::uint32_t s = chip().wol_clear(&ec);

	check(ec);
	return s;
}

void Device::wol_disable()
{
	std::error_code ec;

	chip().wol_disable(&ec);
	check(ec);
}

bool Device::hw_check(std::uint32_t *value)
{
	std::error_code ec;
	// Not ready is a result for the caller to judge, kept apart from an error in ec.
	bool ready = chip().hw_check(value, &ec);

	check(ec);
	return ready;
}

std::optional<bool> Device::power(std::uint32_t request)
{
	int on = 0;
	int r = qn7360_power(chip().native(), static_cast<int>(request), 0, &on,
			     nullptr);

	// Must come before the general test, since this code is negative too; the empty result is what
	// the command line reports as a missing power line.
	if (r == -EOPNOTSUPP)
		return std::nullopt;
	if (r < 0)
		library_failed();
	return on != 0;
}

std::optional<bool> Device::power_on(bool rearm, bool &rearmed)
{
	int on = 0, again = 0;
	int r = qn7360_power(chip().native(), QN7360_POWER_ON,
			     rearm ? QN7360_POWER_REARM : 0, &on, &again);

	// Set ahead of the error tests, so the caller's flag is written on every path out of the call.
	rearmed = again != 0;
	if (r == -EOPNOTSUPP)
		return std::nullopt;
	if (r < 0)
		library_failed();
	return on != 0;
}

void Device::link_up(unsigned int port)
{
	std::error_code ec;

	chip().link_up(port, &ec);
	check(ec);
}

void Device::link_down(unsigned int port)
{
	std::error_code ec;

	chip().link_down(port, &ec);
	check(ec);
}

bool Device::link_status(unsigned int port)
{
	std::error_code ec;
	bool up = chip().link_status(port, &ec);

	check(ec);
	return up;
}

void Device::intr_read_clear()
{
	std::error_code ec;

	chip().intr_read_clear(&ec);
	check(ec);
}

/* the tool keeps the driver's record for its batch lines: the same fields */
Device::BatchRun Device::batch(std::span<qn7360_batch_op> ops)
{
	std::vector<qn7360::Op> lib(ops.size());
	std::error_code ec;
	std::size_t failed;

	for (std::size_t i = 0; i < ops.size(); i++)
		lib[i] = qn7360::make_op(ops[i].op, ops[i].phy_addr, ops[i].reg,
					 ops[i].val, ops[i].mask);
	failed = chip().run(lib, qn7360::Split::no, &ec);
	// Copied back before the error is looked at, so a batch that stopped midway still carries its
	// results and statuses.
	for (std::size_t i = 0; i < ops.size(); i++) {
		ops[i].result = lib[i].result;
		ops[i].status = lib[i].status;
	}
	// A timeout at a known operation is returned, not thrown: with 5 operations and failed at 2,
	// the caller gets {2, ETIMEDOUT} and can name that line. Other errors go to check().
	if (ec == std::errc::timed_out && failed < ops.size())
		return {failed, ETIMEDOUT};
	check(ec);
	// An index equal to the size means that no operation failed.
	return {ops.size(), 0};
}

void Device::mib_command(std::string_view word)
{
	std::error_code ec;
	// Any word but the first two selects clear.
	qn7360_mib_action a = word == "enable"	? QN7360_MIB_ENABLE :
			      word == "disable" ? QN7360_MIB_DISABLE :
						  QN7360_MIB_CLEAR;

	chip().mib_control(a, &ec);
	check(ec);
}

int Device::wol_action()
{
	std::error_code ec;
	int a = chip().wol_action(&ec);

	check(ec);
	return a;
}

}  // namespace qn7360ctl
