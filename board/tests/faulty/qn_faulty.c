// SPDX-License-Identifier: GPL-2.0-only
/*
 * One deliberate fault for each detector of the board's debug kernel.
 * Chosen on the load line (fault=NAME), committed by the load:
 *
 *   lockdep   two mutexes taken in both orders
 *   sleep     a mutex taken under a spinlock
 *   kasan     a read one byte past a kmalloc()ed object
 *   ubsan     a shift by more than the type's width
 *   leak      kmalloc()ed objects whose only pointers are dropped (a few:
 *             kmemleak rightly takes for referenced an object whose address
 *             a dead stack frame, a saved register or reused memory still
 *             holds, and one load of a loop once left that for its one)
 *   leak30    the same, on the load whose cycle=30 only: a load loop's
 *             one leak, for the scan after the loop to find
 *   odebug    an armed timer freed with its object
 *   list      an entry added to a list twice
 *
 * and, on every load (fault= may be left empty), committed by a read of
 * its debugfs file, since their reports kill the reader (the file stays
 * in use, and the module cannot go):
 *
 *   qn_faulty/fortify   a memcpy() past the end of its destination
 *   qn_faulty/usercopy  a copy to the reader past a slab object
 *
 * Everything the faults need but the fault itself is done properly, so
 * each shows the report of the detector it is meant for, and one boot can
 * commit them all in turn.  The sizes and counts come through
 * qn_faulty_hide() so the compiler neither folds the fault away nor refuses
 * it at build time; the usercopy pointer through qn_faulty_hide_ptr(), so
 * the check that catches it is the run-time one of the slab object.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/list.h>
#include <linux/string.h>
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/uaccess.h>

#define QN_FAULTY_OBJ_SIZE	16
/*
 * The slab checks of usercopy see the cache's object size, and arm64's
 * smallest kmalloc cache is the DMA alignment (128): copy past that.
 */
#define QN_FAULTY_COPY_OBJ	128

#define QN_FAULTY_LEAK_CYCLE	30
#define QN_FAULTY_LEAKS		4

static char *fault = "";
module_param(fault, charp, 0444);
MODULE_PARM_DESC(fault, "the fault to commit at load: lockdep, sleep, kasan, ubsan, leak, leak30, odebug, list (empty: none)");

static int cycle;
module_param(cycle, int, 0444);
MODULE_PARM_DESC(cycle, "which load of the caller's loop this is (leak30 leaks on the 30th)");

static struct dentry *qn_faulty_dir;
/* what the usercopy read copies from: the module's own, never freed early */
static char *qn_faulty_copy_obj;

static size_t qn_faulty_hide(size_t v)
{
	OPTIMIZER_HIDE_VAR(v);
	return v;
}

static void *qn_faulty_hide_ptr(void *p)
{
	OPTIMIZER_HIDE_VAR(p);
	return p;
}

/* the spinlock is taken outside qn_faulty_a only by the sleep fault */
static DEFINE_MUTEX(qn_faulty_a);
static DEFINE_MUTEX(qn_faulty_b);

static void qn_faulty_lockdep(void)
{
	mutex_lock(&qn_faulty_a);
	mutex_lock(&qn_faulty_b);
	mutex_unlock(&qn_faulty_b);
	mutex_unlock(&qn_faulty_a);

	mutex_lock(&qn_faulty_b);
	mutex_lock(&qn_faulty_a);
	mutex_unlock(&qn_faulty_a);
	mutex_unlock(&qn_faulty_b);
}

static DEFINE_SPINLOCK(qn_faulty_spin);

static void qn_faulty_sleep(void)
{
	spin_lock(&qn_faulty_spin);
	mutex_lock(&qn_faulty_a);
	mutex_unlock(&qn_faulty_a);
	spin_unlock(&qn_faulty_spin);
}

static int qn_faulty_kasan(void)
{
	char *p = kmalloc(QN_FAULTY_OBJ_SIZE, GFP_KERNEL);

	if (!p)
		return -ENOMEM;
	pr_info("qn_faulty: byte past the object: %d\n",
		READ_ONCE(p[qn_faulty_hide(QN_FAULTY_OBJ_SIZE)]));
	kfree(p);
	return 0;
}

static void qn_faulty_ubsan(void)
{
	u32 one = qn_faulty_hide(1);

	pr_info("qn_faulty: shifted: %u\n", one << qn_faulty_hide(32));
}

/* the frames below this one, where kmalloc() left the addresses, cleared */
static noinline void qn_faulty_scrub_stack(void)
{
	char frames[1536];

	memzero_explicit(frames, sizeof(frames));
}

