/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The kernel services the QN7360 driver calls, declared once.
 *
 * Built as part of the module (__KERNEL__ defined) this pulls in the real
 * kernel headers and adds the few shims that let one source tree build on
 * 5.4 and on 6.1 and later.  Built on the host it brings in
 * qn_platform_host.h, which declares substitutes with the kernel's names and
 * signatures; they are implemented in host/ and behave as the kernel does,
 * so the logic runs unchanged under test.
 *
 * The logic includes this header and its own headers, nothing else.
 */
#ifndef QN_PLATFORM_H
#define QN_PLATFORM_H

#ifdef __KERNEL__

#include <linux/bits.h>
#include <linux/capability.h>
#include <linux/cdev.h>
#include <linux/compat.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/gpio/consumer.h>
#include <linux/kernel.h>
#include <linux/lockdep.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/notifier.h>
#include <linux/of.h>
#include <linux/of_mdio.h>
#include <linux/phy.h>
#include <linux/proc_fs.h>
#include <linux/ratelimit.h>
#include <linux/reboot.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/user_namespace.h>
#include <linux/version.h>
#include <net/net_namespace.h>

/* proc files take struct proc_ops from 5.6 on, struct file_operations before */
#if KERNEL_VERSION(5, 6, 0) <= LINUX_VERSION_CODE
#define qn_proc_ops			proc_ops
#define QN_PROC_WRITE(fn)		.proc_write = (fn)
#else
#define qn_proc_ops			file_operations
#define QN_PROC_WRITE(fn)		.owner = THIS_MODULE, .write = (fn)
#endif

/* class_create() lost its owner argument in 6.4 */
#if KERNEL_VERSION(6, 4, 0) <= LINUX_VERSION_CODE
#define qn_class_create(name)		class_create(name)
#else
#define qn_class_create(name)		class_create(THIS_MODULE, name)
#endif

/*
 * A GPIO line named by a device-tree property "<con>-gpios", index 0.
 * gpiod_get_from_of_node() is gone after 6.1; its replacement on a
 * device-tree node exists from 5.5 on.
 */
#if KERNEL_VERSION(6, 2, 0) <= LINUX_VERSION_CODE
#define qn_gpiod_get_of(np, con, flags, label) \
	fwnode_gpiod_get_index(of_fwnode_handle(np), con, 0, flags, label)
#else
#define qn_gpiod_get_of(np, con, flags, label) \
	gpiod_get_from_of_node(np, con "-gpios", 0, flags, label)
#endif

/*
 * Whether the controller of a line we hold has gone away (its driver
 * unbound): gpiolib keeps the descriptor valid and ignores what is done
 * with it.  Only compared, never followed: the chip is not ours to use.
 * The gpio_device calls exist from 6.7 on, gpiod_to_chip() before.
 */
#include <linux/gpio/driver.h>
#if KERNEL_VERSION(6, 7, 0) <= LINUX_VERSION_CODE
#define qn_gpiod_chip_gone(desc) \
	(!gpio_device_get_chip(gpiod_to_gpio_device(desc)))
#else
#define qn_gpiod_chip_gone(desc)	(!gpiod_to_chip(desc))
#endif

#else
#include "platform/qn_platform_host.h"
#endif /* __KERNEL__ */

#endif /* QN_PLATFORM_H */
