// SPDX-License-Identifier: GPL-2.0-only
/*
 * Fuzz target for the ioctl entry of /dev/qn7360.
 *
 * Input: a flags byte, four command bytes, a fault byte, then up to eight
 * record bytes.
 *	flags bit 0	the command is one of the fifteen, picked by the
 *			first command byte, instead of the four bytes raw
 *	flags bit 1	NULL argument
 *	flags bit 2	the record faults from byte (fault byte & 7) on
 *	flags bit 3	the 32-bit entry
 *	flags bit 4	the copy back to the user fails
 *	flags bit 5	the internal PHYs stay busy
 *	flags bit 6	with bit 0: flip the bits of the picked number that
 *			the fault byte gives (shifted by its top bits), so
 *			near misses of real numbers get tried
 *
 * QN7360_IOC_BATCH has a target of its own (fuzz_batch.cpp); here its
 * header is cut short by the eight record bytes.  Unknown numbers must be
 * refused without touching anything; a record
 * that cannot be read must stop the command before the switch; the rest
 * must give the results the command set allows.
 */
#include "include/uapi/qn7360.h"
#include "tests/fuzz/fuzz_common.hpp"

#include <algorithm>
#include <cstring>
#include <sys/ioctl.h>

namespace {

using qnfuzz::check;

struct Cmd {
	unsigned nr;
	std::size_t size; /* record size, 0 for none */
	bool copies_back;
};

constexpr Cmd kCmds[] = {
	{QN7360_IOC_SWITCH_READ, 8, true},
	{QN7360_IOC_SWITCH_WRITE, 8, false},
	{QN7360_IOC_PHY_READ, 4, true},
	{QN7360_IOC_PHY_WRITE, 4, false},
	{QN7360_IOC_PHY_EXT_READ, 4, true},
	{QN7360_IOC_PHY_EXT_WRITE, 4, false},
	{QN7360_IOC_WOL_ENABLE, 0, false},
	{QN7360_IOC_WOL_CLEAR, 0, false},
	{QN7360_IOC_WOL_DISABLE, 0, false},
	{QN7360_IOC_HW_CHECK, 0, false},
	{QN7360_IOC_PWR_CTRL, 4, true},
	{QN7360_IOC_PORT_LINK_UP, 4, false},
	{QN7360_IOC_PORT_LINK_DOWN, 4, false},
	{QN7360_IOC_PORT_LINK_STATUS, 4, true},
	{QN7360_IOC_INTR_READ_CLEAR, 0, false},
};

const Cmd *find(unsigned nr)
{
	for (const Cmd &c : kCmds)
		if (c.nr == nr)
			return &c;
	return nullptr;
}

/* numbers the VFS answers itself, before any driver sees them */
bool vfs_cmd(unsigned nr)
{
	return nr == FIOCLEX || nr == FIONCLEX || nr == FIONBIO || nr == FIOASYNC;
}

/*
 * A command that needs the internal PHYs: one that stay busy time it out,
 * and a switch that does not answer (powered off by an earlier input)
 * reads as busy too.  A time-out logs nothing.
 */
void check_phy_result(long ret, long timed_out, bool busy, const char *what)
{
	if (busy)
		check(ret == timed_out, std::string(what) + " not timed out");
	else
		check(ret == 0 || ret == timed_out, what);
	if (ret == timed_out)
		check(qnfuzz::log_lines().empty(), "a PHY time-out logged");
}

/* the results a command that ran may give */
void check_result(const Cmd &c, long ret, const std::uint8_t *in, bool busy)
{
	std::uint32_t word;

	std::memcpy(&word, in, 4);
	switch (c.nr) {
	case QN7360_IOC_PHY_WRITE:
	case QN7360_IOC_PHY_EXT_WRITE:
		check_phy_result(ret, -1, busy, "PHY write result");
		break;
	case QN7360_IOC_PHY_READ:
	case QN7360_IOC_PHY_EXT_READ:
		check_phy_result(ret, -ETIMEDOUT, busy, "PHY read result");
		break;
	case QN7360_IOC_WOL_CLEAR:
		break; /* the status read, any value */
	case QN7360_IOC_HW_CHECK:
		check(ret == 0 || ret == -ENODEV, "hardware check result");
		break;
	case QN7360_IOC_PORT_LINK_UP:
	case QN7360_IOC_PORT_LINK_DOWN:
		if (word > 4) {
			check(ret == -EINVAL, "port check");
			check(qnfuzz::frames_seen() == 0,
			      "an invalid port reached the switch");
		} else {
			check_phy_result(ret, -ETIMEDOUT, busy, "link result");
		}
		break;
	case QN7360_IOC_PORT_LINK_STATUS:
		check(ret == (word > 4 ? -EINVAL : 0), "port check");
		if (word > 4)
			check(qnfuzz::frames_seen() == 0,
			      "an invalid port reached the switch");
		break;
	default:
		check(ret == 0, "result " + std::to_string(ret));
		break;
	}
}

}  // namespace

