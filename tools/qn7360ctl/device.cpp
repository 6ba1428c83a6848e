// SPDX-License-Identifier: GPL-2.0-only
#include "device.hpp"

#include <cerrno>
#include <system_error>

#include "errors.hpp"
#include "text.hpp"
#include "uapi/qn7360.h"

namespace qn7360ctl {

static_assert(sizeof(qn7360_reg_arg) == 8, "the driver copies 8 bytes");
static_assert(sizeof(qn7360_phy_arg) == 4, "the driver copies 4 bytes");

namespace {

std::string errno_text(int error)
{
	return std::generic_category().message(error);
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
		return msg + ": this needs root";
	case EPERM:
		return msg + ": " + need_net_admin;
	default:
		return msg;
	}
}

}  // namespace

void Device::open()
{
	int error;

	if (open_)
		return;
	error = sys_.open_device(path_);
	if (error)
		throw Failure(file_error(path_, error));
	open_ = true;
}

void Device::ioctl_failed(std::string_view what, int error)
{
	std::string w(what);

	switch (error) {
	case ENOTTY:
		throw Failure(path_ + ": the driver does not know the " + w +
			      " command: is this the qn7360 device, and the "
			      "module as new as the tool?");
	case EPERM:
		throw Failure(w + " refused: " + errno_text(error) + ": " +
			      need_net_admin);
	default:
		throw Failure(w + " failed: " + errno_text(error));
	}
}

IoctlResult Device::call(unsigned long request, void *arg, std::string_view what)
{
	open();
	IoctlResult r = sys_.ioctl(request, arg);
	if (r.error)
		ioctl_failed(what, r.error);
	return r;
}

std::uint32_t Device::reg_read(std::uint32_t addr)
{
	qn7360_reg_arg a{};

	a.reg_addr = addr;
	call(QN7360_IOC_SWITCH_READ, &a, "switch register read");
	return a.reg_val;
}

void Device::reg_write(std::uint32_t addr, std::uint32_t val)
{
	qn7360_reg_arg a{};

	a.reg_addr = addr;
	a.reg_val = val;
	call(QN7360_IOC_SWITCH_WRITE, &a, "switch register write");
}

/*
 * The driver reports an internal PHY that stayed busy as ETIMEDOUT for the
 * reads and the link commands, and as -1 for the writes, which the ioctl
 * system call hands on as errno EPERM, as it does a caller without
 * CAP_NET_ADMIN.  The driver refuses such a caller before it reads the
 * record, so the same command without one tells the two apart: EPERM
 * again for a refusal, EFAULT (and nothing done) for a caller it lets in.
 */
void Device::phy_call(unsigned long request, void *arg, int busy_error,
		      const std::string &subject, std::string_view outcome,
		      std::string_view what)
{
	open();
	IoctlResult r = sys_.ioctl(request, arg);
	if (r.error == EPERM && busy_error == EPERM &&
	    sys_.ioctl(request, nullptr).error == EPERM)
		ioctl_failed(what, r.error);
	if (r.error == busy_error)
		throw Failure(subject + ": the internal PHY stayed busy, " +
			      std::string(outcome));
	if (r.error)
		ioctl_failed(what, r.error);
}

std::uint16_t Device::phy_read_cmd(unsigned long request, unsigned int phy,
				   unsigned int reg, const std::string &reg_name,
				   std::string_view what)
{
	qn7360_phy_arg a{};

	a.phy_addr = static_cast<__u8>(phy);
	a.reg_addr = static_cast<__u8>(reg);
	phy_call(request, &a, ETIMEDOUT,
		 strprintf("PHY %u %s", phy, reg_name.c_str()),
		 "the read timed out", what);
	return a.reg_val;
}

std::uint16_t Device::phy_read(unsigned int phy, unsigned int reg)
{
	return phy_read_cmd(QN7360_IOC_PHY_READ, phy, reg,
			    strprintf("register 0x%x", reg), "PHY register read");
}

void Device::phy_write_cmd(unsigned long request, unsigned int phy,
			   unsigned int reg, std::uint16_t val,
			   const std::string &reg_name, std::string_view what)
{
	qn7360_phy_arg a{};

	a.phy_addr = static_cast<__u8>(phy);
	a.reg_addr = static_cast<__u8>(reg);
	a.reg_val = val;
	phy_call(request, &a, EPERM,
		 strprintf("PHY %u %s", phy, reg_name.c_str()),
		 "the write timed out", what);
}

void Device::phy_write(unsigned int phy, unsigned int reg, std::uint16_t val)
{
	phy_write_cmd(QN7360_IOC_PHY_WRITE, phy, reg, val,
		      strprintf("register 0x%x", reg), "PHY register write");
}

