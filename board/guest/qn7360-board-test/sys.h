/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Small system helpers of the board suite: an owned file descriptor, whole
 * file reads and single writes that keep the kernel's answer (count or
 * errno), and memory that faults on purpose.
 */
#ifndef QN_BOARD_SYS_H
#define QN_BOARD_SYS_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qnboard {

class Fd {
public:
	Fd() = default;
	explicit Fd(int fd) : fd_(fd) {}
	Fd(Fd &&other) noexcept : fd_(other.release()) {}
	Fd &operator=(Fd &&other) noexcept;
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	~Fd();

	int get() const { return fd_; }
	bool ok() const { return fd_ >= 0; }
	int release();

private:
	int fd_ = -1;
};

/* open or throw, naming the path */
Fd open_or_throw(const std::string &path, int flags);

/*
 * What one system call gave: its result, and errno when it failed (0
 * otherwise), so a test compares both in one expectation.
 */
struct SysResult {
	long ret;
	int err;

	bool operator==(const SysResult &) const = default;
};

/* the result of the call just made */
SysResult sys_result(long ret);

/* compact form for failure messages: "11" or "-1 EFAULT" */
std::string to_string(const SysResult &r);

/* one write(2) of text to an open file */
SysResult write_fd(int fd, std::string_view text);

/* open PATH for writing, one write(2) of text, close */
SysResult write_file(const std::string &path, std::string_view text);

/* the whole file; throws when it cannot be opened */
std::string read_file(const std::string &path);

/* the file without its line end */
std::string read_line(const std::string &path);

/*
 * On a kernel with kmemleak: scan now and give what it suspects, then set
 * it aside so each suspect is reported once; "" where there is no
 * kmemleak.  Objects are suspected once they are 5 s old, so a leak of the
 * last moments shows at a later scan.
 */
std::string kmemleak_scan();

/*
 * A null buffer for a write(2) or read(2) that tests the kernel's answer
 * to one; out of line, so the compiler does not object to the call.
 */
char *null_buffer();

/* the errno name, "EFAULT" */
std::string errno_name(int err);

/*
 * Two pages: the first readable and writable, the second neither, so a
 * buffer that ends at the boundary runs into a fault after the bytes
 * placed before it.
 */
class FaultPages {
public:
	FaultPages();
	FaultPages(const FaultPages &) = delete;
	FaultPages &operator=(const FaultPages &) = delete;
	~FaultPages();

	/* where N bytes end exactly at the faulting page */
	char *tail(size_t n);
	/* the first byte of the faulting page */
	char *fault();
	/* make the first page read-only (copies to it fail, from it work) */
	void read_only();

private:
	char *base_;
	size_t page_;
};

/*
 * A file's group and mode for the life of the object (as a udev rule
 * would set them), then as before; the owner stays root.
 */
class NodeAccess {
public:
	NodeAccess(std::string path, gid_t gid, mode_t mode);
	NodeAccess(const NodeAccess &) = delete;
	NodeAccess &operator=(const NodeAccess &) = delete;
	~NodeAccess();

private:
	std::string path_;
	gid_t gid_;
	mode_t mode_;
};

/* a group that the node may be opened by, and that nobody else is in */
inline constexpr gid_t kMonitorGid = 4242;

/*
 * In a forked child: give up root for uid and gid 65534, in kMonitorGid
 * when monitor is set and in no group otherwise.  Dropping root this way
 * clears every capability.  Async-signal-safe; false when a call failed.
 */
bool drop_root(bool monitor);

} // namespace qnboard

#endif
