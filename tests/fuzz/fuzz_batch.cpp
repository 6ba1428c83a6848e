// SPDX-License-Identifier: GPL-2.0-only
/*
 * Fuzz target for QN7360_IOC_BATCH.
 *
 * Input: a flags byte, a fault byte, a count byte, a header byte, then
 * operation records of 24 bytes (a short last one is dropped).
 *	flags bit 0	the 32-bit entry
 *	flags bit 1	NULL header
 *	flags bit 2	the header faults from byte (fault byte % 24) on
 *	flags bit 3	the array faults from byte (fault byte * 8) on
 *	flags bit 4	the copy back to the user fails
 *	flags bit 5	the internal PHYs stay busy
 *	flags bit 6	the count is the count byte, the array the records
 *			repeated to fill it (batches up to and over the limit)
 *	flags bit 7	read-only from the fault offset on, as a read-only
 *			page is: the header (fault byte odd) or the array
 *	header byte	0: flags and reserved 0; else its low 7 bits go to
 *			the header's reserved (bit 7 set) or flags
 *
 * The verdict on a batch is the rule the uapi header writes down, judged
 * here on its own.  A batch it refuses, or one that cannot be read or
 * written back, must put nothing on the bus, log nothing and change nothing
 * in user memory; one it accepts must run in order up to its first failure
 * (a PHY time-out) and report exactly that, within the frames the limit
 * allows.
 */
#include "include/uapi/qn7360.h"
#include "tests/fuzz/fuzz_common.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using qnfuzz::check;

constexpr std::size_t kOp = sizeof(qn7360_batch_op);
constexpr std::size_t kHdr = sizeof(qn7360_batch);

/* worst-case frames of a valid operation, 0 for an invalid one */
unsigned weight(const qn7360_batch_op &o)
{
	bool phy_ok = o.phy_addr < 32 && !o.mask;

	if (o.reserved)
		return 0;
	switch (o.op) {
	case QN7360_OP_SWITCH_READ:
		return !o.phy_addr && !o.val && !o.mask ? 4 : 0;
	case QN7360_OP_SWITCH_WRITE:
		return !o.phy_addr && !o.mask ? 4 : 0;
	case QN7360_OP_SWITCH_UPDATE:
		return !o.phy_addr ? 8 : 0;
	case QN7360_OP_PHY_READ:
		return phy_ok && o.reg < 32 && !o.val ? 56 : 0;
	case QN7360_OP_PHY_WRITE:
		return phy_ok && o.reg < 32 && o.val <= 0xFFFF ? 56 : 0;
	case QN7360_OP_PHY_EXT_READ:
		return phy_ok && o.reg <= 0xFFFF && !o.val ? 112 : 0;
	case QN7360_OP_PHY_EXT_WRITE:
		return phy_ok && o.reg <= 0xFFFF && o.val <= 0xFFFF ? 112 : 0;
	default:
		return 0;
	}
}

bool phy_op(const qn7360_batch_op &o)
{
	return o.op >= QN7360_OP_PHY_READ && o.op <= QN7360_OP_PHY_EXT_WRITE;
}

bool reads_phy(const qn7360_batch_op &o)
{
	return o.op == QN7360_OP_PHY_READ || o.op == QN7360_OP_PHY_EXT_READ;
}

bool accepted(const qn7360_batch &h, const std::vector<qn7360_batch_op> &ops)
{
	unsigned frames = 0;

	if (h.flags || h.reserved || !h.count || h.count > 97)
		return false;
	for (const qn7360_batch_op &o : ops) {
		unsigned w = weight(o);

		if (!w)
			return false;
		frames += w;
	}
	/* the driver's frame limit */
	return frames <= 390;
}

/* what a batch that ran must have written back */
void check_ran(long ret, const qn7360_batch &h,
	       const std::vector<qn7360_batch_op> &in,
	       const std::vector<qn7360_batch_op> &out, bool busy)
{
	std::size_t n = in.size();

	check(ret == 0 || ret == -ETIMEDOUT, "result " + std::to_string(ret));
	check(h.count == n && h.flags == 0 && h.reserved == 0,
	      "header fields other than failed changed");
	if (ret == 0) {
		check(h.failed == n, "failed is not the count");
	} else {
		check(busy, "a time-out with the PHYs answering");
		check(h.failed < n, "failed index out of range");
		check(phy_op(in[h.failed]), "a switch operation failed");
		check(out[h.failed].status == -ETIMEDOUT, "failed op's status");
		check(!reads_phy(in[h.failed]) || out[h.failed].result == 0xFFFF,
		      "a failed PHY read's result");
	}
	for (std::size_t i = 0; i < n; i++) {
		qn7360_batch_op a = in[i], b = out[i];

		if (ret && i > h.failed) {
			check(std::memcmp(&a, &b, kOp) == 0,
			      "an operation after the failure was written");
			continue;
		}
		if (i < h.failed) {
			check(b.status == 0,
			      "an operation before the stop failed");
			check(!busy || !phy_op(a),
			      "a PHY operation passed on busy PHYs");
		}
		if (reads_phy(a))
			check(b.result <= 0xFFFF, "a PHY result above 16 bits");
		else if (phy_op(a) || a.op == QN7360_OP_SWITCH_WRITE)
			check(b.result == 0, "a write's result");
		/* the driver writes back only result and status */
		a.result = b.result;
		a.status = b.status;
		check(std::memcmp(&a, &b, kOp) == 0, "an input field changed");
	}
}

}  // namespace

