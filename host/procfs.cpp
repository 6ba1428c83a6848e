// SPDX-License-Identifier: GPL-2.0-only
/*
 * procfs: entries in the proc root, written from the test's user space.
 *
 * remove_proc_entry() waits for writes in flight to finish, as the
 * kernel's proc_entry_rundown() does, and writes that start after it began
 * get -EIO.  A second entry with a name already registered is refused with
 * NULL, as proc_register() does, and is a violation (the kernel WARNs).
 */
#include "host/host_internal.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>

struct proc_dir_entry {
	std::string name;
	unsigned short mode;
	const struct proc_ops *ops;
	int in_use = 0;
	bool removing = false;
	std::condition_variable done;
};

namespace qnhost {
namespace {

std::mutex proc_mu;
std::list<proc_dir_entry> entries;
thread_local std::vector<const proc_dir_entry *> writing;

proc_dir_entry *find(std::string_view name)
{
	for (proc_dir_entry &e : entries)
		if (e.name == name && !e.removing)
			return &e;
	return nullptr;
}

/* owner root; root passes the mode bits (DAC override) */
bool may_write(unsigned short mode, Cred cred)
{
	return cred.uid == 0 || (mode & 0002);
}

}  // namespace

namespace {

/*
 * One write through a file on the entry.  open_as: the file is opened for
 * this write alone, under the same hold of the registry (-ENOENT, -EACCES);
 * else it was opened before, and a removed entry gives -EIO.
 */
long write_entry(std::string_view name, const struct cred *cred,
		 const Cred *open_as, const void *user_buf, std::size_t count)
{
	proc_dir_entry *e;

	{
		std::lock_guard<std::mutex> g(proc_mu);

		e = find(name);
		if (!e)
			return open_as ? -ENOENT : -EIO;
		if (open_as && !may_write(e->mode, *open_as))
			return -EACCES;
		e->in_use++;
	}

	struct file f {};
	loff_t pos = f.f_pos;
	long ret = -EIO;
	std::size_t depth = detail::held_depth();

	f.f_cred = cred;
	writing.push_back(e);
	if (e->ops && e->ops->proc_write)
		ret = e->ops->proc_write(
			&f, static_cast<const char __user *>(user_buf), count,
			&pos);
	writing.pop_back();
	if (ret >= 0)
		f.f_pos = pos;
	detail::check_returned_unlocked(depth, "a proc write");

	std::lock_guard<std::mutex> g(proc_mu);

	if (--e->in_use == 0 && e->removing)
		e->done.notify_all();
	return ret;
}

}  // namespace

ProcFile::ProcFile(std::string_view name, Cred cred) : name_(name)
{
	std::lock_guard<std::mutex> g(proc_mu);
	proc_dir_entry *e = find(name);

	if (!e) {
		error_ = -ENOENT;
		return;
	}
	if (!may_write(e->mode, cred)) {
		error_ = -EACCES;
		return;
	}
	cred_ = std::make_unique<struct cred>(detail::opener_cred(cred));
}

ProcFile::~ProcFile() = default;

long ProcFile::write(const void *user_buf, std::size_t count)
{
	if (error_)
		return error_;
	return write_entry(name_, cred_.get(), nullptr, user_buf, count);
}

long ProcFile::write(std::string_view text)
{
	return write(text.data(), text.size());
}

long proc_write(std::string_view name, const void *user_buf, std::size_t count,
		Cred cred)
{
	struct cred c = detail::opener_cred(cred);

	return write_entry(name, &c, &cred, user_buf, count);
}

long proc_write(std::string_view name, std::string_view text, Cred cred)
{
	return proc_write(name, text.data(), text.size(), cred);
}

bool proc_exists(std::string_view name)
{
	std::lock_guard<std::mutex> g(proc_mu);

	return find(name) != nullptr;
}

std::optional<unsigned> proc_mode(std::string_view name)
{
	std::lock_guard<std::mutex> g(proc_mu);
	proc_dir_entry *e = find(name);

	if (!e)
		return std::nullopt;
	return e->mode;
}

namespace detail {

void proc_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::mutex> g(proc_mu);

	for (const proc_dir_entry &e : entries) {
		c.proc_entries++;
		out.push_back("proc entry /proc/" + e.name);
	}
}

void proc_scrub(const Image &img)
{
	std::lock_guard<std::mutex> g(proc_mu);

	for (proc_dir_entry &e : entries) {
		if (!e.ops || e.removing)
			continue;
		if (img.contains(e.ops) ||
		    (e.ops->proc_write &&
		     img.contains(reinterpret_cast<const void *>(
			     e.ops->proc_write)))) {
			violation("module " + img.module +
				  " unloaded with /proc/" + e.name +
				  " still registered");
			/* keep it listed as held, but never call into it */
			e.ops = nullptr;
		}
	}
}

void proc_reset()
{
	std::unique_lock<std::mutex> g(proc_mu);

	for (proc_dir_entry &e : entries)
		e.removing = true;
	for (proc_dir_entry &e : entries)
		e.done.wait(g, [&e] { return e.in_use == 0; });
	entries.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

extern "C" struct proc_dir_entry *proc_create(const char *name,
					      unsigned short mode,
					      struct proc_dir_entry *parent,
					      const struct proc_ops *proc_ops)
{
	int err;

	if (detail::should_fail(Service::proc_create, &err))
		return nullptr;
	if (parent) {
		detail::violation("proc_create: directories are not "
				  "supported here");
		return nullptr;
	}

	std::lock_guard<std::mutex> g(proc_mu);

	if (find(name)) {
		detail::violation(std::string("proc_create: /proc/") + name +
				  " already registered, by " +
				  detail::where(__builtin_return_address(0)));
		return nullptr;
	}
	/* a mode without permission bits means read-only for all */
	if (!(mode & 0777))
		mode |= 0444;
	proc_dir_entry &e = entries.emplace_back();

	e.name = name;
	e.mode = mode;
	e.ops = proc_ops;
	return &e;
}

extern "C" void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	std::unique_lock<std::mutex> g(proc_mu);
	proc_dir_entry *e = parent ? nullptr : find(name);

	if (!e) {
		detail::violation(std::string("remove_proc_entry: no /proc/") +
				  name + ", by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	e->removing = true;
	if (std::find(writing.begin(), writing.end(), e) != writing.end()) {
		/* the kernel would wait for itself; keep the entry for it */
		detail::violation(std::string("remove_proc_entry of /proc/") +
				  name + " from its own write (deadlock)");
		return;
	}
	e->done.wait(g, [e] { return e->in_use == 0; });
	entries.remove_if([e](const proc_dir_entry &x) { return &x == e; });
}
