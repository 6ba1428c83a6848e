// SPDX-License-Identifier: GPL-2.0-only
/*
 * The fifteen ioctl commands of /dev/qn7360 on the board, as a program
 * sees them through the C library: results, errno values, the records
 * copied back, the switch behind the bus, and the log.  Built as a 32-bit
 * program the same tests go through the kernel's compatibility entry.
 */
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "fixture.h"
#include "tests/support/uapi_pins.h"

namespace qnboard {
namespace {

// Checks each command from several sides at once. A test prepares the switch through sim, calls
// the driver through its own open file dev, then compares the result, the record, the switch state
// and the log lines. The back door leaves no trace in the access log or the frame count, so these
// show the driver's work alone even when peeks and pokes are mixed in. The derived classes run one
// body over many ports or commands; the two fault groups tell a record refused before the
// operation from one that fails after it.
class Ioctl : public BoardTest {
protected:
	Device dev;
};

// A call that returned 0 and left no errno. Commands that return data as their result, such as the
// WOL clear, match it only when that data is 0.
constexpr SysResult kOk = { 0, 0 };

TEST_F(Ioctl, NumbersOutsideTheTableAreRefusedSilently)
{
	/* each is a command's number with another direction or size */
	const unsigned long numbers[] = {
		0x5901,	    0xC0045901, 0x590B,	    0x40045905,
		0x4004590E, 0x8004590D, 0xC0085902, 0x40085901,
		0x5900,	    0x5910,	0x5A07,	    0xC004590C,
	};
	qn7360_reg_arg rec = { kHwCheck, 0 };

	// rec names a register that can be read, so a number wrongly taken for a read would show in
	// reg_val or in the frame count.
	for (unsigned long nr : numbers) {
		SCOPED_TRACE(nr);
		EXPECT_EQ(dev.ioctl(nr, &rec), (SysResult{ -1, ENOTTY }));
	}
	EXPECT_EQ(rec.reg_val, 0u);
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

TEST_F(Ioctl, SwitchRegistersRoundTrip)
{
	// The value starts as 0xdead so that a call which succeeds without filling the record is
	// noticed.
	qn7360_reg_arg rd = { kHwCheck, 0xdead };
	qn7360_reg_arg wr = { 0x90040, 0xdeadbeef };

	EXPECT_EQ(dev.ioctl(QN7360_IOC_SWITCH_READ, &rd), kOk);
	EXPECT_EQ(rd.reg_addr, kHwCheck);
	EXPECT_EQ(rd.reg_val, 0x7FAu);

	EXPECT_EQ(dev.ioctl(QN7360_IOC_SWITCH_WRITE, &wr), kOk);
	EXPECT_EQ(sim.peek(0x90040), 0xdeadbeefu);

	sim.poke(0x90044, 0x01020304);
	rd = { 0x90044, 0 };
	EXPECT_EQ(dev.ioctl(QN7360_IOC_SWITCH_READ, &rd), kOk);
	EXPECT_EQ(rd.reg_val, 0x01020304u);

	// Only the three driver calls are listed, in their order; the peek and the poke between them
	// are absent.
	EXPECT_EQ(sim.accesses(),
		  (std::vector<Access>{ { false, kHwCheck, kHwCheckValue, 0 },
					{ true, 0x90040, 0xdeadbeef, 0 },
					{ false, 0x90044, 0x01020304, 0 } }));
	// Four frames for each of the three 32-bit accesses.
	EXPECT_EQ(sim.frame_total(), 12);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

TEST_F(Ioctl, PhyRegistersRoundTrip)
{
	qn7360_phy_arg wr = { 2, 16, 0xbeef };
	qn7360_phy_arg id = { 1, 2, 0 };
	qn7360_phy_arg wide = { 33, 16, 0 };
	qn7360_phy_arg ext_wr = { 3, 0x1a, 0x1234 };
	qn7360_phy_arg ext_rd = { 3, 0x1b, 0 };

	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_WRITE, &wr), kOk);
	EXPECT_EQ(sim.phy_peek(2, 16), 0xbeef);

	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_READ, &id), kOk);
	EXPECT_EQ(id.phy_addr, 1);
	EXPECT_EQ(id.reg_addr, 2);
	EXPECT_EQ(id.reg_val, 0x7360);

