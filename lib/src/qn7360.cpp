// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * libqn7360: every call of the C API.  The driver's ioctl numbers and
 * records stay in here; programs see the library's own types only, so the
 * library's ABI and the driver's can move apart.
 */
#include "qn7360/qn7360.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "uapi/qn7360.h"

#include "io_system.hpp"

#ifndef QN7360_VERSION
#error "the build gives QN7360_VERSION"
#endif

static_assert(sizeof(qn7360_reg_arg) == 8, "the driver copies 8 bytes");
static_assert(sizeof(qn7360_phy_arg) == 4, "the driver copies 4 bytes");
static_assert(sizeof(qn7360_op) == 24, "part of the library's ABI");
constexpr bool same_kind(int lib, int driver)
{
	return lib == driver;
}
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

struct qn7360_chip {
	const qn7360_io *io;
	void *ctx;
	std::string path;
	std::mutex open_mu;
	bool opened = false;
};

struct qn7360_batch_list {
	std::vector<qn7360_op> ops;
	std::size_t failed = 0;
};

namespace {

constexpr std::string_view proc_mib_path = "/proc/mib";
constexpr std::string_view wol_action_path =
	"/sys/module/qn_smi_mib_rw/parameters/wol_action";

constexpr std::uint32_t intr_mask_reg = 0x80040;
constexpr std::uint32_t wol_intr_bit = 1u << 26;
constexpr std::uint32_t switch_mac_lo_reg = 0x80080;
constexpr std::uint32_t switch_mac_hi_reg = 0x80084;
constexpr std::uint32_t hw_check_reg = 0x80100;
constexpr std::uint32_t hw_check_value = 0x7fa;
constexpr std::uint32_t mib_counter_base = 0xc0100;
constexpr std::uint32_t mib_block_stride = 0x100;
constexpr unsigned int max_phy = 31;
constexpr unsigned int max_mii_reg = 31;
/* the select goes through a write of PHY register 30: all its 16 bits */
constexpr unsigned int max_ext_reg = 0xffff;
constexpr int wol_action_enable = 1;
/* reads of a 64-bit counter before its high word counts as unsteady */
constexpr unsigned int counter64_attempts = 8;

struct MibCounter {
	const char *name;
	unsigned int words;   /* 1, or 2 for a 64-bit counter */
	std::uint32_t offset; /* in the port's block */
};

constexpr std::array<MibCounter, QN7360_MIB_COUNTERS> mib_table = {{
	{"RX_BROADCAST", 1, 0x00},	 {"RX_PAUSE", 1, 0x04},
	{"RX_MULTICAST", 1, 0x08},	 {"RX_FCS_ERR", 1, 0x0C},
	{"RX_ALIGNMENT_ERR", 1, 0x10},	 {"RX_UNDERSIZE", 1, 0x14},
	{"RX_FRAGMENT", 1, 0x18},	 {"RX_64B", 1, 0x1C},
	{"RX_65_127B", 1, 0x20},	 {"RX_128_255B", 1, 0x24},
	{"RX_256_511B", 1, 0x28},	 {"RX_512_1023B", 1, 0x2C},
	{"RX_1024_1518B", 1, 0x30},	 {"RX_JUMBO", 1, 0x34},
	{"RX_MAX_BYTE", 1, 0x38},	 {"RX_OKBYTE", 2, 0x3C},
	{"RX_NOT_OKBYTE", 2, 0x44},	 {"RX_OVERSIZE", 1, 0x4C},
	{"RX_DISCARD", 1, 0x50},	 {"TX_BROADCAST", 1, 0x54},
	{"TX_PAUSE", 1, 0x58},		 {"TX_MULTICAST", 1, 0x5C},
	{"TX_UNDERSIZE", 1, 0x60},	 {"TX_64B", 1, 0x64},
	{"TX_65_127B", 1, 0x68},	 {"TX_128_255B", 1, 0x6C},
	{"TX_256_511B", 1, 0x70},	 {"TX_512_1023B", 1, 0x74},
	{"TX_1024_1518B", 1, 0x78},	 {"TX_JUMBO", 1, 0x7C},
	{"TX_OVERSIZE", 1, 0x80},	 {"TX_OK_BYTE", 2, 0x84},
	{"TX_COLLISION", 1, 0x8C},	 {"TX_EXCESSIVE_COLLISION", 1, 0x90},
	{"TX_MULTI_COLLISION", 1, 0x94}, {"TX_SINGLE_COLLISION", 1, 0x98},
	{"TX_OK_PKT", 1, 0x9C},		 {"TX_DEFER", 1, 0xA0},
	{"TX_LATE_COLLISION", 1, 0xA4},	 {"RX_OAM_COUNTER", 1, 0xA8},
	{"TX_OAM_COUNTER", 1, 0xAC},
}};

/*
 * The last failure's message lives in last_text until the thread's next
 * failure; last_message points at it, or at a literal when there was no
 * memory for the text.  The text of a plain errno is kept per thread for
 * as long as the thread lives, so two of them can be printed side by side.
 */
thread_local std::string last_text;
thread_local const char *last_message = "";
thread_local int last_errno;
thread_local std::map<int, std::string> errno_texts;

constexpr const char *no_memory_message = "out of memory";
/* a switch that does not answer reads all ones */
constexpr std::uint32_t dark_word = 0xffffffff;
constexpr const char *dark_message = "the switch does not answer: is it powered?";
constexpr const char *bus_gone_message =
	"the bus driver went away (rebind it, then reload the module)";

std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string strprintf(const char *fmt, ...)
{
	va_list ap;
	char buf[512];

	va_start(ap, fmt);
	std::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

std::string errno_text(int error)
{
	return std::generic_category().message(error);
}

/* every failure goes out through here: the message, then -error */
int fail(int error, std::string message) noexcept
{
	last_text = std::move(message);
	last_message = last_text.c_str();
	last_errno = error;
	return -error;
}

int out_of_memory() noexcept
{
	last_message = no_memory_message;
	last_errno = ENOMEM;
	return -ENOMEM;
}

/*
 * The body of a C entry point: C callers cannot take an exception, and
 * the only one the library's own code throws is std::bad_alloc.
 */
template <typename Body>
int guarded(Body &&body) noexcept
{
	try {
		return body();
	} catch (const std::bad_alloc &) {
		return out_of_memory();
	}
}

int no_chip() noexcept
{
	return guarded([] { return fail(EINVAL, "no chip handle (NULL)"); });
}

/* the driver lets any opener read; what changes the switch needs this */
const char *const need_net_admin = "changing the switch needs CAP_NET_ADMIN";

/* the messages for a file the module provides, shared by every file */
std::string file_error(std::string_view path, int error)
{
	std::string msg = std::string(path) + ": " + errno_text(error);

	switch (error) {
	case ENOENT:
	case ENODEV:
	case ENXIO:
		return msg + ": is the qn_smi_mib_rw module loaded?";
	case EACCES:
		return msg + ": its owner and group may use it, no one else";
	case EPERM:
		return msg + ": " + need_net_admin;
	default:
		return msg;
	}
}

int ioctl_failed(const qn7360_chip *chip, std::string_view what, int error)
{
	std::string w(what);

	if (error == ENOTTY)
		return fail(error, chip->path +
					   ": the driver does not know "
					   "the " +
					   w +
					   " command: is this the "
					   "qn7360 device, and the module as new "
					   "as the library?");
	if (error == ENODEV)
		return fail(error, w + " failed: " + bus_gone_message);
	if (error == EPERM)
		return fail(error, w + " refused: " + errno_text(error) + ": " +
					   need_net_admin);
	return fail(error, w + " failed: " + errno_text(error));
}

int open_device(qn7360_chip *chip)
{
	std::lock_guard<std::mutex> g(chip->open_mu);
	int r;

	if (chip->opened)
		return 0;
	r = chip->io->open(chip->ctx, chip->path.c_str());
	if (r < 0)
		return fail(-r, file_error(chip->path, -r));
	chip->opened = true;
	return 0;
}

/* an ioctl whose every errno is a failure of the command */
int call(qn7360_chip *chip, unsigned long request, void *arg,
	 std::string_view what)
{
	int r = open_device(chip);
	long ret;

	if (r < 0)
		return r;
	ret = chip->io->ioctl(chip->ctx, request, arg);
	if (ret < 0)
		return ioctl_failed(chip, what, static_cast<int>(-ret));
	return 0;
}

/* HW_CHECK_REG as the driver reads it: 0, or the ioctl's -errno */
long read_check_reg(qn7360_chip *chip, std::uint32_t *val)
{
	qn7360_reg_arg a{};
	long ret;

	a.reg_addr = hw_check_reg;
	ret = chip->io->ioctl(chip->ctx, QN7360_IOC_SWITCH_READ, &a);
	if (ret >= 0)
		*val = a.reg_val;
	return ret < 0 ? ret : 0;
}

/*
 * After an answer a dark switch would give (all ones, a PHY that never
 * finishes, a link that reads up): 0 when the switch does answer, else the
 * failure, so that no reading of a switch without power becomes a value.
 */
int switch_answers(qn7360_chip *chip, std::string_view what)
{
	std::uint32_t v = 0;
	long ret = read_check_reg(chip, &v);

	if (ret < 0)
		return ioctl_failed(chip, what, static_cast<int>(-ret));
	if (v == dark_word)
		return fail(EHOSTDOWN, dark_message);
	return 0;
}

/*
 * The driver reports an internal PHY that stayed busy as ETIMEDOUT for the
 * reads and the link commands, and as -1 for the writes, which the ioctl
 * system call hands on as errno EPERM, as it does a caller without
 * CAP_NET_ADMIN.  The driver refuses such a caller before it reads the
 * record, so the same command without one tells the two apart: EPERM
 * again for a refusal, EFAULT (and nothing done) for a caller it lets in.
 * A busy time-out reaches the caller as -ETIMEDOUT.
 */
int phy_call(qn7360_chip *chip, unsigned long request, void *arg,
	     int busy_error, const std::string &subject,
	     std::string_view outcome, std::string_view what)
{
	int r = open_device(chip);
	long ret;

	if (r < 0)
		return r;
	ret = chip->io->ioctl(chip->ctx, request, arg);
	if (ret == -EPERM && busy_error == EPERM &&
	    chip->io->ioctl(chip->ctx, request, nullptr) == -EPERM)
		return ioctl_failed(chip, what, EPERM);
	if (ret == -busy_error && (r = switch_answers(chip, what)) < 0)
		return r;
	if (ret == -busy_error)
		return fail(ETIMEDOUT, subject +
					       ": the internal PHY stayed "
					       "busy, " +
					       std::string(outcome));
	if (ret < 0)
		return ioctl_failed(chip, what, static_cast<int>(-ret));
	return 0;
}

int bad_argument(const std::string &message)
{
	return fail(EINVAL, message);
}

int check_phy(unsigned int phy, unsigned int reg, unsigned int max_reg,
	      const char *reg_kind)
{
	if (phy > max_phy)
		return bad_argument(strprintf("PHY address %u is out of range "
					      "(0 to %u)",
					      phy, max_phy));
	if (reg > max_reg)
		return bad_argument(strprintf("%s 0x%x is out of range (0 to "
					      "0x%x)",
					      reg_kind, reg, max_reg));
	return 0;
}

std::string phy_subject(unsigned int phy, unsigned int reg, bool extended)
{
	return strprintf("PHY %u %sregister 0x%x", phy,
			 extended ? "extended " : "", reg);
}

int phy_read_cmd(qn7360_chip *chip, unsigned long request, unsigned int phy,
		 unsigned int reg, uint16_t *val, std::string_view what)
{
	qn7360_phy_arg a{};
	int r = check_phy(phy, reg, max_mii_reg, "MII register");

	if (r < 0)
		return r;
	a.phy_addr = static_cast<__u8>(phy);
	a.reg_addr = static_cast<__u8>(reg);
	r = phy_call(chip, request, &a, ETIMEDOUT, phy_subject(phy, reg, false),
		     "the read timed out", what);
	if (r < 0)
		return r;
	if (val)
		*val = a.reg_val;
	return 0;
}

int phy_write_cmd(qn7360_chip *chip, unsigned long request, unsigned int phy,
		  unsigned int reg, uint16_t val, std::string_view what)
{
	qn7360_phy_arg a{};
	int r = check_phy(phy, reg, max_mii_reg, "MII register");

	if (r < 0)
		return r;
	a.phy_addr = static_cast<__u8>(phy);
	a.reg_addr = static_cast<__u8>(reg);
	a.reg_val = val;
	return phy_call(chip, request, &a, EPERM, phy_subject(phy, reg, false),
			"the write timed out", what);
}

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

	if (error == ETIMEDOUT && op.kind >= QN7360_PHY_READ &&
	    op.kind <= QN7360_PHY_EXT_WRITE)
		return phy_subject(op.phy, op.reg, ext) +
		       ": the internal PHY stayed busy, the " +
		       (read ? "read" : "write") + " timed out";
	return strprintf("operation %zu of the batch failed: %s", index,
			 errno_text(error).c_str());
}

/*
 * One batch of the driver, count ops from ops on: 0, or -ETIMEDOUT with
 * *failed the index of the operation that failed, or another -errno.
 */
int run_one(qn7360_chip *chip, qn7360_op *ops, std::size_t count,
	    std::size_t *failed, std::string_view what = "batch")
{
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
	if (ret == -ETIMEDOUT && b.failed < count) {
		for (std::size_t i = 0; i < count; i++) {
			ops[i].result = i <= b.failed ? k[i].result : 0;
			ops[i].status = i < b.failed  ? 0 :
					i == b.failed ? -ETIMEDOUT :
							QN7360_NOT_RUN;
		}
		*failed = b.failed;
		r = switch_answers(chip, what);
		if (r < 0) {
			ops[b.failed].status = r;
			return r;
		}
		return fail(ETIMEDOUT,
			    op_failure(ops[b.failed], ETIMEDOUT, b.failed));
	}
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

int counter64(qn7360_chip *chip, std::uint32_t low_addr, uint64_t *val)
{
	if (low_addr > UINT32_MAX - 4)
		return bad_argument(strprintf("a 64-bit counter at 0x%x would "
					      "have its high word past the last "
					      "address",
					      low_addr));
	/*
	 * A 64-bit counter lives in two registers that the switch keeps
	 * counting between the two reads: a carry from the low word into the
	 * high one in between would make the value 2^32 off.  Reading high,
	 * low, high again and starting over when the high word moved gives a
	 * low word that belongs to the high word read.  A high word that
	 * moves on every attempt (a counter would need to carry 4 GiB between
	 * two register reads) is a fault worth saying, not a value.
	 */
	for (unsigned int i = 0; i < counter64_attempts; i++) {
		std::uint32_t hi = 0, lo = 0, again = 0;
		int r;

		if ((r = qn7360_reg_read(chip, low_addr + 4, &hi)) < 0 ||
		    (r = qn7360_reg_read(chip, low_addr, &lo)) < 0 ||
		    (r = qn7360_reg_read(chip, low_addr + 4, &again)) < 0)
			return r;
		if (again == hi) {
			*val = std::uint64_t{hi} << 32 | lo;
			return 0;
		}
	}
	return fail(EAGAIN, strprintf("the 64-bit counter at 0x%x changed its "
				      "high word during each of %u reads",
				      low_addr, counter64_attempts));
}

int check_port(unsigned int port, unsigned int ports, const char *what)
{
	if (port >= ports)
		return bad_argument(strprintf("port %u has no %s (ports 0 to "
					      "%u)",
					      port, what, ports - 1));
	return 0;
}

int link_cmd(qn7360_chip *chip, unsigned long request, unsigned int port,
	     const char *outcome, const char *what)
{
	__u32 word = port;
	int r = check_port(port, QN7360_LINK_PORTS, "internal PHY");

	if (r < 0)
		return r;
	return phy_call(chip, request, &word, ETIMEDOUT,
			strprintf("port %u", port), outcome, what);
}

qn7360_op make_op(std::uint8_t kind, unsigned int phy, std::uint32_t reg,
		  std::uint32_t val, std::uint32_t mask)
{
	qn7360_op o{};

	o.kind = kind;
	o.phy = static_cast<std::uint8_t>(phy);
	o.reg = reg;
	o.val = val;
	o.mask = mask;
	return o;
}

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
	if (reg)
		return 0;
	if (!read && check_value(op.val) < 0)
		return -EINVAL;
	if (op.kind == QN7360_PHY_EXT_READ || op.kind == QN7360_PHY_EXT_WRITE)
		return check_phy(op.phy, op.reg, max_ext_reg, "extended register");
	return check_phy(op.phy, op.reg, max_mii_reg, "MII register");
}

/*
 * An extended register through a batch of one: the ioctl of its own
 * carries the register in 8 bits, the batch record in all 16 that PHY
 * register 30 takes, and both hold the bus across the select and the data.
 */
int phy_ext_cmd(qn7360_chip *chip, std::uint8_t kind, unsigned int phy,
		unsigned int ereg, uint16_t val, uint16_t *out,
		std::string_view what)
{
	qn7360_op op = make_op(kind, phy, ereg, val, 0);
	std::size_t failed = 0;
	int r = check_phy(phy, ereg, max_ext_reg, "extended register");

	if (r < 0)
		return r;
	r = run_one(chip, &op, 1, &failed, what);
	if (r == 0 && out)
		*out = static_cast<uint16_t>(op.result);
	return r;
}

/* a PHY address that does not fit the operation's 8 bits, said as such */
int batch_add_phy(struct qn7360_batch_list *batch, std::uint8_t kind,
		  unsigned int phy, unsigned int reg, uint16_t val)
{
	qn7360_op o = make_op(kind, phy, reg, val, 0);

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

extern "C" {

const char *qn7360_version(void)
{
	return QN7360_VERSION;
}

const char *qn7360_last_error(void)
{
	return last_message;
}

const char *qn7360_strerror(int err)
{
	int e = err < 0 ? -err : err;

	if (e && e == last_errno)
		return last_message;
	try {
		auto it = errno_texts.find(e);

		if (it == errno_texts.end())
			it = errno_texts.emplace(e, errno_text(e)).first;
		return it->second.c_str();
	} catch (const std::bad_alloc &) {
		return no_memory_message;
	}
}

int qn7360_open(const char *path, struct qn7360_chip **chip)
{
	return qn7360_open_io(path, nullptr, nullptr, 0, chip);
}

int qn7360_open_io(const char *path, const struct qn7360_io *io, void *ctx,
		   unsigned int flags, struct qn7360_chip **chip)
{
	return guarded([&] {
		std::unique_ptr<qn7360_chip> c;
		int r;

		if (!chip || (flags & ~QN7360_OPEN_DEFER) ||
		    (io && (!io->open || !io->ioctl || !io->write_file ||
			    !io->read_file)))
			return bad_argument("qn7360_open: invalid arguments");
		c = std::make_unique<qn7360_chip>();
		c->path = path ? path : QN7360_DEFAULT_DEVICE;
		if (io) {
			c->io = io;
			c->ctx = ctx;
		} else {
			c->io = &qn7360_lib::system_io;
			c->ctx = qn7360_lib::system_ctx_new();
			if (!c->ctx)
				return out_of_memory();
		}
		if (!(flags & QN7360_OPEN_DEFER)) {
			r = open_device(c.get());
			if (r < 0) {
				qn7360_close(c.release());
				return r;
			}
		}
		*chip = c.release();
		return 0;
	});
}

void qn7360_close(struct qn7360_chip *chip)
{
	std::unique_ptr<qn7360_chip> c(chip);

	if (c && c->io->close)
		c->io->close(c->ctx);
}

int qn7360_open_device(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] { return open_device(chip); });
}

const char *qn7360_chip_path(const struct qn7360_chip *chip)
{
	return chip ? chip->path.c_str() : "";
}

int qn7360_reg_read(struct qn7360_chip *chip, uint32_t addr, uint32_t *val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "switch register read";
		qn7360_reg_arg a{};
		int r;

		a.reg_addr = addr;
		r = call(chip, QN7360_IOC_SWITCH_READ, &a, what);

		if (r == 0 && a.reg_val == dark_word)
			r = addr == hw_check_reg ? fail(EHOSTDOWN, dark_message) :
						   switch_answers(chip, what);
		if (r == 0 && val)
			*val = a.reg_val;
		return r;
	});
}

