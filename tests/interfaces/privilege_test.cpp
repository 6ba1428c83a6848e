// SPDX-License-Identifier: GPL-2.0-only
/*
 * Who may do what: any opener reads the switch, and only a caller with
 * CAP_NET_ADMIN changes it.  Every ioctl (native and 32-bit entry), batch
 * and text command is run by a task without the capability: what changes
 * the switch is refused with EPERM before a single frame or log line, and
 * what reads it answers exactly as it does for root.
 */
#include "tests/interfaces/batch_fixture.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace qniface {
namespace {

using Bytes = std::vector<std::uint8_t>;

/* what a caller gets back from one call */
struct Outcome {
	long ret = 0;
	Bytes in;	  /* the record, or the batch's header and operations */
	Bytes out;	  /* the same afterwards */
	std::string text; /* /dev/qn7360: the result text afterwards */

	bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os)
{
	*os << "ret " << o.ret << ", " << o.out.size() << " bytes, text \""
	    << o.text << "\"";
}

template <typename T>
Bytes bytes_of(const T &v)
{
	Bytes b(sizeof(v));

	std::memcpy(b.data(), &v, sizeof(v));
	return b;
}

Bytes copy_of(qnhost::UserBuffer &b)
{
	return Bytes(b.bytes().begin(), b.bytes().end());
}

/* one way in, run through the native or the 32-bit ioctl entry */
struct Call {
	const char *name;
	bool changes;
	std::function<Outcome(qnhost::DevFile &, Entry)> run;
};

void PrintTo(const Call &c, std::ostream *os)
{
	*os << c.name;
}

long ioctl_on(qnhost::DevFile &dev, Entry e, unsigned cmd, void *arg)
{
	auto a = reinterpret_cast<unsigned long>(arg);

	return e == Entry::Native ? dev.ioctl(cmd, a) : dev.compat_ioctl(cmd, a);
}

/* an ioctl with its record (empty: none) */
Call ioc(const char *name, unsigned cmd, Bytes rec, bool changes)
{
	return {name, changes, [cmd, rec](qnhost::DevFile &dev, Entry e) {
			qnhost::UserBuffer buf(rec.size());
			Outcome o;

			std::copy(rec.begin(), rec.end(), buf.bytes().begin());
			o.in = rec;
			o.ret = ioctl_on(dev, e, cmd,
					 rec.empty() ? nullptr : buf.user());
			o.out = copy_of(buf);
			return o;
		}};
}

/* the header without its address of the operations, then the operations */
Bytes batch_bytes(UserBatch &b)
{
	qn7360_batch h = b.header();
	Bytes arr = copy_of(b.ops_buffer());
	Bytes out;

	h.ops = 0;
	out = bytes_of(h);
	out.insert(out.end(), arr.begin(), arr.end());
	return out;
}

Call batch(const char *name, std::vector<qn7360_batch_op> ops, bool changes)
{
	return {name, changes, [ops](qnhost::DevFile &dev, Entry e) {
			UserBatch b(ops);
			Outcome o;

			o.in = batch_bytes(b);
			o.ret = ioctl_on(dev, e, QN7360_IOC_BATCH,
					 reinterpret_cast<void *>(b.arg()));
			o.out = batch_bytes(b);
			return o;
		}};
}

enum class Text { ProcSmi, DevQn7360, ProcMib };

/* one write call, as echo makes it; the open device file is not used */
Call text(const char *name, Text where, std::string cmd, bool changes)
{
	return {name, changes, [where, cmd](qnhost::DevFile &, Entry) {
			Outcome o;

			if (where == Text::ProcSmi)
				o.ret = qnhost::proc_write("smi", cmd);
			else if (where == Text::ProcMib)
				o.ret = qnhost::proc_write("mib", cmd);
			if (where != Text::DevQn7360)
				return o;
			qnhost::DevFile f("/dev/qn7360");
			qnhost::UserBuffer in(cmd);
			qnhost::UserBuffer res(256);

			o.ret = f.write(in.user(), in.size());
			f.llseek(0, SEEK_SET);
			long n = f.read(res.user(), res.size());
			if (n > 0)
				o.text = res.text(static_cast<std::size_t>(n));
			return o;
		}};
}

Bytes reg(std::uint32_t addr, std::uint32_t val)
{
	return bytes_of(qn7360_reg_arg{addr, val});
}

Bytes phy(std::uint8_t p, std::uint8_t r, std::uint16_t val)
{
	return bytes_of(qn7360_phy_arg{p, r, val});
}

Bytes word(std::uint32_t w)
{
	return bytes_of(w);
}

constexpr bool kChanges = true;
constexpr bool kReads = false;

/* every ioctl command, the power word both ways, and the batch by content */
const Call kIoctls[] = {
	ioc("SwitchRead", QN7360_IOC_SWITCH_READ, reg(kHwCheck, 0), kReads),
	ioc("SwitchWrite", QN7360_IOC_SWITCH_WRITE, reg(kGlobalCtrl, 5), kChanges),
	ioc("PhyRead", QN7360_IOC_PHY_READ, phy(1, 2, 0), kReads),
	ioc("PhyWrite", QN7360_IOC_PHY_WRITE, phy(2, 4, 0x1e1), kChanges),
	ioc("PhyExtRead", QN7360_IOC_PHY_EXT_READ, phy(1, 0x1a, 0), kReads),
	ioc("PhyExtWrite", QN7360_IOC_PHY_EXT_WRITE, phy(1, 0x2b, 0x1234),
	    kChanges),
	ioc("WolEnable", QN7360_IOC_WOL_ENABLE, {}, kChanges),
	ioc("WolClear", QN7360_IOC_WOL_CLEAR, {}, kChanges),
	ioc("WolDisable", QN7360_IOC_WOL_DISABLE, {}, kChanges),
	ioc("HwCheck", QN7360_IOC_HW_CHECK, {}, kReads),
	ioc("PowerOff", QN7360_IOC_PWR_CTRL, word(0), kChanges),
	ioc("PowerOn", QN7360_IOC_PWR_CTRL, word(1), kChanges),
	ioc("PowerAsk", QN7360_IOC_PWR_CTRL, word(2), kReads),
	ioc("LinkUp", QN7360_IOC_PORT_LINK_UP, word(3), kChanges),
	/* refused before the port is looked at: no error line either */
	ioc("LinkUpBadPort", QN7360_IOC_PORT_LINK_UP, word(5), kChanges),
	ioc("LinkDown", QN7360_IOC_PORT_LINK_DOWN, word(2), kChanges),
	ioc("LinkStatus", QN7360_IOC_PORT_LINK_STATUS, word(4), kReads),
	ioc("IntrReadClear", QN7360_IOC_INTR_READ_CLEAR, {}, kChanges),
	/* the interrupt status clears when read: a read of it is a change */
	ioc("SwitchReadOfIntrStatus", QN7360_IOC_SWITCH_READ,
	    reg(kIntrStatus, 0), kChanges),
	ioc("SwitchReadNextToIntrStatus", QN7360_IOC_SWITCH_READ,
	    reg(kIntrStatus + 4, 0), kReads),
	batch("BatchOfReads",
	      {op_read(kHwCheck), op_phy(QN7360_OP_PHY_READ, 1, 2),
	       op_phy(QN7360_OP_PHY_EXT_READ, 1, 0x1a)},
	      kReads),
	batch("BatchEndingInAWrite",
	      {op_read(kHwCheck), op_read(kGlobalCtrl), op_write(kGlobalCtrl, 5)},
	      kChanges),
	batch("BatchWithAnUpdate", {op_update(kGlobalCtrl, 0x2, 0x2)}, kChanges),
	batch("BatchWithAPhyWrite",
	      {op_read(kHwCheck), op_phy(QN7360_OP_PHY_WRITE, 2, 4, 0x1e1)},
	      kChanges),
	batch("BatchWithAnExtWrite",
	      {op_phy(QN7360_OP_PHY_EXT_WRITE, 1, 0x2b, 0x1234)}, kChanges),
	batch("BatchReadingIntrStatus",
	      {op_read(kHwCheck), op_read(kIntrStatus)}, kChanges),
};

/* every text command of the three files */
const Call kTexts[] = {
	text("SmiRead", Text::ProcSmi, "read 80100\n", kReads),
	text("SmiReadOfIntrStatus", Text::ProcSmi, "read 80044\n", kChanges),
	text("SmiWrite", Text::ProcSmi, "write 80004 5\n", kChanges),
	text("SmiPhyRead", Text::ProcSmi, "intphy read 1 2\n", kReads),
	text("SmiPhyWrite", Text::ProcSmi, "intphy write 2 4 1e1\n", kChanges),
	text("SmiExtRead", Text::ProcSmi, "intphy extread 1 1a\n", kReads),
	text("SmiExtWrite", Text::ProcSmi, "intphy extwrite 1 2b 1234\n",
	     kChanges),
	text("DevRead", Text::DevQn7360, "read 80100\n", kReads),
	text("DevReadOfIntrStatus", Text::DevQn7360, "read 0x80044\n", kChanges),
	text("DevWrite", Text::DevQn7360, "write 80004 5\n", kChanges),
	text("DevPhyRead", Text::DevQn7360, "intphy read 1 2\n", kReads),
	text("DevPhyWrite", Text::DevQn7360, "intphy write 2 4 1e1\n", kChanges),
	text("DevExtRead", Text::DevQn7360, "intphy extread 1 1a\n", kReads),
	text("DevExtWrite", Text::DevQn7360, "intphy extwrite 1 2b 1234\n",
	     kChanges),
	text("MibEnable", Text::ProcMib, "mib enable\n", kChanges),
	text("MibDisable", Text::ProcMib, "mib disable\n", kChanges),
	text("MibClear", Text::ProcMib, "mib clear\n", kChanges),
	text("MibGet", Text::ProcMib, "mib get 3\n", kReads),
	/* the grammar comes first: a malformed command gets its usage text */
	text("SmiMalformedWrite", Text::ProcSmi, "write 80004", kReads),
	text("DevMalformedWrite", Text::DevQn7360, "write 80004", kReads),
	text("MibMalformed", Text::ProcMib, "mib enable", kReads),
};

/* what a call may change besides the bus and the log */
struct Sideline {
	std::vector<qnhost::GpioEvent> power, reset;
	std::string wol_action;
	std::uint32_t intr_status = 0;

