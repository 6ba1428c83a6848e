// SPDX-License-Identifier: GPL-2.0-only
/*
 * The commands the benchmarks issue, through every way in.
 */
#include "bench/bench_cmds.hpp"

#include "include/uapi/qn7360.h"
#include "tests/support/board.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace qnbench {
namespace {

/* an open /dev/qn7360 and the user memory a program hands it */
struct Dev {
	qnhost::DevFile file{"/dev/qn7360"};
	qnhost::UserBuffer buf;

	explicit Dev(std::size_t size) : buf(size) {}
	unsigned long arg()
	{
		return reinterpret_cast<unsigned long>(buf.user());
	}
};

Issue proc(std::string name, std::string text)
{
	// Copies of a std::function copy its captures; the shared pointer lets them all use one text.
	auto t = std::make_shared<std::string>(std::move(text));

	return [name = std::move(name), t] {
		return qnhost::proc_write(name, *t);
	};
}

Issue text_write(std::string text)
{
	// The size leaves out the terminating null, so the driver gets exactly the command's bytes,
	// newline included.
	auto d = std::make_shared<Dev>(text.size());

	std::memcpy(d->buf.bytes().data(), text.data(), text.size());
	return [d] { return d->file.write(d->buf.user(), d->buf.size()); };
}

/* a read-type command and the read of its result text, as cat does it */
Issue text_write_read(std::string text)
{
	auto d = std::make_shared<Dev>(text.size());
	auto out = std::make_shared<qnhost::UserBuffer>(128);

	std::memcpy(d->buf.bytes().data(), text.data(), text.size());
	return [d, out] {
		long n = d->file.write(d->buf.user(), d->buf.size());

		// A failed write returns its error in place of a length, so the caller's comparison with
		// want catches it.
		if (n < 0)
			return n;
		// Back to offset 0, so that each call reads the result from its start, wherever the last
		// read left the file position.
		d->file.llseek(0, 0);
		return d->file.read(out->user(), out->size());
	};
}

// The record's type sets the size of the user buffer, so callers must pass exactly the type the
// ioctl expects, such as std::uint32_t rather than a plain int literal's type. It is copied
// bytewise and must be trivially copyable.
template <typename Rec>
Issue ioctl(unsigned int cmd, Rec rec)
{
	auto d = std::make_shared<Dev>(sizeof(rec));

	std::memcpy(d->buf.bytes().data(), &rec, sizeof(rec));
	/* the record is copied in afresh, as a program refills it */
	return [d, cmd, rec] {
		std::memcpy(d->buf.bytes().data(), &rec, sizeof(rec));
		return d->file.ioctl(cmd, d->arg());
	};
}

Issue ioctl(unsigned int cmd)
{
	// Dev wants a size, but these ioctls take no record: the argument passed is 0, not the
	// buffer's address.
	auto d = std::make_shared<Dev>(1);

	return [d, cmd] { return d->file.ioctl(cmd, 0); };
}

/* a batch of n register reads over a port's counter block */
Issue batch_reads(unsigned int n)
{
	// Two user buffers, because the header the ioctl takes only points to the array of operations.
	struct Batch {
		qnhost::DevFile file{"/dev/qn7360"};
		qnhost::UserBuffer ops;
		qnhost::UserBuffer hdr{sizeof(qn7360_batch)};

		explicit Batch(unsigned int n)
			: ops(n * sizeof(qn7360_batch_op))
		{
		}
	};
	auto d = std::make_shared<Batch>(n);
	qn7360_batch h{};

	for (unsigned int i = 0; i < n; i++) {
		qn7360_batch_op o{};

		o.op = QN7360_OP_SWITCH_READ;
		// Steps through 44 consecutive 32-bit registers and then wraps: i = 43 gives 0xC04AC, i =
		// 44 gives 0xC0400 again.
		o.reg = 0xC0400 + 4 * (i % 44);
		std::memcpy(d->ops.bytes().data() + i * sizeof(o), &o, sizeof(o));
	}
	// A bare address inside the header; the shared pointer captured next to it keeps the array
	// alive for as long as the call exists.
	h.ops = reinterpret_cast<std::uintptr_t>(d->ops.user());
	h.count = n;
	return [d, h] {
		// The header is written afresh per call, so nothing the driver stored in it carries over.
		// The operations are filled in once, above, and reused.
		std::memcpy(d->hdr.bytes().data(), &h, sizeof(h));
		return d->file.ioctl(
			QN7360_IOC_BATCH,
			reinterpret_cast<unsigned long>(d->hdr.user()));
	};
}

Issue wol(std::string value)
{
	auto v = std::make_shared<std::string>(std::move(value));

	return [v] {
		return qnhost::param_write(qntest::kModuleName, "wol_action", *v);
	};
}

long len(std::string_view s)
{
	return static_cast<long>(s.size());
}

// Nothing is opened here: each entry holds only a prepare function with its own copies of the
// data. The table can therefore be built when benchmarks are registered, before any board exists.
std::vector<Cmd> build()
{
	std::vector<Cmd> t;
	// These records match the text commands below, whose numbers are hexadecimal: "write 80010
	// 1234" is {0x80010, 0x1234}.
	const qn7360_reg_arg rd = {0x80100, 0};
	const qn7360_reg_arg wr = {0x80010, 0x1234};
	const qn7360_phy_arg prd = {1, 2, 0};
	const qn7360_phy_arg pwr = {1, 4, 0x1e1};
	const qn7360_phy_arg erd = {1, 0x1a, 0};
	const qn7360_phy_arg ewr = {1, 0x1a, 5};
	const char *smi[][2] = {
		{"read", "read 80100\n"},
		{"write", "write 80010 1234\n"},
		{"phy_read", "intphy read 1 2\n"},
		{"phy_write", "intphy write 1 4 1e1\n"},
		{"ext_read", "intphy extread 1 1a\n"},
		{"ext_write", "intphy extwrite 1 1a 5\n"},
	};

	for (const auto &c : smi) {
		// An owned copy for the lambda, which outlives this function; capturing c by reference
		// would leave it pointing into the local array.
		std::string text = c[1];

		// A successful write returns the number of bytes taken, so "read 80100\n" wants 11.
		t.push_back({"proc_smi", c[0], len(text),
			     [text] { return proc("smi", text); }});
	}
	for (const auto &c : smi) {
		std::string text = c[1];

		t.push_back({"text", c[0], len(text),
			     [text] { return text_write(text); }});
	}
	/* 39 bytes: "read regAddr = 0x80100 regData = 0x7fa\n" */
	t.push_back({"text", "read_and_result", 39,
		     [] { return text_write_read("read 80100\n"); }});

	t.push_back({"ioctl", "switch_read", 0,
		     [rd] { return ioctl(QN7360_IOC_SWITCH_READ, rd); }});
	// The braces turn the constant into an unsigned int, since the list's elements must share one
	// type. Each n is captured by value, as prepare runs long after the loop.
	for (unsigned int n : {1u, 4u, 44u, unsigned{QN7360_BATCH_MAX_OPS}})
		t.push_back({"ioctl", "batch_" + std::to_string(n) + "_reads",
			     0, [n] { return batch_reads(n); }});
	t.push_back({"ioctl", "switch_write", 0,
		     [wr] { return ioctl(QN7360_IOC_SWITCH_WRITE, wr); }});
	t.push_back({"ioctl", "phy_read", 0,
		     [prd] { return ioctl(QN7360_IOC_PHY_READ, prd); }});
	t.push_back({"ioctl", "phy_write", 0,
		     [pwr] { return ioctl(QN7360_IOC_PHY_WRITE, pwr); }});
	t.push_back({"ioctl", "ext_read", 0,
		     [erd] { return ioctl(QN7360_IOC_PHY_EXT_READ, erd); }});
	t.push_back({"ioctl", "ext_write", 0,
		     [ewr] { return ioctl(QN7360_IOC_PHY_EXT_WRITE, ewr); }});
	t.push_back({"ioctl", "wol_enable", 0,
		     [] { return ioctl(QN7360_IOC_WOL_ENABLE); }});
	t.push_back({"ioctl", "wol_clear", 0,
		     [] { return ioctl(QN7360_IOC_WOL_CLEAR); }});
	t.push_back({"ioctl", "wol_disable", 0,
		     [] { return ioctl(QN7360_IOC_WOL_DISABLE); }});
	t.push_back({"ioctl", "hw_check", 0,
		     [] { return ioctl(QN7360_IOC_HW_CHECK); }});
	t.push_back({"ioctl", "pwr_query", 0, [] {
			     return ioctl(QN7360_IOC_PWR_CTRL, std::uint32_t{2});
		     }});
	t.push_back({"ioctl", "link_up", 0, [] {
			     return ioctl(QN7360_IOC_PORT_LINK_UP,
					  std::uint32_t{2});
		     }});
	t.push_back({"ioctl", "link_down", 0, [] {
			     return ioctl(QN7360_IOC_PORT_LINK_DOWN,
					  std::uint32_t{2});
		     }});
	t.push_back({"ioctl", "link_status", 0, [] {
			     return ioctl(QN7360_IOC_PORT_LINK_STATUS,
					  std::uint32_t{4});
		     }});
	t.push_back({"ioctl", "intr_read_clear", 0,
		     [] { return ioctl(QN7360_IOC_INTR_READ_CLEAR); }});

	const char *mib[][2] = {
		{"enable", "mib enable\n"},
		{"disable", "mib disable\n"},
		{"clear", "mib clear\n"},
		{"dump", "mib get 3\n"},
	};

	for (const auto &c : mib) {
		std::string text = c[1];

		t.push_back({"proc_mib", c[0], len(text),
			     [text] { return proc("mib", text); }});
	}
	// The wanted 2 is the length of the digit and its newline, not a result of the action.
	t.push_back({"wol_action", "enable", 2, [] { return wol("1\n"); }});
	t.push_back({"wol_action", "clear", 2, [] { return wol("2\n"); }});
	t.push_back({"wol_action", "disable", 2, [] { return wol("3\n"); }});
	return t;
}

}  // namespace

const std::vector<Cmd> &commands()
{
	// Built on the first call and never changed afterwards, so references to its entries, which
	// the registered benchmarks keep, stay valid until the program exits.
	static const std::vector<Cmd> cmds = build();

	return cmds;
}

const Cmd &register_read(const std::string &way)
{
	// The ioctl table calls this command "switch_read", while proc_smi and text call it "read".
	// The match is exact, so "read_and_result" is not picked up.
	const std::string name = way == "ioctl" ? "switch_read" : "read";

	for (const Cmd &c : commands())
		if (c.way == way && c.name == name)
			return c;
	// Reached for an unknown way and also for a real one without such a command, such as
	// wol_action.
	throw std::invalid_argument("no register read through " + way);
}

}  // namespace qnbench
