// SPDX-License-Identifier: GPL-2.0-only
/*
 * Modules: the loader, reference counts, parameters and their sysfs files.
 *
 * A module image is a shared object built from the driver's C.  Loading
 * it as insmod would: dlopen() maps it and runs its constructors, which
 * register its parameters as the kernel finds them in __param; the load
 * line is parsed as parse_args() does for a module (unknown names are
 * logged and ignored, every set() error is logged and the last one
 * refuses the load); then the parameter files appear and init runs.  A
 * failed init unloads the image again.  Unloading is delete_module(): a
 * module that is not live is -EBUSY, one with init but no exit too, a
 * referenced one -EWOULDBLOCK; otherwise exit runs, the parameter files
 * go (after the accesses in flight, as kernfs drains them), anything the
 * module left registered is reported and dropped, and the image is closed
 * and checked to be really unmapped, so the next load starts from fresh
 * static data.
 *
 * The reference count works as the kernel's: a base reference held while
 * the module lives, which unload takes away atomically only when nothing
 * else is held, so try_module_get() cannot race with it.
 */
#include "host/host_internal.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <shared_mutex>

namespace qnhost {

// Keeps a shared ModuleRec for each module and takes it from coming through live and going to
// gone. Module::load() maps the image, whose constructors add parameters to the record through the
// thread's loading pointer, then applies the load line, publishes the parameters and runs init;
// do_unload() goes the other way. try_module_get() and module_put() reach the record through
// mod->host and move its count. load_mu covers the load and unload checks, mod_mu the list, and
// each record's sysfs lock keeps the image mapped while a parameter is read or written.
enum class ModState { coming, live, going, gone };

struct ModuleRec {
	struct Param {
		const struct kernel_param *kp;
	};