	/* address and register are used modulo 32: PHY 33 is PHY 1 */
	sim.phy_poke(1, 16, 0x3131);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_READ, &wide), kOk);
	EXPECT_EQ(wide.phy_addr, 33);
	EXPECT_EQ(wide.reg_val, 0x3131);

	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_EXT_WRITE, &ext_wr), kOk);
	EXPECT_EQ(sim.ext_peek(3, 0x1a), 0x1234);
	// The extended write selects its register through PHY register 30, which still holds the
	// number afterwards.
	EXPECT_EQ(sim.phy_peek(3, 30), 0x1a);

	sim.ext_poke(3, 0x1b, 0xcafe);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_EXT_READ, &ext_rd), kOk);
	EXPECT_EQ(ext_rd.reg_addr, 0x1b);
	EXPECT_EQ(ext_rd.reg_val, 0xcafe);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

/* a read-data register of all ones is a value read, not a time-out */
TEST_F(Ioctl, PhyReadsOfAllOnesSucceed)
{
	qn7360_phy_arg rd = { 1, 16, 0 };
	qn7360_phy_arg ext_rd = { 1, 0x1c, 0 };

	sim.phy_poke(1, 16, 0xffff);
	sim.ext_poke(1, 0x1c, 0xffff);
	// With the upper half set as well, a PHY value of 0xffff makes the whole 32-bit read-data word
	// 0xFFFFFFFF, the same pattern a timed-out read shows in the text interface.
	sim.rdata_upper(0xffff);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_READ, &rd), kOk);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_EXT_READ, &ext_rd), kOk);
	sim.rdata_upper(0);
	EXPECT_EQ(rd.reg_val, 0xffff);
	EXPECT_EQ(ext_rd.reg_val, 0xffff);
	EXPECT_EQ(ext_rd.reg_addr, 0x1c);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

/*
 * A PHY that stays busy: the reads fail with ETIMEDOUT and still hand back
 * 0xFFFF, the link commands fail the same way and log nothing, the writes
 * return the driver's -1, which reaches a program as errno EPERM.  The
 * extended write stops at its select: the extended register keeps its
 * value.
 */
TEST_F(Ioctl, BusyPhyFailsEveryCallThatNeedsIt)
{
	qn7360_phy_arg rd = { 1, 2, 0 };
	qn7360_phy_arg ext_rd = { 1, 0x1a, 0 };
	qn7360_phy_arg wr = { 1, 16, 0x1111 };
	qn7360_phy_arg ext_wr = { 1, 0x1a, 0x1111 };
	__u32 port = 1;

	// Both registers get values other than the 0x1111 written below, so a write that got through
	// in spite of the busy PHY would be seen at the end.
	sim.phy_poke(1, 16, 0);
	sim.ext_poke(1, 0x1a, 0x2222);
	// -1 keeps the PHY busy without end, until the count is set back to 0.
	sim.busy_polls(-1);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_READ, &rd),
		  (SysResult{ -1, ETIMEDOUT }));
	EXPECT_EQ(rd.reg_val, 0xffff);
	EXPECT_EQ(rd.phy_addr, 1);
	EXPECT_EQ(rd.reg_addr, 2);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_EXT_READ, &ext_rd),
		  (SysResult{ -1, ETIMEDOUT }));
	EXPECT_EQ(ext_rd.reg_val, 0xffff);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_WRITE, &wr), (SysResult{ -1, EPERM }));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PHY_EXT_WRITE, &ext_wr),
		  (SysResult{ -1, EPERM }));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PORT_LINK_UP, &port),
		  (SysResult{ -1, ETIMEDOUT }));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PORT_LINK_DOWN, &port),
		  (SysResult{ -1, ETIMEDOUT }));
	sim.busy_polls(0);
	EXPECT_EQ(sim.phy_peek(1, 16), 0);
	EXPECT_EQ(sim.ext_peek(1, 0x1a), 0x2222);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