	bool operator==(const Sideline &) const = default;
};

/*
 * Tracing on, so that the debug lines of a command and of every register
 * access show in the log too.
 */
class Privilege : public OpenDeviceTest,
		  public ::testing::WithParamInterface<std::tuple<Call, Entry>> {
protected:
	void SetUp() override
	{
		OpenDeviceTest::SetUp();
		set_debug(true);
		/* a wake event pending, for a refused read to leave alone */
		board.poke(kIntrStatus, kWolBit);
		settle();
	}

	Sideline sideline()
	{
		return {board.power_history(), board.reset_history(),
			board.param_read("wol_action").text,
			board.peek(kIntrStatus)};
	}

	Outcome run_without_capability(const Call &c, Entry e)
	{
		qnhost::WithoutCapability no(CAP_NET_ADMIN);

		EXPECT_FALSE(qnhost::has_capability(CAP_NET_ADMIN));
		return c.run(dev, e);
	}
};

TEST_P(Privilege, WithoutCapNetAdminChangesAreRefusedAndReadsAnswerAsForRoot)
{
	const auto &[c, entry] = GetParam();

	if (c.changes) {
		Sideline before = sideline();
		Outcome refused = run_without_capability(c, entry);
		EXPECT_EQ(refused.ret, -EPERM);
		/* nothing written back, and the device's result text empty */
		EXPECT_EQ(refused.out, refused.in);
		EXPECT_EQ(refused.text, "");
		EXPECT_TRUE(board.frames().empty());
		EXPECT_EQ(qnhost::log_size(), 0u)
			<< ::testing::PrintToString(lines(board));
		EXPECT_EQ(sideline(), before);

		/* and the same call from root does change something */
		Outcome root = c.run(dev, entry);
		EXPECT_NE(root.ret, -EPERM);
		EXPECT_TRUE(!board.frames().empty() || qnhost::log_size() ||
			    !(sideline() == before));
		return;
	}

	/*
	 * The master's control word is the one register a read changes; put
	 * it back so that both runs start from the same switch.
	 */
	std::uint32_t ctrl = board.peek(kMdioCtrl);
	Outcome root = c.run(dev, entry);
	auto root_frames = board.frames();
	auto root_log = lines(board);

	board.poke(kMdioCtrl, ctrl);
	settle();
	Outcome user = run_without_capability(c, entry);

	EXPECT_EQ(user, root);
	EXPECT_NE(user.ret, -EPERM);
	EXPECT_EQ(board.frames(), root_frames);
	EXPECT_EQ(lines(board), root_log);
}

std::string case_name(const std::tuple<Call, Entry> &p)
{
	return std::string(std::get<0>(p).name) +
	       (std::get<1>(p) == Entry::Native ? "_Native" : "_Compat");
}

INSTANTIATE_TEST_SUITE_P(
	Ioctls, Privilege,
	::testing::Combine(::testing::ValuesIn(kIoctls),
			   ::testing::Values(Entry::Native, Entry::Compat)),
	[](const auto &info) { return case_name(info.param); });

INSTANTIATE_TEST_SUITE_P(Texts, Privilege,
			 ::testing::Combine(::testing::ValuesIn(kTexts),
					    ::testing::Values(Entry::Native)),
			 [](const auto &info) {
				 return std::string(std::get<0>(info.param).name);
			 });

/* ---- whose capability counts ------------------------------------------- */

/*
 * An ioctl is judged by the task that makes the call, not by the one that
 * opened the file: a file root opened and handed to a task without the
 * capability reads but does not write, and a task that holds it writes
 * through a file that anyone opened.
 */
class WhoseCapability : public OpenDeviceTest {};

TEST_F(WhoseCapability, TheCallingTaskDecidesNotTheOpener)
{
	qnhost::UserBuffer rec(sizeof(qn7360_reg_arg));
	auto write_from_thread = [&](bool held) {
		long ret = 0;

		std::thread([&] {
			qnhost::set_capability(CAP_NET_ADMIN, held);
			std::memcpy(rec.user(), reg(kGlobalCtrl, 5).data(), 8);
			ret = dev.ioctl(
				QN7360_IOC_SWITCH_WRITE,
				reinterpret_cast<unsigned long>(rec.user()));
		}).join();
		return ret;
	};

	EXPECT_EQ(write_from_thread(false), -EPERM);
	EXPECT_TRUE(board.frames().empty());
	{
		qnhost::WithoutCapability nobody(CAP_NET_ADMIN,
						 qnhost::CapScope::Global);

		EXPECT_EQ(write_from_thread(true), 0);
		EXPECT_EQ(board.accesses(),
			  (std::vector<Access>{{true, kGlobalCtrl, 5}}));
		settle();
		std::memcpy(rec.user(), reg(kHwCheck, 0).data(), 8);
		EXPECT_EQ(dev.ioctl(QN7360_IOC_SWITCH_READ,
				    reinterpret_cast<unsigned long>(rec.user())),
			  0);
		EXPECT_EQ(board.accesses(),
			  (std::vector<Access>{{false, kHwCheck, kHwCheckValue}}));
	}
}


TEST_F(WhoseCapability, AnIoctlThroughAFileOpenedWithoutItIsTheCallersToJudge)
{
	std::optional<qnhost::DevFile> opened;
	qnhost::UserBuffer rec(sizeof(qn7360_reg_arg));

	{
		qnhost::WithoutCapability no(CAP_NET_ADMIN);

		opened.emplace("/dev/qn7360");
	}
	ASSERT_TRUE(opened->is_open());
	std::memcpy(rec.user(), reg(kGlobalCtrl, 5).data(), 8);
	EXPECT_EQ(opened->ioctl(QN7360_IOC_SWITCH_WRITE,
				reinterpret_cast<unsigned long>(rec.user())),
		  0);
	EXPECT_EQ(board.accesses(),
		  (std::vector<Access>{{true, kGlobalCtrl, 5}}));
}

/*
 * A write() is a command only when both its opener and its writer hold
 * the capability: a privileged program handed a descriptor that a task
 * without it opened (as its standard output, say) changes nothing by
 * what it prints, and a file opened with the capability does not lend it
 * to a writer without.  Reads need neither.
 */
struct WriteCase {
	const char *name;
	Text where;
	std::string cmd;
	bool changes;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
	*os << c.name;
}

/* a file on one of the three, opened by the calling thread as it is now */
class TextFile {
public:
	explicit TextFile(Text where)
	{
		if (where == Text::DevQn7360)
			dev_.emplace("/dev/qn7360");
		else
			proc_.emplace(where == Text::ProcSmi ? "smi" : "mib");
	}

