// SPDX-License-Identifier: GPL-2.0-only
/*
 * /proc/mib: switch the MIB counters on and off, clear them, and dump one
 * port's counters to the kernel log.
 *
 * The commands come from shell scripts that use echo, so the newline echo
 * appends is part of the command word ("enable\n"), and tokens are split at
 * every single space.  The dump lines are debug lines: they show only while
 * qn7360_debug is set, though the counters are read either way.
 */
#include "interfaces/qn_cmd_input.h"
#include "mib/qn_mib.h"
#include "switch/qn_switch.h"

/* lines 1 and 6 end in a space, as scripts that match them expect */
static const char * const mib_usage_lines[] = {
	"usage: ",
	" mib enable : for example, echo mib enable > /proc/mib",
	" mib disable : for example, echo mib disable > /proc/mib",
	" mib clear : for example, echo mib clear > /proc/mib",
	" mib get port : for example, echo mib get 8> /proc/mib",
	" get mib 8/9 for extern RGMII counter ",
};

static void mib_usage(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(mib_usage_lines); i++)
		pr_err(QN_ERR "%s\n", mib_usage_lines[i]);
}

/*
 * Bit 2 of the same register belongs to Wake-on-LAN, so the read and the
 * write stay under one hold of the lock pair: an arming that slips in
 * between would otherwise lose its bit.
 */
static void mib_set_counting(bool on)
{
	if (on)
		qn_smi_update(GLOBAL_CTRL_REG, 0, GLOBAL_CTRL_MIB_EN);
	else
		qn_smi_update(GLOBAL_CTRL_REG, GLOBAL_CTRL_MIB_EN, 0);
}

static void mib_clear(void)
{
	/* the read only syncs with the block; its value is not needed */
	qn_smi_read(MIB_CTRL_REG);
	qn_smi_write(MIB_CTRL_REG, 0);
	qn_smi_write(MIB_CTRL_REG, MIB_CTRL_CLEAR);
}

/*
 * Every word is its own locked access, so other users of the switch may
 * run between two rows, or between the halves of a 64-bit counter: the
 * dump is no snapshot.
 */
static void mib_dump_row(u32 block, const struct stat_mib_entry *row)
{
	u32 addr = block + row->offset;
	u32 lo, hi;

	lo = qn_smi_read(addr);
	if (row->size == 2) {
		hi = qn_smi_read(addr + 4);
		qn7360_trace(QN_DBG "%-22s %20llu\n", row->name,
			     (unsigned long long)hi << 32 | lo);
	} else {
		qn7360_trace(QN_DBG "%-22s %20u\n", row->name, lo);
	}
}

static void mib_dump(u32 port)
{
	u32 block = MIB_COUNTER_BASE + port * MIB_PORT_STRIDE;
	unsigned int i;

	/* "/n", not a newline: scripts parse the line as it has always been */
	qn7360_trace(QN_DBG "%-22s %20d/n", "port", (int)port);
	for (i = 0; i < ARRAY_SIZE(stat_mib); i++)
		mib_dump_row(block, &stat_mib[i]);
}

/* enable, disable and clear change the switch; get only reads it */
static bool mib_changes(const char *word)
{
	return !strcmp(word, "enable\n") || !strcmp(word, "disable\n") ||
	       !strcmp(word, "clear\n");
}

/*
 * 0 when it ran; -EINVAL for a command the grammar does not accept, -EPERM
 * for a change from a write that may not make one
 */
static int mib_run(const struct qn_cmd_iface *iface, const struct file *file,
		   char *rest)
{
	char *tok = strsep(&rest, " ");
	u32 port;

	if (!tok || strcmp(tok, "mib"))
		return -EINVAL;
	tok = strsep(&rest, " ");
	if (!tok)
		return -EINVAL;
	/* refused before the command's debug line: nothing of it runs */
	if (mib_changes(tok) && !qn7360_write_may_change(file))
		return -EPERM;
	qn7360_trace(QN_DBG "=== cmd: %s ===\n", tok);

	if (!strcmp(tok, "enable\n")) {
		mib_set_counting(true);
	} else if (!strcmp(tok, "disable\n")) {
		mib_set_counting(false);
	} else if (!strcmp(tok, "clear\n")) {
		mib_clear();
	} else if (!strcmp(tok, "get")) {
		tok = strsep(&rest, " ");
		if (!tok)
			return -EINVAL;
		/* the digits make the port; a newline or a letter ends them */
		port = (u32)simple_strtoul(tok, NULL, 10);
		if (port <= MIB_MAX_PORT)
			mib_dump(port);
	} else {
		return -EINVAL;
	}
	return 0;
}

static const struct qn_cmd_iface mib_iface = {
	.run = mib_run,
	.too_long = -EFAULT,
	.fault = -EFAULT,
	.malformed = -EFAULT,
	.usage = mib_usage,
};

static ssize_t mib_write_proc(struct file *file, const char __user *buf,
			      size_t count, loff_t *pos)
{
	return qn_cmd_write(&mib_iface, file, buf, count);
}

const struct qn_proc_ops mib_proc_fops = {
	QN_PROC_WRITE(mib_write_proc),
};
