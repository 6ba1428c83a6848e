// SPDX-License-Identifier: GPL-2.0-only
/*
 * The text command grammar shared by /proc/smi and /dev/qn7360.
 *
 * The text is split at every single space and numbers are converted up to
 * the first character that is not a digit, which is what shell scripts
 * written against this interface rely on: the newline echo appends stays
 * on the last token and simply ends its number, and two spaces in a row
 * make an empty argument, which reads as 0.  Extra tokens are never looked
 * at.  A command is parsed completely before anything touches the switch,
 * so a command the grammar refuses never reaches the hardware.
 */
#include "interfaces/qn_interfaces.h"
#include "switch/qn_switch.h"

enum qn_cmd_op {
	QN_CMD_WRITE,
	QN_CMD_READ,
	QN_CMD_PHY_WRITE,
	QN_CMD_PHY_READ,
	QN_CMD_EXT_WRITE,
	QN_CMD_EXT_READ,
};

/**
 * struct qn_cmd - one parsed text command, every argument converted
 * @op: what to do
 * @phy: internal PHY address as typed, cut to 8 bits (PHY commands)
 * @addr: switch register address, MII register or extended register
 * @val: value to write (write commands)
 *
 * The values are kept as the operator typed them, within these widths;
 * the access functions cut them further to what the hardware takes, but
 * the log lines and result texts show them as kept here.
 */
struct qn_cmd {
	enum qn_cmd_op op;
	u8 phy;
	u32 addr;
	u32 val;
};

/* the same texts serve as debug lines and as the device's result text */
#define QN_CMD_WRITE_FMT	"write regAddr = 0x%x regData = 0x%x\n"
#define QN_CMD_READ_FMT		"read regAddr = 0x%x regData = 0x%x\n"
#define QN_CMD_PHY_WRITE_FMT \
	"intphyAddr %d write regAddr = 0x%x regData = 0x%x\n"
#define QN_CMD_PHY_READ_FMT \
	"intphyAddr %d read regAddr = 0x%x regData = 0x%x\n"
#define QN_CMD_EXT_WRITE_FMT \
	"intphyAddr %d write ext regAddr = 0x%x regData = 0x%x\n"
#define QN_CMD_EXT_READ_FMT \
	"intphyAddr %d read ext regAddr = 0x%x regData = 0x%x\n"

/* the longest result text is 66 bytes */
#define QN_CMD_TEXT_SIZE	80

static char *qn_cmd_token(char **rest)
{
	return strsep(rest, " ");
}

/* false when the text ended before this argument */
static bool qn_cmd_number(char **rest, unsigned int base, unsigned long *num)
{
	char *tok = qn_cmd_token(rest);

	if (!tok)
		return false;
	/* where the digits stop does not matter: "80100\n" is 0x80100 */
	*num = simple_strtoul(tok, NULL, base);
	return true;
}

static int qn_cmd_parse_switch(char **rest, struct qn_cmd *cmd)
{
	unsigned long addr, val = 0;

	if (!qn_cmd_number(rest, 16, &addr))
		return -EINVAL;
	if (cmd->op == QN_CMD_WRITE && !qn_cmd_number(rest, 16, &val))
		return -EINVAL;
	cmd->addr = (u32)addr;
	cmd->val = (u32)val;
	return 0;
}

static int qn_cmd_parse_phy(char **rest, struct qn_cmd *cmd)
{
	char *word = qn_cmd_token(rest);
	unsigned long phy, addr, val = 0;
	bool write;

	if (!word)
		return -EINVAL;
	if (!strcmp(word, "write"))
		cmd->op = QN_CMD_PHY_WRITE;
	else if (!strcmp(word, "read"))
		cmd->op = QN_CMD_PHY_READ;
	else if (!strcmp(word, "extwrite"))
		cmd->op = QN_CMD_EXT_WRITE;
	else if (!strcmp(word, "extread"))
		cmd->op = QN_CMD_EXT_READ;
	else
		return -EINVAL;

	write = cmd->op == QN_CMD_PHY_WRITE || cmd->op == QN_CMD_EXT_WRITE;
	if (!qn_cmd_number(rest, 10, &phy) || !qn_cmd_number(rest, 16, &addr))
		return -EINVAL;
	if (write && !qn_cmd_number(rest, 16, &val))
		return -EINVAL;
	cmd->phy = (u8)phy;
	cmd->addr = (u32)addr;
	cmd->val = (u32)val;
	return 0;
}