int qn7360_reg_write(struct qn7360_chip *chip, uint32_t addr, uint32_t val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		qn7360_reg_arg a{};

		a.reg_addr = addr;
		a.reg_val = val;
		return call(chip, QN7360_IOC_SWITCH_WRITE, &a,
			    "switch register write");
	});
}

/* the driver's update runs the read and the write under one hold */
int qn7360_reg_update(struct qn7360_chip *chip, uint32_t addr, uint32_t mask,
		      uint32_t val, uint32_t *before)
{
	qn7360_op op = make_op(QN7360_REG_UPDATE, 0, addr, val & mask, mask);
	int r = qn7360_run_ops(chip, &op, 1, 0, nullptr);

	if (r == 0 && before)
		*before = op.result;
	return r;
}

int qn7360_phy_read(struct qn7360_chip *chip, unsigned int phy,
		    unsigned int reg, uint16_t *val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return phy_read_cmd(chip, QN7360_IOC_PHY_READ, phy, reg, val,
				    "PHY register read");
	});
}

int qn7360_phy_write(struct qn7360_chip *chip, unsigned int phy,
		     unsigned int reg, uint16_t val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return phy_write_cmd(chip, QN7360_IOC_PHY_WRITE, phy, reg, val,
				     "PHY register write");
	});
}

