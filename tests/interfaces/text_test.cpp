// SPDX-License-Identifier: GPL-2.0-only
/*
 * The text command grammar, through /proc/smi and through /dev/qn7360, and
 * what the two interfaces do differently with it.
 *
 * Every grammar case is run against both interfaces: the register accesses
 * must be exactly those the command means, and the interpreter's line (the
 * debug line of /proc/smi, the result text of the device) must show the
 * values as typed, within the widths the interpreter keeps.
 */
#include "tests/interfaces/iface_fixture.hpp"

#include <cstdio>
#include <string>

namespace qniface {
namespace {

using namespace std::string_literals;

enum class Port { Proc, Dev };

std::string port_name(Port p)
{
	return p == Port::Proc ? "ProcSmi" : "DevQn7360";
}

void PrintTo(Port p, std::ostream *os)
{
	*os << port_name(p);
}

/* one write call on a fresh file, as echo or a program would make it */
long write_cmd(Port p, const void *ubuf, std::size_t n)
{
	if (p == Port::Proc)
		return qnhost::proc_write("smi", ubuf, n);
	// Each call opens and closes its own file. A result read later through another file therefore
	// belongs to the device, not to the open file.
	qnhost::DevFile f("/dev/qn7360");

	EXPECT_TRUE(f.is_open()) << f.error();
	return f.write(ubuf, n);
}

// The length comes from the view, so a std::string with a NUL byte inside is written whole and the
// cut is left to the interpreter.
long write_cmd(Port p, std::string_view text)
{
	return write_cmd(p, text.data(), text.size());
}

/* the whole result text of the device, read from position 0 */
std::string dev_result()
{
	// Opens a new file so that reading starts at position 0. The 512 bytes are ample: the longest
	// result checked in this file has 66 characters. No text gives an empty string.
	qnhost::DevFile f("/dev/qn7360");
	qnhost::UserBuffer buf(512);
	long n = f.read(buf.user(), buf.size());

	EXPECT_GE(n, 0);
	return n > 0 ? buf.text(static_cast<std::size_t>(n)) : "";
}

/* ---- the grammar ------------------------------------------------------ */

enum class Op { Malformed, Read, Write, PhyRead, PhyWrite, ExtRead, ExtWrite };

/* what a command means, with its values as the interpreter keeps them */
struct Meaning {
	Op op;
	unsigned phy = 0; /* 0..255 */
	// Kept at full 32 bits, as the result line shows it. Narrowing to what the bus carries happens
	// in expect().
	std::uint32_t addr = 0;
	std::uint32_t val = 0;
};

struct GrammarCase {
	const char *name;
	std::string text;
	Meaning want;
};

void PrintTo(const GrammarCase &c, std::ostream *os)
{
	*os << c.name;
}

const Meaning kMalformed{Op::Malformed};

// Tokens are split at single spaces, so two spaces enclose an empty token that reads as 0. Numbers
// are hex except the PHY address, which is decimal and kept to 8 bits: 300 - 256 = 44. Other
// values keep their low 32 bits, so 1000080100 becomes 0x80100.
const GrammarCase kGrammar[] = {
	/* switch registers */
	{"ReadWithNewline", "read 80100\n", {Op::Read, 0, 0x80100}},
	{"ReadWithoutNewline", "read 80100", {Op::Read, 0, 0x80100}},
	{"ReadHexPrefix", "read 0x80100\n", {Op::Read, 0, 0x80100}},
	{"ReadUpperHexPrefix", "read 0X80100\n", {Op::Read, 0, 0x80100}},
	{"ReadStopsAtNonDigit", "read 80100zz\n", {Op::Read, 0, 0x80100}},
	{"ReadNoDigitsIsZero", "read zz\n", {Op::Read, 0, 0}},
	{"ReadTrailingSpaceReadsZero", "read \n", {Op::Read, 0, 0}},
	{"ReadKeepsLow32Bits", "read 1000080100\n", {Op::Read, 0, 0x80100}},
	{"ReadIgnoresExtraTokens", "read 80004 80100 x\n", {Op::Read, 0, 0x80004}},
	{"ReadEndsAtNulByte", "read 80100\0 garbage"s, {Op::Read, 0, 0x80100}},
	{"WriteTwoArgs", "write 80004 5\n", {Op::Write, 0, 0x80004, 5}},
	{"WriteIgnoresThirdArg", "write 80004 5 6\n", {Op::Write, 0, 0x80004, 5}},
	{"WriteTwoSpacesWritesZero",
	 "write 80004  5\n",
	 {Op::Write, 0, 0x80004, 0}},
	{"WriteNewlineValueIsZero", "write 80004 \n", {Op::Write, 0, 0x80004, 0}},
	{"WriteFullWidthValue",
	 "write 80004 0xFFFFFFFF\n",
	 {Op::Write, 0, 0x80004, 0xFFFFFFFF}},
	/* internal PHYs */
	{"PhyRead", "intphy read 1 2\n", {Op::PhyRead, 1, 2}},
	{"PhyAddrIsDecimal", "intphy read 10 2\n", {Op::PhyRead, 10, 2}},
	{"PhyAddrStopsAtX", "intphy read 0x1 2\n", {Op::PhyRead, 0, 2}},
	{"PhyAddrOver31", "intphy read 33 1\n", {Op::PhyRead, 33, 1}},
	{"PhyAddrKeepsLow8Bits", "intphy read 300 1\n", {Op::PhyRead, 44, 1}},
	{"PhyRegIsHexAndCut", "intphy read 1 22\n", {Op::PhyRead, 1, 0x22}},
	{"PhyWrite", "intphy write 2 4 1e1\n", {Op::PhyWrite, 2, 4, 0x1e1}},
	{"PhyWriteValueWide",
	 "intphy write 2 4 12345\n",
	 {Op::PhyWrite, 2, 4, 0x12345}},
	{"ExtRead", "intphy extread 1 1a\n", {Op::ExtRead, 1, 0x1a}},
	{"ExtReadAddrWide", "intphy extread 1 1001a\n", {Op::ExtRead, 1, 0x1001a}},
	{"ExtWrite",
	 "intphy extwrite 1 2b 1234\n",
	 {Op::ExtWrite, 1, 0x2b, 0x1234}},
	{"ExtWriteWide",
	 "intphy extwrite 3 1002b 51234 9\n",
	 {Op::ExtWrite, 3, 0x1002b, 0x51234}},
	/* refused */
	{"BareReadWithNewline", "read\n", kMalformed},
	{"BareReadWithoutNewline", "read", kMalformed},
	{"UpperCaseWord", "READ 80100\n", kMalformed},
	{"LeadingSpace", " read 80100\n", kMalformed},
	{"TabIsNoSeparator", "read\t80100\n", kMalformed},
	{"WriteMissingValue", "write 80004\n", kMalformed},
	{"EmptyText", "\0"s, kMalformed},
	{"NulCutsTheAddress", "read\0 80100"s, kMalformed},
	{"BareIntphy", "intphy\n", kMalformed},
	{"UnknownPhyWord", "intphy peek 1 2\n", kMalformed},
	{"EmptyPhyWord", "intphy  read 1 2\n", kMalformed},
	{"PhyReadMissingReg", "intphy read 1\n", kMalformed},
	{"PhyWriteMissingValue", "intphy write 1 2\n", kMalformed},
	{"ExtWriteMissingValue", "intphy extwrite 1 1a\n", kMalformed},
	{"ExtReadMissingAddr", "intphy extread 1", kMalformed},
	{"UnknownWord", "peek 80100\n", kMalformed},
};

bool is_write(Op op)
{
	return op == Op::Write || op == Op::PhyWrite || op == Op::ExtWrite;
}

// A format with two conversions simply leaves c unused, as printf functions ignore surplus
// arguments.
std::string fmt(const char *f, unsigned a, unsigned b, unsigned c = 0)
{
	char buf[128];

	std::snprintf(buf, sizeof(buf), f, a, b, c);
	return buf;
}

std::string fmt3(const char *f, unsigned phy, unsigned a, unsigned b)
{
	char buf[128];

	std::snprintf(buf, sizeof(buf), f, static_cast<int>(phy), a, b);
	return buf;
}

/* the accesses and the interpreter's line a meaning implies */
struct Expected {
	std::vector<Access> acc;
	std::string line;
};

// Must be called before the command runs, since the values of reads are peeked here. It also keeps
// two views apart: the accesses carry values cut to the bus widths, the line shows them as the
// interpreter holds them.
Expected expect(qntest::Board &b, const Meaning &m)
{
	Script s(b);
	std::uint32_t v;
	// Extended registers have 16-bit addresses: for 1001a the bus gets 0x001a while the line still
	// prints 0x1001a.
	std::uint16_t ext = static_cast<std::uint16_t>(m.addr);
	std::uint16_t v16 = static_cast<std::uint16_t>(m.val);

	switch (m.op) {
	case Op::Read:
		v = b.peek(m.addr);
		s.rd(m.addr, v);
		return {s.get(),
			fmt("read regAddr = 0x%x regData = 0x%x\n", m.addr, v)};
	case Op::Write:
		s.wr(m.addr, m.val);
		return {s.get(), fmt("write regAddr = 0x%x regData = 0x%x\n",
				     m.addr, m.val)};
	case Op::PhyRead:
		// rdata() and the script reduce PHY and register modulo 32, so PHY 33 is PHY 1 and
		// register 0x22 is register 2.
		v = s.rdata(m.phy, m.addr);
		s.phy_read(m.phy, m.addr, v);
		return {s.get(),
			fmt3("intphyAddr %d read regAddr = 0x%x regData = 0x%x\n",
			     m.phy, m.addr, v)};
	case Op::PhyWrite:
		// The data register gets the low 16 bits, 0x2345 for a typed 12345, whereas the line below
		// prints m.val uncut.
		s.phy_write(m.phy, m.addr, v16);
		return {s.get(),
			fmt3("intphyAddr %d write regAddr = 0x%x regData = 0x%x\n",
			     m.phy, m.addr, m.val)};
	case Op::ExtRead:
		v = s.ext_rdata(m.phy, ext);
		s.ext_read(m.phy, ext);
		return {s.get(),
			fmt3("intphyAddr %d read ext regAddr = 0x%x regData = 0x%x\n",
			     m.phy, m.addr, v)};
	case Op::ExtWrite:
		s.ext_write(m.phy, ext, v16);
		return {s.get(),
			fmt3("intphyAddr %d write ext regAddr = 0x%x regData = 0x%x\n",
			     m.phy, m.addr, m.val)};
	case Op::Malformed:
		break;
	}
	return {};
}

/* the interpreter's own lines, not the transport's frame trace */
std::vector<std::string> interpreter_lines(const qntest::Board &b)
{
	std::vector<std::string> out;

	// The spaces and equals sign make the difference: the trace writes "regAddr: ", the
	// interpreter " regAddr = ".
	for (const qnhost::LogRecord &r : b.log())
		if (r.text.find(" regAddr = ") != std::string::npos)
			out.push_back(r.text);
	return out;
}

class Grammar
	: public DriverTest,
	  public ::testing::WithParamInterface<std::tuple<GrammarCase, Port>> {
protected:
	// Loaded with debugging on, because /proc/smi shows its interpreter line only as a debug
	// message.
	Grammar() : DriverTest("qn7360_debug=1") {}
};

TEST_P(Grammar, CommandMakesExactlyItsAccesses)
{
	const auto &[c, port] = GetParam();
	/* a result to lose: every write call on the device empties it */
	if (port == Port::Dev) {
		ASSERT_EQ(write_cmd(Port::Dev, "read 80100\n"), 11);
		settle();
	}
	Expected want = expect(board, c.want);
	long ret = write_cmd(port, c.text);

	if (c.want.op == Op::Malformed) {
		// A refusal has a different error code on each interface, and only /proc/smi explains it
		// with the usage text. The full log is compared, so the device has to refuse silently.
		EXPECT_EQ(ret, port == Port::Proc ? -EFAULT : -EINVAL);
		EXPECT_TRUE(board.frames().empty());
		std::vector<std::string> usage;

		if (port == Port::Proc)
			usage.emplace_back(kSmiUsage);
		EXPECT_EQ(lines(board), usage);
	} else {
		// An accepted command consumes the whole write, including ignored tokens and anything
		// behind a NUL byte.
		EXPECT_EQ(ret, static_cast<long>(c.text.size()));
		EXPECT_EQ(board.accesses(), want.acc);
	}

	std::vector<std::string> log = lines(board);
	std::string dbg_line = std::string(kDbg) + want.line;

	if (port == Port::Proc && c.want.op != Op::Malformed) {
		/* a write is announced before its access, a read after it */
		ASSERT_FALSE(log.empty());
		// The transport's trace lines sit between: a write's line comes first and a read's line
		// last, once its value is known.
		EXPECT_EQ(is_write(c.want.op) ? log.front() : log.back(),
			  dbg_line);
		EXPECT_EQ(interpreter_lines(board),
			  std::vector<std::string>{dbg_line});
	}
	if (port == Port::Dev) {
		/* the device never prints the interpreter's lines */
		EXPECT_TRUE(interpreter_lines(board).empty());
		bool has_text = c.want.op == Op::Read ||
				c.want.op == Op::PhyRead ||
				c.want.op == Op::ExtRead;

		// Only reads leave a text. After a write or a refused command the result must be empty,
		// not the one stored at the start.
		EXPECT_EQ(dev_result(), has_text ? want.line : "");
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Grammar,
	::testing::Combine(::testing::ValuesIn(kGrammar),
			   ::testing::Values(Port::Proc, Port::Dev)),
	[](const auto &info) {
		return std::string(std::get<0>(info.param).name) + "_" +
		       port_name(std::get<1>(info.param));
	});

/* ---- what differs between the two interfaces -------------------------- */

struct Outcome {
	long ret;
	bool usage;
};

struct DiffCase {
	const char *name;
	/* makes the write call; returns its result */
	long (*act)(Port p);
	Outcome proc;
	Outcome dev;
};

void PrintTo(const DiffCase &c, std::ostream *os)
{
	*os << c.name;
}

long over_long(Port p)
{
	// 11 characters and 117 more make 128, one above the limit of 127. The tail is an extra token
	// the grammar would ignore, so only the length can cause the refusal.
	std::string t = "read 80100 " + std::string(117, 'x');

	return write_cmd(p, t);
}

long longest(Port p)
{
	std::string t = "read 80100 " + std::string(116, 'x');

	return write_cmd(p, t);
}

long null_buf(Port p)
{
	return write_cmd(p, nullptr, 5);
}

long null_empty(Port p)
{
	return write_cmd(p, nullptr, 0);
}

long null_over_long(Port p)
{
	// Both faults at once show the order of the checks: the outcome is that of an over-long
	// command, so the length is judged before the pointer.
	return write_cmd(p, nullptr, 200);
}

long faulting_copy(Port p)
{
	qnhost::UserBuffer b("read 80100\n");

	b.fault_from(3);
	return write_cmd(p, b.user(), b.size());
}

long fault_at_last_byte(Port p)
{
	qnhost::UserBuffer b("write 80004 5\n");

	// The text is a valid write command that lacks just its last byte. Were it run on the part
	// that could be copied, the access would show up in the frames.
	b.fault_from(b.size() - 1);
	return write_cmd(p, b.user(), b.size());
}

long empty(Port p)
{
	qnhost::UserBuffer b("read 80100\n");

	// Zero bytes from a valid buffer succeed with 0, while a null buffer of length 0 gives
	// -EFAULT: the pointer is checked before the empty write is accepted.
	return write_cmd(p, b.user(), 0);
}

long malformed(Port p)
{
	return write_cmd(p, "intphy peek 1 2\n");
}

const DiffCase kDiffs[] = {
	{"CountOver127", over_long, {-EFAULT, true}, {-EINVAL, false}},
	{"NullBuffer", null_buf, {-EFAULT, false}, {-EFAULT, false}},
	{"NullBufferEmpty", null_empty, {-EFAULT, false}, {-EFAULT, false}},
	{"NullBufferOverLong", null_over_long, {-EFAULT, true}, {-EINVAL, false}},
	{"FaultingCopy", faulting_copy, {-EFAULT, false}, {-EFAULT, false}},
	{"FaultAtLastByte", fault_at_last_byte, {-EFAULT, false}, {-EFAULT, false}},
	{"EmptyWrite", empty, {0, false}, {0, false}},
	{"Malformed", malformed, {-EFAULT, true}, {-EINVAL, false}},
};

class Differences
	: public DriverTest,
	  public ::testing::WithParamInterface<std::tuple<DiffCase, Port>> {
protected:
	Differences() : DriverTest("qn7360_debug=1") {}
};

TEST_P(Differences, RefusedCallsTouchNothing)
{
	const auto &[c, port] = GetParam();
	const Outcome &want = port == Port::Proc ? c.proc : c.dev;

	// Stores a result through the device even when /proc/smi is under test. That text must survive
	// calls to /proc/smi, and any write call to the device must drop it, including the empty and
	// the faulting ones.
	ASSERT_EQ(write_cmd(Port::Dev, "read 80100\n"), 11);
	settle();

	EXPECT_EQ(c.act(port), want.ret);
	EXPECT_TRUE(board.frames().empty());
	std::vector<std::string> usage;

	if (want.usage)
		usage.emplace_back(kSmiUsage);
	EXPECT_EQ(lines(board), usage);
	/* the device's result is gone after any write call to the device */
	EXPECT_EQ(dev_result(),
		  port == Port::Dev ? "" :
				      "read regAddr = 0x80100 regData = 0x7fa\n");
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Differences,
	::testing::Combine(::testing::ValuesIn(kDiffs),
			   ::testing::Values(Port::Proc, Port::Dev)),
	[](const auto &info) {
		return std::string(std::get<0>(info.param).name) + "_" +
		       port_name(std::get<1>(info.param));
	});

class BothPorts : public DriverTest,
		  public ::testing::WithParamInterface<Port> {};

TEST_P(BothPorts, LongestCommandIsAccepted)
{
	// 11 + 116 = 127 characters, the longest accepted write. The one access expected below shows
	// that the tail of x's changes nothing.
	EXPECT_EQ(longest(GetParam()), 127);
	EXPECT_EQ(board.accesses(),
		  (std::vector<Access>{{false, kHwCheck, kHwCheckValue}}));
}

/*
 * The device runs the whole call under qn7360_read_mutex; /proc/smi takes
 * only the register locks.  Requiring the outer lock for smi_reg_mutex
 * shows which one holds it.
 */
TEST_P(BothPorts, OnlyTheDeviceHoldsItsMutexAcrossTheAccess)
{
	qnhost::require_outer_lock("smi_reg_mutex", "qn7360_read_mutex");
	EXPECT_EQ(write_cmd(GetParam(), "intphy extread 1 1a\n"), 20);
	// The rule is broken whenever smi_reg_mutex is taken without the outer mutex. Violations must
	// be absent for the device and present for /proc/smi, hence the comparison of two truth
	// values.
	EXPECT_EQ(qnhost::violations().empty(), GetParam() == Port::Dev);
	// The violations were provoked on purpose and have to go before TearDown, which checks the
	// board for lock violations.
	qnhost::clear_violations();
	qnhost::clear_lock_rules();
}

/* the transport's frame trace is printed for both, with the debug switch */
TEST_P(BothPorts, TransportTraceFollowsTheDebugSwitch)
{
	EXPECT_EQ(write_cmd(GetParam(), "read 80100\n"), 11);
	EXPECT_TRUE(lines(board).empty());

	set_debug(true);
	EXPECT_EQ(write_cmd(GetParam(), "read 80100\n"), 11);
	// One register read is four frames: two carry the address halves, 0x0008 and 0x0100 for
	// 0x00080100, and two return the data halves, 0x0000 and 0x07FA for 0x000007FA.
	std::vector<std::string> want = {
		std::string(kDbg) +
			"1. phyAddr: 0x001D regAddr: 0x000D regVal: 0x0008\n",
		std::string(kDbg) +
			"2. phyAddr: 0x001D regAddr: 0x000D regVal: 0x0100\n",
		std::string(kDbg) +
			"3. phyAddr: 0x001D regAddr: 0x000F regVal: 0x0000\n",
		std::string(kDbg) +
			"4. phyAddr: 0x001D regAddr: 0x000F regVal: 0x07FA\n",
		std::string(kDbg) + "r switch reg 0x00080100 regVal: 0x000007FA\n",
	};
	if (GetParam() == Port::Proc)
		want.push_back(std::string(kDbg) +
			       "read regAddr = 0x80100 regData = 0x7fa\n");
	EXPECT_EQ(lines(board), want);
}

INSTANTIATE_TEST_SUITE_P(Ports, BothPorts,
			 ::testing::Values(Port::Proc, Port::Dev),
			 [](const auto &info) { return port_name(info.param); });

/* ---- /proc/smi on its own ----------------------------------------------- */

class ProcSmi : public DriverTest {};

TEST_F(ProcSmi, ReadIsSilentWithTracingOff)
{
	EXPECT_EQ(qnhost::proc_write("smi", "read 80100\n"), 11);
	EXPECT_TRUE(lines(board).empty());
	EXPECT_EQ(board.accesses(),
		  (std::vector<Access>{{false, kHwCheck, kHwCheckValue}}));
}

TEST_F(ProcSmi, PhyTimeOutShowsAsAllOnes)
{
	board.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
	});
	set_debug(true);

