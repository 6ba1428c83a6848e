// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch's 32-bit register space: a sparse store for plain registers,
 * and the dispatch to the registers that behave differently.
 */
#include "qn_sim_priv.h"

static unsigned int qn_sim_hash(u32 addr)
{
	/* Fibonacci hashing: registers cluster, the hash spreads them. */
	return (unsigned int)((u32)(addr * 2654435761u) >>
			      (32 - QN_SIM_REG_SLOT_BITS));
}

/* Slot holding addr, or the free slot where it would go, or -1 if full. */
static int qn_sim_slot(const struct qn_sim_regfile *rf, u32 addr)
{
	unsigned int i = qn_sim_hash(addr);
	unsigned int n;

	for (n = 0; n < QN_SIM_REG_SLOTS; n++) {
		if (!rf->used[i] || rf->addr[i] == addr)
			return (int)i;
		i = (i + 1) & (QN_SIM_REG_SLOTS - 1);
	}
	return -1;
}

u32 qn_sim_store_get(const struct qn_sim *s, u32 addr)
{
	int i = qn_sim_slot(&s->regs, addr);

	if (i < 0 || !s->regs.used[i])
		return 0;
	return s->regs.val[i];
}

void qn_sim_store_set(struct qn_sim *s, u32 addr, u32 val)
{
	struct qn_sim_regfile *rf = &s->regs;
	int i = qn_sim_slot(rf, addr);

	if (i < 0) {
		/* full and addr not in it: a zero store changes nothing */
		if (val)
			s->overflow++;
		return;
	}
	if (!rf->used[i]) {
		if (!val)
			return;
		rf->used[i] = 1;
		rf->addr[i] = addr;
		rf->nused++;
	}
	rf->val[i] = val;
}

void qn_sim_regs_reset(struct qn_sim *s)
{
	memset(&s->regs, 0, sizeof(s->regs));
	memset(s->mib, 0, sizeof(s->mib));
	s->intr_status = 0;
	qn_sim_store_set(s, QN_SIM_HW_CHECK_REG, QN_SIM_HW_CHECK_VALUE);
}

/* Port whose status register addr is, or -1. */
static int qn_sim_status_port(u32 addr)
{
	u32 off = addr - QN_SIM_PORT_STATUS_REG;

	if (addr < QN_SIM_PORT_STATUS_REG || off & 3 ||
	    off / 4 >= QN_SIM_NUM_STATUS_PORTS)
		return -1;
	return (int)(off / 4);
}

u32 qn_sim_peek(const struct qn_sim *s, u32 addr)
{
	unsigned int word;
	int port;

	if (qn_sim_mib_word(addr, &port, &word))
		return s->mib[port][word];
	port = qn_sim_status_port(addr);
	if (port >= 0)
		return qn_sim_port_status(s, port);
	switch (addr) {
	case QN_SIM_INTR_STATUSM_REG:
		return s->intr_status;
	case QN_SIM_SLAVE_MDIO_START_REG:
		return qn_sim_master_peek_start(s);
	case QN_SIM_SLAVE_MDIO_RDATA_REG:
		return s->master.rdata;
	default:
		return qn_sim_store_get(s, addr);
	}
}

void qn_sim_poke(struct qn_sim *s, u32 addr, u32 val)
{
	unsigned int word;
	int port;

	if (qn_sim_mib_word(addr, &port, &word)) {
		s->mib[port][word] = val;
		return;
	}
	if (qn_sim_status_port(addr) >= 0)
		return;
	switch (addr) {
	case QN_SIM_INTR_STATUSM_REG:
		s->intr_status = val;
		break;
	case QN_SIM_SLAVE_MDIO_START_REG:
		break;
	case QN_SIM_SLAVE_MDIO_RDATA_REG:
		s->master.rdata = val;
		break;
	default:
		qn_sim_store_set(s, addr, val);
		break;
	}
}

/**
 * qn_sim_reg_read() - a register read arriving through the SMI port
 * @s: the model
 * @addr: register address
 *
 * Return: the value, after applying the read's side effects.
 */
u32 qn_sim_reg_read(struct qn_sim *s, u32 addr)
{
	u32 val;

	switch (addr) {
	case QN_SIM_INTR_STATUSM_REG:
		val = s->intr_status;
		s->intr_status = 0;
		return val;
	case QN_SIM_SLAVE_MDIO_START_REG:
		return qn_sim_master_poll(s);
	default:
		return qn_sim_peek(s, addr);
	}
}

/**
 * qn_sim_reg_write() - a register write arriving through the SMI port
 * @s: the model
 * @addr: register address
 * @val: value
 */
void qn_sim_reg_write(struct qn_sim *s, u32 addr, u32 val)
{
	unsigned int word;
	int port;

	/* counters, identification and status are the chip's to set */
	if (qn_sim_mib_word(addr, &port, &word) ||
	    qn_sim_status_port(addr) >= 0)
		return;
	switch (addr) {
	case QN_SIM_HW_CHECK_REG:
	case QN_SIM_INTR_STATUSM_REG:
	case QN_SIM_SLAVE_MDIO_RDATA_REG:
		break;
	case QN_SIM_SLAVE_MDIO_START_REG:
		qn_sim_master_start(s, val);
		break;
	case QN_SIM_MIB_CTRL_REG:
		qn_sim_mib_ctrl_write(s, val);
		break;
	default:
		qn_sim_store_set(s, addr, val);
		break;
	}
}
