/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Host form of the kernel services the QN7360 driver calls: the kernel's
 * names and signatures, implemented by the substitutes in host/.  Only
 * platform/qn_platform.h includes this file.
 */
#ifndef QN_PLATFORM_HOST_H
#define QN_PLATFORM_HOST_H


#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
/* loff_t: <sys/types.h> has it, 64 bits like the kernel's */
#ifndef __cplusplus
typedef _Bool bool;
#define true	1
#define false	0
#endif

#define EPROBE_DEFER	517

#define __user
#ifndef __cplusplus
/* C++ library headers use these as identifiers; only the logic needs them */
#define __init
#define __exit
#endif
#define __printf(a, b)	__attribute__((format(printf, a, b)))
#define likely(x)	__builtin_expect(!!(x), 1)
#define unlikely(x)	__builtin_expect(!!(x), 0)
#define READ_ONCE(x)	__atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

#ifndef __cplusplus
/* the kernel's one-argument form; C++ has its own */
#define static_assert(expr, ...) __qn_static_assert(expr, ##__VA_ARGS__, #expr)
#define __qn_static_assert(expr, msg, ...) _Static_assert(expr, msg)
#endif

#define BIT(n)		(1UL << (n))
#define GENMASK(h, l)	(((~0UL) << (l)) & (~0UL >> (63 - (h))))
#define ARRAY_SIZE(a)	(sizeof(a) / sizeof((a)[0]))
#define PAGE_SIZE	4096UL

/* error pointers */
#define MAX_ERRNO	4095
#define IS_ERR_VALUE(x)	((unsigned long)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error)
{
	return (void *)error;
}

static inline long PTR_ERR(const void *ptr)
{
	return (long)ptr;
}

static inline bool IS_ERR(const void *ptr)
{
	return IS_ERR_VALUE((unsigned long)ptr);
}

static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR_VALUE((unsigned long)ptr);
}

/* kernel log: each printk() call is one record with its level */
#define KERN_SOH	"\001"
#define KERN_EMERG	KERN_SOH "0"
#define KERN_ALERT	KERN_SOH "1"
#define KERN_CRIT	KERN_SOH "2"
#define KERN_ERR	KERN_SOH "3"
#define KERN_WARNING	KERN_SOH "4"
#define KERN_NOTICE	KERN_SOH "5"
#define KERN_INFO	KERN_SOH "6"
#define KERN_DEBUG	KERN_SOH "7"
#define KERN_CONT	KERN_SOH "c"
int printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);
#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif
#define pr_err(fmt, ...)	printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...)	printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...)	printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

/*
 * The scheduler's tick: jiffies counts it on the host's virtual clock,
 * from the kernel's start value (five minutes before it wraps in 32 bits).
 */
#define HZ		250
unsigned long qn_host_jiffies(void);
#define jiffies		qn_host_jiffies()

/*
 * Rate limits: at most burst passes per interval jiffies; a pass after an
 * interval in which calls were refused first logs how many were (at
 * warning level, with the caller's function name).  The lock is tried, as
 * the kernel's spinlock is: a caller that finds it taken is refused and
 * not counted.
 */
struct ratelimit_state {
	int lock;
	int interval;
	int burst;
	int printed;
	int missed;
	unsigned long begin;
	unsigned long flags;
};

#define DEFAULT_RATELIMIT_INTERVAL	(5 * HZ)
#define DEFAULT_RATELIMIT_BURST		10
#define RATELIMIT_MSG_ON_RELEASE	BIT(0)
#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	{ .interval = (interval_init), .burst = (burst_init) }
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = \
		RATELIMIT_STATE_INIT(name, interval_init, burst_init)
