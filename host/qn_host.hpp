/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The host kernel: controls and queries for tests.
 *
 * host/ implements the kernel services that platform/qn_platform.h declares
 * and behaves as the kernel does where the driver can tell.  This header is
 * the test side of it: building the world the driver runs in (device tree,
 * GPIO lines, MDIO buses, network devices, other modules), loading and
 * unloading module images, acting as user space (proc and parameter files,
 * device nodes, user memory, reboot), injecting faults and reading back
 * what happened (kernel log, virtual clock, GPIO history, lock-rule
 * violations, references still held).
 *
 * Everything here is thread-safe unless said otherwise.
 */
#ifndef QN_HOST_HPP
#define QN_HOST_HPP

/* C++ code keeps libc's names; the renames are for the driver's C. */
#ifndef QN_PLATFORM_NO_RENAME
#define QN_PLATFORM_NO_RENAME
#endif
#include "platform/qn_platform.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnhost {

/* ---- the whole world ------------------------------------------------- */

/*
 * Back to a freshly booted kernel: loaded modules are unloaded (forced if
 * they are referenced), every registry, ledger, fault, lock rule, log
 * record and violation is dropped, the clock goes back to 0.
 */
void reset_world();

/* ---- trace events --------------------------------------------------- */

/*
 * One event of the driver's "qn7360" trace system, with its fields by name
 * (a bool field is 0 or 1).  Events are recorded only while enabled, as
 * with tracefs's events/qn7360/enable, and reset_world() turns them off.
 */
struct TraceEvent {
	std::string name;
	std::map<std::string, std::int64_t> fields;

	bool operator==(const TraceEvent &) const = default;
};

void trace_enable(bool on);
std::vector<TraceEvent> trace_events();
void clear_trace();

/* ---- kernel log ------------------------------------------------------ */

/* QN_HOST_PRINTK=1 in the environment also echoes the log to stderr */

struct LogRecord {
	int level;	  /* 0..7; 4 when the message had no level */
	std::string text; /* as formatted, with its "\n" if it had one */
	/* the virtual clock when it was logged (a continuation's: the first) */
	std::uint64_t time_us = 0;

	/* what a record says; when it was said is asked for on its own */
	bool operator==(const LogRecord &o) const
	{
		return level == o.level && text == o.text;
	}
};

std::vector<LogRecord> log();
std::size_t log_size();
void clear_log();

/*
 * Runs fn once, in the logging thread, right after the first record that
 * contains text is logged (outside the log's lock): what another task
 * could do at that point.  A later call replaces it; reset_world() drops
 * it.
 */
void when_logged(std::string_view text, std::function<void()> fn);

/* ---- virtual clock --------------------------------------------------- */

/* msleep() and usleep_range() advance it by their minimum; nothing waits */
std::uint64_t now_us();
double now_ms();

/* ---- violations ------------------------------------------------------ */

/*
 * What the real kernel would WARN about, lockdep would report, or what is
 * a plain misuse of a service (a put without a get, a lock taken in the
 * wrong order, a module unloaded with its code still registered).  Tests
 * expect none.
 */
struct Violation {
	std::string what;
	std::string file; /* empty when not known */
	int line = 0;
};

std::vector<Violation> violations();
void clear_violations();
std::string to_string(const Violation &v);

/* ---- ledgers ---------------------------------------------------------- */

/*
 * Everything still held: references on device-tree nodes, bus devices,
 * network devices and modules, GPIO lines requested, proc entries, chrdev
 * regions, cdevs, classes, device nodes, reboot notifiers, open files, and
 * modules still loaded.  One human-readable line each; empty when clean.
 */
std::vector<std::string> leaks();

struct Counts {
	long dt_node_refs = 0;
	long bus_refs = 0;
	long gpio_requested = 0;
	long proc_entries = 0;
	long chrdev_regions = 0;
	long cdevs = 0;
	long classes = 0;
	long device_nodes = 0;
	long notifiers = 0;
	long netdev_refs = 0;
	long module_refs = 0; /* over all modules */
	long open_files = 0;
};

