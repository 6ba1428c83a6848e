// SPDX-License-Identifier: GPL-2.0-only
/*
 * /proc/smi: switch and internal-PHY register commands from the shell.
 *
 * Results go only to the kernel log, as debug lines, so a read is visible
 * only while qn7360_debug is set.  A refused command prints the usage text.
 */
#include "interfaces/qn_interfaces.h"
#include "switch/qn_switch.h"

static const char smi_usage_text[] =
	QN_ERR "SMI Usage:\n"
	"  Read switch reg:\n"
	"    echo read <switch_reg_addr> > /proc/smi\n"
	"\n"
	"  Write switch reg:\n"
	"    echo write <switch_reg_addr> <reg_value> > /proc/smi\n"
	"\n"
	"  Read switch internal PHY MII reg:\n"
	"    echo intphy read <int_phy_address> <mii_reg_addr> > /proc/smi\n"
	"\n"
	"  Write switch internal PHY MII reg:\n"
	"    echo intphy write <int_phy_address> <mii_reg_addr> <reg_value> > /proc/smi\n"
	"\n"
	"  Read switch internal PHY ext reg:\n"
	"    echo intphy extread <int_phy_address> <ext_reg_addr> > /proc/smi\n"
	"\n"
	"  Write switch internal PHY ext reg:\n"
	"    echo intphy extwrite <int_phy_address> <ext_reg_addr> <reg_value> > /proc/smi\n";

/* the whole text goes out as one record of the kernel log */
static void smi_usage(void)
{
	pr_err("%s", smi_usage_text);
}

static const struct qn_cmd_iface smi_iface = {
	.run = qn_cmd_exec,
	.too_long = -EFAULT,
	.fault = -EFAULT,
	.malformed = -EFAULT,
	.usage = smi_usage,
	.trace = true,
};

static ssize_t smi_write_proc(struct file *file, const char __user *buf,
			      size_t count, loff_t *pos)
{
	return qn_cmd_write(&smi_iface, file, buf, count);
}

const struct qn_proc_ops smi_proc_fops = {
	QN_PROC_WRITE(smi_write_proc),
};
