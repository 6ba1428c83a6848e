// SPDX-License-Identifier: GPL-2.0-only
/*
 * Mutexes that really exclude, know their owner, and check the rules the
 * kernel's lockdep and mutex debugging check.
 *
 * A struct mutex carries only a pointer to its state and its name; the
 * state is created on first use (DEFINE_MUTEX) or by __mutex_init(), from
 * an arena that outlives every module image, so a mutex in unloaded module
 * data never leaves a dangling state behind.
 *
 * Lock classes are named, reduced to the variable or member name.  Every
 * acquisition made while other locks are held records "held before" edges
 * between classes, closed transitively; taking B while holding A when A
 * has ever been taken while B was held is an inversion, as lockdep reports
 * it.  A test can also fix an order of classes and require one class to
 * be held whenever another is taken.  Self-deadlock, unlocking a mutex the
 * thread does not hold, re-initialising a held mutex and a failed
 * lockdep_assert_held() are violations too.  None of it blocks a test: a
 * recursive lock is recorded and not taken.
 *
 * The uncontended path is two atomics and a walk over the thread's own
 * held locks; nothing global is locked unless a new edge is learnt.
 */
#include "host/host_internal.hpp"

#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace qnhost::detail {
namespace {

constexpr int kMaxClasses = 256;
constexpr int kWords = kMaxClasses / 64;
constexpr int kUninitialised = 0;
constexpr int kOverflowClass = kMaxClasses - 1;

struct MutexImpl {
	/*
	 * A ticket lock: waiters are served in arrival order.  The kernel's
	 * mutex hands the lock to a waiter that has been passed over, so no
	 * caller starves; a plain futex lock lets the releasing thread take it
	 * straight back and starves the others under load.
	 */
	std::atomic<std::uint32_t> next{0};    /* tickets handed out */
	std::atomic<std::uint32_t> serving{0}; /* the ticket that holds it */
	std::atomic<std::uint32_t> owner{0};
	std::atomic<int> cls{kUninitialised};
	struct mutex *home = nullptr;
};

struct ClassInfo {
	std::string name;
	std::atomic<int> rank{0};
	std::atomic<int> outer{-1};
};

using Bits = std::array<std::atomic<std::uint64_t>, kWords>;

struct Lockdep {
	std::mutex mu; /* class table, arena, new edges */
	std::deque<MutexImpl> arena;
	std::unordered_set<const MutexImpl *> valid;
	std::unordered_map<std::string, int> by_name;
	std::array<ClassInfo, kMaxClasses> classes;
	int nclasses = 0;
	/* after[a] has b: b has been taken while a was held */
	std::array<Bits, kMaxClasses> after;
	std::array<Bits, kMaxClasses> reported;

	Lockdep()
	{
		classes[kUninitialised].name = "(uninitialised)";
		classes[kOverflowClass].name = "(too many lock classes)";
		nclasses = 1;
	}
};

Lockdep &ld()
{
	static Lockdep l;

	return l;
}

bool test_bit(const Bits &b, int n)
{
	return b[n / 64].load(std::memory_order_relaxed) & (1ULL << (n % 64));
}

/* true the first time */
bool set_bit_once(Bits &b, int n)
{
	std::uint64_t m = 1ULL << (n % 64);

	if (b[n / 64].load(std::memory_order_relaxed) & m)
		return false;
	return !(b[n / 64].fetch_or(m) & m);
}

std::string class_of(std::string_view name)
{
	size_t p = name.rfind("->");

	if (p != std::string_view::npos)
		name.remove_prefix(p + 2);
	p = name.rfind('.');
	if (p != std::string_view::npos)
		name.remove_prefix(p + 1);
	while (!name.empty() && (name.front() == '&' || name.front() == '(' ||
				 name.front() == '*' || name.front() == ' '))
		name.remove_prefix(1);
	while (!name.empty() && (name.back() == ')' || name.back() == ' '))
		name.remove_suffix(1);
	return std::string(name);
}

/* under ld().mu */
int intern_locked(std::string_view raw)
{
	Lockdep &l = ld();
	std::string name = class_of(raw);
	auto it = l.by_name.find(name);

	if (it != l.by_name.end())
		return it->second;
	if (l.nclasses >= kOverflowClass)
		return kOverflowClass;
	int id = l.nclasses++;

	l.classes[id].name = name;
	l.by_name.emplace(std::move(name), id);
	return id;
}

int intern(std::string_view raw)
{
	std::lock_guard<std::mutex> g(ld().mu);

	return intern_locked(raw);
}

const std::string &cname(int cls)
{
	return ld().classes[cls].name;
}

struct Held {
	MutexImpl *m;
	int cls;
	bool phantom; /* a recursive lock that was reported, not taken */
};

struct Thread {
	std::vector<Held> held;