Counts counts();

/* ---- fault injection -------------------------------------------------- */

enum class Service {
	of_find_compatible_node,  /* fails with NULL */
	of_mdio_find_bus,	  /* NULL */
	gpiod_get,		  /* ERR_PTR(err) */
	proc_create,		  /* NULL */
	alloc_chrdev_region,	  /* err */
	cdev_alloc,		  /* NULL */
	cdev_add,		  /* err */
	class_create,		  /* ERR_PTR(err) */
	device_create,		  /* ERR_PTR(err) */
	register_reboot_notifier, /* err */
	try_module_get,		  /* false */
	copy_from_user,		  /* nothing copied */
	copy_to_user,		  /* nothing copied */
	dev_get_by_name,	  /* NULL */
	kmalloc,		  /* NULL: memdup_user() gives -ENOMEM */
	count_
};

std::string_view service_name(Service s);

inline constexpr unsigned kForever = UINT_MAX;

/*
 * Fail the nth next call of a service (1: the very next one) and the
 * times - 1 calls after it, with err where the service returns an error.
 * Calls the host kernel makes itself count too, as in the kernel: opening
 * a device file takes module references (try_module_get(NULL) for a cdev
 * without an owner is no call) before the driver's open runs.
 */
void fail_call(Service s, unsigned nth, int err, unsigned times = 1);
/*
 * Run fn each time an injected fault of s fires, just before the failing
 * call returns: what another task could do in that moment.  Cleared with
 * the faults.
 */
void when_failing(Service s, std::function<void()> fn);
void clear_faults();

/* calls of a service since the last reset */
unsigned long calls(Service s);

/* ---- lock rules -------------------------------------------------------- */

/*
 * Lock classes are named as the kernel names them, reduced to the member
 * or variable: "&bus->mdio_lock" is class "mdio_lock".  Besides the
 * lockdep-like order graph that every acquisition feeds, a test can fix an
 * order outright (outermost first) and require an outer lock for another.
 */
void set_lock_order(std::initializer_list<std::string_view> outermost_first);
void require_outer_lock(std::string_view inner, std::string_view outer);
void clear_lock_rules();

/* whether the calling thread holds the lock */
bool mutex_held_by_me(const struct mutex *lock);

/* ---- device tree ------------------------------------------------------ */

struct device_node *dt_add_node(std::string_view full_name,
				std::vector<std::string> compatible);
/* "<con>-gpios" property: the line of a chip, with its polarity flag */
void dt_set_gpio(struct device_node *np, std::string_view property,
		 std::string_view chip, unsigned line, bool active_low = false);
void dt_remove_node(struct device_node *np);
long dt_node_refs(const struct device_node *np);

/* ---- GPIO -------------------------------------------------------------- */

struct GpioEvent {
	std::uint64_t time_us;
	double time_ms;
	int value; /* logical */
	int raw;   /* level on the wire */

	bool operator==(const GpioEvent &) const = default;
};

struct GpioState {
	bool requested;
	std::string label;
	bool output;
	bool active_low;
	int value; /* logical */
	int raw;
};

/*
 * Lines start as inputs at raw level initial_raw.  A controller that can
 * sleep (an I2C or SPI expander) takes only the _cansleep calls: the
 * others are a violation, as gpiolib WARNs about them.
 */
void gpio_add_chip(std::string_view label, unsigned nlines, int initial_raw = 0,
		   bool can_sleep = false);
/*
 * gpiochip_remove() of a chip whose driver is unbound: gpiolib logs that
 * lines were still requested, keeps their descriptors valid, and from then
 * on ignores them with a warning ("backing chip is gone"); reads give 0.
 */
void gpio_remove_chip(std::string_view label);
GpioState gpio_state(std::string_view chip, unsigned line);
std::vector<GpioEvent> gpio_history(std::string_view chip, unsigned line);
/*
 * Called on every level the driver sets (the same level again too), with
 * the line's lock held: it may not call the gpiod services.
 */
void gpio_set_observer(std::string_view chip, unsigned line,
		       std::function<void(const GpioEvent &)> fn);