static int qn_cmd_parse(char *text, struct qn_cmd *cmd)
{
	char *rest = text;
	char *word = qn_cmd_token(&rest);

	memset(cmd, 0, sizeof(*cmd));
	if (!strcmp(word, "write")) {
		cmd->op = QN_CMD_WRITE;
		return qn_cmd_parse_switch(&rest, cmd);
	}
	if (!strcmp(word, "read")) {
		cmd->op = QN_CMD_READ;
		return qn_cmd_parse_switch(&rest, cmd);
	}
	if (!strcmp(word, "intphy"))
		return qn_cmd_parse_phy(&rest, cmd);
	return -EINVAL;
}

/* a write command's debug line comes before the access */
static void qn_cmd_announce(const struct qn_cmd_iface *iface,
			    const struct qn_cmd *cmd)
{
	if (!iface->trace)
		return;
	switch (cmd->op) {
	case QN_CMD_WRITE:
		qn7360_trace(QN_DBG QN_CMD_WRITE_FMT, cmd->addr, cmd->val);
		break;
	case QN_CMD_PHY_WRITE:
		qn7360_trace(QN_DBG QN_CMD_PHY_WRITE_FMT, cmd->phy, cmd->addr,
			     cmd->val);
		break;
	case QN_CMD_EXT_WRITE:
		qn7360_trace(QN_DBG QN_CMD_EXT_WRITE_FMT, cmd->phy, cmd->addr,
			     cmd->val);
		break;
	default:
		break;
	}
}

/* a read command's outcome: a debug line, the result text, or both */
static __printf(2, 3) void qn_cmd_report(const struct qn_cmd_iface *iface,
					 const char *fmt, ...)
{
	char text[QN_CMD_TEXT_SIZE];
	va_list args;

	if (iface->result) {
		va_start(args, fmt);
		*iface->result_len = vsnprintf(iface->result,
					       iface->result_size, fmt, args);
		va_end(args);
	}
	if (iface->trace) {
		va_start(args, fmt);
		vsnprintf(text, sizeof(text), fmt, args);
		va_end(args);
		qn7360_trace(QN_DBG "%s", text);
	}
}

static void qn_cmd_run(const struct qn_cmd_iface *iface,
		       const struct qn_cmd *cmd)
{
	u32 val;

	qn_cmd_announce(iface, cmd);
	switch (cmd->op) {
	case QN_CMD_WRITE:
		qn_smi_write(cmd->addr, cmd->val);
		break;
	case QN_CMD_READ:
		val = qn_smi_read(cmd->addr);
		qn_cmd_report(iface, QN_CMD_READ_FMT, cmd->addr, val);
		break;
	case QN_CMD_PHY_WRITE:
		qn736x_slave_mdio_write(cmd->phy, (int)cmd->addr,
					(u16)cmd->val);
		break;
	case QN_CMD_PHY_READ:
		val = qn736x_slave_mdio_read(cmd->phy, (int)cmd->addr);
		qn_cmd_report(iface, QN_CMD_PHY_READ_FMT, cmd->phy, cmd->addr,
			      val);
		break;
	case QN_CMD_EXT_WRITE:
		qn736x_ext_write(cmd->phy, (u16)cmd->addr, (u16)cmd->val);
		break;
	case QN_CMD_EXT_READ:
		val = qn736x_ext_read(cmd->phy, (u16)cmd->addr);
		qn_cmd_report(iface, QN_CMD_EXT_READ_FMT, cmd->phy, cmd->addr,
			      val);
		break;
	}
}

/*
 * The read commands only look (the extended read's select is part of it),
 * but for the read of a register that the read clears.
 */
static bool qn_cmd_changes(const struct qn_cmd *cmd)
{
	if (cmd->op == QN_CMD_READ)
		return qn_smi_read_clears(cmd->addr);
	return cmd->op == QN_CMD_WRITE || cmd->op == QN_CMD_PHY_WRITE ||
	       cmd->op == QN_CMD_EXT_WRITE;
}

int qn_cmd_exec(const struct qn_cmd_iface *iface, const struct file *file,
		char *text)
{
	struct qn_cmd cmd;

	if (qn_cmd_parse(text, &cmd))
		return -EINVAL;
	/* refused before its debug line: nothing of it runs */
	if (qn_cmd_changes(&cmd) && !qn7360_write_may_change(file))
		return -EPERM;
	qn_cmd_run(iface, &cmd);
	return 0;
}
