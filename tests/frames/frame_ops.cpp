// SPDX-License-Identifier: GPL-2.0-only
/*
 * The operations, each through every way in that offers it, and how many
 * MDIO frames the protocol needs for each.
 */
#include "tests/frames/frame_ops.hpp"

#include "include/uapi/qn7360.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace qnframes {
namespace {

using qntest::Board;

constexpr unsigned long kAcc = kFramesPerAccess;
// A second copy of the driver's SLAVE_MDIO_POLLS. If that bound changes and this one does not, the
// minimum of the timed-out rows no longer matches the frames the driver sends.
constexpr unsigned long kPolls = 10; /* the busy poll's bound */
/* an internal-PHY transaction whose start register clears on poll k */
constexpr unsigned long phy_done(unsigned long k)
{
	// The fixed four are the control word's read and write, the start write and one data access,
	// which comes before the start for a write and after the last poll for a read. With k = 1 that
	// makes 5 accesses, or 20 frames.
	return (4 + k) * kAcc;
}
// A read that times out never fetches its data, so one fixed access drops out: 3 + 10 = 13
// accesses, or 52 frames.
constexpr unsigned long kPhyReadTimeout = (3 + kPolls) * kAcc;
// A write has stored its data before the start, so a time-out saves nothing: 4 + 10 = 14 accesses,
// or 56 frames.
constexpr unsigned long kPhyWriteTimeout = (4 + kPolls) * kAcc;
// 224 frames with eth0 present; the variant below is two accesses shorter, at 216 frames.
constexpr unsigned long kWolArm = 56 * kAcc;
constexpr unsigned long kWolArmNoEth0 = 54 * kAcc;

// The expected result may be a negative errno, so a row can demand a refusal and still count as
// carried out.
bool proc(std::string_view name, std::string_view text, long want)
{
	return qnhost::proc_write(name, text) == want;
}

// Success here means that the whole text was consumed; a short count fails the row.
bool proc(std::string_view name, std::string_view text)
{
	return proc(name, text, static_cast<long>(text.size()));
}

// Opens the device anew for each command. A failed open short-circuits to false, so the row is
// reported as failed instead of being measured as a cheap operation.
bool text_cmd(std::string_view text, long want)
{
	qnhost::DevFile f("/dev/qn7360");

	return f.is_open() && f.write(text) == want;
}

bool text_cmd(std::string_view text)
{
	return text_cmd(text, static_cast<long>(text.size()));
}

// Copies the record into a user buffer of exactly its size and passes that address as the ioctl
// argument. Only the return code is compared; what the driver puts back into the record is not
// looked at, since these rows are about frames.
template <typename Rec>
bool ioctl_rec(unsigned int cmd, const Rec &rec, long want = 0)
{
	qnhost::DevFile f("/dev/qn7360");
	qnhost::UserBuffer u(sizeof(rec));

	std::memcpy(u.bytes().data(), &rec, sizeof(rec));
	return f.is_open() &&
	       f.ioctl(cmd, reinterpret_cast<unsigned long>(u.user())) == want;
}

// Accepts any non-negative result, where ioctl_rec() insists on one exact value. Commands sent
// this way take no record, so the argument is 0.
bool ioctl_none(unsigned int cmd)
{
	qnhost::DevFile f("/dev/qn7360");

	return f.is_open() && f.ioctl(cmd, 0) >= 0;
}

bool wol_param(std::string_view value)
{
	return qnhost::param_write(qntest::kModuleName, "wol_action", value) ==
	       static_cast<long>(value.size());
}

// Used as a setup step. The traced rows keep the same minimum as their untraced twins, which holds
// the trace to printing without any bus traffic of its own.
void trace_on(Board &b)
{
	b.param_write("qn7360_debug", "1\n");
}

// Keeps the simulated start register non-zero, so the driver's wait loop uses up all of its polls
// and takes the time-out path.
void busy_forever(Board &b)
{
	b.sim([](qn_sim &s) { qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER); });
}