	// The write still returns its full 16 characters. The text interface has no error for a
	// time-out, which shows only as a value of 32 one bits, where the ioctl gives -ETIMEDOUT and
	// 0xFFFF.
	EXPECT_EQ(qnhost::proc_write("smi", "intphy read 1 2\n"), 16);
	std::vector<std::string> log = lines(board);
	ASSERT_FALSE(log.empty());
	EXPECT_EQ(log.back(),
		  std::string(kDbg) +
			  "intphyAddr 1 read regAddr = 0x2 regData = 0xffffffff\n");
}

TEST_F(ProcSmi, FileIsRootOnlyAndWriteOnly)
{
	EXPECT_EQ(qnhost::proc_mode("smi"), 0200u);
	// A caller without root rights is turned away by the file's mode, so not a single frame may
	// appear.
	EXPECT_EQ(qnhost::proc_write("smi", "read 80100\n", qnhost::Cred::user()),
		  -EACCES);
	EXPECT_TRUE(board.frames().empty());
}

/* ---- the device's result text ------------------------------------------ */

class DevText : public DriverTest {};

TEST_F(DevText, PhyTimeOutShowsAsAllOnes)
{
	board.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
	});

	EXPECT_EQ(write_cmd(Port::Dev, "intphy extread 1 1a\n"), 20);
	EXPECT_EQ(dev_result(),
		  "intphyAddr 1 read ext regAddr = 0x1a regData = 0xffffffff\n");
}

