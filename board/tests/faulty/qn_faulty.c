// SPDX-License-Identifier: GPL-2.0-only
/*
 * One deliberate fault for each detector of the board's debug kernel,
 * chosen on the load line (fault=NAME):
 *
 *   lockdep   two mutexes taken in both orders
 *   sleep     a mutex taken under a spinlock
 *   kasan     a read one byte past a kmalloc()ed object
 *   ubsan     a shift by more than the type's width
 *   leak      a kmalloc()ed object whose only pointer is dropped
 *   odebug    an armed timer freed with its object
 *   list      an entry added to a list twice
 *   fortify   a memcpy() past the end of its destination
 *   usercopy  a read of debugfs qn_faulty/copy copies past a slab object
 *
 * Everything the faults need but the fault itself is done properly, so
 * each boot shows the report of the detector it is meant for.  The sizes and counts come through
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

static char *fault = "";
module_param(fault, charp, 0444);
MODULE_PARM_DESC(fault, "the fault to commit: lockdep, sleep, kasan, ubsan, leak, odebug, list, fortify, usercopy");

static struct dentry *qn_faulty_dir;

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

static int qn_faulty_leak(void)
{
	void *p = kmalloc(QN_FAULTY_OBJ_SIZE * 8, GFP_KERNEL);

	if (!p)
		return -ENOMEM;
	pr_info("qn_faulty: leaking one object\n");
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

static void qn_faulty_fortify(void)
{
	static const char src[32] = "one overlong copy";
	struct qn_faulty_pair pair;

	memcpy(pair.first, src, qn_faulty_hide(sizeof(src)));
	pr_info("qn_faulty: copied: %.8s\n", pair.first);
}

static ssize_t qn_faulty_copy_read(struct file *file, char __user *buf,
				   size_t count, loff_t *ppos)
{
	size_t n = qn_faulty_hide(QN_FAULTY_COPY_OBJ * 2);
	char *p;
	ssize_t ret;

	if (*ppos || count < n)
		return 0;
	p = kzalloc(QN_FAULTY_COPY_OBJ, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	/* unknown size at build time: the slab's own bounds are checked */
	ret = copy_to_user(buf, qn_faulty_hide_ptr(p), n) ? -EFAULT : n;
	kfree(p);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

static const struct file_operations qn_faulty_copy_fops = {
	.owner = THIS_MODULE,
	.read = qn_faulty_copy_read,
};

static int __init qn_faulty_init(void)
{
	if (!strcmp(fault, "lockdep")) {
		qn_faulty_lockdep();
	} else if (!strcmp(fault, "sleep")) {
		qn_faulty_sleep();
	} else if (!strcmp(fault, "kasan")) {
		return qn_faulty_kasan();
	} else if (!strcmp(fault, "ubsan")) {
		qn_faulty_ubsan();
	} else if (!strcmp(fault, "leak")) {
		return qn_faulty_leak();
	} else if (!strcmp(fault, "odebug")) {
		return qn_faulty_odebug();
	} else if (!strcmp(fault, "list")) {
		qn_faulty_list();
	} else if (!strcmp(fault, "fortify")) {
		qn_faulty_fortify();
	} else if (!strcmp(fault, "usercopy")) {
		qn_faulty_dir = debugfs_create_dir("qn_faulty", NULL);
		debugfs_create_file("copy", 0400, qn_faulty_dir, NULL,
				    &qn_faulty_copy_fops);
	} else {
		pr_err("qn_faulty: unknown fault '%s'\n", fault);
		return -EINVAL;
	}
	return 0;
}

static void __exit qn_faulty_exit(void)
{
	debugfs_remove(qn_faulty_dir);
}

module_init(qn_faulty_init);
module_exit(qn_faulty_exit);

MODULE_DESCRIPTION("QN7360 virtual board: deliberate faults for the debug kernel's detectors");
MODULE_LICENSE("GPL");