TEST_F(Ioctl, HardwareCheckReportsTheSwitch)
{
	EXPECT_EQ(dev.ioctl(QN7360_IOC_HW_CHECK), kOk);
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{
			  info("Hardware check: ready (0x80100 == 0x7FA)") });

	sim.poke(kHwCheck, 0);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_HW_CHECK), (SysResult{ -1, ENODEV }));
	// Holds the second call's line alone: driver_lines returns what was logged since it was last
	// asked.
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{ err(
			  "Hardware check: not ready (read 0x80100, expect 0x7FA, but read val = 0x0)") });
}

class IoctlLink : public Ioctl, public ::testing::WithParamInterface<uint32_t> {
protected:
	// The port is a copy, so whatever the driver writes back into the word stays here and the
	// caller's number remains usable.
	SysResult link(unsigned long cmd, uint32_t port)
	{
		return dev.ioctl(cmd, &port);
	}

	// One word serves both ways: the port number goes in and the link state, 1 or 0, comes out in
	// its place. EXPECT is used since ASSERT needs a function that returns void.
	uint32_t status(uint32_t port)
	{
		EXPECT_EQ(dev.ioctl(QN7360_IOC_PORT_LINK_STATUS, &port), kOk);
		return port;
	}
};

TEST_P(IoctlLink, DownAndUpDriveThePhyAndThePortStatusFollows)
{
	uint32_t port = GetParam();
	std::string p = std::to_string(port);

	EXPECT_EQ(status(port), 1u);
	EXPECT_EQ(link(QN7360_IOC_PORT_LINK_DOWN, port), kOk);
	// 0x1940 is the normal 0x1140 with the power-down bit 0x0800 added; the link goes down because
	// the PHY is switched off.
	EXPECT_EQ(sim.phy_peek(port, 0), 0x1940);
	EXPECT_EQ(dev.reg_read(port_status(port)) & kPortLinkUp, 0u);
	EXPECT_EQ(status(port), 0u);

	EXPECT_EQ(link(QN7360_IOC_PORT_LINK_UP, port), kOk);
	/* the reset bit of 0x9140 clears itself */
	EXPECT_EQ(sim.phy_peek(port, 0), 0x1140);
	EXPECT_EQ(dev.reg_read(port_status(port)) & kPortLinkUp, kPortLinkUp);
	EXPECT_EQ(status(port), 1u);

	EXPECT_EQ(log.driver_lines(),
		  (std::vector<std::string>{
			  info("Port " + p + " link set to DOWN"),
			  info("Port " + p + " link set to UP") }));
}

// The end of Range is exclusive: ports 0 to 4. Port 5 is the first refused one and belongs to
// IoctlBadPort.
INSTANTIATE_TEST_SUITE_P(Ports, IoctlLink, ::testing::Range(0u, 5u));

TEST_F(Ioctl, LinkStatusFollowsTheCable)
{
	uint32_t port = 3;

	sim.cable(3, false);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PORT_LINK_STATUS, &port), kOk);
	EXPECT_EQ(port, 0u);
	sim.cable(3, true);
	// The call before replaced the port number with the link state, so it has to be set again.
	port = 3;
	EXPECT_EQ(dev.ioctl(QN7360_IOC_PORT_LINK_STATUS, &port), kOk);
	EXPECT_EQ(port, 1u);
	ASSERT_FALSE(sim.accesses().empty());
	// The answer came from port 3's status register on the bus, not from a remembered state.
	EXPECT_EQ(sim.accesses().back().addr, 0x8020Cu);
}

// The line is the error expected in the log and also names the case in the test output.
struct BadPortCase {
	unsigned long cmd;
	uint32_t port;
	const char *line;
};

void PrintTo(const BadPortCase &c, std::ostream *os)
{
	*os << c.line;
}

class IoctlBadPort : public Ioctl,
		     public ::testing::WithParamInterface<BadPortCase> {};

TEST_P(IoctlBadPort, IsRefusedBeforeTheBus)
{
	const BadPortCase &c = GetParam();
	uint32_t word = c.port;

	EXPECT_EQ(dev.ioctl(c.cmd, &word), (SysResult{ -1, EINVAL }));
	// A refused call must not write a link state over the port number.
	EXPECT_EQ(word, c.port);
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{ err(c.line) });
}