	bool is_open() const
	{
		return dev_ ? dev_->is_open() : !proc_->error();
	}

	long write(const std::string &cmd)
	{
		qnhost::UserBuffer in(cmd);

		return dev_ ? dev_->write(in.user(), in.size()) :
			      proc_->write(in.user(), in.size());
	}

private:
	std::optional<qnhost::DevFile> dev_;
	std::optional<qnhost::ProcFile> proc_;
};

class OpenerAndWriter : public OpenDeviceTest,
			public ::testing::WithParamInterface<WriteCase> {
protected:
	void SetUp() override
	{
		OpenDeviceTest::SetUp();
		board.poke(kIntrStatus, kWolBit);
		settle();
	}

	/* opens with or without the capability, writes with or without it */
	long write_as(bool opener_holds, bool writer_holds)
	{
		std::optional<TextFile> f;

		qnhost::set_capability(CAP_NET_ADMIN, opener_holds);
		f.emplace(GetParam().where);
		EXPECT_TRUE(f->is_open());
		qnhost::set_capability(CAP_NET_ADMIN, writer_holds);
		long ret = f->write(GetParam().cmd);
		qnhost::set_capability(CAP_NET_ADMIN, true);
		return ret;
	}
};

TEST_P(OpenerAndWriter, AChangeNeedsTheCapabilityOfBoth)
{
	const WriteCase &c = GetParam();
	const long ran = static_cast<long>(c.cmd.size());

	for (auto [opener, writer] :
	     {std::pair{false, true}, std::pair{true, false},
	      std::pair{false, false}}) {
		SCOPED_TRACE(::testing::Message()
			     << "opener " << opener << ", writer " << writer);
		long ret = write_as(opener, writer);

		if (c.changes) {
			EXPECT_EQ(ret, -EPERM);
			EXPECT_TRUE(board.frames().empty());
			EXPECT_EQ(qnhost::log_size(), 0u)
				<< ::testing::PrintToString(lines(board));
			EXPECT_EQ(board.peek(kIntrStatus), kWolBit);
		} else {
			EXPECT_EQ(ret, ran);
			EXPECT_FALSE(board.frames().empty());
		}
		settle();
	}
	EXPECT_EQ(write_as(true, true), ran);
	EXPECT_FALSE(board.frames().empty());
}

const WriteCase kWrites[] = {
	{"SmiWrite", Text::ProcSmi, "write 800a0 5a5a\n", true},
	{"SmiPhyWrite", Text::ProcSmi, "intphy write 2 4 1e1\n", true},
	{"SmiReadOfIntrStatus", Text::ProcSmi, "read 80044\n", true},
	{"SmiRead", Text::ProcSmi, "read 80100\n", false},
	{"DevWrite", Text::DevQn7360, "write 800a0 5a5a\n", true},
	{"DevExtWrite", Text::DevQn7360, "intphy extwrite 1 2b 1234\n", true},
	{"DevReadOfIntrStatus", Text::DevQn7360, "read 80044\n", true},
	{"DevRead", Text::DevQn7360, "read 80100\n", false},
	{"MibClear", Text::ProcMib, "mib clear\n", true},
	{"MibGet", Text::ProcMib, "mib get 3\n", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, OpenerAndWriter, ::testing::ValuesIn(kWrites),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

}  // namespace
}  // namespace qniface
