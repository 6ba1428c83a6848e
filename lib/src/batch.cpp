// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Batches: the builder, the driver's limit, runs split at it, and each
 * operation's outcome.
 */
#include "internal.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "uapi/qn7360.h"

// The structs cross the ioctl boundary as raw bytes, so a change of padding or field width has to
// stop the build here rather than shift fields at run time.
static_assert(sizeof(qn7360_reg_arg) == 8, "the driver copies 8 bytes");
static_assert(sizeof(qn7360_phy_arg) == 4, "the driver copies 4 bytes");
static_assert(sizeof(qn7360_op) == 24, "part of the library's ABI");
// Both arguments convert to int, so constants of two different enumerations compare without the
// mixed-enum comparison that C++20 deprecates.
constexpr bool same_kind(int lib, int driver)
{
	return lib == driver;
}
// run_one() copies kind into the driver's op field unchanged, with no translation table, so each
// pair has to stay numerically equal.
static_assert(same_kind(QN7360_REG_READ, QN7360_OP_SWITCH_READ) &&
		      same_kind(QN7360_REG_WRITE, QN7360_OP_SWITCH_WRITE) &&
		      same_kind(QN7360_REG_UPDATE, QN7360_OP_SWITCH_UPDATE) &&
		      same_kind(QN7360_PHY_READ, QN7360_OP_PHY_READ) &&
		      same_kind(QN7360_PHY_WRITE, QN7360_OP_PHY_WRITE) &&
		      same_kind(QN7360_PHY_EXT_READ, QN7360_OP_PHY_EXT_READ) &&
		      same_kind(QN7360_PHY_EXT_WRITE, QN7360_OP_PHY_EXT_WRITE),
	      "the library's operation kinds are the driver's");
static_assert(QN7360_BATCH_FRAMES == QN7360_BATCH_MAX_FRAMES &&
		      QN7360_BATCH_OPS == QN7360_BATCH_MAX_OPS,
	      "the library's batch limits are the driver's");

using namespace qn7360_lib;

namespace {

// The cost of one operation against the batch's frame limit. Kinds without a case of their own,
// register reads and writes among them, take the register cost, so this can be called before
// check_op() has seen the kind.
unsigned int op_frames(const qn7360_op &op)
{
	switch (op.kind) {
	case QN7360_REG_UPDATE:
		return QN7360_BATCH_UPDATE_FRAMES;
	case QN7360_PHY_READ:
	case QN7360_PHY_WRITE:
		return QN7360_BATCH_PHY_FRAMES;
	case QN7360_PHY_EXT_READ:
	case QN7360_PHY_EXT_WRITE:
		return QN7360_BATCH_PHY_EXT_FRAMES;
	default:
		return QN7360_BATCH_REG_FRAMES;
	}
}

/* what a failed operation of a batch tells the operator */
std::string op_failure(const qn7360_op &op, int error, std::size_t index)
{
	bool ext = op.kind == QN7360_PHY_EXT_READ ||
		   op.kind == QN7360_PHY_EXT_WRITE;
	bool read = op.kind == QN7360_PHY_READ || op.kind == QN7360_PHY_EXT_READ;

	// The range test relies on the four PHY kinds being numbered in a row from QN7360_PHY_READ to
	// QN7360_PHY_EXT_WRITE. A switch register operation, or another errno, gets the general text
	// below.
	if (error == ETIMEDOUT && op.kind >= QN7360_PHY_READ &&
	    op.kind <= QN7360_PHY_EXT_WRITE)
		return phy_subject(op.phy, op.reg, ext) +
		       ": the internal PHY stayed busy, the " +
		       (read ? "read" : "write") + " timed out";
	return strprintf("operation %zu of the batch failed: %s", index,
			 errno_text(error).c_str());
}

// The field is 32 bits wide but a PHY register holds 16, so 0xffff passes and 0x10000 is refused.
// The PHY builders take a uint16_t; only an operation the caller filled in can fail here.
int check_value(std::uint32_t val)
{
	if (val > 0xffff)
		return bad_argument(strprintf("PHY value 0x%x is out of range "
					      "(0 to 0xffff)",
					      val));
	return 0;
}

/* what the driver refuses in an operation, refused here with its reason */
int check_op(const qn7360_op &op)
{
	bool reg = op.kind >= QN7360_REG_READ && op.kind <= QN7360_REG_UPDATE;
	bool read = op.kind == QN7360_REG_READ || op.kind == QN7360_PHY_READ ||
		    op.kind == QN7360_PHY_EXT_READ;

	// The kind is settled first because the tests below use reg and read, which are both false for
	// an unknown kind and would let it pass as a PHY write.
	if (op.kind < QN7360_REG_READ || op.kind > QN7360_PHY_EXT_WRITE)
		return bad_argument(strprintf("unknown operation kind %u",
					      op.kind));
	if (op.reserved)
		return bad_argument("an operation's reserved field is not 0");
	if (reg && op.phy)
		return bad_argument(strprintf("a switch register operation "
					      "names no PHY (PHY %u given)",
					      op.phy));
	if (read && op.val)
		return bad_argument(strprintf("a read takes no value (0x%x "
					      "given)",
					      op.val));
	if (op.kind != QN7360_REG_UPDATE && op.mask)
		return bad_argument(strprintf("only an update takes a mask "
					      "(0x%x given)",
					      op.mask));
	// A register address gets no range check here. If the driver answers EINVAL, run_one() reports
	// the batch as a whole, without naming an operation.
	if (reg)
		return 0;
	// bad_argument() in check_value() has already set the message, so only the code is passed on.
	if (!read && check_value(op.val) < 0)
		return -EINVAL;
	if (op.kind == QN7360_PHY_EXT_READ || op.kind == QN7360_PHY_EXT_WRITE)
		return check_phy(op.phy, op.reg, max_ext_reg,
				 "extended register");
	return check_phy(op.phy, op.reg, max_mii_reg, "MII register");
}

/* a PHY address that does not fit the operation's 8 bits, said as such */
int batch_add_phy(struct qn7360_batch_list *batch, std::uint8_t kind,
		  unsigned int phy, unsigned int reg, uint16_t val)
{
	qn7360_op o = make_op(kind, phy, reg, val, 0);

	// Tested on the caller's full value, since make_op() keeps 8 bits: PHY 256 would be stored as
	// 0 and 257 as 1, and check_op() would then judge the wrong PHY.
	if (phy > max_phy)
		return guarded([&] { return check_phy(phy, 0, 0, ""); });
	return qn7360_batch_add(batch, &o);
}

/* a read that a dark switch would give: all ones */
bool reads_all_ones(const qn7360_op &op)
{
	return (op.kind == QN7360_REG_READ || op.kind == QN7360_REG_UPDATE) &&
	       op.status == 0 && op.result == dark_word;
}

}  // namespace

