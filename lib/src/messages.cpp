// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * libqn7360's words: each failure's message, kept per thread, and the
 * version.
 */
#include "internal.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <system_error>

#include "uapi/qn7360.h"

#ifndef QN7360_VERSION
#error "the build gives QN7360_VERSION"
#endif

using namespace qn7360_lib;

namespace {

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

}  // namespace

namespace qn7360_lib {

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

int no_chip() noexcept
{
	return guarded([] { return fail(EINVAL, "no chip handle (NULL)"); });
}

int bad_argument(const std::string &message)
{
	return fail(EINVAL, message);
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

}  // namespace qn7360_lib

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

}  // extern "C"