/* ---- MDIO buses -------------------------------------------------------- */

/*
 * Registers a bus as mdiobus_register() would, on a device-tree node: the
 * bus's mdio_lock is initialised (class "mdio_lock") and its read and write
 * operations are wrapped so that every call checks that the calling thread
 * holds mdio_lock, as the kernel's __mdiobus_read() asserts.
 */
int mdio_register(struct mii_bus *bus, struct device_node *np);
/* -EBUSY (and a violation) while bus device references are held */
int mdio_unregister(struct mii_bus *bus);
long mdio_bus_refs(const struct mii_bus *bus);

/*
 * The registration sets bus->dev.parent from bus->parent and bus->state
 * (MDIOBUS_REGISTERED, and MDIOBUS_UNREGISTERED once unregistered), as
 * mdiobus_register() and mdiobus_unregister() do.  A bus driver's own
 * device, the bus's parent, is the test's: device_bind() gives it its lock
 * (class "mutex", as device_lock() takes &dev->mutex) and binds it to drv
 * (NULL: unbound).
 */
void device_bind(struct device *dev, struct device_driver *drv);
/*
 * fn runs once, at the next device_lock() of dev, before the lock is
 * taken: what another thread did just before, such as an unbind.
 */
void device_before_lock(struct device *dev, std::function<void()> fn);

/*
 * A bus type by name ("platform", say), made on first use and kept until
 * reset_world(); bus_register_notifier() hangs notifiers on it, and a
 * device belongs to it through dev->bus.
 */
struct bus_type *bus_type_get(std::string_view name);
long bus_notifiers(const struct bus_type *bus);

/*
 * What the driver core does to a bound device.  device_unbind() is an
 * unbind through sysfs (and the first half of a rebind): under dev's lock,
 * BUS_NOTIFY_UNBIND_DRIVER to dev->bus's notifiers, then remove (the
 * driver's remove), then dev->driver = NULL and BUS_NOTIFY_UNBOUND_DRIVER.
 * device_remove() is the removal of the device: BUS_NOTIFY_DEL_DEVICE
 * first, then the unbind, then BUS_NOTIFY_REMOVED_DEVICE.
 */
void device_unbind(struct device *dev, const std::function<void()> &remove);
void device_remove(struct device *dev, const std::function<void()> &remove);

/*
 * A bus driver's remove: mdiobus_unregister() and mdiobus_free().  Unlike
 * mdio_unregister(), references may still be held, as in the kernel: the
 * bus's memory stays until the last put_device() (here: the test keeps
 * it), but the bus is off the registry and its operations are the bus
 * driver's own again, unchecked, on whatever it has freed.
 */
int mdio_remove(struct mii_bus *bus);

/* ---- network devices --------------------------------------------------- */

void netdev_add(std::string_view name, std::array<std::uint8_t, 6> mac);
/* unregistering with references held is a violation */
void netdev_remove(std::string_view name);
long netdev_refs(std::string_view name);

/* ---- modules ----------------------------------------------------------- */

inline constexpr int kModuleUnloadBusy = -EWOULDBLOCK;

struct ParamInfo {
	std::string name;
	/* its modinfo type line: "int" for module_param(..., int, ...), what
	 * __MODULE_PARM_TYPE() gives one with its own operations, else empty */
	std::string type;
	std::string desc; /* MODULE_PARM_DESC, empty when none */
	unsigned perm;
};

/*
 * A module image, loaded like insmod: dlopen() (RTLD_NOW | RTLD_LOCAL, so
 * every load gets fresh static data), parameters from the load line
 * ("name=value name2=value2", parsed as the kernel's parse_args: unknown
 * names are logged and ignored, a set() error refuses the load), then
 * init.  Unload is delete_module: -EBUSY unless live, -EWOULDBLOCK while
 * referenced, else exit, parameters dropped, dlclose(), and a check that
 * the image is really gone.
 */
class Module {
public:
	explicit Module(std::string path);
	~Module();
	Module(const Module &) = delete;
	Module &operator=(const Module &) = delete;

