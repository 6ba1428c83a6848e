// SPDX-License-Identifier: GPL-2.0-only
/*
 * The board as the suite drives it.
 */
#include "board.h"
#include "kmsg.h"

#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace qnboard {

namespace {

// Steers and inspects the board from two sides. Sim writes short text commands into the fixture's
// debugfs files and parses what they show, so it reaches the switch without the driver, while
// Device and the parameter helpers go through the driver. A Sim write that fails throws, as do the
// Device register helpers; calls that return a SysResult leave the judgement to the caller.
// restore_board uses both sides to bring back the start-up state, and the last functions change a
// network interface through socket ioctls.
std::string hex(uint32_t v)
{
	char buf[16];

	std::snprintf(buf, sizeof(buf), "%x", v);
	return buf;
}

// Reads pairs separated by white space. Base 0 takes decimal and 0x values alike, and a value that
// is not a whole number is left out: "bus_mode wire" gives no entry, so on_wire has to search the
// raw text. A key that comes twice keeps its last value.
std::map<std::string, long long> key_values(const std::string &text)
{
	std::map<std::string, long long> out;
	std::istringstream in(text);
	std::string key, value;

	while (in >> key >> value) {
		char *end;
		long long v = std::strtoll(value.c_str(), &end, 0);

		if (*end == '\0')
			out[key] = v;
	}
	return out;
}

/* "0x%x 0x%08x", the selected register and its value: the second field */
unsigned long field(const std::string &text, int index)
{
	// The index counts from 0: 1 picks the value in the "reg" view, 2 the value in the PHY views.
	// Too few words throw.
	std::istringstream in(text);
	std::string word;

	for (int i = 0; i <= index; i++)
		if (!(in >> word))
			throw std::runtime_error("short view: " + text);
	return std::stoul(word, nullptr, 0);
}

} // namespace

void Sim::control(const std::string &name, const std::string &text)
{
	SysResult r = write_file(kSim + name, text);

	// A short write is a failure too: the fixture has to take the whole text.
	if (r.ret != static_cast<long>(text.size()))
		throw std::runtime_error("fixture control " + name + " '" +
					 text + "': " + qnboard::to_string(r));
}

std::string Sim::view(const std::string &name)
{
	return read_file(kSim + name);
}

uint32_t Sim::peek(uint32_t addr)
{
	// This write only selects the register; the view then shows the selection with its value. The
	// selection is kept in the fixture, so another one must not come in between.
	control("reg", hex(addr));
	return field(view("reg"), 1);
}

void Sim::poke(uint32_t addr, uint32_t val)
{
	control("reg", hex(addr) + " " + hex(val));
}

uint16_t Sim::phy_peek(int phy, int reg)
{
	control("phy", std::to_string(phy) + " " + std::to_string(reg));
	return field(view("phy"), 2);
}

void Sim::phy_poke(int phy, int reg, uint16_t val)
{
	control("phy", std::to_string(phy) + " " + std::to_string(reg) + " " +
			       hex(val));
}

uint16_t Sim::ext_peek(int phy, uint16_t ereg)
{
	control("phy_ext", std::to_string(phy) + " " + hex(ereg));
	return field(view("phy_ext"), 2);
}

void Sim::ext_poke(int phy, uint16_t ereg, uint16_t val)
{
	control("phy_ext",
		std::to_string(phy) + " " + hex(ereg) + " " + hex(val));
}

void Sim::busy_polls(int polls)
{
	control("busy_polls", std::to_string(polls));
}

void Sim::fail(const char *kind, unsigned int skip, unsigned int count)
{
	control("fail", std::string(kind) + " " + std::to_string(skip) + " " +
				std::to_string(count));
}

void Sim::mib_add(int port, uint32_t offset, uint64_t delta)
{
	control("mib_add", std::to_string(port) + " " + hex(offset) + " " +
				   std::to_string(delta));
}

