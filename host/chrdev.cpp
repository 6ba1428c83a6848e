// SPDX-License-Identifier: GPL-2.0-only
/*
 * Character devices: device number regions, cdevs, classes and the device
 * nodes devtmpfs would create for them, and the test side's open files,
 * which behave as chrdev_open() and the read, write, lseek and ioctl
 * system calls do.
 *
 * A cdev carries a kobject: cdev_init() and cdev_alloc() hold its first
 * reference, cdev_add() maps it, every open file holds one more, and
 * cdev_del() unmaps it and drops the first.  The release at the last put
 * runs late, as under DEBUG_KOBJECT_RELEASE: a cdev in a module's memory
 * whose release is still due when the module goes is reported, as
 * debugobjects reports the pending timer.
 */
#include "host/host_internal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <list>
#include <map>
#include <set>

// Keeps the tables behind the character-device calls, where a driver's registrations and a test's
// opens meet. A DevFile opens a path by finding the live node, then through the node's number the
// newest cdev mapped over it, and from then on calls that cdev's file_operations directly. chr_mu
// guards the tables and is not recursive, so the driver's entry points run with it released.
// Destroyed classes and device nodes are only flagged and keep their addresses until
// chrdev_reset(). At module unload chrdev_scrub() reports what still points into the image and
// cuts open files loose from it.
struct qn_host_class {
	std::string name;
	bool destroyed = false;
};