int qn7360_phy_ext_read(struct qn7360_chip *chip, unsigned int phy,
			unsigned int ereg, uint16_t *val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return phy_ext_cmd(chip, QN7360_PHY_EXT_READ, phy, ereg, 0, val,
				   "PHY extended register read");
	});
}

int qn7360_phy_ext_write(struct qn7360_chip *chip, unsigned int phy,
			 unsigned int ereg, uint16_t val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return phy_ext_cmd(chip, QN7360_PHY_EXT_WRITE, phy, ereg, val,
				   nullptr, "PHY extended register write");
	});
}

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
		for (std::size_t i = 0; i < n; i++) {
			r = check_op(ops[i]);
			if (r < 0) {
				if (failed)
					*failed = i;
				return fail(EINVAL,
					    strprintf("operation %zu: %s", i,
						      last_message));
			}
		}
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
		while (done < n) {
			std::size_t part = qn7360_ops_fit(ops + done, n - done);
			std::size_t at = 0;

			/* a batch the driver refused ran none of its part */
			r = run_one(chip, ops + done, part, &at);
			if (r < 0) {
				bad = done + at;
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
		if (batch->ops.size() >= 0x7fffffff)
			return fail(E2BIG, "the batch is full");
		o.result = 0;
		o.status = QN7360_NOT_RUN;
		if (o.kind == QN7360_REG_UPDATE)
			o.val &= o.mask;
		batch->ops.push_back(o);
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
		if (batch->ops[i].status == 0 && value)
			*value = batch->ops[i].result;
		return static_cast<int>(batch->ops[i].status);
	});
}

