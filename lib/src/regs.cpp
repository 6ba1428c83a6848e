// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Switch registers and the internal PHYs, one ioctl each; extended PHY
 * registers through a batch of one.
 */
#include "internal.hpp"

#include <cerrno>
#include <string>

#include "uapi/qn7360.h"

using namespace qn7360_lib;

namespace {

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

}  // namespace

namespace qn7360_lib {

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

}  // namespace qn7360_lib

extern "C" {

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

}  // extern "C"
