/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Batches as the suites build them: operations by kind, the batch in user
 * memory with its header, and the call through either entry.
 */
#ifndef QN_TESTS_BATCH_FIXTURE_HPP
#define QN_TESTS_BATCH_FIXTURE_HPP

#include "include/uapi/qn7360.h"
#include "tests/interfaces/iface_fixture.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace qniface {

inline qn7360_batch_op op_read(std::uint32_t reg)
{
	return {QN7360_OP_SWITCH_READ, 0, 0, reg, 0, 0, 0, 0};
}

inline qn7360_batch_op op_write(std::uint32_t reg, std::uint32_t val)
{
	return {QN7360_OP_SWITCH_WRITE, 0, 0, reg, val, 0, 0, 0};
}

inline qn7360_batch_op op_update(std::uint32_t reg, std::uint32_t mask,
				 std::uint32_t val)
{
	return {QN7360_OP_SWITCH_UPDATE, 0, 0, reg, val, mask, 0, 0};
}

inline qn7360_batch_op op_phy(std::uint8_t op, std::uint8_t phy,
			      std::uint32_t reg, std::uint32_t val = 0)
{
	return {op, phy, 0, reg, val, 0, 0, 0};
}

/*
 * A batch in user memory: the header in one buffer, the operations in
 * another, so either can be made to fault on its own.
 */
class UserBatch {
public:
	explicit UserBatch(const std::vector<qn7360_batch_op> &ops,
			   std::size_t slots = 0)
		: ops_(std::make_unique<qnhost::UserBuffer>(
			  std::max(slots, ops.size()) * sizeof(qn7360_batch_op))),
		  hdr_(sizeof(qn7360_batch))
	{
		if (!ops.empty())
			std::memcpy(ops_->user(), ops.data(),
				    ops.size() * sizeof(ops[0]));
		header({reinterpret_cast<std::uintptr_t>(ops_->user()),
			static_cast<std::uint32_t>(ops.size()), 0, 0xAAAAAAAA, 0});
	}

	void header(const qn7360_batch &h)
	{
		std::memcpy(hdr_.user(), &h, sizeof(h));
	}
	qn7360_batch header()
	{
		qn7360_batch h;

		std::memcpy(&h, hdr_.user(), sizeof(h));
		return h;
	}
	qn7360_batch_op op(std::size_t i)
	{
		qn7360_batch_op o;

		std::memcpy(&o, static_cast<char *>(ops_->user()) + i * sizeof(o),
			    sizeof(o));
		return o;
	}
	qnhost::UserBuffer &ops_buffer() { return *ops_; }
	qnhost::UserBuffer &header_buffer() { return hdr_; }
	unsigned long arg()
	{
		return reinterpret_cast<unsigned long>(hdr_.user());
	}

private:
	std::unique_ptr<qnhost::UserBuffer> ops_;
	qnhost::UserBuffer hdr_;
};

/* the accesses of a PHY transaction whose master never finishes */
inline void phy_timeout(Script &s, std::uint32_t ctrl_before,
			std::uint32_t ctrl, bool write, std::uint16_t val = 0)
{
	s.rd(kMdioCtrl, ctrl_before).wr(kMdioCtrl, ctrl);
	if (write)
		s.wr(kMdioWdata, val);
	s.wr(kMdioStart, 1);
	for (int i = 0; i < 10; i++)
		s.rd(kMdioStart, 1);
}

}  // namespace qniface

#endif /* QN_TESTS_BATCH_FIXTURE_HPP */