// The value defaults to 0 because the read commands have no use for it on the way in.
qn7360_reg_arg reg(std::uint32_t addr, std::uint32_t val = 0)
{
	return {addr, val};
}

// The second field is the MII register number for plain PHY commands and the extended register
// address for the extended ones, as in phy(1, 0x1a, 5).
qn7360_phy_arg phy(std::uint8_t p, std::uint8_t r, std::uint16_t val = 0)
{
	return {p, r, val};
}

/* one row an operation, as a table reads best */
// clang-format off
std::vector<FrameOp> build()
{
	std::vector<FrameOp> t;
	const std::string one = "1 access x 4";
	const std::string two = "2 accesses x 4";
	const std::string phy1 = "(4 + k) accesses x 4, k = 1";
	const std::string ext1 = "2 transactions x (4 + k) x 4, k = 1";
	// The initialisers below follow the member order of FrameOp: after the minimum come eth0,
	// at_load, setup and run. An empty {} for setup leaves an empty std::function, which measure()
	// skips. Swapping the two adjacent flags would still compile, but would change the board and
	// the loading order.
	auto add = [&t](FrameOp op) { t.push_back(std::move(op)); };

	/* switch registers */
	add({"reg_read_proc", "register read", "/proc/smi", one, kAcc, true, false,
	     {}, [](Board &) { return proc("smi", "read 80100\n"); }});
	add({"reg_read_text", "register read", "/dev/qn7360 text", one, kAcc,
	     true, false, {},
	     [](Board &) { return text_cmd("read 80100\n"); }});
	add({"reg_read_ioctl", "register read", "ioctl SWITCH_READ", one, kAcc,
	     true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_SWITCH_READ, reg(0x80100));
	     }});
	add({"reg_read_traced_proc", "register read, trace on", "/proc/smi",
	     one, kAcc, true, false, trace_on,
	     [](Board &) { return proc("smi", "read 80100\n"); }});
	add({"reg_write_proc", "register write", "/proc/smi", one, kAcc, true,
	     false, {},
	     [](Board &) { return proc("smi", "write 80010 1234\n"); }});
	add({"reg_write_text", "register write", "/dev/qn7360 text", one, kAcc,
	     true, false, {},
	     [](Board &) { return text_cmd("write 80010 1234\n"); }});
	add({"reg_write_ioctl", "register write", "ioctl SWITCH_WRITE", one, kAcc,
	     true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_SWITCH_WRITE,
				      reg(0x80010, 0x1234));
	     }});

	/* internal PHYs, the master answering on the first poll */
	add({"phy_read_proc", "PHY read, done at once", "/proc/smi", phy1,
	     phy_done(1), true, false, {},
	     [](Board &) { return proc("smi", "intphy read 1 2\n"); }});
	add({"phy_read_text", "PHY read, done at once", "/dev/qn7360 text",
	     phy1, phy_done(1), true, false, {},
	     [](Board &) { return text_cmd("intphy read 1 2\n"); }});
	add({"phy_read_ioctl", "PHY read, done at once", "ioctl PHY_READ", phy1,
	     phy_done(1), true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PHY_READ, phy(1, 2));
	     }});
	add({"phy_write_proc", "PHY write, done at once", "/proc/smi", phy1,
	     phy_done(1), true, false, {},
	     [](Board &) { return proc("smi", "intphy write 1 4 1e1\n"); }});
	add({"phy_write_text", "PHY write, done at once", "/dev/qn7360 text",
	     phy1, phy_done(1), true, false, {},
	     [](Board &) { return text_cmd("intphy write 1 4 1e1\n"); }});
	add({"phy_write_ioctl", "PHY write, done at once", "ioctl PHY_WRITE",
	     phy1, phy_done(1), true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PHY_WRITE, phy(1, 4, 0x1e1));
	     }});

	/* internal PHYs, the master never finishing */
	add({"phy_read_timeout_proc", "PHY read, timed out", "/proc/smi",
	     "(3 + 10 polls) accesses x 4", kPhyReadTimeout, true, false,
	     busy_forever,
	     [](Board &) { return proc("smi", "intphy read 1 2\n"); }});
	// The time-out shows in this row's return code. The /proc row above expects the full text
	// length even though the PHY never answered, so there only the frame count reveals the
	// time-out.
	add({"phy_read_timeout_ioctl", "PHY read, timed out", "ioctl PHY_READ",
	     "(3 + 10 polls) accesses x 4", kPhyReadTimeout, true, false,
	     busy_forever, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PHY_READ, phy(1, 2),
				      -ETIMEDOUT);
	     }});
	add({"phy_write_timeout_proc", "PHY write, timed out", "/proc/smi",
	     "(4 + 10 polls) accesses x 4", kPhyWriteTimeout, true, false,
	     busy_forever,
	     [](Board &) { return proc("smi", "intphy write 1 4 1e1\n"); }});
	add({"phy_write_timeout_ioctl", "PHY write, timed out",
	     "ioctl PHY_WRITE", "(4 + 10 polls) accesses x 4",
	     kPhyWriteTimeout, true, false, busy_forever, [](Board &) {
		     // The write command is expected to report a time-out as -1, unlike the read command,
		     // which gives -ETIMEDOUT. The rows pin both values as they are.
		     return ioctl_rec(QN7360_IOC_PHY_WRITE, phy(1, 4, 0x1e1),
				      -1);
	     }});

	/* extended PHY registers: select through 30, data through 31 */
	add({"ext_read_proc", "extended read", "/proc/smi", ext1,
	     2 * phy_done(1), true, false, {},
	     [](Board &) { return proc("smi", "intphy extread 1 1a\n"); }});
	add({"ext_read_text", "extended read", "/dev/qn7360 text", ext1,
	     2 * phy_done(1), true, false, {},
	     [](Board &) { return text_cmd("intphy extread 1 1a\n"); }});
	// Two complete transactions of 5 accesses each, one to select and one for the data: 10
	// accesses, or 40 frames.
	add({"ext_read_ioctl", "extended read", "ioctl PHY_EXT_READ", ext1,
	     2 * phy_done(1), true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PHY_EXT_READ, phy(1, 0x1a));
	     }});
	add({"ext_write_proc", "extended write", "/proc/smi", ext1,
	     2 * phy_done(1), true, false, {}, [](Board &) {
		     return proc("smi", "intphy extwrite 1 1a 5\n");
	     }});
	add({"ext_write_text", "extended write", "/dev/qn7360 text", ext1,
	     2 * phy_done(1), true, false, {}, [](Board &) {
		     return text_cmd("intphy extwrite 1 1a 5\n");
	     }});
	add({"ext_write_ioctl", "extended write", "ioctl PHY_EXT_WRITE", ext1,
	     2 * phy_done(1), true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PHY_EXT_WRITE,
				      phy(1, 0x1a, 5));
	     }});
	/* a select that times out ends the access */
	add({"ext_read_timeout_ioctl", "extended read, timed out",
	     "ioctl PHY_EXT_READ", "(4 + 10) accesses x 4, the select only",
	     kPhyWriteTimeout, true, false, busy_forever, [](Board &) {
		     // Even for an extended read the select is a PHY write, so the time-out costs 14
		     // accesses, or 56 frames, and not the 52 of a plain read that times out.
		     return ioctl_rec(QN7360_IOC_PHY_EXT_READ, phy(1, 0x1a),
				      -ETIMEDOUT);
	     }});
	add({"ext_write_timeout_ioctl", "extended write, timed out",
	     "ioctl PHY_EXT_WRITE", "(4 + 10) accesses x 4, the select only",
	     kPhyWriteTimeout, true, false, busy_forever, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PHY_EXT_WRITE,
				      phy(1, 0x1a, 5), -1);
	     }});

	/* ports */
	add({"link_status_ioctl", "port link status", "ioctl PORT_LINK_STATUS",
	     one, kAcc, true, false, {}, [](Board &) {
		     // Port 4 is the highest valid one. Its status register is at 0x80200 + 4 * 4 =
		     // 0x80210, and a single read of it answers the query.
		     return ioctl_rec(QN7360_IOC_PORT_LINK_STATUS,
				      std::uint32_t{4});
	     }});
	// Taking a link up or down is one PHY write to register 0 of the port's PHY, so it costs the
	// same 20 frames as any PHY write that finishes on the first poll.
	add({"link_up_ioctl", "port link up", "ioctl PORT_LINK_UP", phy1,
	     phy_done(1), true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PORT_LINK_UP,
				      std::uint32_t{2});
	     }});
	add({"link_down_ioctl", "port link down", "ioctl PORT_LINK_DOWN", phy1,
	     phy_done(1), true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PORT_LINK_DOWN,
				      std::uint32_t{2});
	     }});

	/* MIB counters */
	add({"mib_dump", "MIB dump of one port", "/proc/mib",
	     "44 reads x 4", 44 * kAcc, true, false, {},
	     [](Board &) { return proc("mib", "mib get 3\n"); }});
	// With or without the trace the dump needs 44 * 4 = 176 frames.
	add({"mib_dump_traced", "MIB dump of one port, trace on", "/proc/mib",
	     "44 reads x 4", 44 * kAcc, true, false, trace_on,
	     [](Board &) { return proc("mib", "mib get 3\n"); }});
	// The other bits of the register have to survive, so the read before the write is part of the
	// minimum: 2 accesses, or 8 frames.
	add({"mib_enable", "MIB enable", "/proc/mib",
	     "read-modify-write: " + two, 2 * kAcc, true, false, {},
	     [](Board &) { return proc("mib", "mib enable\n"); }});
	add({"mib_disable", "MIB disable", "/proc/mib",
	     "read-modify-write: " + two, 2 * kAcc, true, false, {},
	     [](Board &) { return proc("mib", "mib disable\n"); }});
	add({"mib_clear", "MIB clear", "/proc/mib",
	     "read, write 0, write bit 30: 3 accesses x 4", 3 * kAcc, true, false,
	     {}, [](Board &) { return proc("mib", "mib clear\n"); }});

	/* Wake-on-LAN */
	add({"wol_enable_ioctl", "WOL enable", "ioctl WOL_ENABLE",
	     "56 accesses x 4", kWolArm, true, false, {},
	     [](Board &) { return ioctl_none(QN7360_IOC_WOL_ENABLE); }});
	add({"wol_enable_param", "WOL enable", "wol_action=1",
	     "56 accesses x 4", kWolArm, true, false, {},
	     [](Board &) { return wol_param("1\n"); }});
	// The first flag after the minimum is false here, which makes measure() build the board
	// without eth0. The command must still succeed, with two accesses fewer.
	add({"wol_enable_no_eth0_ioctl", "WOL enable without eth0",
	     "ioctl WOL_ENABLE", "54 accesses x 4", kWolArmNoEth0, false,
	     false, {},
	     [](Board &) { return ioctl_none(QN7360_IOC_WOL_ENABLE); }});
	add({"wol_enable_no_eth0_param", "WOL enable without eth0",
	     "wol_action=1", "54 accesses x 4", kWolArmNoEth0, false, false,
	     {}, [](Board &) { return wol_param("1\n"); }});
	add({"wol_clear_ioctl", "WOL clear", "ioctl WOL_CLEAR", one, kAcc, true,
	     false, {},
	     [](Board &) { return ioctl_none(QN7360_IOC_WOL_CLEAR); }});
	add({"wol_clear_param", "WOL clear", "wol_action=2", one, kAcc, true,
	     false, {}, [](Board &) { return wol_param("2\n"); }});
	add({"wol_disable_ioctl", "WOL disable", "ioctl WOL_DISABLE",
	     "read-modify-write: " + two, 2 * kAcc, true, false, {},
	     [](Board &) { return ioctl_none(QN7360_IOC_WOL_DISABLE); }});
	add({"wol_disable_param", "WOL disable", "wol_action=3",
	     "read-modify-write: " + two, 2 * kAcc, true, false, {},
	     [](Board &) { return wol_param("3\n"); }});
	// The value is expected to be accepted in full although it starts nothing, so the row checks
	// both the return length and the silence on the bus.
	add({"wol_other_param", "no WOL action", "wol_action=4",
	     "nothing to do", 0, true, false, {},
	     [](Board &) { return wol_param("4\n"); }});
	add({"intr_clear_ioctl", "interrupt status read-clear",
	     "ioctl INTR_READ_CLEAR", one, kAcc, true, false, {}, [](Board &) {
		     return ioctl_none(QN7360_IOC_INTR_READ_CLEAR);
	     }});
	// Needs no setup to be armed: loading the driver already includes the arming, as the start-up
	// rows count it, and measure() loads it before this runs.
	add({"power_off_hook", "power-off with WOL armed", "reboot notifier",
	     one, kAcc, true, false, {}, [](Board &) {
		     return qnhost::reboot_notify(SYS_POWER_OFF).ret ==
			    NOTIFY_OK;
	     }});
	// The same notifier chain with a different event: a restart must return NOTIFY_OK as well, but
	// may not touch the switch.
	add({"restart_hook", "restart", "reboot notifier", "no switch access",
	     0, true, false, {}, [](Board &) {
		     return qnhost::reboot_notify(SYS_DOWN).ret == NOTIFY_OK;
	     }});

	/* board control */
	add({"hw_check_ioctl", "hardware check", "ioctl HW_CHECK", one, kAcc,
	     true, false, {},
	     [](Board &) { return ioctl_none(QN7360_IOC_HW_CHECK); }});
	add({"power_query_ioctl", "power state query", "ioctl PWR_CTRL",
	     "GPIO only", 0, true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PWR_CTRL, std::uint32_t{2});
	     }});
	add({"power_on_ioctl", "power on with reset pulse", "ioctl PWR_CTRL",
	     "GPIO only", 0, true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PWR_CTRL, std::uint32_t{1});
	     }});
	// The second flag is true, so measure() leaves the loading to run() and the log is cleared
	// before it. The frames of the load itself are therefore what is counted: 58 * 4 = 232.
	add({"startup", "start-up", "insmod",
	     "check 1 + clear 1 + arming 56 = 58 accesses x 4",
	     2 * kAcc + kWolArm, true, true, {},
	     [](Board &b) { return b.load() == 0; }});
	// Comes to 224 frames, the same number as arming with eth0 present, but made up differently: 2
	// accesses for check and clear plus 54 for the arming.
	add({"startup_no_eth0", "start-up without eth0", "insmod",
	     "check 1 + clear 1 + arming 54 = 56 accesses x 4",
	     2 * kAcc + kWolArmNoEth0, false, true, {},
	     [](Board &b) { return b.load() == 0; }});
	add({"teardown", "tear-down", "rmmod", "no switch access", 0, true,
	     false, {}, [](Board &b) { return b.unload() == 0; }});

	/* refused commands never reach the bus */
	add({"malformed_proc", "malformed command", "/proc/smi",
	     "refused before any access", 0, true, false, {},
	     [](Board &) { return proc("smi", "intphy peek 1 2\n", -EFAULT); }});
	// The two text interfaces refuse the same malformed line with different codes, -EFAULT from
	// /proc and -EINVAL from the device, so the expected values must not be unified here.
	add({"malformed_text", "malformed command", "/dev/qn7360 text",
	     "refused before any access", 0, true, false, {},
	     [](Board &) { return text_cmd("intphy peek 1 2\n", -EINVAL); }});
	// Ports run from 0 to 4, so 5 is the first invalid number. The driver tests the range before
	// it takes the locks or starts a PHY transaction, hence the minimum of 0.
	add({"bad_port_ioctl", "link up of port 5", "ioctl PORT_LINK_UP",
	     "refused before any access", 0, true, false, {}, [](Board &) {
		     return ioctl_rec(QN7360_IOC_PORT_LINK_UP, std::uint32_t{5},
				      -EINVAL);
	     }});
	return t;
}
// clang-format on