void Sim::cable(int port, bool plugged)
{
	control("cable", std::to_string(port) + (plugged ? " 1" : " 0"));
}

void Sim::rdata_upper(uint16_t upper)
{
	control("rdata_upper", hex(upper));
}

bool Sim::magic(const std::string &mac)
{
	control("magic", mac);
	return read_line(kSim + "woke") == "1";
}

void Sim::clear_log()
{
	control("clear_log", "1");
}

bool Sim::on_wire()
{
	// The newlines at both ends make this match a whole line, not a part of one.
	return view("state").find("\nbus_mode wire\n") != std::string::npos;
}

std::map<std::string, long long> Sim::state()
{
	return key_values(view("state"));
}

std::map<std::string, long long> Sim::counts()
{
	return key_values(view("counts"));
}

std::vector<Access> Sim::accesses()
{
	return parse_access_log(view("accesses"));
}

std::vector<Frame> Sim::frames()
{
	return parse_frame_log(view("frames"));
}

std::string param(const std::string &name)
{
	return read_line(kParams + name);
}

SysResult set_param(const std::string &name, std::string_view text)
{
	return write_file(kParams + name, text);
}

Device::Device() : fd_(open_or_throw(kDev, O_RDWR))
{
}

SysResult Device::ioctl(unsigned long cmd, void *arg)
{
	return sys_result(::ioctl(fd(), cmd, arg));
}

std::string Device::read_all(size_t chunk)
{
	std::string out;
	std::string buf(chunk, '\0');

	// Starts at the file's present position, not at 0, and stops at the first empty read, so a
	// second call without a seek returns an empty string.
	for (;;) {
		ssize_t n = ::read(fd(), buf.data(), chunk);

		if (n < 0)
			throw std::runtime_error("read of " + kDev + ": " +
						 errno_name(errno));
		if (n == 0)
			return out;
		out.append(buf.data(), n);
	}
}

SysResult Device::seek(off_t offset, int whence)
{
	return sys_result(lseek(fd(), offset, whence));
}

uint32_t Device::reg_read(uint32_t addr)
{
	qn7360_reg_arg rec = { addr, 0 };

	if (ioctl(QN7360_IOC_SWITCH_READ, &rec).ret)
		throw std::runtime_error("QN7360_IOC_SWITCH_READ failed");
	return rec.reg_val;
}

void Device::reg_write(uint32_t addr, uint32_t val)
{
	qn7360_reg_arg rec = { addr, val };

	if (ioctl(QN7360_IOC_SWITCH_WRITE, &rec).ret)
		throw std::runtime_error("QN7360_IOC_SWITCH_WRITE failed");
}

/*
 * Everything a test may leave changed, put back through the back door
 * where the driver has no say in it and through the driver where it has:
 * the next test starts from the board as start-up left it.
 */
void restore_board(Sim &sim)
{
	// 52:54:00:12:34:56 as the registers hold it: the first four bytes in the high word, the last
	// two in the low one.
	const uint32_t want_lo = 0x3456, want_hi = 0x52540012;

	// The trace goes off first and the injected faults next, so that the driver calls further down
	// run quietly and meet no leftover failure.
	set_param("qn7360_debug", "0");
	sim.busy_polls(0);
	sim.fail("read", 0, 0);
	sim.fail("write", 0, 0);
	sim.rdata_upper(0);
	for (int port = 0; port < 5; port++) {
		sim.cable(port, true);
		if (sim.phy_peek(port, 0) != 0x1140)
			sim.phy_poke(port, 0, 0x1140);
	}
	// Power comes before the register checks below, so that they judge the powered switch.
	if (sim.state().at("power_level") == 0)
		set_param("pwr_ctrl", "1");
	if (sim.peek(kHwCheck) != kHwCheckValue)
		sim.poke(kHwCheck, kHwCheckValue);
	if (sim.peek(kGlobalCtrl) & 0x2)
		sim.poke(kGlobalCtrl, sim.peek(kGlobalCtrl) & ~0x2u);
	// One missing piece, from the parameter to the address registers, is enough to have the driver
	// arm again; an intact arming is left alone.
	if (param("wol_action") != "1" || !(sim.peek(kGlobalCtrl) & 0x4) ||
	    !(sim.peek(kIntrMask) & kWolBit) || sim.peek(kMacLo) != want_lo ||
	    sim.peek(kMacHi) != want_hi || sim.peek(0x204600) != 0xFFFF5254)
		set_param("wol_action", "1");
	// Comes last, so that a status bit raised during the steps above is cleared as well.
	sim.poke(kIntrStatus, 0);
}