// The word is unsigned here but the driver prints it signed: 0xFFFFFFFF appears as -1 and
// 0x80000000 as -2147483648. These cases make sure that negative numbers are refused just like
// those above 4.
INSTANTIATE_TEST_SUITE_P(
	Ports, IoctlBadPort,
	::testing::Values(
		BadPortCase{ QN7360_IOC_PORT_LINK_UP, 5,
			     "Invalid port number for link up: 5" },
		BadPortCase{ QN7360_IOC_PORT_LINK_UP, 0xFFFFFFFF,
			     "Invalid port number for link up: -1" },
		BadPortCase{ QN7360_IOC_PORT_LINK_DOWN, 5,
			     "Invalid port number for link down: 5" },
		BadPortCase{ QN7360_IOC_PORT_LINK_DOWN, 0x80000000,
			     "Invalid port number for link down: -2147483648" },
		BadPortCase{ QN7360_IOC_PORT_LINK_STATUS, 5,
			     "Invalid port number: 5" },
		BadPortCase{ QN7360_IOC_PORT_LINK_STATUS, 100,
			     "Invalid port number: 100" }));

TEST_F(Ioctl, InterruptReadClearEmptiesTheStatus)
{
	// A second bit beside the WOL bit shows that the whole status is cleared, not the WOL bit
	// alone.
	sim.poke(kIntrStatus, kWolBit | 0x1);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_INTR_READ_CLEAR), kOk);
	EXPECT_EQ(sim.peek(kIntrStatus), 0u);
	/* a line without a line end, printed as its own record */
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{ info("read clear 0x80044") });
	// Unlike the WOL clear, which leaves 2 here, this command does not touch the parameter.
	EXPECT_EQ(param("wol_action"), "1");
	/* nothing is left for the WOL clear to find */
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), kOk);
}

TEST_F(Ioctl, WolClearReturnsTheStatusItRead)
{
	sim.poke(kIntrStatus, kWolBit);
	// The status travels as the call's return value, so a positive result is data, not an error.
	// The read also clears it, which is why the same call right after returns 0 and logs a miss.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), (SysResult{ 0x04000000, 0 }));
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR), kOk);
	EXPECT_EQ(log.driver_lines(),
		  cat({ wol_clear_lines(true), wol_clear_lines(false) }));
	EXPECT_EQ(param("wol_action"), "2");

	/* bit 31 makes the result negative, yet outside the errno range */
	sim.poke(kIntrStatus, 0x84000000);
	// As a signed 32-bit number this is -2080374784. The C library turns only -4095 to -1 into
	// errno, so the value arrives whole and errno stays 0.
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_CLEAR),
		  (SysResult{ static_cast<int32_t>(0x84000000), 0 }));
}

TEST_F(Ioctl, WolDisableClearsOnlyTheInterruptEnable)
{
	// The extra bits 0x101 must survive: the driver may clear its own bit but not overwrite the
	// mask.
	sim.poke(kIntrMask, kWolBit | 0x101);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_DISABLE), kOk);
	EXPECT_EQ(sim.peek(kIntrMask), 0x101u);
	// The enable bit and the installed address stay in place; only the interrupt is cut off.
	EXPECT_EQ(sim.peek(kGlobalCtrl) & 0x4, 0x4u);
	EXPECT_EQ(sim.peek(0x204A00), 0x52540012u);
	EXPECT_EQ(log.driver_lines(),
		  std::vector<std::string>{ info("WOL disabled") });
	EXPECT_EQ(param("wol_action"), "3");
}

TEST_F(Ioctl, WolEnableInstallsEth0sAddress)
{
	// Start-up has already armed WOL, so the registers are emptied first; otherwise the checks
	// below would pass even if the command did nothing.
	sim.poke(kMacLo, 0);
	sim.poke(kMacHi, 0);
	sim.poke(kIntrMask, 0);
	EXPECT_EQ(dev.ioctl(QN7360_IOC_WOL_ENABLE), kOk);
	EXPECT_EQ(sim.peek(kMacLo), 0x3456u);
	EXPECT_EQ(sim.peek(kMacHi), 0x52540012u);
	EXPECT_EQ(sim.peek(kIntrMask), kWolBit);
	EXPECT_EQ(log.driver_lines(), wol_enable_lines(kEth0Mac));
	EXPECT_EQ(param("wol_action"), "1");
	/* the MAC install's two writes and the rule's 54 accesses */
	EXPECT_EQ(sim.accesses().size(), 56u);
}