std::string wire_time(unsigned long frames)
{
	/* 64 bit times at 2.5 MHz: 25.6 us a frame */
	char buf[32];

	// The factor is a double, so the product keeps its fraction: 4 frames give 102.4 us and the
	// 232 frames of a start-up give 5939.2 us. This is time on the wire only, without gaps between
	// frames or software delay.
	std::snprintf(buf, sizeof(buf), "%.1f us", frames * 25.6);
	return buf;
}

}  // namespace

// The table is built on the first call and kept for the rest of the program, so references to its
// rows stay valid and later calls return the same vector.
const std::vector<FrameOp> &frame_ops()
{
	static const std::vector<FrameOp> ops = build();

	return ops;
}

// Gives each operation its own board, so that state left by one row cannot change the count of the
// next. The order is load, setup, clear the log, run, then read the totals; moving a step would
// charge its frames to the wrong operation or lose them.
FrameCount measure(const FrameOp &op)
{
	qntest::BoardOptions opts;
	FrameCount c;

	opts.eth0 = op.eth0;
	qntest::Board b(opts);

	// A failed load returns the zeroed counts with ran still false, which keeps it apart from an
	// operation that really needs no frames.
	if (!op.at_load && b.load() != 0)
		return c;
	// Runs after the load, so a switch made busy here does not disturb start-up, and before the
	// log is cleared, so its own effects are not counted. The test is needed because calling an
	// empty std::function throws.
	if (op.setup)
		op.setup(b);
	b.clear_sim_log();
	c.ran = op.run(b);
	// The totals are fetched even when run() returned false, so a failed row still shows how many
	// frames were sent before it gave up.
	b.sim([&c](qn_sim &s) {
		c.frames = qn_sim_frame_total(&s);
		c.accesses = qn_sim_access_total(&s);
		c.out_of_seq = qn_sim_out_of_seq_total(&s);
	});
	return c;
}