size_t qn7360_batch_failed(const struct qn7360_batch_list *batch)
{
	return batch ? batch->failed : 0;
}

const struct qn7360_op *qn7360_batch_ops(const struct qn7360_batch_list *batch)
{
	return batch ? batch->ops.data() : nullptr;
}

const char *qn7360_mib_name(size_t i)
{
	return i < mib_table.size() ? mib_table[i].name : nullptr;
}

unsigned int qn7360_mib_words(size_t i)
{
	return i < mib_table.size() ? mib_table[i].words : 0;
}

int qn7360_counter64_read(struct qn7360_chip *chip, uint32_t low_addr,
			  uint64_t *val)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		uint64_t v = 0;
		int r = counter64(chip, low_addr, &v);

		if (r == 0 && val)
			*val = v;
		return r;
	});
}

int qn7360_mib_read(struct qn7360_chip *chip, unsigned int port,
		    struct qn7360_mib *mib)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::array<qn7360_op, QN7360_MIB_COUNTERS * 3> ops{};
		std::uint32_t block = mib_counter_base + port * mib_block_stride;
		std::size_t n = 0, k = 0;
		int r = check_port(port, QN7360_MIB_PORTS, "MIB counters");

		if (r < 0)
			return r;
		if (!mib)
			return bad_argument("qn7360_mib_read: no result "
					    "(NULL)");
		/*
		 * The port's whole block in one batch, a 64-bit counter as
		 * high, low, high: the batch keeps other users off the bus,
		 * but the switch goes on counting, so a carry can still fall
		 * between the two halves.  One whose high word moved is read
		 * again on its own.
		 */
		for (const MibCounter &c : mib_table) {
			std::uint32_t addr = block + c.offset;

			if (c.words == 2)
				ops[n++] = make_op(QN7360_REG_READ, 0, addr + 4,
						   0, 0);
			ops[n++] = make_op(QN7360_REG_READ, 0, addr, 0, 0);
			if (c.words == 2)
				ops[n++] = make_op(QN7360_REG_READ, 0, addr + 4,
						   0, 0);
		}
		r = qn7360_run_ops(chip, ops.data(), n, 0, nullptr);
		if (r < 0)
			return r;
		mib->port = port;
		for (std::size_t i = 0; i < mib_table.size(); i++) {
			const MibCounter &c = mib_table[i];
			std::uint32_t hi, lo;

			if (c.words == 1) {
				mib->values[i] = ops[k++].result;
				continue;
			}
			hi = ops[k].result;
			lo = ops[k + 1].result;
			if (ops[k + 2].result == hi) {
				mib->values[i] = std::uint64_t{hi} << 32 | lo;
			} else {
				r = counter64(chip, block + c.offset,
					      &mib->values[i]);
				if (r < 0)
					return r;
			}
			k += 3;
		}
		return 0;
	});
}