namespace qn7360_lib {

/*
 * One batch of the driver, count ops from ops on: 0, or -ETIMEDOUT with
 * *failed the index of the operation that failed, or another -errno.
 */
int run_one(qn7360_chip *chip, qn7360_op *ops, std::size_t count,
	    std::size_t *failed, std::string_view what)
{
	// The driver works on this copy, so the caller's operations change only once the ioctl has
	// returned. The vector must outlive the call because b.ops carries its address as an integer.
	std::vector<qn7360_batch_op> k(count);
	qn7360_batch b{};
	long ret;
	int r;

	for (std::size_t i = 0; i < count; i++) {
		k[i].op = ops[i].kind;
		k[i].phy_addr = ops[i].phy;
		k[i].reg = ops[i].reg;
		k[i].val = ops[i].val;
		k[i].mask = ops[i].mask;
	}
	b.ops = reinterpret_cast<std::uintptr_t>(k.data());
	b.count = static_cast<__u32>(count);
	r = open_device(chip);
	if (r < 0)
		return r;
	ret = chip->io->ioctl(chip->ctx, QN7360_IOC_BATCH, &b);
	// On a timeout the driver names the operation that stopped it. With 5 operations and failed =
	// 2, operations 0 and 1 get status 0, 2 gets -ETIMEDOUT, and 3 and 4 get QN7360_NOT_RUN with
	// result 0.
	if (ret == -ETIMEDOUT && b.failed < count) {
		for (std::size_t i = 0; i < count; i++) {
			ops[i].result = i <= b.failed ? k[i].result : 0;
			ops[i].status = i < b.failed  ? 0 :
					i == b.failed ? -ETIMEDOUT :
							QN7360_NOT_RUN;
		}
		*failed = b.failed;
		// A switch without power also looks like a busy PHY, so the check register is read before
		// the PHY is blamed. If that fails, its code replaces -ETIMEDOUT in the status and its
		// message stands.
		r = switch_answers(chip, what);
		if (r < 0) {
			ops[b.failed].status = r;
			return r;
		}
		return fail(ETIMEDOUT,
			    op_failure(ops[b.failed], ETIMEDOUT, b.failed));
	}
	// This return and the ones for other errors leave *failed and the statuses as they were;
	// qn7360_run_ops() then charges the first operation of the part.
	if (ret == -EINVAL)
		return fail(EINVAL, strprintf("the driver refused a batch of "
					      "%zu operations as invalid",
					      count));
	if (ret < 0)
		return ioctl_failed(chip, what, static_cast<int>(-ret));
	for (std::size_t i = 0; i < count; i++) {
		ops[i].result = k[i].result;
		ops[i].status = 0;
	}
	return 0;
}

qn7360_op make_op(std::uint8_t kind, unsigned int phy, std::uint32_t reg,
		  std::uint32_t val, std::uint32_t mask)
{
	// Zeroing the whole struct matters: check_op() refuses an operation whose reserved field is
	// not 0.
	qn7360_op o{};

	o.kind = kind;
	o.phy = static_cast<std::uint8_t>(phy);
	o.reg = reg;
	o.val = val;
	o.mask = mask;
	return o;
}

}  // namespace qn7360_lib

