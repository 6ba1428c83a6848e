// SPDX-License-Identifier: GPL-2.0-only
/*
 * The character device /dev/qn7360: one minor of a dynamic major.  The
 * cdev is allocated: its kobject can be released after cdev_del() returns,
 * even after the module is gone, so it must not live in module memory.
 */
#include "driver/qn_driver.h"
#include "interfaces/qn_interfaces.h"
#include "switch/qn_switch.h"

static dev_t qn7360_devno;
static struct cdev *qn7360_cdev;
static struct class *qn7360_class;

/*
 * The class comes first and the node last: once cdev_add() returns, a file
 * can be opened on the device number (through a node made by hand too),
 * so nothing after it may fail and take the module away under that file.
 */
static int qn7360_chardev_add(void)
{
	qn7360_cdev = cdev_alloc();
	if (!qn7360_cdev)
		return -ENOMEM;
	qn7360_cdev->ops = &qn7360_fops;
	qn7360_cdev->owner = THIS_MODULE;
	if (cdev_add(qn7360_cdev, qn7360_devno, 1) < 0) {
		/* never added: the last put frees it */
		kobject_put(&qn7360_cdev->kobj);
		qn7360_cdev = NULL;
		return -EPERM;
	}
	return 0;
}

int qn7360_chardev_create(void)
{
	if (alloc_chrdev_region(&qn7360_devno, 0, 1, "qn7360") < 0) {
		pr_err(QN_ERR "qn7360: alloc_chrdev_region failed\n");
		return -EPERM;
	}

	qn7360_class = qn_class_create("qn7360");
	if (IS_ERR(qn7360_class)) {
		pr_err(QN_ERR "qn7360: class_create failed\n");
		goto err_unregister_region;
	}

	if (qn7360_chardev_add()) {
		pr_err(QN_ERR "qn7360: cdev_add failed\n");
		goto err_destroy_class;
	}

	/* without the node the device still works through a mknod'ed one */
	device_create(qn7360_class, NULL, qn7360_devno, NULL, "qn7360");
	return 0;

err_destroy_class:
	class_destroy(qn7360_class);
err_unregister_region:
	unregister_chrdev_region(qn7360_devno, 1);
	return -EPERM;
}

void qn7360_chardev_remove(void)
{
	device_destroy(qn7360_class, qn7360_devno);
	cdev_del(qn7360_cdev);
	qn7360_cdev = NULL;
	class_destroy(qn7360_class);
	unregister_chrdev_region(qn7360_devno, 1);
}