namespace qnhost {

// One open file as the driver sees it. It lives on the heap and DevFile moves only the pointer to
// it, so the inode, file and cred addresses the driver gets do not change when a DevFile is moved.
struct OpenFile {
	struct inode inode {};
	struct file file {};
	struct cred cred {};		   /* file.f_cred: the opener's */
	const struct cdev *cdev = nullptr; /* holds a reference */
	/* the file's f_pos_lock: held around a call when FMODE_ATOMIC_POS */
	std::mutex pos_lock;
	const struct file_operations *fops = nullptr;
	// Copied from the cdev at open, so that close() can return the module reference without
	// reading a cdev that may be gone by then.
	struct module *cdev_owner = nullptr;
	std::string path;
};

namespace {

/*
 * Dynamic majors, handed out from the top as the kernel does; the driver
 * takes one, and the tests never run out of the kernel's first range.
 */
constexpr unsigned kDynFirst = 254, kDynLast = 234;

struct Region {
	unsigned major;
	unsigned baseminor;
	unsigned count;
	std::string name;
};

struct DevNode : detail::DeviceRec {
	struct device dev {};
	qn_host_class *cls = nullptr;
	dev_t devt = 0;
	void *drvdata = nullptr;
	// Cleared in place of erasing the node, because the driver may still hold the address of dev.
	bool alive = true;
};

/* deleted: unmapped, still held by an open file */
enum class CdevState { initialised, added, deleted, released };

struct CdevRec {
	CdevState state = CdevState::initialised;
	long refs = 1;
	/* from cdev_alloc(): the object goes with its record */
	std::unique_ptr<struct cdev> owned;
};

// Guards the tables below. The table helpers that follow take no lock and expect this one held;
// violation() may be called under it, since it takes only a lock of its own.
std::mutex chr_mu;
std::vector<Region> regions;
std::map<const struct cdev *, CdevRec> cdevs;
std::vector<const struct cdev *> cdev_order; /* added, oldest first */
std::list<qn_host_class> classes;
std::list<std::unique_ptr<DevNode>> nodes;
std::set<OpenFile *> open_files;

bool major_used(unsigned major)
{
	return std::any_of(regions.begin(), regions.end(),
			   [major](const Region &r) { return r.major == major; });
}

std::string devt_name(dev_t d)
{
	return std::to_string(MAJOR(d)) + ":" + std::to_string(MINOR(d));
}

// Dead nodes are skipped, which lets a name be used again after device_destroy() or unlink_node().
// With two live nodes of one name, possible through mknod(), the older one wins.
DevNode *node_named(std::string_view name)
{
	for (auto &n : nodes)
		if (n->alive && n->name == name)
			return n.get();
	return nullptr;
}

/* the most recent cdev covering a device number */
const struct cdev *cdev_for(dev_t d)
{
	for (auto it = cdev_order.rbegin(); it != cdev_order.rend(); ++it) {
		const struct cdev *c = *it;

		// The first test keeps the unsigned subtraction from wrapping. A cdev at minor 4 with
		// count 3 covers minors 4 to 6: for 6 the difference is 2, below 3, while for 7 it is 3
		// and the cdev is passed over.
		if (d >= c->dev && d - c->dev < c->count)
			return c;
	}
	return nullptr;
}

void cdev_unmap(const struct cdev *c)
{
	cdev_order.erase(std::remove(cdev_order.begin(), cdev_order.end(), c),
			 cdev_order.end());
}

/* the record goes, and the object with it if the host allocated it */
std::map<const struct cdev *, CdevRec>::iterator
cdev_forget(std::map<const struct cdev *, CdevRec>::iterator it)
{
	// Unmapped first, while the key can still be read: erasing the record invalidates the iterator
	// and may free the cdev.
	cdev_unmap(it->first);
	return cdevs.erase(it);
}

/* kobject_put() on a cdev, under chr_mu */
void cdev_put_locked(const struct cdev *c, const char *who)
{
	auto it = cdevs.find(c);

	if (it == cdevs.end() || it->second.refs <= 0) {
		detail::violation(std::string(who) + " of a cdev with no "
						     "reference left");
		return;
	}
	// The last put only marks the record. It stays in the map for cdev_run_releases(), which lets
	// chrdev_scrub() notice a release still due and lets a put too many be caught above.
	if (--it->second.refs == 0)
		it->second.state = CdevState::released;
}

/* the releases that were due: they have run once the module's are checked */
void cdev_run_releases()
{
	for (auto it = cdevs.begin(); it != cdevs.end();) {
		if (it->second.state == CdevState::released)
			it = cdev_forget(it);
		else
			++it;
	}
}

void warn_duplicate(const std::string &path, const std::string &name)
{
	detail::kprint(KERN_WARNING
		       "sysfs: cannot create duplicate filename '%s'\n",
		       path.c_str());
	detail::kprint(KERN_ERR
		       "kobject_add_internal failed for %s with -EEXIST, "
		       "don't try to register things with the same name in "
		       "the same directory.\n",
		       name.c_str());
}

/*
 * What fdget_pos() does for read(2), write(2) and lseek(2): the position
 * lock is taken only for a file that asked for it at open.  Without it the
 * position is copied, handed to the driver and stored back unguarded, and
 * callers that share the file race on it.
 */
std::unique_lock<std::mutex> pos_guard(OpenFile &of)
{
	// f_mode starts at zero and DevFile::open() never writes it, so the lock is taken only once
	// the bit has been set through the struct file.
	if (of.file.f_mode & FMODE_ATOMIC_POS)
		return std::unique_lock<std::mutex>(of.pos_lock);
	return {};
}

}  // namespace

/* ---- test side ---- */

bool dev_exists(std::string_view name)
{
	std::lock_guard<std::mutex> g(chr_mu);

	return node_named(name) != nullptr;
}

std::optional<dev_t> dev_devt(std::string_view name)
{
	std::lock_guard<std::mutex> g(chr_mu);
	DevNode *n = node_named(name);

	if (!n)
		return std::nullopt;
	return n->devt;
}

bool class_exists(std::string_view name)
{
	std::lock_guard<std::mutex> g(chr_mu);

	return std::any_of(classes.begin(), classes.end(),
			   [name](const qn_host_class &c) {
				   return !c.destroyed && c.name == name;
			   });
}

std::optional<dev_t> chrdev_region(std::string_view name)
{
	std::lock_guard<std::mutex> g(chr_mu);

	for (const Region &r : regions)
		if (r.name == name)
			return MKDEV(r.major, r.baseminor);
	return std::nullopt;
}

void mknod(std::string_view name, dev_t devt)
{
	std::lock_guard<std::mutex> g(chr_mu);
	auto n = std::make_unique<DevNode>();

	n->name = name;
	n->devt = devt;
	n->dev.host = static_cast<detail::DeviceRec *>(n.get());
	nodes.push_back(std::move(n));
}

// Files already open on the node keep working, as they hold the cdev and not the node.
void unlink_node(std::string_view name)
{
	std::lock_guard<std::mutex> g(chr_mu);
	DevNode *n = node_named(name);

	if (n)
		n->alive = false;
}

DevFile::DevFile() = default;

DevFile::DevFile(std::string_view path, Cred cred)
{
	open(path, cred);
}

DevFile::~DevFile()
{
	close();
}

DevFile::DevFile(DevFile &&other) noexcept
	: state_(std::move(other.state_)), error_(other.error_)
{
}

DevFile &DevFile::operator=(DevFile &&other) noexcept
{
	if (this != &other) {
		// The old file is closed properly, so that the driver's release hook runs and its
		// references go back. Without the test above, a self-assignment would close the file it is
		// meant to keep.
		close();
		state_ = std::move(other.state_);
		error_ = other.error_;
	}
	return *this;
}

// Looks up the node, checks the caller, finds the cdev, takes the module and cdev references and
// then calls the driver's open hook. On failure the references taken so far are returned, state_
// stays empty and the error is both stored and returned.
int DevFile::open(std::string_view path, Cred cred)
{
	auto of = std::make_unique<OpenFile>();
	std::string_view name = path;

	// A DevFile holds one file at a time, so a second open closes the first even if the new one
	// then fails. It has to come before chr_mu is taken, because close() locks it too.
	close();
	if (name.starts_with("/dev/"))
		name.remove_prefix(5);
	{
		std::lock_guard<std::mutex> g(chr_mu);
		DevNode *n = node_named(name);

		if (!n)
			return error_ = -ENOENT;
		/* devtmpfs nodes are 0600 root */
		if (cred.uid != 0)
			return error_ = -EACCES;
		// Searched at each open and not remembered in the node, so nodes and cdevs may be created
		// in either order.
		const struct cdev *c = cdev_for(n->devt);

		if (!c || !c->ops)
			return error_ = -ENXIO;
		// Two module references are needed, because the cdev and its file_operations can name
		// different owners; if the second fails, the first is returned.
		if (!try_module_get(c->owner))
			return error_ = -ENXIO;
		if (!try_module_get(c->ops->owner)) {
			module_put(c->owner);
			return error_ = -ENXIO;
		}
		of->cdev_owner = c->owner;
		of->fops = c->ops;
		of->inode.i_rdev = n->devt;
		/* cdev_get(): the object stays while the file is open */
		of->cdev = c;
		// Taken under the same lock as the lookup, so cdev_del() cannot drop the last reference in
		// between.
		cdevs[c].refs++;
	}
	of->path = "/dev/" + std::string(name);
	of->file.f_op = of->fops;
	of->file.f_flags = O_RDWR;
	of->cred = detail::opener_cred(cred);
	of->file.f_cred = &of->cred;

	// Sampled before the hook and passed to the check after it, as the baseline for locks already
	// held. chr_mu is free by now because the hook may call services that lock it.
	std::size_t depth = detail::held_depth();
	int ret = of->fops->open ? of->fops->open(&of->inode, &of->file) : 0;

	detail::check_returned_unlocked(depth, "open");
	if (ret) {
		module_put(of->fops->owner);
		module_put(of->cdev_owner);
		std::lock_guard<std::mutex> g(chr_mu);

		cdev_put_locked(of->cdev, "open");
		return error_ = ret;
	}
	std::lock_guard<std::mutex> g(chr_mu);

	open_files.insert(of.get());
	state_ = std::move(of);
	return error_ = 0;
}

int DevFile::close()
{
	if (!state_)
		return 0;

	std::unique_ptr<OpenFile> of = std::move(state_);

	{
		std::lock_guard<std::mutex> g(chr_mu);

		open_files.erase(of.get());
		// After an unload the pointer may be null, and after chrdev_reset() the map is empty; a
		// put in either case would be reported as one too many.
		if (of->cdev && cdevs.count(of->cdev))
			cdev_put_locked(of->cdev, "close");
	}
	// Null once chrdev_scrub() has found the table in an unloaded module: the hook's code is gone,
	// so neither it nor the module puts are run.
	if (of->fops) {
		std::size_t depth = detail::held_depth();

		if (of->fops->release)
			of->fops->release(&of->inode, &of->file);
		detail::check_returned_unlocked(depth, "release");
		// Returned only after the hook has finished, since these references keep its code loaded.
		module_put(of->fops->owner);
		module_put(of->cdev_owner);
	}
	return 0;
}

long DevFile::read(void *user_buf, std::size_t count)
{
	if (!state_)
		return -EBADF;
	OpenFile &of = *state_;

	if (!of.fops)
		return -EIO;
	if (!of.fops->read)
		return -EINVAL;
	std::unique_lock<std::mutex> pos_locked = pos_guard(of);

	// A count above SSIZE_MAX turns negative in the cast; as a return value it could not be told
	// from an error.
	if (static_cast<ssize_t>(count) < 0 || of.file.f_pos < 0)
		return -EINVAL;

	// The driver works on a copy, stored back only if it did not fail, so a failed read leaves the
	// file where it was.
	loff_t pos = of.file.f_pos;
	std::size_t depth = detail::held_depth();
	long ret = of.fops->read(&of.file, static_cast<char __user *>(user_buf),
				 count, &pos);

	detail::check_returned_unlocked(depth, "read");
	if (ret >= 0)
		of.file.f_pos = pos;
	return ret;
}

long DevFile::write(const void *user_buf, std::size_t count)
{
	if (!state_)
		return -EBADF;
	OpenFile &of = *state_;

	if (!of.fops)
		return -EIO;
	if (!of.fops->write)
		return -EINVAL;
	std::unique_lock<std::mutex> pos_locked = pos_guard(of);

	if (static_cast<ssize_t>(count) < 0 || of.file.f_pos < 0)
		return -EINVAL;

	loff_t pos = of.file.f_pos;
	std::size_t depth = detail::held_depth();
	long ret = of.fops->write(&of.file,
				  static_cast<const char __user *>(user_buf),
				  count, &pos);

	detail::check_returned_unlocked(depth, "write");
	// A short write moves the file too: at position 10, a driver that takes 4 of 8 bytes and
	// advances pos by 4 leaves it at 14.
	if (ret >= 0)
		of.file.f_pos = pos;
	return ret;
}

long DevFile::write(std::string_view text)
{
	return write(text.data(), text.size());
}

long long DevFile::llseek(long long offset, int whence)
{
	/* lseek(2) refuses whence values past SEEK_HOLE itself */
	constexpr int kSeekMax = 4;

	if (!state_)
		return -EBADF;
	OpenFile &of = *state_;

	if (whence < 0 || whence > kSeekMax)
		return -EINVAL;
	if (!of.fops)
		return -EIO;
	if (!of.fops->llseek)
		return -ESPIPE;

	// The lock spans the hook because updating f_pos is the hook's own job; nothing is stored back
	// here.
	std::unique_lock<std::mutex> pos_locked = pos_guard(of);
	std::size_t depth = detail::held_depth();
	long long ret = of.fops->llseek(&of.file, offset, whence);

	detail::check_returned_unlocked(depth, "llseek");
	return ret;
}

namespace {

/* commands the VFS answers before the driver sees them */
bool vfs_ioctl_cmd(unsigned int cmd)
{
	return cmd == FIOCLEX || cmd == FIONCLEX || cmd == FIONBIO ||
	       cmd == FIOASYNC;
}

// Kernel-internal code for a command the driver does not know; user space must not see it, so
// call_ioctl() turns it into -ENOTTY.
constexpr long kENOIOCTLCMD = 515;

}  // namespace

namespace {

using IoctlOp = long (*file_operations::*)(struct file *, unsigned int,
					   unsigned long);

/* what vfs_ioctl() and its compat twin do around the driver's entry */
long call_ioctl(OpenFile &of, IoctlOp op, const char *what, unsigned int cmd,
		unsigned long arg)
{
	if (vfs_ioctl_cmd(cmd))
		return 0;
	if (!of.fops)
		return -EIO;
	// op picks the table entry, so one body serves both kinds of call. A driver without a
	// compat_ioctl entry gives -ENOTTY there, with no fall back to the native one.
	if (!(of.fops->*op))
		return -ENOTTY;

	std::size_t depth = detail::held_depth();
	long ret = (of.fops->*op)(&of.file, cmd, arg);

	detail::check_returned_unlocked(depth, what);
	return ret == -kENOIOCTLCMD ? -ENOTTY : ret;
}

}  // namespace

long DevFile::ioctl(unsigned int cmd, unsigned long arg)
{
	if (!state_)
		return -EBADF;
	return call_ioctl(*state_, &file_operations::unlocked_ioctl, "ioctl",
			  cmd, arg);
}

long DevFile::compat_ioctl(unsigned int cmd, unsigned long arg)
{
	if (!state_)
		return -EBADF;
	return call_ioctl(*state_, &file_operations::compat_ioctl,
			  "compat ioctl", cmd, arg);
}

long long DevFile::pos() const
{
	return state_ ? state_->file.f_pos : 0;
}

// Points into the current OpenFile, so it must not be used after close() or a second open().
struct file *DevFile::file()
{
	return state_ ? &state_->file : nullptr;
}

namespace detail {

void chrdev_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::mutex> g(chr_mu);