int qn7360_mib_control(struct qn7360_chip *chip, enum qn7360_mib_action action)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *word;
		std::string line;
		int r;

		switch (action) {
		case QN7360_MIB_ENABLE:
			word = "enable";
			break;
		case QN7360_MIB_DISABLE:
			word = "disable";
			break;
		case QN7360_MIB_CLEAR:
			word = "clear";
			break;
		default:
			return bad_argument(strprintf("unknown MIB action %d",
						      static_cast<int>(action)));
		}
		line = std::string("mib ") + word + "\n";
		r = chip->io->write_file(chip->ctx,
					 std::string(proc_mib_path).c_str(),
					 line.data(), line.size());
		if (r == -EFAULT)
			return fail(EFAULT, std::string(proc_mib_path) +
						    ": the driver refused \"mib " +
						    word + "\"");
		/* the file is there, so the driver is: its bus is not */
		if (r == -ENODEV)
			return fail(ENODEV, std::string(proc_mib_path) +
						    ": \"mib " + word +
						    "\" failed: " +
						    bus_gone_message);
		if (r < 0)
			return fail(-r, file_error(proc_mib_path, -r));
		return 0;
	});
}

int qn7360_wol_enable(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return call(chip, QN7360_IOC_WOL_ENABLE, nullptr, "WOL enable");
	});
}