	~Thread()
	{
		for (const Held &h : held)
			if (!h.phantom)
				violation("thread exited holding " + cname(h.cls));
	}
};

thread_local Thread self;

MutexImpl *new_impl(struct mutex *lock, const char *name)
{
	Lockdep &l = ld();
	std::lock_guard<std::mutex> g(l.mu);
	MutexImpl &m = l.arena.emplace_back();

	m.home = lock;
	m.cls.store(name ? intern_locked(name) : kUninitialised);
	l.valid.insert(&m);
	return &m;
}

MutexImpl *impl_of(struct mutex *lock, const void *caller)
{
	std::atomic_ref<void *> ref(lock->impl);
	void *p = ref.load(std::memory_order_acquire);

	if (p)
		return static_cast<MutexImpl *>(p);

	MutexImpl *m = new_impl(lock, lock->name);
	void *expected = nullptr;

	if (!ref.compare_exchange_strong(expected, m, std::memory_order_acq_rel))
		return static_cast<MutexImpl *>(expected);
	if (!lock->name)
		violation("mutex used before mutex_init(), by " + where(caller));
	return m;
}

void add_edge(int a, int b)
{
	Lockdep &l = ld();
	std::lock_guard<std::mutex> g(l.mu);
	std::array<std::uint64_t, kWords> t{};

	for (int w = 0; w < kWords; w++)
		t[w] = l.after[b][w].load();
	t[b / 64] |= 1ULL << (b % 64);
	for (int x = 0; x < l.nclasses; x++) {
		if (x != a && !test_bit(l.after[x], a))
			continue;
		for (int w = 0; w < kWords; w++)
			l.after[x][w].fetch_or(t[w]);
	}
}

void check_acquire(const Thread &t, int b, const void *caller)
{
	Lockdep &l = ld();
	int rb = l.classes[b].rank.load(std::memory_order_relaxed);
	int outer = l.classes[b].outer.load(std::memory_order_relaxed);
	bool outer_held = outer < 0;

	for (const Held &h : t.held) {
		int a = h.cls;

		if (h.phantom)
			continue;
		if (a == outer)
			outer_held = true;
		if (a == kOverflowClass || b == kOverflowClass)
			continue;
		if (a == b) {
			if (set_bit_once(l.reported[a], b))
				violation("possible recursive locking: " +
					  cname(b) + " taken while holding " +
					  "another " + cname(a) + ", by " +
					  where(caller));
			continue;
		}
		int ra = l.classes[a].rank.load(std::memory_order_relaxed);

		if (ra && rb && ra > rb && set_bit_once(l.reported[a], b))
			violation("lock order: " + cname(b) +
				  " taken while holding " + cname(a) + " (" +
				  cname(b) + " comes first), by " +
				  where(caller));
		if (test_bit(l.after[b], a)) {
			if (set_bit_once(l.reported[a], b))
				violation("lock inversion: " + cname(b) +
					  " taken while holding " + cname(a) +
					  ", but " + cname(a) +
					  " has been taken while holding " +
					  cname(b) + ", by " + where(caller));
		} else if (!test_bit(l.after[a], b)) {
			add_edge(a, b);
		}
	}
	if (!outer_held)
		violation(cname(b) + " taken without holding " + cname(outer) +
			  ", by " + where(caller));
}

bool is_held(const MutexImpl *m)
{
	return m->next.load(std::memory_order_relaxed) !=
	       m->serving.load(std::memory_order_relaxed);
}

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	asm volatile("yield" ::: "memory");
#endif
}

/*
 * The next in line spins for a while before it sleeps, as the kernel's
 * mutex spins while the owner runs: a hand-off through a sleep and a
 * wake-up would cost more than a short register access holds the lock.
 */
constexpr int kSpinLimit = 1 << 16;

void ticket_lock(MutexImpl *m)
{
	std::uint32_t ticket = m->next.fetch_add(1, std::memory_order_relaxed);
	std::uint32_t now = m->serving.load(std::memory_order_acquire);

	while (now != ticket) {
		for (int i = 0; ticket - now == 1 && i < kSpinLimit; i++) {
			cpu_relax();
			now = m->serving.load(std::memory_order_acquire);
			if (now == ticket)
				return;
		}
		m->serving.wait(now, std::memory_order_relaxed);
		now = m->serving.load(std::memory_order_acquire);
	}
}

void ticket_unlock(MutexImpl *m)
{
	std::uint32_t now = m->serving.fetch_add(1, std::memory_order_release) +
			    1;

	if (m->next.load(std::memory_order_relaxed) != now)
		m->serving.notify_all();
}

void do_lock(struct mutex *lock, const void *caller)
{
	MutexImpl *m = impl_of(lock, caller);
	std::uint32_t me = thread_id();
	Thread &t = self;
	int cls = m->cls.load(std::memory_order_relaxed);

	if (m->owner.load(std::memory_order_relaxed) == me) {
		violation("recursive locking of " + cname(cls) +
			  ", already held by this thread (deadlock), by " +
			  where(caller));
		t.held.push_back({m, cls, true});
		return;
	}
	if (!t.held.empty() ||
	    ld().classes[cls].outer.load(std::memory_order_relaxed) >= 0)
		check_acquire(t, cls, caller);

	ticket_lock(m);
	m->owner.store(me, std::memory_order_relaxed);
	t.held.push_back({m, cls, false});
}