	for (const Region &r : regions) {
		c.chrdev_regions++;
		out.push_back("chrdev region " + std::to_string(r.major) + ":" +
			      std::to_string(r.baseminor) + " (" +
			      std::to_string(r.count) + ") " + r.name);
	}
	// Deleted and released records get no line: a deleted cdev is held by an open file, which is
	// listed itself, and a released one only waits for its release.
	for (const auto &[cd, rec] : cdevs) {
		if (rec.state == CdevState::added) {
			c.cdevs++;
			out.push_back("cdev " + devt_name(cd->dev) + " added");
		} else if (rec.state == CdevState::initialised) {
			c.cdevs++;
			out.push_back("cdev " + devt_name(cd->dev) + " never put");
		}
	}
	for (const qn_host_class &k : classes) {
		if (k.destroyed)
			continue;
		c.classes++;
		out.push_back("class " + k.name);
	}
	for (const auto &n : nodes) {
		if (!n->alive)
			continue;
		c.device_nodes++;
		out.push_back("device node /dev/" + n->name);
	}
	for (const OpenFile *f : open_files) {
		c.open_files++;
		out.push_back("open file " + f->path);
	}
}

void chrdev_scrub(const Image &img)
{
	std::lock_guard<std::mutex> g(chr_mu);

	for (auto it = cdevs.begin(); it != cdevs.end();) {
		const struct cdev *cd = it->first;
		const CdevRec &rec = it->second;
		// A cdev depends on the image in two ways: it lies in it, or it lies elsewhere and its ops
		// are in it. The reports read dev through the cdev, so the image must still be readable
		// here.
		bool in_image = img.contains(cd);

		if (!in_image && !img.contains(cd->ops)) {
			++it;
			continue;
		}
		// The first case that fits is reported: still mapped, then memory inside the image, then a
		// missing put. A deleted cdev outside the image fits none and is dropped without a report;
		// the file holding it is dealt with below.
		if (rec.state == CdevState::added) {
			violation("module " + img.module + " unloaded with cdev " +
				  devt_name(cd->dev) + " still added");
		} else if (in_image) {
			violation("module " + img.module +
				  " freed with the "
				  "kobject of cdev " +
				  devt_name(cd->dev) +
				  " still to be released: a cdev in the "
				  "module's static memory");
		} else if (rec.state == CdevState::released) {
			++it; /* freed below, as its release runs */
			continue;
		} else if (rec.state == CdevState::initialised) {
			violation("module " + img.module +
				  " unloaded without "
				  "putting cdev " +
				  devt_name(cd->dev));
		}
		for (OpenFile *f : open_files)
			if (f->cdev == cd)
				f->cdev = nullptr;
		it = cdev_forget(it);
	}
	// Tested on fops and not on the cdev, since fops is what later calls would jump through.
	for (OpenFile *f : open_files) {
		if (f->fops && img.contains(f->fops)) {
			violation("module " + img.module + " unloaded while " +
				  f->path + " is open");
			f->fops = nullptr;
		}
	}
	// Run after the checks: forgotten any earlier, a released static cdev would no longer be in
	// the map to be reported.
	cdev_run_releases();
}

void chrdev_reset()
{
	std::lock_guard<std::mutex> g(chr_mu);

	regions.clear();
	for (auto it = cdevs.begin(); it != cdevs.end();)
		it = cdev_forget(it);
	cdev_order.clear();
	classes.clear();
	nodes.clear();
	/* open files belong to the tests; they just stop counting */
	open_files.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

// Searches the majors from 254 down to 234: with 254 taken the next caller gets 253, and with all
// 21 in use the result is -EBUSY. *dev is written only on success.
extern "C" int alloc_chrdev_region(dev_t *dev, unsigned int baseminor,
				   unsigned int count, const char *name)
{
	int err;

	// Asked before chr_mu is taken, because an action set with when_failing() may call services
	// that need the lock.
	if (detail::should_fail(Service::alloc_chrdev_region, &err))
		return err;
	// Keeps the range inside one major: with 20 minor bits and baseminor 1048570, count may be 6
	// at most.
	if (count == 0 || count > MINORMASK + 1 - baseminor)
		return -EINVAL;

	std::lock_guard<std::mutex> g(chr_mu);
	unsigned major = 0;

	for (unsigned m = kDynFirst; !major && m >= kDynLast; m--)
		if (!major_used(m))
			major = m;
	if (!major)
		return -EBUSY;
	regions.push_back({major, baseminor, count, name ? name : ""});
	*dev = MKDEV(major, baseminor);
	return 0;
}

// The match is exact: naming part of a region, or another count, is reported and leaves the table
// as it was.
extern "C" void unregister_chrdev_region(dev_t from, unsigned int count)
{
	std::lock_guard<std::mutex> g(chr_mu);
	auto it = std::find_if(regions.begin(), regions.end(),
			       [from, count](const Region &r) {
				       return r.major == MAJOR(from) &&
					      r.baseminor == MINOR(from) &&
					      r.count == count;
			       });

	if (it == regions.end()) {
		detail::violation("unregister_chrdev_region of " +
				  devt_name(from) + " (" + std::to_string(count) +
				  "), which is not registered, by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	regions.erase(it);
}

extern "C" struct cdev *cdev_alloc(void)
{
	int err;

	if (detail::should_fail(Service::cdev_alloc, &err))
		return nullptr;

	// The record owns the memory until the release runs. The driver sets ops itself, since
	// cdev_init() refuses a cdev from here.
	auto owned = std::make_unique<struct cdev>();
	struct cdev *cdev = owned.get();
	std::lock_guard<std::mutex> g(chr_mu);

	cdevs[cdev].owned = std::move(owned);
	return cdev;
}

extern "C" void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	std::lock_guard<std::mutex> g(chr_mu);
	auto it = cdevs.find(cdev);

	if (it != cdevs.end() && it->second.owned) {
		detail::violation("cdev_init of a cdev from cdev_alloc()");
		return;
	}
	if (it != cdevs.end() && it->second.state == CdevState::added) {
		detail::violation("cdev_init of cdev " + devt_name(cdev->dev) +
				  " while it is added");
		// Without this the cdev would stay mapped under a record that says initialised, and a
		// later cdev_add() would enter it twice.
		cdev_unmap(cdev);
	}
	// Wipes the whole struct, so owner has to be set after this call.
	std::memset(cdev, 0, sizeof(*cdev));
	cdev->ops = fops;
	cdevs[cdev] = CdevRec{};
}

extern "C" int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
	int err;

	if (detail::should_fail(Service::cdev_add, &err))
		return err;

	std::lock_guard<std::mutex> g(chr_mu);
	auto it = cdevs.find(cdev);

	if (it == cdevs.end() || it->second.state == CdevState::released) {
		detail::violation("cdev_add of a cdev not initialised with "
				  "cdev_init() or cdev_alloc()");
		return -EINVAL;
	}
	if (it->second.state != CdevState::initialised) {
		detail::violation("cdev_add of cdev " + devt_name(cdev->dev) +
				  ", which is already added");
		return -EBUSY;
	}
	cdev->dev = dev;
	cdev->count = count;
	it->second.state = CdevState::added;
	// From here on an open can reach the driver, so its state must be ready before cdev_add() is
	// called.
	cdev_order.push_back(cdev);
	return 0;
}

// Stops new opens, while files already open go on calling the driver. With one file open refs
// drops from 2 to 1 and the state stays deleted until the close. A cdev initialised but never
// added is accepted too: there is nothing to unmap, and its first reference is dropped.
extern "C" void cdev_del(struct cdev *cdev)
{
	std::lock_guard<std::mutex> g(chr_mu);
	auto it = cdevs.find(cdev);

	if (it == cdevs.end() || it->second.state == CdevState::released ||
	    it->second.state == CdevState::deleted) {
		detail::violation("cdev_del of a cdev that is not there, by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	cdev_unmap(cdev);
	it->second.state = CdevState::deleted;
	cdev_put_locked(cdev, "cdev_del");
}

extern "C" void kobject_put(struct kobject *kobj)
{
	std::lock_guard<std::mutex> g(chr_mu);
	/* the cdev whose kobject this is: the only kobjects the host has */
	auto it = std::find_if(cdevs.begin(), cdevs.end(), [kobj](auto &e) {
		return &e.first->kobj == kobj;
	});

	if (it == cdevs.end()) {
		detail::violation("kobject_put of an unknown kobject, by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	cdev_put_locked(it->first, "kobject_put");
}

// Errors come back as ERR_PTR values and never as null, so callers test with IS_ERR().
extern "C" struct qn_host_class *class_create(const char *name)
{
	int err;

	if (detail::should_fail(Service::class_create, &err))
		return static_cast<qn_host_class *>(ERR_PTR(err));

	std::lock_guard<std::mutex> g(chr_mu);

	for (const qn_host_class &c : classes) {
		if (!c.destroyed && c.name == name) {
			warn_duplicate("/class/" + c.name, c.name);
			return static_cast<qn_host_class *>(ERR_PTR(-EEXIST));
		}
	}
	qn_host_class &c = classes.emplace_back();

	c.name = name;
	return &c;
}

extern "C" void class_destroy(struct qn_host_class *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;

	std::lock_guard<std::mutex> g(chr_mu);

	// The pointer is looked up in the list before it is read, so a stray one is reported without
	// being followed.
	if (std::none_of(classes.begin(), classes.end(),
			 [cls](const qn_host_class &c) { return &c == cls; }) ||
	    cls->destroyed) {
		detail::violation("class_destroy of a class that is not there");
		return;
	}
	for (const auto &n : nodes)
		if (n->alive && n->cls == cls)
			detail::violation("class_destroy of " + cls->name +
					  " with /dev/" + n->name +
					  " still in it");
	// Flagged and not erased, as nodes may still point to the class; its name is free for a new
	// class_create().
	cls->destroyed = true;
}

extern "C" struct device *device_create(struct qn_host_class *cls,
					struct device *parent, dev_t devt,
					void *drvdata, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	int err;

	(void)parent;
	if (detail::should_fail(Service::device_create, &err))
		return static_cast<struct device *>(ERR_PTR(err));
	if (IS_ERR_OR_NULL(cls))
		return static_cast<struct device *>(ERR_PTR(-ENODEV));
	va_start(ap, fmt);
	qn_k_vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);

	std::lock_guard<std::mutex> g(chr_mu);

	// Names must be unique over all classes, since they share one /dev.
	if (node_named(name)) {
		warn_duplicate("/devices/virtual/" + cls->name + "/" + name,
			       name);
		return static_cast<struct device *>(ERR_PTR(-EEXIST));
	}
	auto n = std::make_unique<DevNode>();

	n->name = name;
	n->cls = cls;
	n->devt = devt;
	n->drvdata = drvdata;
	n->dev.host = static_cast<detail::DeviceRec *>(n.get());
	nodes.push_back(std::move(n));
	return &nodes.back()->dev;
}

// Takes the first live node that matches both class and number; finding none is not reported.
extern "C" void device_destroy(struct qn_host_class *cls, dev_t devt)
{
	std::lock_guard<std::mutex> g(chr_mu);

	for (auto &n : nodes) {
		if (n->alive && n->cls == cls && n->devt == devt) {
			n->alive = false;
			return;
		}
	}
}