int qn7360_wol_disable(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return call(chip, QN7360_IOC_WOL_DISABLE, nullptr,
			    "WOL disable");
	});
}

/*
 * The driver hands back the status register as the ioctl's result, and a
 * status from 0xFFFFF001 up lies in the range the system call reports as
 * an errno: 0xFFFFFFFF, a dark switch's all ones, arrives as EPERM, the
 * refusal of a caller without CAP_NET_ADMIN.  The driver refuses a change
 * before it looks at the record, so a register write without one tells a
 * refusal (EPERM again) from a caller it lets in (EFAULT, nothing done),
 * with nothing on the bus.  For a caller let in, a read of the check
 * register says the rest: an ioctl that fails there too is the failure
 * (the bus gone, not the driver's device), a switch that reads all ones
 * there is dark, and one that answers makes the number the status it is.
 */
int qn7360_wol_clear(struct qn7360_chip *chip, uint32_t *status)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "WOL clear";
		std::uint32_t check = 0;
		int r = open_device(chip);
		long ret, probe;

		if (r < 0)
			return r;
		ret = chip->io->ioctl(chip->ctx, QN7360_IOC_WOL_CLEAR, nullptr);
		if (ret >= 0 || ret < -4095) {
			if (status)
				*status = static_cast<std::uint32_t>(ret);
			return 0;
		}
		if (ret == -EPERM &&
		    chip->io->ioctl(chip->ctx, QN7360_IOC_SWITCH_WRITE,
				    nullptr) == -EPERM)
			return ioctl_failed(chip, what, EPERM);
		probe = read_check_reg(chip, &check);
		if (probe < 0)
			return ioctl_failed(chip, what,
					    static_cast<int>(-probe));
		if (check == dark_word)
			return fail(EHOSTDOWN, dark_message);
		if (status)
			*status = static_cast<std::uint32_t>(ret);
		return 0;
	});
}

