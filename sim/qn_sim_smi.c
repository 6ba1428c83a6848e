// SPDX-License-Identifier: GPL-2.0-only
/*
 * The MDIO side of the switch: every frame on the bus, fault injection,
 * and the SMI port that turns four frames into one register access.
 */
#include "qn_sim_priv.h"

#define QN_SIM_NO_ANSWER	0xFFFFu

/* What the SMI port waits for next. */
enum qn_sim_smi_state {
	QN_SIM_SMI_IDLE,	/* W12 or W13, upper half */
	QN_SIM_SMI_WADDR_LO,	/* W12, lower half */
	QN_SIM_SMI_WDATA_HI,	/* W14, upper half */
	QN_SIM_SMI_WDATA_LO,	/* W14, lower half: the write happens */
	QN_SIM_SMI_RADDR_LO,	/* W13, lower half: the read happens */
	QN_SIM_SMI_RDATA_HI,	/* R15, upper half */
	QN_SIM_SMI_RDATA_LO,	/* R15, lower half */
};

void qn_sim_smi_reset(struct qn_sim *s)
{
	memset(&s->smi, 0, sizeof(s->smi));
}

void qn_sim_fail_frames(struct qn_sim *s, int writes, unsigned int skip,
			unsigned int count, int err)
{
	struct qn_sim_fault *f = &s->fault[writes ? 1 : 0];

	f->skip = skip;
	f->count = count;
	f->err = err < 0 ? err : -EIO;
}

/* Whether this frame of that kind is one that fails. */
static int qn_sim_fault_take(struct qn_sim_fault *f)
{
	if (!f->count)
		return 0;
	if (f->skip) {
		f->skip--;
		return 0;
	}
	f->count--;
	return 1;
}

static int qn_sim_smi_fits(u8 state, int write, int reg)
{
	switch (state) {
	case QN_SIM_SMI_IDLE:
		return write && (reg == QN_SIM_SMI_WRITE_ADDR ||
				 reg == QN_SIM_SMI_READ_ADDR);
	case QN_SIM_SMI_WADDR_LO:
		return write && reg == QN_SIM_SMI_WRITE_ADDR;
	case QN_SIM_SMI_WDATA_HI:
	case QN_SIM_SMI_WDATA_LO:
		return write && reg == QN_SIM_SMI_WRITE_DATA;
	case QN_SIM_SMI_RADDR_LO:
		return write && reg == QN_SIM_SMI_READ_ADDR;
	default:
		return !write && reg == QN_SIM_SMI_READ_DATA;
	}
}

/* Give up the access in progress, leaving a trace of it in the log. */
static void qn_sim_smi_abandon(struct qn_sim *s)
{
	struct qn_sim_smi *m = &s->smi;
	int write = m->state == QN_SIM_SMI_WADDR_LO ||
		    m->state == QN_SIM_SMI_WDATA_HI ||
		    m->state == QN_SIM_SMI_WDATA_LO;

	if (m->state != QN_SIM_SMI_IDLE)
		qn_sim_log_access(s, write, m->flags | QN_SIM_F_OUT_OF_SEQ,
				  m->addr, m->val);
	qn_sim_smi_reset(s);
}

/* Take a frame that fits the current state; return the value read. */
static u16 qn_sim_smi_step(struct qn_sim *s, int reg, u16 val,
			   int failed)
{
	struct qn_sim_smi *m = &s->smi;
	u16 out = 0;

	if (failed)
		m->flags |= QN_SIM_F_FAILED;
	switch (m->state) {
	case QN_SIM_SMI_IDLE:
		m->addr = (u32)val << 16;
		m->state = reg == QN_SIM_SMI_WRITE_ADDR ? QN_SIM_SMI_WADDR_LO :
							  QN_SIM_SMI_RADDR_LO;
		break;
	case QN_SIM_SMI_WADDR_LO:
		m->addr |= val;
		m->state = QN_SIM_SMI_WDATA_HI;
		break;
	case QN_SIM_SMI_WDATA_HI:
		m->val = (u32)val << 16;
		m->state = QN_SIM_SMI_WDATA_LO;
		break;
	case QN_SIM_SMI_WDATA_LO:
		m->val |= val;
		if (!(m->flags & QN_SIM_F_FAILED))
			qn_sim_reg_write(s, m->addr, m->val);
		qn_sim_log_access(s, 1, m->flags, m->addr, m->val);
		qn_sim_smi_reset(s);
		break;
	case QN_SIM_SMI_RADDR_LO:
		m->addr |= val;
		/* an address that did not arrive reads nothing */
		m->val = m->flags & QN_SIM_F_FAILED ? 0xFFFFFFFFu :
			 qn_sim_reg_read(s, m->addr);
		m->state = QN_SIM_SMI_RDATA_HI;
		break;
	case QN_SIM_SMI_RDATA_HI:
		out = (u16)(m->val >> 16);
		m->state = QN_SIM_SMI_RDATA_LO;
		break;
	default:
		out = (u16)m->val;
		qn_sim_log_access(s, 0, m->flags, m->addr, m->val);
		qn_sim_smi_reset(s);
		break;
	}
	return out;
}

/*
 * One frame to the switch's own address, while it answers.  Sets *oos when
 * the frame did not fit the access in progress.
 */
static u16 qn_sim_smi_frame(struct qn_sim *s, int write, int reg,
			    u16 val, int failed, int *oos)
{
	if (reg < QN_SIM_SMI_WRITE_ADDR || reg > QN_SIM_SMI_READ_DATA) {
		/* not decoded by the SMI port */
		*oos = s->smi.state != QN_SIM_SMI_IDLE;
		return 0;
	}
	*oos = !qn_sim_smi_fits(s->smi.state, write, reg);
	if (*oos) {
		qn_sim_smi_abandon(s);
		if (!qn_sim_smi_fits(QN_SIM_SMI_IDLE, write, reg))
			return 0;
	}
	return qn_sim_smi_step(s, reg, val, failed);
}

/* One frame on the bus: what the bus op returns, and its log entry. */
static int qn_sim_bus_frame(struct qn_sim *s, int write, int phy, int reg,
			    u16 val)
{
	struct qn_sim_fault *f = &s->fault[write ? 1 : 0];
	int failed = qn_sim_fault_take(f);
	u8 flags = failed ? QN_SIM_F_FAILED : 0;
	u16 out = QN_SIM_NO_ANSWER;
	int oos = 0;
	int ret;

	if (!qn_sim_answering(s))
		flags |= QN_SIM_F_DARK;
	else if (phy == QN_SIM_SMI_PHY)
		out = qn_sim_smi_frame(s, write, reg, val, failed, &oos);
	else
		/* no device there, but it came in the middle of an access */
		oos = s->smi.state != QN_SIM_SMI_IDLE;
	if (oos)
		flags |= QN_SIM_F_OUT_OF_SEQ;
	if (write)
		ret = failed ? f->err : 0;
	else
		ret = failed ? f->err : out;
	qn_sim_log_frame(s, write, phy, reg, flags,
			 write ? val : (u16)ret);
	return ret;
}

int qn_sim_mdio_read(struct qn_sim *s, int phy, int reg)
{
	return qn_sim_bus_frame(s, 0, phy, reg, 0);
}

int qn_sim_mdio_write(struct qn_sim *s, int phy, int reg, u16 val)
{
	return qn_sim_bus_frame(s, 1, phy, reg, val);
}
