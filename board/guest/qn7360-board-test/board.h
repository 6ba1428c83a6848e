/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The board as the suite drives it: the fixture's test controls in debugfs
 * (the switch seen from behind the bus), the driver's module parameters,
 * and /dev/qn7360 with its ioctl commands.
 */
#ifndef QN_BOARD_BOARD_H
#define QN_BOARD_BOARD_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "uapi/qn7360.h"
#include "sys.h"
#include "tests/support/switch_log.hpp"

namespace qnboard {

inline const std::string kModule = "qn_smi_mib_rw";
inline const std::string kModuleFile = "/lib/modules/board/qn_smi_mib_rw.ko";
inline const std::string kParams = "/sys/module/qn_smi_mib_rw/parameters/";
inline const std::string kSim = "/sys/kernel/debug/qn7360-sim/";
inline const std::string kFixtureParams = "/sys/module/qn7360_fixture/parameters/";
inline const std::string kDev = "/dev/qn7360";
inline const std::string kProcSmi = "/proc/smi";
inline const std::string kProcMib = "/proc/mib";
inline const std::string kEth0Mac = "52:54:00:12:34:56";

/* the switch's registers and the frame and access records, shared with
 * the host suites */
using namespace qnsw;

/* the fixture's controls; every failure to use one throws */
class Sim {
public:
	uint32_t peek(uint32_t addr);
	void poke(uint32_t addr, uint32_t val);
	uint16_t phy_peek(int phy, int reg);
	void phy_poke(int phy, int reg, uint16_t val);
	uint16_t ext_peek(int phy, uint16_t ereg);
	void ext_poke(int phy, uint16_t ereg, uint16_t val);

	void busy_polls(int polls);
	/* fail COUNT frames of a kind after SKIP; count 0 stops */
	void fail(const char *kind, unsigned int skip, unsigned int count);
	void mib_add(int port, uint32_t offset, uint64_t delta);
	void cable(int port, bool plugged);
	void rdata_upper(uint16_t upper);
	/* a Magic Packet for MAC arrives; returns whether it woke the switch */
	bool magic(const std::string &mac);
	void clear_log();
	/* Linux's bit-banged MDIO carries the frames (fixture wire=1) */
	bool on_wire();

	/* the "key value" views */
	std::map<std::string, long long> state();
	std::map<std::string, long long> counts();
	long long frame_total() { return counts().at("frames"); }
	std::vector<Access> accesses();
	std::vector<Frame> frames();

private:
	void control(const std::string &name, const std::string &text);
	std::string view(const std::string &name);
};

/* the driver's module parameters */
std::string param(const std::string &name);
SysResult set_param(const std::string &name, std::string_view text);

/* /dev/qn7360, opened read-write */
class Device {
public:
	Device();

	int fd() const { return fd_.get(); }
	SysResult ioctl(unsigned long cmd, void *arg = nullptr);
	SysResult write(std::string_view text) { return write_fd(fd(), text); }
	/* reads until the end of the text, chunk bytes per call */
	std::string read_all(size_t chunk = 256);
	SysResult seek(off_t offset, int whence);

	uint32_t reg_read(uint32_t addr);
	void reg_write(uint32_t addr, uint32_t val);

private:
	Fd fd_;
};

/* the board after start-up: powered, WOL armed for eth0, trace off */
void restore_board(Sim &sim);

/* the expected log lines of a WOL arming with eth0 at MAC */
std::vector<std::string> wol_enable_lines(const std::string &mac);

/* the expected log lines of one WOL status read-clear, after a wake or not */
std::vector<std::string> wol_clear_lines(bool hit);

/* the eth0 interface: its address, and renaming it */
void set_eth0_mac(const std::string &ifname, const std::string &mac);
void rename_if(const std::string &from, const std::string &to);

} // namespace qnboard

#endif