int qn7360_wol_state(struct qn7360_chip *chip, struct qn7360_wol *state)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::uint32_t mask = 0, hi = 0, lo = 0;
		int r;

		if (!state)
			return bad_argument("qn7360_wol_state: no result "
					    "(NULL)");
		if ((r = qn7360_reg_read(chip, intr_mask_reg, &mask)) < 0 ||
		    (r = qn7360_reg_read(chip, switch_mac_hi_reg, &hi)) < 0 ||
		    (r = qn7360_reg_read(chip, switch_mac_lo_reg, &lo)) < 0)
			return r;
		state->interrupt_enabled = (mask & wol_intr_bit) != 0;
		state->mac[0] = static_cast<std::uint8_t>(hi >> 24);
		state->mac[1] = static_cast<std::uint8_t>(hi >> 16);
		state->mac[2] = static_cast<std::uint8_t>(hi >> 8);
		state->mac[3] = static_cast<std::uint8_t>(hi);
		state->mac[4] = static_cast<std::uint8_t>(lo >> 8);
		state->mac[5] = static_cast<std::uint8_t>(lo);
		return 0;
	});
}

int qn7360_wol_action(struct qn7360_chip *chip, int *action)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		std::string path(wol_action_path);
		char buf[256];
		std::string text;
		std::size_t used = 0;
		int v = 0;
		long n;

		if (!action)
			return bad_argument("qn7360_wol_action: no result "
					    "(NULL)");
		n = chip->io->read_file(chip->ctx, path.c_str(), buf,
					sizeof(buf));
		if (n < 0)
			return fail(static_cast<int>(-n),
				    file_error(path, static_cast<int>(-n)));
		text.assign(buf, static_cast<std::size_t>(
					 std::min<long>(n, sizeof(buf))));
		try {
			v = std::stoi(text, &used, 10);
		} catch (const std::invalid_argument &) {
			used = 0;
		} catch (const std::out_of_range &) {
			used = 0;
		}
		while (used < text.size() && text[used] == '\n')
			used++;
		if (used == 0 || used != text.size())
			return fail(EIO, path + ": unexpected content \"" +
						 text + "\"");
		*action = v;
		return 0;
	});
}

