// SPDX-License-Identifier: GPL-2.0-only
#include "batch.hpp"

#include "errors.hpp"
#include "numbers.hpp"
#include "switch.hpp"
#include "text.hpp"

namespace qn7360ctl {

namespace {

// Turns the text of a batch file into qn7360_batch_op records and runs them on a Device.
// parse_batch splits the text into lines and words, parse_op picks the op_* builder for each line,
// and the builders fill the record through make. Before returning, parse_batch asks the library
// through batch_fit whether the list fits one batch. run_batch then hands the operations to the
// device and puts them back beside their source lines. Bad input is reported as UsageError.
qn7360_batch_op make(std::uint8_t code, unsigned int phy, std::uint32_t reg,
		     std::uint32_t val, std::uint32_t mask)
{
	qn7360_batch_op o{};

	o.op = code;
	o.phy_addr = static_cast<__u8>(phy);
	o.reg = reg;
	o.val = val;
	o.mask = mask;
	return o;
}

/* the extended registers a batch reaches: all 16 bits of register 30 */
constexpr unsigned int max_batch_ext_reg = 0xffff;

// Runs of spaces and tabs count as one separator, and a blank line gives an empty vector, which
// parse_batch uses to skip it. The words are copies, so they do not depend on the buffer behind
// line.
std::vector<std::string> words(std::string_view line)
{
	std::vector<std::string> out;
	std::size_t i = 0;

	while (i < line.size()) {
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
			i++;
		std::size_t j = i;

		while (j < line.size() && line[j] != ' ' && line[j] != '\t')
			j++;
		if (j > i)
			out.emplace_back(line.substr(i, j - i));
		i = j;
	}
	return out;
}

std::uint32_t hex32(const std::string &text, const char *what)
{
	// The cast relies on parse_hex holding to the limit passed to it; the helpers below work the
	// same way.
	return static_cast<std::uint32_t>(parse_hex(text, what, 0xffffffff));
}

unsigned int phy_addr(const std::string &text)
{
	return static_cast<unsigned int>(parse_dec(text, "PHY address", 0,
						   max_phy));
}

std::uint16_t phy_value(const std::string &text)
{
	return static_cast<std::uint16_t>(parse_hex(text, "PHY register value",
						    0xffff));
}

unsigned int mii_reg(const std::string &text)
{
	return static_cast<unsigned int>(parse_hex(text, "MII register",
						   max_mii_reg));
}

unsigned int ext_reg(const std::string &text)
{
	return static_cast<unsigned int>(parse_hex(text, "extended register",
						   max_batch_ext_reg));
}

/* the words of one operation, as the command line takes them */
qn7360_batch_op parse_op(const std::vector<std::string> &w)
{
	// Joined with one space, so the comparisons below hold however the words were spaced in the
	// file.
	std::string cmd = w[0] + (w.size() > 1 ? " " + w[1] : "");
	// With a single word this wraps around, but the size check below throws before args is used.
	std::size_t args = w.size() - 2;
	// The count must match exactly, and want has to run before w[2] and later words are indexed.
	// For example, "phy write 1 0 1234" has five words, so args is 3.
	auto want = [&](std::size_t n) {
		if (w.size() < 2 || args != n)
			throw UsageError(strprintf("\"%s\" takes %zu "
						   "argument%s",
						   cmd.c_str(), n,
						   n == 1 ? "" : "s"));
	};

	if (w.size() < 2 || (w[0] != "reg" && w[0] != "phy"))
		throw UsageError("unknown operation \"" + cmd +
				 "\" (a batch holds reg and phy operations)");
	if (cmd == "reg read") {
		want(1);
		return op_reg_read(hex32(w[2], "register address"));
	}
	if (cmd == "reg write") {
		want(2);
		return op_reg_write(hex32(w[2], "register address"),
				    hex32(w[3], "register value"));
	}
	if (cmd == "reg set-bits" || cmd == "reg clear-bits") {
		want(2);
		// One mask serves both commands: f0 gives mask f0 with value f0 to set the bits, or with
		// value 0 to clear them.
		std::uint32_t bits = hex32(w[3], "bit mask");

		return op_reg_update(hex32(w[2], "register address"), bits,
				     cmd == "reg set-bits" ? bits : 0);
	}
	if (cmd == "phy read") {
		want(2);
		return op_phy_read(phy_addr(w[2]), mii_reg(w[3]));
	}
	if (cmd == "phy write") {
		want(3);
		return op_phy_write(phy_addr(w[2]), mii_reg(w[3]),
				    phy_value(w[4]));
	}
	if (cmd == "phy ext-read") {
		want(2);
		return op_phy_ext_read(phy_addr(w[2]), ext_reg(w[3]));
	}
	if (cmd == "phy ext-write") {
		want(3);
		return op_phy_ext_write(phy_addr(w[2]), ext_reg(w[3]),
					phy_value(w[4]));
	}
	throw UsageError("unknown operation \"" + cmd + "\"");
}

}  // namespace

qn7360_batch_op op_reg_read(std::uint32_t addr)
{
	return make(QN7360_OP_SWITCH_READ, 0, addr, 0, 0);
}

qn7360_batch_op op_reg_write(std::uint32_t addr, std::uint32_t val)
{
	return make(QN7360_OP_SWITCH_WRITE, 0, addr, val, 0);
}

qn7360_batch_op op_reg_update(std::uint32_t addr, std::uint32_t mask,
			      std::uint32_t val)
{
	// Value bits outside the mask are dropped: mask 0x0f with value 0x3c stores 0x0c.
	return make(QN7360_OP_SWITCH_UPDATE, 0, addr, val & mask, mask);
}

qn7360_batch_op op_phy_read(unsigned int phy, unsigned int reg)
{
	return make(QN7360_OP_PHY_READ, phy, reg, 0, 0);
}

qn7360_batch_op op_phy_write(unsigned int phy, unsigned int reg, std::uint16_t val)
{
	return make(QN7360_OP_PHY_WRITE, phy, reg, val, 0);
}

qn7360_batch_op op_phy_ext_read(unsigned int phy, unsigned int ereg)
{
	return make(QN7360_OP_PHY_EXT_READ, phy, ereg, 0, 0);
}

qn7360_batch_op op_phy_ext_write(unsigned int phy, unsigned int ereg,
				 std::uint16_t val)
{
	return make(QN7360_OP_PHY_EXT_WRITE, phy, ereg, val, 0);
}

namespace {

qn7360::Op library_op(const qn7360_batch_op &o)
{
	return qn7360::make_op(o.op, o.phy_addr, o.reg, o.val, o.mask);
}

}  // namespace

/* the library weighs and splits batches; the tool only asks it */
unsigned int batch_frames(const qn7360_batch_op &op)
{
	qn7360::Op o = library_op(op);

	return qn7360_op_frames(&o);
}

std::size_t batch_fit(std::span<const qn7360_batch_op> ops)
{
	// Converted in order, so the count returned can be compared with ops.size(), as parse_batch
	// does.
	std::vector<qn7360::Op> lib;

	lib.reserve(ops.size());
	for (const auto &o : ops)
		lib.push_back(library_op(o));
	return qn7360::batch_fit(lib);
}

std::vector<BatchLine> parse_batch(std::string_view text, const std::string &file)
{
	std::vector<BatchLine> out;
	std::vector<qn7360_batch_op> ops;
	unsigned int no = 0;

	while (!text.empty()) {
		std::size_t nl = text.find('\n');
		std::string_view line = text.substr(0, nl);

		// The last line may lack a newline; then the whole rest is consumed, which ends the loop.
		text.remove_prefix(nl == std::string_view::npos ? text.size() :
								  nl + 1);
		// Counted before blank and comment lines are skipped, so error messages give the true line
		// number in the file.
		no++;
		line = line.substr(0, line.find('#'));
		// words does not split on a carriage return, so with CRLF line ends it would otherwise
		// stick to the last word.
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		std::vector<std::string> w = words(line);

		if (w.empty())
			continue;
		BatchLine b{no, w[0], {}};

		for (std::size_t i = 1; i < w.size(); i++)
			b.text += " " + w[i];
		try {
			b.op = parse_op(w);
		} catch (const UsageError &e) {
			// Adds the file and line to the message, as parse_op knows neither.
			throw UsageError(strprintf("%s:%u: %s", file.c_str(),
						   no, e.what()));
		}
		out.push_back(b);
		ops.push_back(b.op);
	}
	if (out.empty())
		throw UsageError(file + ": no operations");
	// Checked once every line has parsed, so a malformed line is reported ahead of an oversized
	// batch.
	if (batch_fit(ops) < ops.size()) {
		unsigned int frames = 0;

		for (const auto &o : ops)
			frames += batch_frames(o);
		throw UsageError(strprintf(
			"%s: %zu operations of up to %u MDIO frames do not fit "
			"one batch (at most %u operations and %u frames)",
			file.c_str(), ops.size(), frames, QN7360_BATCH_MAX_OPS,
			QN7360_BATCH_MAX_FRAMES));
	}
	return out;
}

BatchReport run_batch(Device &dev, std::vector<BatchLine> lines)
{
	std::vector<qn7360_batch_op> ops;

	for (const auto &l : lines)
		ops.push_back(l.op);
	Device::BatchRun r = dev.batch(ops);

	// Entries pair up by index, so ops must keep the order and length of lines across the call.
	for (std::size_t i = 0; i < lines.size(); i++)
		lines[i].op = ops[i];
	return {std::move(lines), r.failed};
}

}  // namespace qn7360ctl