	int load(std::string_view args = {});
	int unload();
	bool loaded() const;

	const std::string &path() const { return path_; }
	std::string name() const; /* KBUILD_MODNAME, once loaded */
	struct module *mod() const;
	std::string error() const; /* why the image did not load */
	std::vector<ParamInfo> params() const;

private:
	std::string path_;
	std::string error_;
	std::shared_ptr<struct ModuleRec> rec_;
};

/*
 * A module the test stands in for (the MDIO bus driver, say): a plain
 * struct module that references can be taken on.  unload() runs on_exit
 * and succeeds only while nothing references it.
 */
class TestModule {
public:
	explicit TestModule(std::string name, std::function<void()> on_exit = {});
	~TestModule();
	TestModule(const TestModule &) = delete;
	TestModule &operator=(const TestModule &) = delete;

	struct module *mod() { return &mod_; }
	int unload();
	bool loaded() const;
	/* what try_module_get() sees while the module is being removed */
	void set_going(bool going);

private:
	std::string name_;
	std::function<void()> on_exit_;
	struct module mod_;
	std::shared_ptr<struct ModuleRec> rec_;
};

long module_refs(std::string_view name);
long module_refs(const struct module *mod);
bool module_loaded(std::string_view name);

/* ---- user space -------------------------------------------------------- */

struct Cred {
	unsigned uid = 0;

	static Cred root() { return {0}; }
	static Cred user(unsigned uid = 1000) { return {uid}; }
};

/*
 * /sys/module/<module>/parameters/<name>.  A write hands set() the text as
 * written (echo adds the "\n") and returns the byte count or set()'s error;
 * a read returns what get() produced.  -ENOENT when there is no such file
 * (perm 0 has none), -EACCES when the mode refuses cred.
 */
long param_write(std::string_view module, std::string_view name,
		 std::string_view text, Cred cred = Cred::root());

struct ParamRead {
	long rc; /* bytes, or a negative errno */
	std::string text;
};

ParamRead param_read(std::string_view module, std::string_view name,
		     Cred cred = Cred::root());
std::optional<ParamInfo> param_info(std::string_view module,
				    std::string_view name);

/* /proc/<name>: opens, writes once from a fresh position 0, closes */
long proc_write(std::string_view name, const void *user_buf, std::size_t count,
		Cred cred = Cred::root());
long proc_write(std::string_view name, std::string_view text,
		Cred cred = Cred::root());

/*
 * An open file on /proc/<name>, for a write made later, maybe by another
 * thread: the file keeps the opener's credentials (the uid given, the
 * capabilities of the opening thread).  error() is the open's result
 * (-ENOENT, -EACCES), and a write on a file that did not open gives it; a
 * write after the entry was removed gives -EIO, as the kernel's does.
 * Each write starts at position 0, as proc_write() does.
 */
class ProcFile {
public:
	explicit ProcFile(std::string_view name, Cred cred = Cred::root());
	~ProcFile();
	ProcFile(const ProcFile &) = delete;
	ProcFile &operator=(const ProcFile &) = delete;

	int error() const { return error_; }
	long write(const void *user_buf, std::size_t count);
	long write(std::string_view text);

private:
	std::string name_;
	std::unique_ptr<struct cred> cred_;
	int error_ = 0;
};
bool proc_exists(std::string_view name);
std::optional<unsigned> proc_mode(std::string_view name);

/* device nodes and classes, as /dev and /sys/class would show them */
bool dev_exists(std::string_view name);
std::optional<dev_t> dev_devt(std::string_view name);
bool class_exists(std::string_view name);
/* the first device number of the region registered under name */
std::optional<dev_t> chrdev_region(std::string_view name);
/* a node made by hand (mknod /dev/<name> c MAJOR MINOR), and its removal */
void mknod(std::string_view name, dev_t devt);
void unlink_node(std::string_view name);