/*
 * Power-on pulses the reset line, and the switch comes back with its reset
 * defaults: no MAC, no wake rule, the WOL interrupt off.  The driver does
 * not program it again, so the library does when asked to and the
 * driver's last request was to have WOL armed.  The request is read before
 * anything changes, so a driver that cannot say leaves the power as it
 * was.
 *
 * The driver answers ENODEV both for a board without a power line and
 * once its bus has gone; a register read, which needs no power line,
 * tells the two apart.
 */
int qn7360_power(struct qn7360_chip *chip, int request, unsigned int flags,
		 int *on, int *rearmed)
{
	if (rearmed)
		*rearmed = 0;
	if (!chip)
		return no_chip();
	return guarded([&] {
		__u32 word = static_cast<__u32>(request);
		std::uint32_t check = 0;
		int action = 0;
		long ret;
		int r;

		if (request != QN7360_POWER_OFF && request != QN7360_POWER_ON &&
		    request != QN7360_POWER_QUERY)
			return bad_argument(strprintf("unknown power request "
						      "%d",
						      request));
		if (flags & ~QN7360_POWER_REARM)
			return bad_argument("qn7360_power: unknown flags");
		if (request == QN7360_POWER_ON && (flags & QN7360_POWER_REARM)) {
			r = qn7360_wol_action(chip, &action);
			if (r < 0)
				return r;
		}
		r = open_device(chip);
		if (r < 0)
			return r;
		ret = chip->io->ioctl(chip->ctx, QN7360_IOC_PWR_CTRL, &word);
		if (ret == -ENODEV && read_check_reg(chip, &check) != -ENODEV)
			return fail(EOPNOTSUPP,
				    "power control is not available: the "
				    "driver has no power line (no power-gpios "
				    "in the device tree)");
		if (ret < 0)
			return ioctl_failed(chip, "power control",
					    static_cast<int>(-ret));
		if (on)
			*on = word != 0;
		if (word != 0 && action == wol_action_enable) {
			r = qn7360_wol_enable(chip);
			if (r < 0)
				return r;
			if (rearmed)
				*rearmed = 1;
		}
		return 0;
	});
}

int qn7360_link_up(struct qn7360_chip *chip, unsigned int port)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return link_cmd(chip, QN7360_IOC_PORT_LINK_UP, port,
				"the link was not set up", "link up");
	});
}

int qn7360_link_down(struct qn7360_chip *chip, unsigned int port)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return link_cmd(chip, QN7360_IOC_PORT_LINK_DOWN, port,
				"the link was not set down", "link down");
	});
}

/* a dark switch's status register reads all ones: every link up */
int qn7360_link_status(struct qn7360_chip *chip, unsigned int port, int *up)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "link status";
		__u32 word = port;
		int r = check_port(port, QN7360_LINK_PORTS, "internal PHY");

		if (r < 0)
			return r;
		r = call(chip, QN7360_IOC_PORT_LINK_STATUS, &word, what);
		if (r == 0 && word != 0)
			r = switch_answers(chip, what);
		if (r == 0 && up)
			*up = word != 0;
		return r;
	});
}

/*
 * The driver compares and answers ENODEV for a switch that fails the
 * check and for a bus that has gone; only a failed check needs the value,
 * and the read of it tells the cases apart.
 */
int qn7360_check_ready(struct qn7360_chip *chip, uint32_t *value)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		const char *what = "hardware check";
		std::uint32_t v = 0;
		int r = open_device(chip);
		long ret;

		if (r < 0)
			return r;
		ret = chip->io->ioctl(chip->ctx, QN7360_IOC_HW_CHECK, nullptr);
		if (ret == -ENODEV) {
			ret = read_check_reg(chip, &v);
			if (ret < 0)
				return ioctl_failed(chip, what,
						    static_cast<int>(-ret));
			if (value)
				*value = v;
			if (v == dark_word)
				return fail(EHOSTDOWN, dark_message);
			return fail(EIO, strprintf("the switch is not ready: "
						   "register 0x%x reads 0x%x, "
						   "not 0x%x",
						   hw_check_reg, v,
						   hw_check_value));
		}
		if (ret < 0)
			return ioctl_failed(chip, what, static_cast<int>(-ret));
		if (value)
			*value = hw_check_value;
		return 0;
	});
}

int qn7360_intr_read_clear(struct qn7360_chip *chip)
{
	if (!chip)
		return no_chip();
	return guarded([&] {
		return call(chip, QN7360_IOC_INTR_READ_CLEAR, nullptr,
			    "interrupt read-clear");
	});
}

}  // extern "C"