	std::string name;
	std::string path;
	void *handle = nullptr;
	struct module *mod = nullptr;
	// Set for a TestModule, which has no image: module_reset() only marks it gone, and
	// module_leaks() reports its references but not the module itself.
	bool test_owned = false;
	// Starts at the base reference, so the references held by others are refcnt - 1, and 0 means
	// that an unload has taken the base away.
	std::atomic<long> refcnt{1};
	std::atomic<ModState> state{ModState::coming};
	struct mutex param_lock {};
	std::vector<Param> params;
	std::map<std::string, std::string> descs;
	std::map<std::string, std::string> types;
	// Shared while a parameter is looked up and its get() or set() runs, exclusive to publish,
	// withdraw or clear the parameters; the exclusive side thus waits for accesses in flight.
	std::shared_mutex sysfs;
	bool published = false; /* under sysfs, exclusive */
	int (*init)(void) = nullptr;
	void (*exit)(void) = nullptr;
	detail::Image image;
};

namespace {

constexpr unsigned kParamNoArg = 1; /* KERNEL_PARAM_OPS_FL_NOARG */

/*
 * Serialises what the kernel's module_mutex does: finding a module by
 * name, adding it, and the state checks of an unload.  init, exit and
 * set() run without it, as in the kernel.
 */
std::mutex load_mu;
std::mutex mod_mu; /* the list */
std::vector<std::shared_ptr<ModuleRec>> modules;
// Set only around dlopen() in Module::load(), so the constructors it runs on this thread find the
// record they belong to; null at other times.
thread_local ModuleRec *loading;

struct mutex global_param_lock = {nullptr, "param_lock"};

// Modules that are coming or going are found too, so their name stays taken. The shared_ptr keeps
// the record alive for the caller even if it leaves the list meanwhile.
std::shared_ptr<ModuleRec> find_module(std::string_view name)
{
	std::lock_guard<std::mutex> g(mod_mu);

	for (const auto &m : modules)
		if (m->name == name && m->state.load() != ModState::gone)
			return m;
	return nullptr;
}

void list_add(const std::shared_ptr<ModuleRec> &rec)
{
	std::lock_guard<std::mutex> g(mod_mu);

	modules.push_back(rec);
}

// This can drop the list's share of the record, so a caller that goes on using it must hold its
// own.
void list_del(const ModuleRec *rec)
{
	std::lock_guard<std::mutex> g(mod_mu);

	std::erase_if(modules, [rec](const auto &m) { return m.get() == rec; });
}

// The callers pass their own return address, so the report names the code that called the service.
// A null result must be handled by each caller.
ModuleRec *rec_of(const struct module *mod, const char *what, const void *caller)
{
	auto *rec = static_cast<ModuleRec *>(mod->host);

	if (!rec)
		detail::violation(std::string(what) + " on module " +
				  (mod->name ? mod->name : "?") +
				  ", which the kernel does not know, by " +
				  detail::where(caller));
	return rec;
}

// Dashes and underscores count as equal, so "rx-delay" on the load line matches a parameter named
// rx_delay.
bool parameq(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (std::size_t i = 0; i < a.size(); i++) {
		char x = a[i] == '-' ? '_' : a[i];
		char y = b[i] == '-' ? '_' : b[i];

		if (x != y)
			return false;
	}
	return true;
}

char *skip_spaces(char *s)
{
	while (isspace(static_cast<unsigned char>(*s)))
		s++;
	return s;
}

/*
 * One "param[=val]" off the load line, in place: double quotes group
 * white space, quotes around the value (or the whole word) are dropped.
 */
char *next_arg(char *args, char **param, char **val)
{
	std::size_t i, equals = 0;
	bool in_quote = false, quoted = false;

	// A quote before the name encloses the whole word: "name=a b" with the quotes outside gives
	// name and a b. The closing quote is then cut off further down.
	if (*args == '"') {
		args++;
		in_quote = quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace(static_cast<unsigned char>(args[i])) && !in_quote)
			break;
		// Only the first equals sign splits the word, so a=b=c gives the name a and the value b=c.
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}
	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		// For name="a b" x=1, equals is 4 and the scan stops at i = 10. The value first points at
		// the quote at 5 and moves to 6, the quote at 9 becomes the terminator, and the value
		// reads a b.
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';
	// At the end of the line there is no separator to step over; staying on the terminator is what
	// ends the loop in apply_args().
	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}

int set_param(ModuleRec &rec, const struct kernel_param *kp, const char *val)
{
	// Taken before the parameter lock, so after the unlock below any extra depth is a lock that
	// set() left held.
	std::size_t depth = detail::held_depth();
	int err;

	kernel_param_lock(rec.mod);
	err = kp->ops->set ? kp->ops->set(val, kp) : -EPERM;
	kernel_param_unlock(rec.mod);
	detail::check_returned_unlocked(depth, "a parameter's set()");
	return err;
}

/* parse_args() with the module loader's handler for unknown names */
int apply_args(ModuleRec &rec, std::string_view line)
{
	// next_arg() writes terminators into the line, so it works on a copy.
	std::string buf(line);
	char *args = skip_spaces(buf.data());
	int err = 0;

	while (*args) {
		char *param, *val;
		const struct kernel_param *kp = nullptr;
		int ret;

		args = next_arg(args, &param, &val);
		// A bare "--" ends the module's arguments; the words after it are neither applied nor
		// reported.
		if (!val && std::strcmp(param, "--") == 0)
			break;
		for (const ModuleRec::Param &p : rec.params)
			if (parameq(p.kp->name, param))
				kp = p.kp;
		if (!kp) {
			detail::kprint(KERN_WARNING
				       "%s: unknown parameter '%s' ignored\n",
				       rec.name.c_str(), param);
			continue;
		}
		// Only a parameter flagged as needing no argument gets its set() called with a null value,
		// so other set() functions need not expect one from the load line.
		if (!val && !(kp->ops->flags & kParamNoArg))
			ret = -EINVAL;
		else
			ret = set_param(rec, kp, val);
		if (!ret)
			continue;
		if (ret == -ENOSPC)
			detail::kprint(KERN_ERR
				       "%s: `%s' too large for parameter `%s'\n",
				       rec.name.c_str(), val ? val : "", param);
		else
			detail::kprint(KERN_ERR
				       "%s: `%s' invalid for parameter `%s'\n",
				       rec.name.c_str(), val ? val : "", param);
		// Parsing goes on after an error, and a later success does not clear it: if the first of
		// three parameters fails with -EINVAL and the last with -ENOSPC, the middle one is still
		// set and -ENOSPC is returned.
		err = ret;
	}
	return err;
}

void find_ranges(ModuleRec &rec)
{
	struct link_map *lm = nullptr;

	rec.image.module = rec.name;
	// On failure the ranges stay empty, and the scrubs then match nothing for this module.
	if (dlinfo(rec.handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm)
		return;

	struct Ctx {
		ElfW(Addr) base;
		std::vector<detail::ImageRange> *out;
	} ctx{lm->l_addr, &rec.image.ranges};

	dl_iterate_phdr(
		[](struct dl_phdr_info *info, size_t, void *data) {
			auto *c = static_cast<Ctx *>(data);

			// The load base ties the two views together: the object whose dlpi_addr equals the
			// link map's l_addr is this image. Returning 0 goes on to the next object, 1 stops.
			if (info->dlpi_addr != c->base)
				return 0;
			for (int i = 0; i < info->dlpi_phnum; i++) {
				const ElfW(Phdr) &ph = info->dlpi_phdr[i];

				if (ph.p_type != PT_LOAD)
					continue;
				// The end is exclusive and uses the memory size, so zero-filled data beyond the
				// file's part is covered: p_vaddr 0x2000 with p_memsz 0x180 gives base+0x2000 up
				// to base+0x2180.
				c->out->push_back({info->dlpi_addr + ph.p_vaddr,
						   info->dlpi_addr + ph.p_vaddr +
							   ph.p_memsz});
			}
			return 1;
		},
		&ctx);
}

void unpublish(ModuleRec &rec)
{
	std::unique_lock<std::shared_mutex> g(rec.sysfs);

	rec.published = false;
}

/* the image goes; nothing may point into it any more */
void release_image(ModuleRec &rec)
{
	// The scrubs must come before dlclose(), while the addresses they look for still belong to
	// this image.
	detail::proc_scrub(rec.image);
	detail::chrdev_scrub(rec.image);
	detail::notifier_scrub(rec.image);
	{
		// The kernel_param pointers lead into the image. Taking the lock exclusively waits for a
		// running get() or set(), and clearing the list keeps later lookups from following them.
		std::unique_lock<std::shared_mutex> g(rec.sysfs);

		rec.published = false;
		rec.params.clear();
	}
	list_del(&rec);
	rec.mod = nullptr;
	dlclose(rec.handle);
	rec.handle = nullptr;
	// RTLD_NOLOAD gives a handle only if the object is still mapped. That handle is a further
	// reference, so it has to be closed as well.
	if (void *h = dlopen(rec.path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
		detail::violation("module " + rec.name +
				  ": image still mapped after unload, so its "
				  "static data would survive a reload");
		dlclose(h);
	}
	rec.state.store(ModState::gone);
}

/* delete_module()'s checks; on success the module is going */
int try_stop(ModuleRec &rec, bool has_exit, bool force)
{
	// Makes the state check and the change to going one step, so of two unloads at once only one
	// goes on.
	std::lock_guard<std::mutex> lg(load_mu);
	long expected = 1;

	if (rec.state.load() != ModState::live)
		return rec.state.load() == ModState::gone ? -ENOENT : -EBUSY;
	if (!has_exit && !force)
		return -EBUSY;
	// Succeeds only from 1, the base reference alone. On failure expected receives the real count,
	// so a count of 3 is reported as 2 references.
	if (!rec.refcnt.compare_exchange_strong(expected, 0)) {
		if (!force)
			return kModuleUnloadBusy;
		detail::violation("module " + rec.name + " forced out with " +
				  std::to_string(expected - 1) +
				  " reference(s) held");
		rec.refcnt.store(0);
	}
	rec.state.store(ModState::going);
	return 0;
}

int do_unload(ModuleRec &rec, bool force)
{
	// A module without init needs no exit to be unloaded; one with init but no exit passes only
	// when forced.
	if (int err = try_stop(rec, rec.exit || !rec.init, force))
		return err;
	if (rec.exit) {
		std::size_t depth = detail::held_depth();

		// Runs after try_stop() has released load_mu and set the state to going, so exit may load
		// or unload other modules, but try_module_get() on this one fails.
		rec.exit();
		detail::check_returned_unlocked(depth, "module exit");
	}
	release_image(rec);
	return 0;
}

// Reads names and modes out of the image, so the caller holds the record's sysfs lock. A parameter
// without a recorded type or description gets an empty string.
std::vector<ParamInfo> infos(const ModuleRec &rec)
{
	std::vector<ParamInfo> out;

	for (const ModuleRec::Param &p : rec.params) {
		auto d = rec.descs.find(p.kp->name);
		auto t = rec.types.find(p.kp->name);

		out.push_back({p.kp->name, t == rec.types.end() ? "" : t->second,
			       d == rec.descs.end() ? "" : d->second, p.kp->perm});
	}
	return out;
}

// The match is exact here, without the dash and underscore rule of the load line. The result
// points into rec.params and is good only while the sysfs lock is held.
const ModuleRec::Param *find_param(const ModuleRec &rec, std::string_view name)
{
	for (const ModuleRec::Param &p : rec.params)
		if (name == p.kp->name)
			return &p;
	return nullptr;
}

}  // namespace

/* ---- Module ---- */

Module::Module(std::string path) : path_(std::move(path))
{
}

Module::~Module()
{
	if (!loaded())
		return;
	// After a failed unload the list still holds the record and the image stays mapped, so
	// module_reset() can find it later.
	if (int err = unload())
		detail::violation("module " + rec_->name +
				  " still loaded when its Module went away "
				  "(unload: " +
				  std::to_string(err) + ")");
}

bool Module::loaded() const
{
	// rec_ is kept after an unload, so the state decides. This also notices an unload made by
	// module_reset() rather than through this object.
	return rec_ && rec_->state.load() != ModState::gone;
}

std::string Module::name() const
{
	return rec_ ? rec_->name : std::string();
}

struct module *Module::mod() const
{
	return loaded() ? rec_->mod : nullptr;
}

std::string Module::error() const
{
	return error_;
}

std::vector<ParamInfo> Module::params() const
{
	if (!loaded())
		return {};

	std::shared_lock<std::shared_mutex> g(rec_->sysfs);

	return infos(*rec_);
}

int Module::load(std::string_view args)
{
	struct stat st;

	if (loaded())
		return -EEXIST;
	error_.clear();
	if (::stat(path_.c_str(), &st) != 0) {
		error_ = path_ + ": " + std::strerror(errno);
		return -ENOENT;
	}

	// Held from dlopen() until the record is in the list, so two loads cannot both find the same
	// name free.
	std::unique_lock<std::mutex> lg(load_mu);
	auto rec = std::make_shared<ModuleRec>();

	rec->path = path_;
	detail::mutex_setup(&rec->param_lock, "param_lock");
	loading = rec.get();
	// RTLD_NOW makes an unresolved function fail the load here and not at its first call;
	// RTLD_LOCAL keeps this image's symbols from resolving references in objects loaded later.
	rec->handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
	loading = nullptr;
	if (!rec->handle) {
		const char *e = dlerror();

		error_ = e ? e : "dlopen failed";
		return -ENOEXEC;
	}

	auto *mod = static_cast<struct module *>(dlsym(rec->handle,
						       "__this_module"));

	if (!mod || !mod->name) {
		error_ = path_ + ": no __this_module";
		dlclose(rec->handle);
		return -ENOEXEC;
	}
	if (find_module(mod->name)) {
		dlclose(rec->handle);
		return -EEXIST;
	}
	rec->name = mod->name;
	rec->mod = mod;
	// Must be set before set() or init runs, because the parameter lock and the reference
	// functions find the record through it.
	mod->host = rec.get();
	rec->init = reinterpret_cast<int (*)(void)>(
		dlsym(rec->handle, "qn_host_module_init"));
	rec->exit = reinterpret_cast<void (*)(void)>(
		dlsym(rec->handle, "qn_host_module_exit"));
	for (const ModuleRec::Param &p : rec->params)
		if (p.kp->mod != mod)
			detail::violation("parameter " +
					  std::string(p.kp->name) + " of " +
					  rec->name + " names another module");
	find_ranges(*rec);
	list_add(rec);
	// From here the module's own code runs, and load_mu is not recursive: an init that loads
	// another module would deadlock if it were still held.
	lg.unlock();

	int err = apply_args(*rec, args);

	// Nothing is published yet and init has not run, so releasing the image is the whole cleanup.
	if (err) {
		rec->state.store(ModState::going);
		release_image(*rec);
		return err;
	}
	{
		// Published before init, so parameters can already be read and written while init runs.
		std::unique_lock<std::shared_mutex> g(rec->sysfs);

		rec->published = true;
	}
	if (rec->init) {
		std::size_t depth = detail::held_depth();

		err = rec->init();
		detail::check_returned_unlocked(depth, "module init");
	}
	if (err > 0) {
		detail::kprint(KERN_WARNING
			       "do_init_module: '%s'->init suspiciously "
			       "returned %d, it should follow 0/-E "
			       "convention\n",
			       rec->name.c_str(), err);
		// A positive result counts as success after the warning: an init returning 5 leaves the
		// module live and load() returns 0.
		err = 0;
	}
	if (err < 0) {
		// Set first so that try_module_get() refuses from now on; the count read below then cannot
		// grow by new references.
		rec->state.store(ModState::going);
		unpublish(*rec);
		if (long n = rec->refcnt.load() - 1; n > 0)
			detail::violation(
				"module " + rec->name + ": init failed with " +
				std::to_string(n) + " reference(s) on it held");
		release_image(*rec);
		return err;
	}
	rec->state.store(ModState::live);
	// Assigned only on success, so after a failed load loaded() stays false and the load can be
	// tried again.
	rec_ = std::move(rec);
	return 0;
}

int Module::unload()
{
	if (!loaded())
		return -ENOENT;
	return do_unload(*rec_, false);
}

/* ---- TestModule ---- */

TestModule::TestModule(std::string name, std::function<void()> on_exit)
	: name_(std::move(name)), on_exit_(std::move(on_exit)),
	  rec_(std::make_shared<ModuleRec>())
{
	rec_->name = name_;
	rec_->test_owned = true;
	rec_->mod = &mod_;
	detail::mutex_setup(&rec_->param_lock, "param_lock");
	mod_.name = name_.c_str();
	mod_.host = rec_.get();
	// There is no image, no load line and no init to wait for, so the module is live at once.
	rec_->state.store(ModState::live);
	list_add(rec_);
}

TestModule::~TestModule()
{
	if (!loaded())
		return;
	if (int err = unload())
		detail::violation("module " + name_ +
				  " went away while referenced (unload: " +
				  std::to_string(err) + ")");
	// The refused unload left the record in the list, and its mod pointer leads to mod_, which
	// goes away with this object.
	list_del(rec_.get());
	mod_.host = nullptr;
}

int TestModule::unload()
{
	if (int err = try_stop(*rec_, true, false))
		return err;
	if (on_exit_)
		on_exit_();
	rec_->state.store(ModState::gone);
	list_del(rec_.get());
	return 0;
}

bool TestModule::loaded() const
{
	return rec_->state.load() != ModState::gone;
}

// Moves only between live and going and leaves the count alone. While going, try_module_get() is
// refused and unload() gives -EBUSY.
void TestModule::set_going(bool going)
{
	ModState s = rec_->state.load();

	if (s == ModState::live && going)
		rec_->state.store(ModState::going);
	else if (s == ModState::going && !going)
		rec_->state.store(ModState::live);
}

/* ---- queries and user space ---- */

long module_refs(std::string_view name)
{
	auto rec = find_module(name);

	// The base reference is not counted. An unload in progress has a count of 0, which would give
	// -1 without the lower limit.
	return rec ? std::max(rec->refcnt.load() - 1, 0L) : 0;
}

long module_refs(const struct module *mod)
{
	auto *rec = static_cast<const ModuleRec *>(mod->host);

	return rec ? std::max(rec->refcnt.load() - 1, 0L) : 0;
}

bool module_loaded(std::string_view name)
{
	return find_module(name) != nullptr;
}

std::optional<ParamInfo> param_info(std::string_view module, std::string_view name)
{
	auto rec = find_module(module);

	if (!rec)
		return std::nullopt;

	// published is not tested, so parameters with mode 0 and those of a module still loading are
	// described too.
	std::shared_lock<std::shared_mutex> g(rec->sysfs);

	for (const ParamInfo &p : infos(*rec))
		if (p.name == name)
			return p;
	return std::nullopt;
}

long param_write(std::string_view module, std::string_view name,
		 std::string_view text, Cred cred)
{
	auto rec = find_module(module);

	if (!rec)
		return -ENOENT;

	// Held until set() has returned, so an unload waits and the code stays mapped. Several
	// accesses may share it; the parameter lock then runs them one at a time.
	std::shared_lock<std::shared_mutex> g(rec->sysfs);
	const ModuleRec::Param *p = find_param(*rec, name);

	if (!rec->published || !p || !p->kp->perm)
		return -ENOENT;
	// uid 0 needs any write bit, others the one for others: mode 0644 leaves 0200 for uid 0, but 0
	// for uid 1000, which gets -EACCES.
	if (!(p->kp->perm & (cred.uid == 0 ? 0222 : 0002)))
		return -EACCES;
	if (text.size() > PAGE_SIZE)
		return -E2BIG;
	if (text.empty())
		return 0;

	// A string_view need not end in a NUL, which set() needs, hence the copy.
	std::string buf(text);
	int err = set_param(*rec, p->kp, buf.c_str());

	return err ? err : static_cast<long>(text.size());
}

ParamRead param_read(std::string_view module, std::string_view name, Cred cred)
{
	auto rec = find_module(module);

	if (!rec)
		return {-ENOENT, {}};

	std::shared_lock<std::shared_mutex> g(rec->sysfs);
	const ModuleRec::Param *p = find_param(*rec, name);

	if (!rec->published || !p || !p->kp->perm)
		return {-ENOENT, {}};
	if (!(p->kp->perm & (cred.uid == 0 ? 0444 : 0004)))
		return {-EACCES, {}};
	if (!p->kp->ops->get)
		return {-EPERM, {}};

	std::vector<char> page(PAGE_SIZE);
	std::size_t depth = detail::held_depth();
	int n;

	kernel_param_lock(rec->mod);
	n = p->kp->ops->get(page.data(), p->kp);
	kernel_param_unlock(rec->mod);
	detail::check_returned_unlocked(depth, "a parameter's get()");
	if (n < 0)
		return {n, {}};
	// A count of PAGE_SIZE or more is reported and cut to PAGE_SIZE - 1, which also keeps the
	// string built below from reading past the buffer.
	if (n >= static_cast<int>(PAGE_SIZE)) {
		detail::violation("parameter " + std::string(name) +
				  ": get() returned a bad count " +
				  std::to_string(n));
		n = PAGE_SIZE - 1;
	}
	return {n, std::string(page.data(), n)};
}

namespace detail {

void module_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::mutex> g(mod_mu);

	for (const auto &m : modules) {
		long n = m->refcnt.load() - 1;

		if (!m->test_owned)
			out.push_back("module " + m->name + " still loaded");
		if (n <= 0)
			continue;
		c.module_refs += n;
		out.push_back("module " + m->name + ": " + std::to_string(n) +
			      " reference(s) held");
	}
}

void module_reset()
{
	std::vector<std::shared_ptr<ModuleRec>> all;

	{
		// do_unload() takes mod_mu again to change the list, so the loops work on a copy. Its
		// shared_ptrs also keep each record alive until its unload is done.
		std::lock_guard<std::mutex> g(mod_mu);

		all = modules;
	}
	/* newest first, as a shutdown would unload them */
	for (auto it = all.rbegin(); it != all.rend(); ++it) {
		ModuleRec &rec = **it;

		if (rec.test_owned)
			continue;
		// try_stop() accepts only live modules, even when forced, so one left in going is put back
		// first.
		if (rec.state.load() == ModState::going)
			rec.state.store(ModState::live);
		do_unload(rec, true);
	}
	for (const auto &rec : all) {
		if (rec->test_owned) {
			rec->state.store(ModState::gone);
			list_del(rec.get());
		}
	}
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

/* ---- the kernel services ---- */

extern "C" bool try_module_get(struct module *mod)
{
	int err;

	if (!mod)
		return true;
	if (detail::should_fail(Service::try_module_get, &err))
		return false;

	ModuleRec *rec = rec_of(mod, "try_module_get",
				__builtin_return_address(0));

	if (!rec)
		return false;

	ModState s = rec->state.load();

	// A module still coming is accepted, so its init can take references on it.
	if (s == ModState::going || s == ModState::gone)
		return false;

	long n = rec->refcnt.load();

	do {
		// Settles the race with try_stop() after the state test: either this takes 1 to 2 and the
		// unload finds the module busy, or the unload takes 1 to 0 and this fails.
		if (n == 0)
			return false;
	} while (!rec->refcnt.compare_exchange_weak(n, n + 1));
	return true;
}

extern "C" void module_put(struct module *mod)
{
	if (!mod)
		return;

	ModuleRec *rec = rec_of(mod, "module_put", __builtin_return_address(0));

	if (!rec)
		return;

	long n = rec->refcnt.load();

	do {
		// At 1 only the base reference is left, and that belongs to the loader; the put is
		// reported and the count stays.
		if (n <= 1) {
			detail::violation(
				"module_put of " + rec->name +
				" below zero references, by " +
				detail::where(__builtin_return_address(0)));
			return;
		}
	} while (!rec->refcnt.compare_exchange_weak(n, n - 1));
}

extern "C" void qn_host_param_register(const struct kernel_param *kp)
{
	if (!loading) {
		detail::violation(std::string("parameter ") + kp->name +
				  " registered outside a module load");
		return;
	}
	// Only the pointer is kept. It leads into the image, so release_image() drops it before
	// unmapping.
	loading->params.push_back({kp});
}

extern "C" void qn_host_param_type(const char *name, const char *type)
{
	if (!loading) {
		detail::violation(std::string("parameter type for ") + name +
				  " outside a module load");
		return;
	}
	loading->types[name] = type;
}

extern "C" void qn_host_param_describe(const char *name, const char *desc)
{
	if (!loading) {
		detail::violation(std::string("parameter description for ") +
				  name + " outside a module load");
		return;
	}
	loading->descs[name] = desc;
}

extern "C" void kernel_param_lock(struct module *mod)
{
	ModuleRec *rec = mod ? rec_of(mod, "kernel_param_lock",
				      __builtin_return_address(0)) :
			       nullptr;

	// A null module, or one without a record, uses the shared lock. The unlock chooses in the same
	// way, so mod->host must not change in between.
	mutex_lock(rec ? &rec->param_lock : &global_param_lock);
}

extern "C" void kernel_param_unlock(struct module *mod)
{
	ModuleRec *rec = mod ? rec_of(mod, "kernel_param_unlock",
				      __builtin_return_address(0)) :
			       nullptr;

	mutex_unlock(rec ? &rec->param_lock : &global_param_lock);
}

extern "C" int param_set_int(const char *val, const struct kernel_param *kp)
{
	return qn_k_kstrtoint(val, 0, static_cast<int *>(kp->arg));
}

extern "C" int param_get_int(char *buffer, const struct kernel_param *kp)
{
	return qn_k_scnprintf(buffer, PAGE_SIZE, "%i\n",
			      *static_cast<int *>(kp->arg));
}

extern "C" {
// The flags are 0, so apply_args() refuses a bare parameter name with -EINVAL before
// param_set_int() could see a null value.
const struct kernel_param_ops param_ops_int = {
	0,
	param_set_int,
	param_get_int,
	nullptr,
};
}