std::vector<std::string> wol_enable_lines(const std::string &mac)
{
	return {
		info("Switch install MAC=" + mac),
		info("qn_switch_mac_install"),
		info("qn_wol_rule_install"),
		info("Switch WOL enabled"),
	};
}

std::vector<std::string> wol_clear_lines(bool hit)
{
	if (hit)
		return { info("Wol hit"),
			 info("INTR_STATUSM_REG 0x80044 VAL = 0x4000000") };
	return { info("Wol not hit"), info("INTR_STATUSM_REG 0x80044 VAL = 0x0") };
}

namespace {

Fd inet_socket()
{
	Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));

	if (!s.ok())
		throw std::runtime_error("no socket");
	return s;
}

void if_ioctl(int fd, unsigned long req, ifreq &ifr, const char *what)
{
	if (::ioctl(fd, req, &ifr))
		throw std::runtime_error(std::string(what) + " of " +
					 ifr.ifr_name + ": " + errno_name(errno));
}

// Clearing first and copying at most 15 bytes keeps the name terminated; a longer one is cut.
void copy_name(char (&dst)[IFNAMSIZ], const std::string &name)
{
	std::memset(dst, 0, IFNAMSIZ);
	std::memcpy(dst, name.data(),
		    std::min(name.size(), size_t{ IFNAMSIZ - 1 }));
}

// SIOCSIFFLAGS takes the whole flag word, so the present flags are read first and only IFF_UP is
// changed.
void set_up(int fd, const std::string &ifname, bool up)
{
	ifreq ifr{};

	copy_name(ifr.ifr_name, ifname);
	if_ioctl(fd, SIOCGIFFLAGS, ifr, "SIOCGIFFLAGS");
	if (up)
		ifr.ifr_flags |= IFF_UP;
	else
		ifr.ifr_flags &= ~IFF_UP;
	if_ioctl(fd, SIOCSIFFLAGS, ifr, "SIOCSIFFLAGS");
}

} // namespace

void set_eth0_mac(const std::string &ifname, const std::string &mac)
{
	Fd s = inet_socket();
	ifreq ifr{};
	unsigned int b[6];

	if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2],
			&b[3], &b[4], &b[5]) != 6)
		throw std::runtime_error("bad MAC " + mac);
	// The address is parsed before this, so a malformed one leaves the interface as it was. Many
	// drivers refuse a new address while the interface is up.
	set_up(s.get(), ifname, false);
	copy_name(ifr.ifr_name, ifname);
	ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
	for (int i = 0; i < 6; i++)
		ifr.ifr_hwaddr.sa_data[i] = static_cast<char>(b[i]);
	if_ioctl(s.get(), SIOCSIFHWADDR, ifr, "SIOCSIFHWADDR");
	set_up(s.get(), ifname, true);
}

void rename_if(const std::string &from, const std::string &to)
{
	Fd s = inet_socket();
	ifreq ifr{};

	// The kernel may refuse to rename an interface that is up. Afterwards the old name no longer
	// resolves, so the new one is used to bring it up.
	set_up(s.get(), from, false);
	copy_name(ifr.ifr_name, from);
	copy_name(ifr.ifr_newname, to);
	if_ioctl(s.get(), SIOCSIFNAME, ifr, "SIOCSIFNAME");
	set_up(s.get(), to, true);
}

} // namespace qnboard
