/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The kernel log as /dev/kmsg hands it out: one record per read, with its
 * level, from a position the reader keeps for itself (so nobody's dmesg -c
 * gets in the way).
 *
 * A record the kernel has not finished (printed without a line end) is
 * held back from readers until the next record starts.  Reading therefore
 * first writes a mark record of its own and reads up to it: everything the
 * driver printed before the call is then out, the open lines included.
 */
#ifndef QN_BOARD_KMSG_H
#define QN_BOARD_KMSG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys.h"

namespace qnboard {

struct KmsgRecord {
	int level;    /* 0 (emergency) to 7 (debug) */
	int facility; /* 0 for the kernel's own records */
	uint64_t seq;
	std::string text; /* escapes undone; no trailing line end */
};

/* the driver's three tags and the level each goes with */
inline constexpr std::string_view kTagErr = "[qn7360][ERROR] ";
inline constexpr std::string_view kTagInfo = "[qn7360][INFO]  ";
inline constexpr std::string_view kTagDbg = "[qn7360][DEBUG] ";

class Kmsg {
public:
	/* opened at the end of the log: only what comes later is read */
	Kmsg();

	/* forget what is pending; the next read starts from now */
	void skip();

	/* every record since the last read or skip, oldest first */
	std::vector<KmsgRecord> read();

	/* the same, only the driver's records (those that start "[qn7360]") */
	std::vector<KmsgRecord> driver();

	/* the driver's records as "LEVEL TEXT" lines, the form tests compare */
	std::vector<std::string> driver_lines();

	/* every record read so far, the driver's and the others */
	const std::vector<KmsgRecord> &history() const { return history_; }

	/* turn off the kernel's rate limit of writes to /dev/kmsg */
	static void allow_marks();

private:
	Fd rd_;
	Fd wr_;
	std::vector<KmsgRecord> history_;
};

/* "LEVEL TEXT" for a record: the level as a digit, one space, the text */
std::string level_line(const KmsgRecord &rec);

/* an expected driver line: level 3, 6 or 7 chosen by its tag */
std::string err(std::string_view text);
std::string info(std::string_view text);
std::string dbg(std::string_view text);

/* the level that a driver line's tag calls for, -1 for no known tag */
int tag_level(std::string_view text);

} // namespace qnboard

#endif