// Pairs operations and counts by index, so both vectors must be in the same order. If one is
// shorter, the table ends with it.
std::string markdown(const std::vector<FrameOp> &ops,
		     const std::vector<FrameCount> &counts)
{
	std::ostringstream o;

	o << "| Operation | Way in | Frames | Minimum | Above minimum | "
	     "Wire time at 2.5 MHz | Minimum from the protocol |\n"
	  << "|---|---|---:|---:|---:|---:|---|\n";
	for (std::size_t i = 0; i < ops.size() && i < counts.size(); i++) {
		const FrameOp &op = ops[i];
		const FrameCount &c = counts[i];
		// Both sides are converted to signed first, because an unsigned difference would wrap when
		// fewer frames than the minimum were seen: 16 against 20 must print as -4.
		long above = static_cast<long>(c.frames) -
			     static_cast<long>(op.min_frames);

		// A row that did not run keeps its figures and is marked as failed, so a low count is not
		// mistaken for a cheap operation.
		o << "| " << op.op << " | " << op.way << " | " << c.frames
		  << (c.ran ? "" : " (failed)") << " | " << op.min_frames
		  << " | " << above << " | " << wire_time(c.frames) << " | "
		  << op.derivation << " |\n";
	}
	return o.str();
}

}  // namespace qnframes
