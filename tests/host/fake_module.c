// SPDX-License-Identifier: GPL-2.0-only
/*
 * A small module for the host kernel's own tests: parameters of each kind,
 * a proc file, a character device and a reboot notifier.  Parameters make
 * it fail its init or leave something behind at exit, so that the loader's
 * checks can be seen at work.
 */
#include "platform/qn_platform.h"

static int loads;		/* static data: 1 after every fresh load */
// The value is handed back as it stands, so fail_init=-19 makes the load fail with -ENODEV.
static int fail_init;		/* init returns this at once */
static int fail_late;		/* init returns this after creating its proc file */
/* 1: exit keeps the proc file, 2: the notifier, 3: a cdev in static memory */
static int leak;
static int hold;		/* 1: init returns with fake_mutex held */
static int hidden;
static int mode;

// Guards last, fake_counts and the store to mode. With hold=1 it stays locked from the end of init
// to the start of exit.
static DEFINE_MUTEX(fake_mutex);
// Text of the latest accepted write. Its final byte stays zero because fake_store() refuses 64
// bytes or more, so strlen() in fake_read() ends inside the array.
static char last[64];
static dev_t fake_devno;
static struct cdev fake_static_cdev;	/* leak=3: its release comes late */
static struct cdev *fake_cdev;
static QN_HOST_CLASS *fake_class;

module_param(loads, int, 0444);
module_param(fail_init, int, 0644);
MODULE_PARM_DESC(fail_init, "error for init to return");
module_param(fail_late, int, 0644);
module_param(leak, int, 0644);
module_param(hold, int, 0644);
// Permission 0 gives the parameter no file: the load line can set it, but access by name ends in
// -ENOENT.
module_param(hidden, int, 0);

static int mode_set(const char *val, const struct kernel_param *kp)
{
	int v;
	// Base 0 takes the base from the prefix, so "0x2" works as well as "2"; one trailing newline
	// is accepted.
	int ret = kstrtoint(val, 0, &v);

	if (ret)
		return ret;
	// The range is checked before mode is touched, so a refused value leaves the former one in
	// force.
	if (v < 0 || v > 2)
		return -EINVAL;
	mutex_lock(&fake_mutex);
	mode = v;
	mutex_unlock(&fake_mutex);
	return 0;
}

static int mode_get(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "mode %d\n", mode);
}

static const struct kernel_param_ops mode_ops = {
	.set = mode_set,
	.get = mode_get,
};

module_param_cb(mode, &mode_ops, &mode, 0644);
MODULE_PARM_DESC(mode, "0, 1 or 2");

// Common end of the proc and device writes. It leaves the file position alone, so a reader of the
// same open file still starts at the first byte.
static ssize_t fake_store(const char __user *buf, size_t count)
{
	char tmp[64];

	// The zeroes terminate the text and, as all 64 bytes are copied into last, wipe the tail of a
	// longer earlier write.
	memset(tmp, 0, sizeof(tmp));
	if (count >= sizeof(tmp))
		return -EINVAL;
	// User memory is read before the lock is taken: a fault leaves last unchanged.
	if (copy_from_user(tmp, buf, count))
		return -EFAULT;
	mutex_lock(&fake_mutex);
	memcpy(last, tmp, sizeof(last));
	mutex_unlock(&fake_mutex);
	pr_info("fake: wrote %s", tmp);
	return count;
}

static ssize_t fake_proc_write(struct file *file, const char __user *buf,
			       size_t count, loff_t *pos)
{
	return fake_store(buf, count);
}

static const struct qn_proc_ops fake_proc_ops = {
	QN_PROC_WRITE(fake_proc_write),
};

static ssize_t fake_read(struct file *file, char __user *buf, size_t count,
			 loff_t *pos)
{
	size_t len;
	ssize_t ret;

	mutex_lock(&fake_mutex);
	len = strlen(last);
	// Tested before the subtraction below, which is unsigned and would wrap past the end. With
	// "hi\n" stored, a read of 8 at 0 gives 3 and the next gives 0.
	if (*pos >= len) {
		ret = 0;
	} else {
		if (count > len - *pos)
			count = len - *pos;
		if (copy_to_user(buf, last + *pos, count)) {
			ret = -EFAULT;
		} else {
			*pos += count;
			ret = count;
		}
	}
	mutex_unlock(&fake_mutex);
	return ret;
}