std::uint16_t Device::phy_ext_read(unsigned int phy, unsigned int ereg)
{
	return phy_read_cmd(QN7360_IOC_PHY_EXT_READ, phy, ereg,
			    strprintf("extended register 0x%x", ereg),
			    "PHY extended register read");
}

void Device::phy_ext_write(unsigned int phy, unsigned int ereg, std::uint16_t val)
{
	phy_write_cmd(QN7360_IOC_PHY_EXT_WRITE, phy, ereg, val,
		      strprintf("extended register 0x%x", ereg),
		      "PHY extended register write");
}

void Device::wol_enable()
{
	call(QN7360_IOC_WOL_ENABLE, nullptr, "WOL enable");
}

/*
 * The driver hands back the status register as the ioctl's result.  The
 * command itself cannot fail once the device is open, but a status from
 * 0xFFFFF001 up (a switch that does not answer reads all ones) lies in the
 * range the system call reports as an errno: take it back as the value.
 */
std::uint32_t Device::wol_clear()
{
	open();
	IoctlResult r = sys_.ioctl(QN7360_IOC_WOL_CLEAR, nullptr);
	if (r.error == ENOTTY)
		ioctl_failed("WOL clear", r.error);
	if (r.error)
		return static_cast<std::uint32_t>(-r.error);
	return static_cast<std::uint32_t>(r.value);
}

void Device::wol_disable()
{
	call(QN7360_IOC_WOL_DISABLE, nullptr, "WOL disable");
}

bool Device::hw_check()
{
	open();
	IoctlResult r = sys_.ioctl(QN7360_IOC_HW_CHECK, nullptr);
	if (r.error == ENODEV)
		return false;
	if (r.error)
		ioctl_failed("hardware check", r.error);
	return true;
}

std::optional<bool> Device::power(std::uint32_t request)
{
	__u32 word = request;

	open();
	IoctlResult r = sys_.ioctl(QN7360_IOC_PWR_CTRL, &word);
	if (r.error == ENODEV)
		return std::nullopt;
	if (r.error)
		ioctl_failed("power control", r.error);
	return word != 0;
}

void Device::link_up(unsigned int port)
{
	__u32 word = port;

	phy_call(QN7360_IOC_PORT_LINK_UP, &word, ETIMEDOUT,
		 strprintf("port %u", port), "the link was not set up",
		 "link up");
}

void Device::link_down(unsigned int port)
{
	__u32 word = port;

	phy_call(QN7360_IOC_PORT_LINK_DOWN, &word, ETIMEDOUT,
		 strprintf("port %u", port), "the link was not set down",
		 "link down");
}

bool Device::link_status(unsigned int port)
{
	__u32 word = port;

	call(QN7360_IOC_PORT_LINK_STATUS, &word, "link status");
	return word != 0;
}

void Device::intr_read_clear()
{
	call(QN7360_IOC_INTR_READ_CLEAR, nullptr, "interrupt read-clear");
}

Device::BatchRun Device::batch(std::span<qn7360_batch_op> ops)
{
	qn7360_batch b{};

	b.ops = reinterpret_cast<std::uintptr_t>(ops.data());
	b.count = static_cast<__u32>(ops.size());
	open();
	IoctlResult r = sys_.ioctl(QN7360_IOC_BATCH, &b);
	if (r.error == ETIMEDOUT && b.failed < ops.size())
		return {b.failed, r.error};
	if (r.error == EINVAL)
		throw Failure(strprintf("the driver refused a batch of %zu "
					"operations as invalid",
					ops.size()));
	if (r.error)
		ioctl_failed("batch", r.error);
	return {ops.size(), 0};
}

void Device::mib_command(std::string_view word)
{
	std::string line = "mib " + std::string(word) + "\n";
	int error = sys_.write_proc_mib(line);

	if (error == EFAULT)
		throw Failure(std::string(proc_mib_path) +
			      ": the driver refused \"mib " +
			      std::string(word) + "\"");
	if (error)
		throw Failure(file_error(proc_mib_path, error));
}

int Device::wol_action()
{
	std::string path = std::string(param_dir) + "wol_action";
	std::string text;
	int error = sys_.read_param("wol_action", text);
	std::size_t used = 0;
	int v = 0;

	if (error)
		throw Failure(file_error(path, error));
	try {
		v = std::stoi(text, &used, 10);
	} catch (const std::exception &) {
		used = 0;
	}
	while (used < text.size() && text[used] == '\n')
		used++;
	if (used == 0 || used != text.size())
		throw Failure(path + ": unexpected content \"" + text + "\"");
	return v;
}

}  // namespace qn7360ctl
