// SPDX-License-Identifier: GPL-2.0-only
/*
 * Fuzz target for a text command interface: /proc/smi, or /dev/qn7360
 * when built with QN_FUZZ_DEV=1.
 *
 * Input: a flags byte, an argument byte, then the command text.
 *	flags bit 0	qn7360_debug on
 *	flags bit 1	NULL user buffer
 *	flags bit 2	the buffer faults from byte <arg> on
 *	flags bit 3	the internal PHYs stay busy
 *	flags bits 5..4	0, 3: count is the text's length; 1: count is
 *			128 + arg (over-long); 2: count is 0
 *	flags bits 7..6	the device only: whence of a seek by (s8)arg after
 *			the command, followed by a read of arg bytes
 *
 * Whatever the input, the call must return what the interface promises,
 * and a refused command must not have reached the switch.
 */
#include "tests/fuzz/fuzz_common.hpp"
#include "tests/interfaces/smi_usage.hpp"

#include <algorithm>
#include <cstring>

#ifndef QN_FUZZ_DEV
#define QN_FUZZ_DEV 0
#endif

namespace {

using qnfuzz::check;

constexpr bool kDev = QN_FUZZ_DEV != 0;
constexpr long kTooLong = kDev ? -EINVAL : -EFAULT;
constexpr long kMalformed = kDev ? -EINVAL : -EFAULT;

std::string usage_text()
{
	return std::string(qniface::kSmiUsage);
}

long write_cmd(const void *ubuf, std::size_t count)
{
	if (!kDev)
		return qnhost::proc_write("smi", ubuf, count);
	qnhost::DevFile f("/dev/qn7360");

	check(f.is_open(), "open /dev/qn7360");
	return f.write(ubuf, count);
}

std::string dev_result()
{
	qnhost::DevFile f("/dev/qn7360");
	qnhost::UserBuffer buf(256);
	long n = f.read(buf.user(), buf.size());

	check(n >= 0 && n < 256, "result read: " + std::to_string(n));
	return buf.text(static_cast<std::size_t>(n));
}

bool interpreter_line(const std::string &l)
{
	return l.find(" regAddr = ") != std::string::npos;
}

/* a seek and a read at the new position stay within the text */
void seek_and_read(int whence, std::int8_t off, std::size_t count)
{
	qnhost::DevFile f("/dev/qn7360");
	std::size_t len = dev_result().size();
	qnhost::UserBuffer buf(std::max<std::size_t>(count, 1));
	long long pos = f.llseek(off, whence);

	if (whence > 2) {
		check(pos == -EINVAL && f.pos() == 0, "seek with bad whence");
		return;
	}
	check(pos >= 0 && pos <= static_cast<long long>(len),
	      "seek outside the text: " + std::to_string(pos));
	long n = f.read(buf.user(), count);
	std::size_t left = len - static_cast<std::size_t>(pos);

	check(n == static_cast<long>(std::min(left, count)),
	      "read at " + std::to_string(pos) + " gave " + std::to_string(n));
}

}  // namespace

bool qnfuzz::one_input(const std::uint8_t *data, std::size_t size)
{
	if (size < 2)
		return false;

	std::uint8_t flags = data[0];
	std::uint8_t arg = data[1];
	std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
	bool debug = flags & 1, null_buf = flags & 2, fault = flags & 4;
	unsigned mode = flags >> 4 & 3;
	std::size_t count = mode == 1 ? 128 + arg : mode == 2 ? 0 : text.size();
	qntest::Board &b = qnfuzz::world().board;

	check(b.param_write("qn7360_debug", debug ? "1\n" : "0\n") == 2,
	      "debug switch");
	qnfuzz::begin_input(flags & 8);

	qnhost::UserBuffer buf(std::max(count, text.size()));

	std::fill(buf.bytes().begin(), buf.bytes().end(), 'x');
	std::copy(text.begin(), text.end(), buf.bytes().begin());
	if (fault)
		buf.fault_from(arg);

	long want;
	bool usage = false;
	qnfuzz::Verdict v{false, false};

	if (count > 127) {
		want = kTooLong;
		usage = !kDev;
	} else if (null_buf || (fault && arg < count)) {
		want = -EFAULT;
	} else if (count == 0) {
		want = 0;
	} else {
		v = qnfuzz::judge(buf.text(count));
		want = v.accepted ? static_cast<long>(count) : kMalformed;
		usage = !v.accepted && !kDev;
	}

	long ret = write_cmd(null_buf ? nullptr : buf.user(), count);
	std::vector<std::string> log = qnfuzz::log_lines();

	check(ret == want, "returned " + std::to_string(ret) + ", want " +
				   std::to_string(want));
	if (!v.accepted) {
		check(qnfuzz::frames_seen() == 0,
		      "a refused command reached the switch");
		std::vector<std::string> expect_log;

		if (usage)
			expect_log.push_back(usage_text());
		check(log == expect_log, "unexpected log for a refused command");
	}
	if (kDev) {
		check(std::none_of(log.begin(), log.end(), interpreter_line),
		      "the device printed an interpreter line");
		std::string r = dev_result();

		if (v.accepted && v.reads)
			check((r.starts_with("read regAddr = 0x") ||
			       r.starts_with("intphyAddr ")) &&
				      r.ends_with("\n") && r.size() <= 66,
			      "result text: " + r);
		else
			check(r.empty(), "result left: " + r);
		seek_and_read(flags >> 6, static_cast<std::int8_t>(arg), arg);
	} else if (v.accepted) {
		long n = std::count_if(log.begin(), log.end(), interpreter_line);

		check(n == (debug ? 1 : 0),
		      "interpreter lines: " + std::to_string(n));
	}
	return true;
}