static ssize_t fake_write(struct file *file, const char __user *buf,
			  size_t count, loff_t *pos)
{
	return fake_store(buf, count);
}

static struct fops_counts {
	int opens;
	int releases;
} fake_counts;

static int fake_open(struct inode *inode, struct file *file)
{
	int busy;

	mutex_lock(&fake_mutex);
	// Counted before the mode test, so an open refused with -EBUSY counts too.
	fake_counts.opens++;
	busy = mode == 2;
	mutex_unlock(&fake_mutex);
	return busy ? -EBUSY : 0;
}

static int fake_release(struct inode *inode, struct file *file)
{
	int opens;

	mutex_lock(&fake_mutex);
	fake_counts.releases++;
	opens = fake_counts.opens;
	mutex_unlock(&fake_mutex);
	pr_info("fake: release after %d open(s)\n", opens);
	return 0;
}

static const struct file_operations fake_fops = {
	.owner = THIS_MODULE,
	.read = fake_read,
	.write = fake_write,
	.open = fake_open,
	.release = fake_release,
};

static int fake_reboot(struct notifier_block *nb, unsigned long action,
		       void *data)
{
	pr_info("fake: reboot %lu\n", action);
	return NOTIFY_OK;
}

static struct notifier_block fake_notifier = {
	.notifier_call = fake_reboot,
};

static int __init fake_init(void)
{
	int ret;

	loads++;
	pr_info("fake: init %d\n", loads);
	if (fail_init)
		return fail_init;
	// A fail_late return leaves this entry registered, which gives the loader a leftover to find.
	proc_create("fake", 0200, NULL, &fake_proc_ops);
	if (fail_late)
		return fail_late;

	ret = alloc_chrdev_region(&fake_devno, 0, 1, "fake");
	if (ret)
		goto err_proc;
	if (leak == 3) {
		fake_cdev = &fake_static_cdev;
		cdev_init(fake_cdev, &fake_fops);
	} else {
		fake_cdev = cdev_alloc();
		if (!fake_cdev) {
			ret = -ENOMEM;
			goto err_region;
		}
		// The operations have to be in place before cdev_add(), which makes the device live at
		// once.
		fake_cdev->ops = &fake_fops;
	}
	fake_cdev->owner = THIS_MODULE;
	ret = cdev_add(fake_cdev, fake_devno, 1);
	if (ret) {
		// The cdev was not added, so its reference is dropped here and cdev_del() is skipped.
		kobject_put(&fake_cdev->kobj);
		goto err_region;
	}
	fake_class = class_create("fake");
	if (IS_ERR(fake_class)) {
		ret = PTR_ERR(fake_class);
		goto err_cdev;
	}
	device_create(fake_class, NULL, fake_devno, NULL, "fake%d", 0);
	register_reboot_notifier(&fake_notifier);
	if (hold)
		mutex_lock(&fake_mutex);
	return 0;

// The labels fall through, undoing the steps in reverse from the one that failed.
err_cdev:
	cdev_del(fake_cdev);
err_region:
	unregister_chrdev_region(fake_devno, 1);
err_proc:
	remove_proc_entry("fake", NULL);
	return ret;
}

static void __exit fake_exit(void)
{
	if (hold)
		mutex_unlock(&fake_mutex);
	// leak=2 and, further down, leak=1 each skip one removal and leave the rest of the teardown as
	// it is.
	if (leak != 2)
		unregister_reboot_notifier(&fake_notifier);
	device_destroy(fake_class, fake_devno);
	class_destroy(fake_class);
	cdev_del(fake_cdev);
	unregister_chrdev_region(fake_devno, 1);
	if (leak != 1)
		remove_proc_entry("fake", NULL);
	pr_info("fake: exit\n");
}

module_init(fake_init);
module_exit(fake_exit);

MODULE_LICENSE("GPL");