extern "C" {

unsigned int qn7360_op_frames(const struct qn7360_op *op)
{
	return op ? op_frames(*op) : 0;
}

size_t qn7360_ops_fit(const struct qn7360_op *ops, size_t n)
{
	unsigned int frames = 0;
	std::size_t i = 0;

	if (!ops)
		return 0;
	// Takes operations from the front while both limits hold, testing i < n before ops[i] is read.
	// If the frame limit were 10 and three operations cost 4 each, the sum would go 4, 8, 12 and
	// the answer would be 2.
	while (i < n && i < QN7360_BATCH_MAX_OPS &&
	       frames + op_frames(ops[i]) <= QN7360_BATCH_MAX_FRAMES)
		frames += op_frames(ops[i++]);
	return i;
}

/*
 * *failed is where the run stopped: the operation that failed, and so
 * the first whose effect is not known to have happened; n when all ran.
 * An operation the library refuses is named the same way, though nothing
 * of the batch was sent.
 */
int qn7360_run_ops(struct qn7360_chip *chip, struct qn7360_op *ops, size_t n,
		   unsigned int flags, size_t *failed)
{
	// Set before any check, so a failure that is no single operation's fault, such as a null chip
	// or unknown flags, reports n.
	if (failed)
		*failed = n;
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::size_t done = 0, bad = n;
		int r = 0;

		if (flags & ~QN7360_BATCH_SPLIT)
			return bad_argument("qn7360_run_ops: unknown flags");
		if (!ops && n)
			return bad_argument("qn7360_run_ops: no operations "
					    "(NULL)");
		// The whole list is checked before anything is sent, so a bad operation late in a split
		// run cannot leave the earlier parts done. The caller's old results and statuses are still
		// untouched at this point.
		for (std::size_t i = 0; i < n; i++) {
			r = check_op(ops[i]);
			if (r < 0) {
				if (failed)
					*failed = i;
				return fail(EINVAL,
					    strprintf("operation %zu: %s", i,
						      qn7360_last_error()));
			}
		}
		// Without the split flag the list must go in one batch or not at all; frames is summed
		// only for the message.
		if (!(flags & QN7360_BATCH_SPLIT) && qn7360_ops_fit(ops, n) < n) {
			unsigned int frames = 0;

			for (std::size_t i = 0; i < n; i++)
				frames += op_frames(ops[i]);
			if (failed)
				*failed = 0;
			return fail(E2BIG,
				    strprintf("%zu operations of up to %u MDIO "
					      "frames do not fit one batch (at "
					      "most %u operations and %u "
					      "frames)",
					      n, frames, QN7360_BATCH_MAX_OPS,
					      QN7360_BATCH_MAX_FRAMES));
		}
		for (std::size_t i = 0; i < n; i++) {
			ops[i].result = 0;
			ops[i].status = QN7360_NOT_RUN;
		}
		// Each part is the longest run that fits, and parts already done stay done when a later
		// one fails. With parts of 10 and the second failing at its index 3, bad is 10 + 3 = 13.
		// With n = 0 the loop is skipped and the device is not opened.
		while (done < n) {
			std::size_t part = qn7360_ops_fit(ops + done, n - done);
			std::size_t at = 0;

			/* a batch the driver refused ran none of its part */
			r = run_one(chip, ops + done, part, &at);
			if (r < 0) {
				bad = done + at;
				// After a timeout run_one() has already stored a more exact status, which must not
				// be overwritten.
				if (ops[bad].status == QN7360_NOT_RUN)
					ops[bad].status = r;
				break;
			}
			done += part;
		}
		if (failed)
			*failed = bad;
		if (r < 0)
			return r;
		/* all ones from every read: is anybody there? */
		for (std::size_t i = 0; i < n; i++)
			if (reads_all_ones(ops[i]))
				return switch_answers(chip, "batch");
		return 0;
	});
}

int qn7360_batch_new(struct qn7360_batch_list **batch)
{
	return guarded([&] {
		if (!batch)
			return bad_argument("qn7360_batch_new: no result "
					    "pointer");
		*batch = std::make_unique<qn7360_batch_list>().release();
		return 0;
	});
}

void qn7360_batch_free(struct qn7360_batch_list *batch)
{
	std::unique_ptr<qn7360_batch_list> b(batch);
}