bool qnfuzz::one_input(const std::uint8_t *data, std::size_t size)
{
	if (size < 6)
		return false;

	std::uint8_t flags = data[0];
	std::uint32_t raw;
	std::uint8_t fault_byte = data[5];
	std::uint8_t rec[8] = {};

	std::memcpy(&raw, data + 1, 4);
	std::memcpy(rec, data + 6, std::min<std::size_t>(size - 6, 8));

	unsigned nr = raw;

	if (flags & 1) {
		nr = kCmds[data[1] % std::size(kCmds)].nr;
		if (flags & 0x40)
			nr ^= static_cast<unsigned>(fault_byte & 0x1F)
			      << (fault_byte >> 5) * 4;
	}
	const Cmd *c = find(nr);
	std::size_t fault_at = fault_byte & 7;
	bool null_arg = flags & 2, fault = flags & 4, compat = flags & 8;
	bool fail_out = flags & 16, busy = flags & 32;
	qnfuzz::begin_input(busy);
	if (fail_out)
		qnhost::fail_call(qnhost::Service::copy_to_user, 1, 0,
				  qnhost::kForever);

	qnhost::UserBuffer buf(8);

	std::memcpy(buf.user(), rec, 8);
	if (fault)
		buf.fault_from(fault_at);

	unsigned long from = qnhost::calls(qnhost::Service::copy_from_user);
	long ret;
	{
		qnhost::DevFile f("/dev/qn7360");
		auto arg = null_arg ?
				   0UL :
				   reinterpret_cast<unsigned long>(buf.user());

		check(f.is_open(), "open /dev/qn7360");
		ret = compat ? f.compat_ioctl(nr, arg) : f.ioctl(nr, arg);
	}
	qnhost::clear_faults();

	if (vfs_cmd(nr)) {
		check(ret == 0, "VFS ioctl");
	} else if (nr == QN7360_IOC_BATCH) {
		/* fuzz_batch's job; its 24-byte header never fits in here */
		check(ret == -EFAULT, "a batch header past the record read");
		check(qnfuzz::frames_seen() == 0,
		      "an unread batch reached the switch");
	} else if (!c) {
		check(ret == -ENOTTY,
		      "unknown number not refused: " + std::to_string(ret));
		check(qnfuzz::frames_seen() == 0,
		      "unknown number reached the switch");
		check(qnfuzz::log_lines().empty(), "unknown number logged");
		check(qnhost::calls(qnhost::Service::copy_from_user) == from,
		      "unknown number copied a record");
		check(std::equal(rec, rec + 8, buf.bytes().begin()),
		      "unknown number wrote the record");
	} else if (c->size && (null_arg || (fault && fault_at < c->size))) {
		check(ret == -EFAULT, "faulting record not refused");
		check(qnfuzz::frames_seen() == 0,
		      "a faulting record reached the switch");
		check(qnfuzz::log_lines().empty(), "a faulting record logged");
	} else if (c->copies_back && fail_out && ret != -EINVAL &&
		   ret != -ENODEV) {
		check(ret == -EFAULT, "failed copy back not reported");
	} else {
		check_result(*c, ret, rec, busy);
	}
	return true;
}