int ___ratelimit(struct ratelimit_state *rs, const char *func);
#define __ratelimit(state)	___ratelimit(state, __func__)
#define printk_ratelimited(fmt, ...)					\
({									\
	static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL,	\
				      DEFAULT_RATELIMIT_BURST);		\
									\
	if (__ratelimit(&_rs))						\
		printk(fmt, ##__VA_ARGS__);				\
})
#define pr_err_ratelimited(fmt, ...) \
	printk_ratelimited(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_ratelimited(fmt, ...) \
	printk_ratelimited(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

/*
 * String helpers with the kernel's semantics where they differ from libc:
 * snprintf() knows %pM, simple_strtoul() skips no white space and takes no
 * sign, kstrtoint() takes one trailing newline and nothing else.
 */
int qn_k_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int qn_k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
	__printf(3, 0);
int qn_k_scnprintf(char *buf, size_t size, const char *fmt, ...)
	__printf(3, 4);
char *qn_k_strsep(char **s, const char *ct);
unsigned long qn_k_simple_strtoul(const char *cp, char **endp,
				  unsigned int base);
int qn_k_kstrtoint(const char *s, unsigned int base, int *res);
#ifndef QN_PLATFORM_NO_RENAME
#define snprintf	qn_k_snprintf
#define vsnprintf	qn_k_vsnprintf
#define scnprintf	qn_k_scnprintf
#define strsep		qn_k_strsep
#define simple_strtoul	qn_k_simple_strtoul
#define kstrtoint	qn_k_kstrtoint
#endif

/* modules and their reference counts */
struct module {
	const char *name;
	void *host;
};

extern struct module __this_module;
#define THIS_MODULE (&__this_module)
bool try_module_get(struct module *mod);
void module_put(struct module *mod);

#ifndef KBUILD_MODNAME
#define KBUILD_MODNAME "qn_smi_mib_rw"
#endif

/* the loader finds the entry points by these names */
#define module_init(fn) \
	struct module __this_module = { KBUILD_MODNAME, NULL }; \
	int qn_host_module_init(void); \
	int qn_host_module_init(void) { return fn(); } \
	extern int qn_host_module_init_unused
#define module_exit(fn) \
	void qn_host_module_exit(void); \
	void qn_host_module_exit(void) { fn(); } \
	extern int qn_host_module_exit_unused
#define MODULE_LICENSE(s)	extern int qn_host_modinfo_unused
#define MODULE_AUTHOR(s)	extern int qn_host_modinfo_unused
#define MODULE_DESCRIPTION(s)	extern int qn_host_modinfo_unused
#define MODULE_VERSION(s)	extern int qn_host_modinfo_unused
#define MODULE_SOFTDEP(s)	extern int qn_host_modinfo_unused

/* module parameters */
struct kernel_param;

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	const u16 perm;
	s8 level;
	u8 flags;
	void *arg;
};

extern const struct kernel_param_ops param_ops_int;
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);

/*
 * Registers a parameter with the host's module loader when the module
 * image is mapped, as the kernel finds them in the image's __param section.
 * The description and the type are the image's modinfo lines: a typed
 * parameter carries its type line as module_param() gives it, one with its
 * own operations only what __MODULE_PARM_TYPE() adds.
 */
void qn_host_param_register(const struct kernel_param *kp);
void qn_host_param_describe(const char *name, const char *desc);
void qn_host_param_type(const char *name, const char *type);

