// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * The handle and its way to the system: opening the device (now or at the
 * first call that needs it), one ioctl, closing.
 */
#include "internal.hpp"

#include <cerrno>
#include <memory>
#include <string>

#include "uapi/qn7360.h"
#include "io_system.hpp"

using namespace qn7360_lib;

namespace qn7360_lib {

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

}  // namespace qn7360_lib

extern "C" {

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

}  // extern "C"