static int qn_faulty_leak(void)
{
	unsigned int i;

	for (i = 0; i < QN_FAULTY_LEAKS; i++)
		if (!kmalloc(QN_FAULTY_OBJ_SIZE * (8 + i), GFP_KERNEL))
			return -ENOMEM;
	qn_faulty_scrub_stack();
	pr_info("qn_faulty: leaking %d objects\n", QN_FAULTY_LEAKS);
	return 0;
}

struct qn_faulty_timed {
	struct timer_list timer;
};

static void qn_faulty_timer_fn(struct timer_list *t)
{
}

static int qn_faulty_odebug(void)
{
	struct qn_faulty_timed *t = kzalloc(sizeof(*t), GFP_KERNEL);

	if (!t)
		return -ENOMEM;
	timer_setup(&t->timer, qn_faulty_timer_fn, 0);
	mod_timer(&t->timer, jiffies + 3600 * HZ);
	kfree(t);
	return 0;
}

static void qn_faulty_list(void)
{
	LIST_HEAD(head);
	struct list_head entry;

	list_add(&entry, &head);
	list_add(&entry, &head);
	list_del_init(&head);
}

struct qn_faulty_pair {
	char first[8];
	char second[8];
};

static ssize_t qn_faulty_fortify_read(struct file *file, char __user *buf,
				      size_t count, loff_t *ppos)
{
	static const char src[32] = "one overlong copy";
	struct qn_faulty_pair pair;

	if (*ppos)
		return 0;
	memcpy(pair.first, src, qn_faulty_hide(sizeof(src)));
	pr_info("qn_faulty: copied: %.8s\n", pair.first);
	return 0;
}

static ssize_t qn_faulty_usercopy_read(struct file *file, char __user *buf,
				       size_t count, loff_t *ppos)
{
	size_t n = qn_faulty_hide(QN_FAULTY_COPY_OBJ * 2);
	ssize_t ret;

	if (*ppos || count < n)
		return 0;
	/* unknown size at build time: the slab's own bounds are checked */
	ret = copy_to_user(buf, qn_faulty_hide_ptr(qn_faulty_copy_obj), n) ?
		-EFAULT : n;
	if (ret > 0)
		*ppos += ret;
	return ret;
}

static const struct file_operations qn_faulty_fortify_fops = {
	.owner = THIS_MODULE,
	.read = qn_faulty_fortify_read,
};

static const struct file_operations qn_faulty_usercopy_fops = {
	.owner = THIS_MODULE,
	.read = qn_faulty_usercopy_read,
};

static int qn_faulty_reads(void)
{
	qn_faulty_copy_obj = kzalloc(QN_FAULTY_COPY_OBJ, GFP_KERNEL);
	if (!qn_faulty_copy_obj)
		return -ENOMEM;
	qn_faulty_dir = debugfs_create_dir("qn_faulty", NULL);
	debugfs_create_file("fortify", 0400, qn_faulty_dir, NULL,
			    &qn_faulty_fortify_fops);
	debugfs_create_file("usercopy", 0400, qn_faulty_dir, NULL,
			    &qn_faulty_usercopy_fops);
	return 0;
}

static int __init qn_faulty_init(void)
{
	int ret = 0;

	if (!*fault) {
		/* only the faults of the debugfs reads */
	} else if (!strcmp(fault, "lockdep")) {
		qn_faulty_lockdep();
	} else if (!strcmp(fault, "sleep")) {
		qn_faulty_sleep();
	} else if (!strcmp(fault, "kasan")) {
		ret = qn_faulty_kasan();
	} else if (!strcmp(fault, "ubsan")) {
		qn_faulty_ubsan();
	} else if (!strcmp(fault, "leak")) {
		ret = qn_faulty_leak();
	} else if (!strcmp(fault, "leak30")) {
		if (cycle == QN_FAULTY_LEAK_CYCLE)
			ret = qn_faulty_leak();
	} else if (!strcmp(fault, "odebug")) {
		ret = qn_faulty_odebug();
	} else if (!strcmp(fault, "list")) {
		qn_faulty_list();
	} else {
		pr_err("qn_faulty: unknown fault '%s'\n", fault);
		return -EINVAL;
	}
	if (ret)
		return ret;
	return qn_faulty_reads();
}

static void __exit qn_faulty_exit(void)
{
	debugfs_remove_recursive(qn_faulty_dir);
	kfree(qn_faulty_copy_obj);
}

module_init(qn_faulty_init);
module_exit(qn_faulty_exit);

MODULE_DESCRIPTION("QN7360 virtual board: deliberate faults for the debug kernel's detectors");
MODULE_LICENSE("GPL");