// Clearing keeps the vector's capacity for the next fill; failed = 0 again equals the size, which
// means no failure.
void qn7360_batch_reset(struct qn7360_batch_list *batch)
{
	if (!batch)
		return;
	batch->ops.clear();
	batch->failed = 0;
}

size_t qn7360_batch_size(const struct qn7360_batch_list *batch)
{
	return batch ? batch->ops.size() : 0;
}

int qn7360_batch_add(struct qn7360_batch_list *batch, const struct qn7360_op *op)
{
	return guarded([&] {
		qn7360_op o{};
		int r;

		if (!batch || !op)
			return bad_argument("qn7360_batch_add: no batch or no "
					    "operation (NULL)");
		o = *op;
		r = check_op(o);
		if (r < 0)
			return r;
		// The index is returned as an int, so the size stops at 0x7fffffff and the largest index
		// is 0x7ffffffe.
		if (batch->ops.size() >= 0x7fffffff)
			return fail(E2BIG, "the batch is full");
		o.result = 0;
		o.status = QN7360_NOT_RUN;
		// Bits outside the mask are dropped from the stored copy: mask 0x0f with value 0x1f stores
		// 0x0f.
		if (o.kind == QN7360_REG_UPDATE)
			o.val &= o.mask;
		batch->ops.push_back(o);
		// failed equal to the size means that nothing failed, so an add also wipes the mark left
		// by an earlier run.
		batch->failed = batch->ops.size();
		return static_cast<int>(batch->ops.size() - 1);
	});
}

int qn7360_batch_add_reg_read(struct qn7360_batch_list *batch, uint32_t addr)
{
	qn7360_op o = make_op(QN7360_REG_READ, 0, addr, 0, 0);

	return qn7360_batch_add(batch, &o);
}

int qn7360_batch_add_reg_write(struct qn7360_batch_list *batch, uint32_t addr,
			       uint32_t val)
{
	qn7360_op o = make_op(QN7360_REG_WRITE, 0, addr, val, 0);

	return qn7360_batch_add(batch, &o);
}

int qn7360_batch_add_reg_update(struct qn7360_batch_list *batch, uint32_t addr,
				uint32_t mask, uint32_t val)
{
	// make_op() takes val before mask, the reverse of this function's own order.
	qn7360_op o = make_op(QN7360_REG_UPDATE, 0, addr, val, mask);

	return qn7360_batch_add(batch, &o);
}

int qn7360_batch_add_phy_read(struct qn7360_batch_list *batch, unsigned int phy,
			      unsigned int reg)
{
	return batch_add_phy(batch, QN7360_PHY_READ, phy, reg, 0);
}

int qn7360_batch_add_phy_write(struct qn7360_batch_list *batch,
			       unsigned int phy, unsigned int reg, uint16_t val)
{
	return batch_add_phy(batch, QN7360_PHY_WRITE, phy, reg, val);
}

int qn7360_batch_add_phy_ext_read(struct qn7360_batch_list *batch,
				  unsigned int phy, unsigned int ereg)
{
	return batch_add_phy(batch, QN7360_PHY_EXT_READ, phy, ereg, 0);
}

int qn7360_batch_add_phy_ext_write(struct qn7360_batch_list *batch,
				   unsigned int phy, unsigned int ereg,
				   uint16_t val)
{
	return batch_add_phy(batch, QN7360_PHY_EXT_WRITE, phy, ereg, val);
}

int qn7360_batch_run(struct qn7360_chip *chip, struct qn7360_batch_list *batch,
		     unsigned int flags)
{
	if (!batch)
		return guarded([] {
			return bad_argument("qn7360_batch_run: no batch (NULL)");
		});
	// The run writes results into the batch itself and resets them first, so the same batch can be
	// run again.
	return qn7360_run_ops(chip, batch->ops.data(), batch->ops.size(), flags,
			      &batch->failed);
}

int qn7360_batch_result(const struct qn7360_batch_list *batch, size_t i,
			uint32_t *value)
{
	return guarded([&] {
		if (!batch)
			return bad_argument("qn7360_batch_result: no batch "
					    "(NULL)");
		if (i >= batch->ops.size())
			return fail(ERANGE,
				    strprintf("the batch has no operation %zu",
					      i));
		// *value is written only for an operation that succeeded; otherwise the caller's variable
		// keeps its old content and the status tells why.
		if (batch->ops[i].status == 0 && value)
			*value = batch->ops[i].result;
		return static_cast<int>(batch->ops[i].status);
	});
}

size_t qn7360_batch_failed(const struct qn7360_batch_list *batch)
{
	return batch ? batch->failed : 0;
}

// The pointer goes into the batch's vector, so a later add may move the array and freeing the
// batch ends it.
const struct qn7360_op *qn7360_batch_ops(const struct qn7360_batch_list *batch)
{
	return batch ? batch->ops.data() : nullptr;
}

}  // extern "C"