bool qnfuzz::one_input(const std::uint8_t *data, std::size_t size)
{
	if (size < 4)
		return false;

	std::uint8_t flags = data[0], fault_byte = data[1];
	std::size_t nrec = (size - 4) / kOp;
	bool compat = flags & 1, null_hdr = flags & 2, hdr_fault = flags & 4;
	bool ops_fault = flags & 8, fail_out = flags & 16, busy = flags & 32;
	bool read_only = flags & 128;
	bool hdr_ro = read_only && (fault_byte & 1);
	bool ops_ro = read_only && !(fault_byte & 1);
	std::size_t count = flags & 64 ? data[2] : nrec;
	std::vector<qn7360_batch_op> ops(count);

	if (count && !nrec)
		return false;
	for (std::size_t i = 0; i < count; i++)
		std::memcpy(&ops[i], data + 4 + (i % nrec) * kOp, kOp);

	qn7360_batch h{};

	if (data[3] & 0x80)
		h.reserved = data[3] & 0x7F;
	else
		h.flags = data[3];
	h.count = static_cast<std::uint32_t>(count);

	qnfuzz::begin_input(busy);

	qnhost::UserBuffer arr(std::max<std::size_t>(count, 1) * kOp);
	qnhost::UserBuffer hdr(kHdr);
	std::size_t ops_fault_at = std::size_t{fault_byte} * 8;
	std::size_t hdr_fault_at = fault_byte % kHdr;

	if (count)
		std::memcpy(arr.user(), ops.data(), count * kOp);
	h.ops = reinterpret_cast<std::uintptr_t>(arr.user());
	std::memcpy(hdr.user(), &h, kHdr);
	if (ops_fault)
		arr.fault_from(ops_fault_at);
	if (hdr_fault)
		hdr.fault_from(hdr_fault_at);
	if (ops_ro)
		arr.write_fault_from(ops_fault_at);
	if (hdr_ro)
		hdr.write_fault_from(hdr_fault_at);
	if (fail_out)
		qnhost::fail_call(qnhost::Service::copy_to_user, 1, 0,
				  qnhost::kForever);

	long ret;
	{
		qnhost::DevFile f("/dev/qn7360");
		auto arg = null_hdr ?
				   0UL :
				   reinterpret_cast<unsigned long>(hdr.user());

		check(f.is_open(), "open /dev/qn7360");
		ret = compat ? f.compat_ioctl(QN7360_IOC_BATCH, arg) :
			       f.ioctl(QN7360_IOC_BATCH, arg);
	}
	qnhost::clear_faults();

	qn7360_batch h_out;
	std::vector<qn7360_batch_op> out(count);

	std::memcpy(&h_out, hdr.user(), kHdr);
	if (count)
		std::memcpy(out.data(), arr.user(), count * kOp);

	bool hdr_unreadable = null_hdr || hdr_fault;
	/* the header is read first; only a header that passes reads the array */
	bool header_ok = !h.flags && !h.reserved && count && count <= 97;
	bool ops_unreadable = ops_fault && ops_fault_at < count * kOp;
	/* what cannot go back: a copy back that fails, a read-only part */
	bool unwritable = fail_out || hdr_ro ||
			  (ops_ro && ops_fault_at < count * kOp);
	bool untouched = std::memcmp(&h_out, &h, kHdr) == 0 &&
			 (count == 0 ||
			  std::memcmp(out.data(), ops.data(), count * kOp) == 0);

	if (hdr_unreadable || (header_ok && ops_unreadable)) {
		check(ret == -EFAULT,
		      "an unreadable batch not refused: " + std::to_string(ret));
		check(qnfuzz::frames_seen() == 0,
		      "an unreadable batch reached the switch");
		check(untouched, "an unreadable batch was written back");
	} else if (!accepted(h, ops)) {
		check(ret == -EINVAL,
		      "an invalid batch not refused: " + std::to_string(ret));
		check(qnfuzz::frames_seen() == 0,
		      "an invalid batch reached the switch");
		check(untouched, "an invalid batch was written back");
	} else if (unwritable) {
		check(ret == -EFAULT,
		      "an unwritable batch not refused: " + std::to_string(ret));
		check(qnfuzz::frames_seen() == 0,
		      "an unwritable batch reached the switch");
		check(untouched, "an unwritable batch was changed");
	} else {
		check_ran(ret, h_out, ops, out, busy);
		check(qnfuzz::frames_seen() <= QN7360_BATCH_MAX_FRAMES,
		      "a batch over its frames: " +
			      std::to_string(qnfuzz::frames_seen()));
	}
	check(qnfuzz::log_lines().empty(), "a batch logged");
	return true;
}