void do_unlock(struct mutex *lock, const void *caller)
{
	std::atomic_ref<void *> ref(lock->impl);
	auto *m = static_cast<MutexImpl *>(ref.load(std::memory_order_acquire));
	Thread &t = self;

	if (!m) {
		violation("mutex_unlock of a mutex that was never locked, by " +
			  where(caller));
		return;
	}
	for (auto it = t.held.rbegin(); it != t.held.rend(); ++it) {
		if (it->m != m)
			continue;
		bool phantom = it->phantom;

		t.held.erase(std::next(it).base());
		if (phantom)
			return;
		m->owner.store(0, std::memory_order_relaxed);
		ticket_unlock(m);
		return;
	}
	int cls = m->cls.load(std::memory_order_relaxed);

	if (!is_held(m))
		violation("mutex_unlock of " + cname(cls) +
			  ", which is not locked, by " + where(caller));
	else
		violation("mutex_unlock of " + cname(cls) +
			  ", which another thread holds, by " + where(caller));
}

}  // namespace

void mutex_setup(struct mutex *lock, const char *name)
{
	Lockdep &l = ld();
	auto *old = static_cast<MutexImpl *>(lock->impl);
	bool ours;

	{
		std::lock_guard<std::mutex> g(l.mu);

		ours = old && l.valid.count(old) && old->home == lock;
		if (ours)
			old->cls.store(intern_locked(name));
	}
	if (ours) {
		if (is_held(old))
			violation("__mutex_init of " + cname(old->cls.load()) +
				  " while it is locked");
	} else {
		std::atomic_ref<void *>(lock->impl).store(new_impl(lock, name));
	}
	lock->name = name;
}

std::size_t held_depth()
{
	return self.held.size();
}

void check_returned_unlocked(std::size_t depth, const char *entry)
{
	Thread &t = self;

	for (std::size_t i = depth; i < t.held.size(); i++)
		violation(std::string("returned to user space from ") + entry +
			  " with " + cname(t.held[i].cls) + " held");
}

void lockdep_reset()
{
	Lockdep &l = ld();
	std::lock_guard<std::mutex> g(l.mu);

	for (int x = 0; x < kMaxClasses; x++) {
		for (int w = 0; w < kWords; w++) {
			l.after[x][w].store(0);
			l.reported[x][w].store(0);
		}
		l.classes[x].rank.store(0);
		l.classes[x].outer.store(-1);
	}
}

}  // namespace qnhost::detail

namespace qnhost {

void set_lock_order(std::initializer_list<std::string_view> outermost_first)
{
	int rank = 1;

	for (int x = 0; x < detail::kMaxClasses; x++)
		detail::ld().classes[x].rank.store(0);
	for (std::string_view name : outermost_first)
		detail::ld().classes[detail::intern(name)].rank.store(rank++);
}

void require_outer_lock(std::string_view inner, std::string_view outer)
{
	int o = detail::intern(outer);

	detail::ld().classes[detail::intern(inner)].outer.store(o);
}

void clear_lock_rules()
{
	for (int x = 0; x < detail::kMaxClasses; x++) {
		detail::ld().classes[x].rank.store(0);
		detail::ld().classes[x].outer.store(-1);
	}
}

bool mutex_held_by_me(const struct mutex *lock)
{
	std::atomic_ref<void *> ref(const_cast<struct mutex *>(lock)->impl);
	auto *m = static_cast<const detail::MutexImpl *>(
		ref.load(std::memory_order_acquire));

	return m &&
	       m->owner.load(std::memory_order_relaxed) == detail::thread_id();
}

}  // namespace qnhost

using namespace qnhost::detail;

extern "C" void __mutex_init(struct mutex *lock, const char *name,
			     struct lock_class_key *key)
{
	(void)key;
	mutex_setup(lock, name);
}

extern "C" void mutex_lock(struct mutex *lock)
{
	do_lock(lock, __builtin_return_address(0));
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	do_unlock(lock, __builtin_return_address(0));
}

extern "C" int mutex_is_locked(struct mutex *lock)
{
	std::atomic_ref<void *> ref(lock->impl);
	auto *m = static_cast<MutexImpl *>(ref.load(std::memory_order_acquire));

	return m && is_held(m);
}

extern "C" void qn_host_lockdep_assert_held(struct mutex *lock,
					    const char *file, int line)
{
	if (!qnhost::mutex_held_by_me(lock))
		violation(std::string("lockdep_assert_held: ") +
				  (lock->name ? class_of(lock->name) :
						"(uninitialised)") +
				  " not held by this thread",
			  file, line);
}