/*
 * An open file on /dev/<name>, opened as chrdev_open() does: the cdev is
 * found by the node's device number, a reference is taken on the cdev's
 * and the operations' owners (-ENXIO if that fails) and fops->open runs.
 * Every operation uses this file's position as the kernel's read(2) and
 * write(2) do.  Closing calls release and drops the references.
 */
class DevFile {
public:
	DevFile();
	explicit DevFile(std::string_view path, Cred cred = Cred::root());
	~DevFile();
	DevFile(DevFile &&other) noexcept;
	DevFile &operator=(DevFile &&other) noexcept;
	DevFile(const DevFile &) = delete;
	DevFile &operator=(const DevFile &) = delete;

	int open(std::string_view path, Cred cred = Cred::root());
	bool is_open() const { return state_ != nullptr; }
	int error() const { return error_; } /* of the last open */

	long read(void *user_buf, std::size_t count);
	long write(const void *user_buf, std::size_t count);
	long write(std::string_view text);
	long long llseek(long long offset, int whence);
	long ioctl(unsigned int cmd, unsigned long arg);
	long compat_ioctl(unsigned int cmd, unsigned long arg);
	int close();

	long long pos() const;
	struct file *file();

private:
	std::unique_ptr<struct OpenFile> state_;
	int error_ = 0;
};

/*
 * User memory the test hands the driver.  Copies that reach byte
 * fault_from() or the end of the buffer stop there, as at an unmapped page.
 * NULL and the first page always fault; other addresses are plain memory.
 */
class UserBuffer {
public:
	explicit UserBuffer(std::size_t size);
	explicit UserBuffer(std::string_view bytes);
	~UserBuffer();
	UserBuffer(const UserBuffer &) = delete;
	UserBuffer &operator=(const UserBuffer &) = delete;

	void *user() { return data_.data(); }
	std::size_t size() const { return data_.size(); }
	std::span<std::uint8_t> bytes() { return data_; }
	std::string text() const;
	std::string text(std::size_t n) const;

	/* bytes from offset on fault; offset >= size() lifts the fault */
	void fault_from(std::size_t offset);
	/*
	 * writes to bytes from offset on fault, reads still succeed (a page
	 * mapped read-only); offset >= size() lifts it
	 */
	void write_fault_from(std::size_t offset);

private:
	std::vector<std::uint8_t> data_;
};

/* ---- capabilities -------------------------------------------------------- */

/*
 * What capable() answers for the calling thread.  Every thread holds every
 * capability, as a root process does, until a test takes one away: for
 * the calling thread alone (a task that dropped it), or for every thread
 * at once.  A thread's own setting wins over the global one.  The driver
 * asks for the task that makes the call, so a file opened by one thread
 * and used by another is judged by the user.  reset_world() gives every
 * capability back, globally and to the calling thread.  Nothing here
 * counts the calls.
 */
enum class CapScope { Thread, Global };

void set_capability(int cap, bool held, CapScope scope = CapScope::Thread);
/* capable()'s answer for the calling thread */
bool has_capability(int cap);

/*
 * Runs fn in every thread that calls msleep() or usleep_range(), before
 * the clock moves: what another task could do while this one sleeps.  An
 * empty fn takes the hook away; reset_world() does too.
 */
void while_sleeping(std::function<void()> fn);

/* takes cap away for its lifetime and puts back what was there before */
class WithoutCapability {
public:
	explicit WithoutCapability(int cap, CapScope scope = CapScope::Thread);
	~WithoutCapability();
	WithoutCapability(const WithoutCapability &) = delete;
	WithoutCapability &operator=(const WithoutCapability &) = delete;

private:
	int cap_;
	CapScope scope_;
	int before_; /* -1: the thread had no setting of its own */
};

/* ---- reboot -------------------------------------------------------------- */

struct RebootResult {
	int ret = NOTIFY_DONE;	  /* what the chain returned */
	std::vector<int> results; /* each notifier's, in call order */
};

/* SYS_DOWN (restart), SYS_HALT or SYS_POWER_OFF */
RebootResult reboot_notify(unsigned long event, void *data = nullptr);
long reboot_notifiers();

}  // namespace qnhost

#endif /* QN_HOST_HPP */