TEST_F(DevText, LongestTextsFitWhole)
{
	// 255 and ffffffff are the widest address values the interpreter keeps. On the bus they become
	// PHY 31 and extended register 0xffff.
	ASSERT_EQ(write_cmd(Port::Dev, "intphy extread 255 ffffffff\n"), 28);
	EXPECT_EQ(dev_result(), "intphyAddr 255 read ext regAddr = 0xffffffff "
				"regData = 0xffff\n");
	// Setting the upper half brings the data to eight digits as well. Every field now has its
	// greatest width, which gives the 66 characters checked below.
	board.sim([](qn_sim &s) { qn_sim_set_rdata_upper(&s, 0xFFFF); });
	ASSERT_EQ(write_cmd(Port::Dev, "intphy extread 255 ffffffff\n"), 28);
	std::string t = dev_result();

	EXPECT_EQ(t, "intphyAddr 255 read ext regAddr = 0xffffffff "
		     "regData = 0xffffffff\n");
	EXPECT_EQ(t.size(), 66u);
}

TEST_F(DevText, WriteCommandLeavesNoText)
{
	ASSERT_EQ(write_cmd(Port::Dev, "read 80100\n"), 11);
	// The earlier read has left a text, so an empty result afterwards shows that the write command
	// cleared it. The register check confirms that the command really ran.
	ASSERT_EQ(write_cmd(Port::Dev, "write 80004 5\n"), 14);
	EXPECT_EQ(dev_result(), "");
	EXPECT_EQ(board.peek(kGlobalCtrl), 5u);
}

}  // namespace
}  // namespace qniface
