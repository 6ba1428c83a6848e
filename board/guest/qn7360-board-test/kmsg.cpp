// SPDX-License-Identifier: GPL-2.0-only
/*
 * Reader of /dev/kmsg.  A read(2) returns one record,
 * "PRIO,SEQ,USEC,FLAGS[,CALLER];TEXT\n" followed by optional " KEY=VALUE"
 * lines; PRIO is facility * 8 + level; bytes of TEXT below 0x20, above 0x7e
 * and the backslash itself come escaped as \xNN.
 */
#include "kmsg.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace qnboard {

namespace {

constexpr std::string_view kMarkTag = "qn7360-board-test: mark ";

std::string unescape(std::string_view s)
{
	std::string out;

	out.reserve(s.size());
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
			std::string hex(s.substr(i + 2, 2));

			out += static_cast<char>(std::strtoul(hex.c_str(),
							      nullptr, 16));
			i += 3;
		} else {
			out += s[i];
		}
	}
	return out;
}

bool parse_record(std::string_view raw, KmsgRecord &rec)
{
	size_t semi = raw.find(';');
	size_t end;
	std::string head;
	char *p;
	unsigned long prio;

	if (semi == std::string_view::npos)
		return false;
	head = std::string(raw.substr(0, semi));
	prio = std::strtoul(head.c_str(), &p, 10);
	if (*p != ',')
		return false;
	rec.level = static_cast<int>(prio & 7);
	rec.facility = static_cast<int>(prio >> 3);
	rec.seq = std::strtoull(p + 1, nullptr, 10);
	end = raw.find('\n', semi + 1);
	if (end == std::string_view::npos)
		end = raw.size();
	rec.text = unescape(raw.substr(semi + 1, end - semi - 1));
	return true;
}

} // namespace

Kmsg::Kmsg()
	: rd_(open_or_throw("/dev/kmsg", O_RDONLY | O_NONBLOCK)),
	  wr_(open_or_throw("/dev/kmsg", O_WRONLY))
{
	skip();
}

void Kmsg::allow_marks()
{
	/* the default rate limit would drop marks after ten in five seconds */
	write_file("/proc/sys/kernel/printk_devkmsg", "on\n");
}

void Kmsg::skip()
{
	if (lseek(rd_.get(), 0, SEEK_END) < 0)
		throw std::runtime_error("cannot seek /dev/kmsg");
}

std::vector<KmsgRecord> Kmsg::read()
{
	/* one count for every reader, so no reader takes another's mark */
	static unsigned long marks;
	std::string mark = std::string(kMarkTag) + std::to_string(getpid()) +
			   "." + std::to_string(++marks);
	/* facility user, level info: never taken for one of the driver's */
	std::string line = "<14>" + mark + "\n";
	std::vector<KmsgRecord> out;
	std::array<char, 8192> buf;
	int idle = 0;

	if (write_fd(wr_.get(), line).ret < 0)
		throw std::runtime_error("cannot write a mark to /dev/kmsg");
	for (;;) {
		ssize_t n = ::read(rd_.get(), buf.data(), buf.size());
		KmsgRecord rec;

		if (n < 0 && errno == EPIPE)
			continue; /* overwritten records: go on after them */
		if (n < 0 && errno == EAGAIN) {
			/* the mark is written before this loop; never for ever */
			if (++idle > 1000)
				throw std::runtime_error(
					"mark not seen in /dev/kmsg");
			usleep(1000);
			continue;
		}
		if (n < 0)
			throw std::runtime_error("cannot read /dev/kmsg: " +
						 errno_name(errno));
		if (!parse_record(std::string_view(buf.data(), n), rec))
			continue;
		if (rec.facility == 1 && rec.text == mark)
			return out;
		history_.push_back(rec);
		out.push_back(std::move(rec));
	}
}

std::vector<KmsgRecord> Kmsg::driver()
{
	std::vector<KmsgRecord> all = read();
	std::vector<KmsgRecord> out;

	for (auto &rec : all)
		if (rec.facility == 0 && rec.text.starts_with("[qn7360]"))
			out.push_back(std::move(rec));
	return out;
}

std::vector<std::string> Kmsg::driver_lines()
{
	std::vector<std::string> out;

	for (const auto &rec : driver())
		out.push_back(level_line(rec));
	return out;
}

std::string level_line(const KmsgRecord &rec)
{
	return std::to_string(rec.level) + " " + rec.text;
}

std::string err(std::string_view text)
{
	return "3 " + std::string(kTagErr) + std::string(text);
}

std::string info(std::string_view text)
{
	return "6 " + std::string(kTagInfo) + std::string(text);
}

std::string dbg(std::string_view text)
{
	return "7 " + std::string(kTagDbg) + std::string(text);
}

int tag_level(std::string_view text)
{
	if (text.starts_with(kTagErr))
		return 3;
	if (text.starts_with(kTagInfo))
		return 6;
	if (text.starts_with(kTagDbg))
		return 7;
	return -1;
}

} // namespace qnboard