/* a record that cannot be read in: -EFAULT before anything else */
class IoctlCopyIn : public Ioctl,
		    public ::testing::WithParamInterface<unsigned long> {};

TEST_P(IoctlCopyIn, FaultTouchesNothing)
{
	FaultPages pages;
	// Power switching shows in this count rather than in bus frames, so the power command needs a
	// check of its own.
	long falls = sim.state().at("power_falls");

	EXPECT_EQ(dev.ioctl(GetParam(), pages.fault()),
		  (SysResult{ -1, EFAULT }));
	/* a record that starts readable and runs into the fault */
	EXPECT_EQ(dev.ioctl(GetParam(), pages.tail(2)),
		  (SysResult{ -1, EFAULT }));
	EXPECT_EQ(sim.frame_total(), 0);
	EXPECT_EQ(sim.state().at("power_falls"), falls);
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

// The ten commands that take a record. The other five are called without an argument in the tests
// above and have nothing to copy in.
INSTANTIATE_TEST_SUITE_P(
	Records, IoctlCopyIn,
	::testing::Values(QN7360_IOC_SWITCH_READ, QN7360_IOC_SWITCH_WRITE,
			  QN7360_IOC_PHY_READ, QN7360_IOC_PHY_WRITE,
			  QN7360_IOC_PHY_EXT_READ, QN7360_IOC_PHY_EXT_WRITE,
			  QN7360_IOC_PWR_CTRL, QN7360_IOC_PORT_LINK_UP,
			  QN7360_IOC_PORT_LINK_DOWN, QN7360_IOC_PORT_LINK_STATUS));

/* a record that cannot be written back: -EFAULT after the operation ran */
struct CopyOutCase {
	const char *name;
	unsigned long cmd;
	// The record's raw bytes, of which only the first size bytes are used: a 4-byte record ignores
	// the second word.
	uint32_t words[2];
	size_t size;
	// The bus access expected last; address 0 means that none is checked, as for the power query.
	Access last;
};

void PrintTo(const CopyOutCase &c, std::ostream *os)
{
	*os << c.name;
}

class IoctlCopyOut : public Ioctl,
		     public ::testing::WithParamInterface<CopyOutCase> {};

TEST_P(IoctlCopyOut, FaultComesAfterTheOperation)
{
	const CopyOutCase &c = GetParam();
	FaultPages pages;
	char *rec = pages.tail(c.size);

	// The record has to be filled before the page becomes read-only. From then on the driver can
	// still read it, and only the copy back faults.
	std::memcpy(rec, c.words, c.size);
	pages.read_only();
	EXPECT_EQ(dev.ioctl(c.cmd, rec), (SysResult{ -1, EFAULT }));
	if (c.last.addr) {
		ASSERT_FALSE(sim.accesses().empty());
		// The operation's own access in the log proves that it ran before EFAULT was returned.
		EXPECT_EQ(sim.accesses().back(), c.last);
	}
	EXPECT_EQ(log.driver_lines(), std::vector<std::string>{});
}

// The PHY record packs PHY, register and value into one word. On a little-endian machine 0x0201 is
// stored as the bytes 01 02, so PHY 1 comes first and register 2 after it.
INSTANTIATE_TEST_SUITE_P(
	Records, IoctlCopyOut,
	::testing::Values(CopyOutCase{ "switch_read",
				       QN7360_IOC_SWITCH_READ,
				       { kHwCheck, 0 },
				       8,
				       { false, kHwCheck, kHwCheckValue, 0 } },
			  /* PHY 1, register 2: the identifier, read from the master */
			  CopyOutCase{ "phy_read",
				       QN7360_IOC_PHY_READ,
				       { 0x0201, 0 },
				       4,
				       { false, kMdioRdata, 0x7360, 0 } },
			  CopyOutCase{ "link_status",
				       QN7360_IOC_PORT_LINK_STATUS,
				       { 2, 0 },
				       4,
				       { false, port_status(2), 0x106, 0 } },
			  CopyOutCase{ "power_query",
				       QN7360_IOC_PWR_CTRL,
				       { 2, 0 },
				       4,
				       { false, 0, 0, 0 } }),
	[](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace qnboard