#define module_param_cb(name, ops, arg, perm) \
	static const struct kernel_param __param_##name; \
	static void __attribute__((constructor)) __param_reg_##name(void) \
	{ qn_host_param_register(&__param_##name); } \
	static const struct kernel_param __param_##name = \
		{ #name, THIS_MODULE, ops, perm, -1, 0, arg }
#define __MODULE_PARM_TYPE(name, type) \
	static void __attribute__((constructor)) __param_type_##name(void) \
	{ qn_host_param_type(#name, type); } \
	extern int qn_host_modinfo_unused
#define module_param_named(name, value, type, perm) \
	module_param_cb(name, &param_ops_##type, &value, perm); \
	__MODULE_PARM_TYPE(name, #type)
#define module_param(name, type, perm) \
	module_param_named(name, name, type, perm)
#define MODULE_PARM_DESC(name, desc) \
	static void __attribute__((constructor)) __param_desc_##name(void) \
	{ qn_host_param_describe(#name, desc); } \
	extern int qn_host_modinfo_unused

/* mutexes: real, owner-aware, checked for lock order */
struct lock_class_key {
	int unused;
};

struct mutex {
	void *impl;
	const char *name;
};

#define __MUTEX_INITIALIZER(m)	{ NULL, #m }
#define DEFINE_MUTEX(m)		struct mutex m = __MUTEX_INITIALIZER(m)
void __mutex_init(struct mutex *lock, const char *name,
		  struct lock_class_key *key);
#define mutex_init(m)		__mutex_init((m), #m, NULL)
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);
void qn_host_lockdep_assert_held(struct mutex *lock, const char *file,
				 int line);
#define lockdep_assert_held(l) \
	qn_host_lockdep_assert_held((l), __FILE__, __LINE__)

/* time: the sleeps advance the host's virtual clock by their minimum */
#define USEC_PER_MSEC	1000UL
void msleep(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);

/* device tree */
struct device_node;
struct device_node *of_find_compatible_node(struct device_node *from,
					    const char *type,
					    const char *compat);
void of_node_put(struct device_node *node);

/* devices, their drivers and classes */
struct device_driver {
	const char *name;
	struct module *owner;
};

/* a bus type: the driver core tells its notifiers about its devices */
struct bus_type {
	const char *name;
};

struct device {
	void *host;
	struct device *parent;
	struct bus_type *bus;
	struct device_driver *driver;	/* bound and unbound under mutex */
	struct mutex mutex;
};

void put_device(struct device *dev);
void device_lock(struct device *dev);
void device_unlock(struct device *dev);
#ifdef __cplusplus
struct qn_host_class;
#define QN_HOST_CLASS struct qn_host_class
#else
struct class;
#define QN_HOST_CLASS struct class
#endif
QN_HOST_CLASS *class_create(const char *name);
void class_destroy(QN_HOST_CLASS *cls);
struct device *device_create(QN_HOST_CLASS *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
	__printf(5, 6);
void device_destroy(QN_HOST_CLASS *cls, dev_t devt);
#define qn_class_create(name)	class_create(name)

/* MDIO bus */
enum qn_host_mdiobus_state {
	MDIOBUS_ALLOCATED = 1,
	MDIOBUS_REGISTERED,
	MDIOBUS_UNREGISTERED,
	MDIOBUS_RELEASED,
};

struct mii_bus {
	struct module *owner;
	const char *name;
	char id[61];
	void *priv;
	int (*read)(struct mii_bus *bus, int addr, int regnum);
	int (*write)(struct mii_bus *bus, int addr, int regnum, u16 val);
	struct mutex mdio_lock;
	struct device *parent;
	enum qn_host_mdiobus_state state;
	struct device dev;
};

struct mii_bus *of_mdio_find_bus(struct device_node *mdio_np);

/* GPIO descriptors; values are logical (an active-low flag applies) */
struct gpio_desc;

#define GPIOD_FLAGS_BIT_DIR_SET	BIT(0)
#define GPIOD_FLAGS_BIT_DIR_OUT	BIT(1)
#define GPIOD_FLAGS_BIT_DIR_VAL	BIT(2)
enum gpiod_flags {
	GPIOD_ASIS	= 0,
	GPIOD_IN	= GPIOD_FLAGS_BIT_DIR_SET,
	GPIOD_OUT_LOW	= GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT,
	GPIOD_OUT_HIGH	= GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT |
			  GPIOD_FLAGS_BIT_DIR_VAL,
};

struct gpio_desc *gpiod_get_from_of_node(const struct device_node *node,
					 const char *propname, int index,
					 enum gpiod_flags dflags,
					 const char *label);
void gpiod_put(struct gpio_desc *desc);
/* true once the line's controller is gone (qnhost::gpio_remove_chip()) */
bool qn_gpiod_chip_gone(struct gpio_desc *desc);
void gpiod_set_value(struct gpio_desc *desc, int value);
int gpiod_get_value(const struct gpio_desc *desc);
void gpiod_set_value_cansleep(struct gpio_desc *desc, int value);
int gpiod_get_value_cansleep(const struct gpio_desc *desc);
#define qn_gpiod_get_of(np, con, flags, label) \
	gpiod_get_from_of_node(np, con "-gpios", 0, flags, label)

/* files, proc entries and character devices */
struct inode {
	dev_t i_rdev;
};

/* the one mode flag the driver sets; the value is the host's own */
typedef unsigned int fmode_t;
#define FMODE_ATOMIC_POS	((fmode_t)0x8000)

/* credentials: who opened a file, as they were at the open */
struct cred;
struct user_namespace;
extern struct user_namespace init_user_ns;

struct file {
	loff_t f_pos;
	fmode_t f_mode;
	unsigned int f_flags;
	const struct cred *f_cred;
	const struct file_operations *f_op;
	void *private_data;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t count,
			loff_t *pos);
	ssize_t (*write)(struct file *file, const char __user *buf,
			 size_t count, loff_t *pos);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd,
			       unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd,
			     unsigned long arg);
	int (*open)(struct inode *inode, struct file *file);
	int (*release)(struct inode *inode, struct file *file);
};

#ifndef SEEK_SET
#define SEEK_SET	0
#define SEEK_CUR	1
#define SEEK_END	2
#endif

struct proc_ops {
	unsigned int proc_flags;
	ssize_t (*proc_write)(struct file *file, const char __user *buf,
			      size_t count, loff_t *pos);
};

#define qn_proc_ops		proc_ops
#define QN_PROC_WRITE(fn)	.proc_write = (fn)

struct proc_dir_entry;
struct proc_dir_entry *proc_create(const char *name, unsigned short mode,
				   struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

#define MINORBITS	20
#define MINORMASK	((1U << MINORBITS) - 1)
#define MAJOR(dev)	((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev)	((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi)	((dev_t)(((ma) << MINORBITS) | (mi)))

/* only what a cdev's lifetime needs: its reference count lives in the host */
struct kobject {
	const char *name;
};

void kobject_put(struct kobject *kobj);

struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
};

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor,
			unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
struct cdev *cdev_alloc(void);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);

/*
 * Capabilities: capable() asks whether the calling task holds cap in the
 * initial user namespace.  The number is the kernel's, as user space sees
 * it in capget() and capsh.
 */
#define CAP_NET_ADMIN	12
bool capable(int cap);
/* whether the file's opener held cap in ns when it opened the file */
bool file_ns_capable(const struct file *file, struct user_namespace *ns,
		     int cap);

/* user memory: both return the number of bytes NOT copied */
unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from,
			   unsigned long n);

/* a user pointer carried in a __u64, as records for every caller hold it */
#define u64_to_user_ptr(x)	((void __user *)(uintptr_t)(x))

/*
 * 32-bit callers.  The host has none of its own: its compat entry gets the
 * same 64-bit addresses as the native one, so a compat address is as wide
 * as a native one here.
 */
#define CONFIG_COMPAT	1
typedef u64 compat_uptr_t;
static inline void __user *compat_ptr(compat_uptr_t uptr)
{
	return (void __user *)(uintptr_t)uptr;
}

/*
 * Kernel memory: memdup_user() copies user memory into a fresh allocation
 * (ERR_PTR(-ENOMEM) or ERR_PTR(-EFAULT) on failure), kfree() gives it back.
 */
void *memdup_user(const void __user *src, size_t len);
void kfree(const void *p);

/* reboot notifiers */
struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb,
			     unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};

#define NOTIFY_DONE	0x0000
#define NOTIFY_OK	0x0001
#define SYS_DOWN	0x0001
#define SYS_RESTART	SYS_DOWN
#define SYS_HALT	0x0002
#define SYS_POWER_OFF	0x0003
int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);

/* what the driver core tells a bus type's notifiers, with the device */
#define BUS_NOTIFY_ADD_DEVICE		0x00000001
#define BUS_NOTIFY_DEL_DEVICE		0x00000002
#define BUS_NOTIFY_REMOVED_DEVICE	0x00000003
#define BUS_NOTIFY_BIND_DRIVER		0x00000004
#define BUS_NOTIFY_BOUND_DRIVER		0x00000005
#define BUS_NOTIFY_UNBIND_DRIVER	0x00000006
#define BUS_NOTIFY_UNBOUND_DRIVER	0x00000007
int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb);

/* network devices */
struct net;
extern struct net init_net;

struct net_device {
	char name[16];
	const unsigned char *dev_addr;
};

struct net_device *dev_get_by_name(struct net *net, const char *name);
void dev_put(struct net_device *dev);

#ifdef __cplusplus
}
#endif


#endif /* QN_PLATFORM_HOST_H */
