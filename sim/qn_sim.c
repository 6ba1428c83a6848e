// SPDX-License-Identifier: GPL-2.0-only
/*
 * Model lifecycle: initial state, power and reset lines, and the logs.
 */
#include "qn_sim_priv.h"

/* The ring arithmetic below masks with the capacity. */
#if (QN_SIM_LOG_FRAMES & (QN_SIM_LOG_FRAMES - 1)) || \
	(QN_SIM_LOG_ACCESSES & (QN_SIM_LOG_ACCESSES - 1))
#error "log capacities must be powers of two"
#endif

// Holds the model's lines, test settings and logs, and leaves the chip's own state to the SMI,
// register and PHY reset helpers. Power and reset act on edges: a rising edge can restore the
// chip's defaults, a falling one resets only the SMI state. Both logs are rings whose running
// totals choose the slot to write and tell the readers which indices are still held.
static void qn_sim_reset_chip(struct qn_sim *s)
{
	qn_sim_smi_reset(s);
	qn_sim_regs_reset(s);
	qn_sim_phy_reset(s);
}

void qn_sim_init(struct qn_sim *s)
{
	int i;

	memset(s, 0, sizeof(*s));
	s->powered = 1;
	s->reset_level = 1;
	for (i = 0; i < QN_SIM_NUM_PHYS; i++)
		s->cable[i] = 1;
	qn_sim_reset_chip(s);
}

void qn_sim_set_power(struct qn_sim *s, int on)
{
	// Repeating the current level does nothing, so a second power-on keeps the registers.
	if (on && !s->powered) {
		s->powered = 1;
		qn_sim_reset_chip(s);
	} else if (!on && s->powered) {
		s->powered = 0;
		// Only the half-received access is dropped; registers stay readable through the back door
		// until the next power-on.
		qn_sim_smi_reset(s);
	}
}

void qn_sim_set_reset(struct qn_sim *s, int level)
{
	if (level && !s->reset_level) {
		s->reset_level = 1;
		// Without power only the level is recorded; the later power-on does the reset.
		if (s->powered)
			qn_sim_reset_chip(s);
	} else if (!level && s->reset_level) {
		s->reset_level = 0;
		qn_sim_smi_reset(s);
	}
}

int qn_sim_answering(const struct qn_sim *s)
{
	return s->powered && s->reset_level;
}

void qn_sim_set_cable(struct qn_sim *s, int port, int connected)
{
	if (port >= 0 && port < QN_SIM_NUM_PHYS)
		s->cable[port] = !!connected;
}

void qn_sim_set_busy_polls(struct qn_sim *s, int polls)
{
	// Every negative count becomes the one value that means never completing.
	s->busy_polls = polls < 0 ? QN_SIM_BUSY_FOREVER : polls;
}

void qn_sim_set_rdata_upper(struct qn_sim *s, u16 upper)
{
	s->rdata_upper = upper;
}

unsigned long qn_sim_reg_overflow(const struct qn_sim *s)
{
	return s->overflow;
}

void qn_sim_log_frame(struct qn_sim *s, int write, int phy, int reg,
		      u8 flags, u16 val)
{
	struct qn_sim_frame *f;

	f = &s->frames[s->frame_total & (QN_SIM_LOG_FRAMES - 1)];
	f->write = !!write;
	f->phy = (u8)phy;
	f->reg = (u8)reg;
	f->flags = flags;
	f->val = val;
	s->frame_total++;
	if (flags & QN_SIM_F_OUT_OF_SEQ)
		s->out_of_seq_total++;
}

void qn_sim_log_access(struct qn_sim *s, int write, u8 flags,
		       u32 addr, u32 val)
{
	struct qn_sim_access *a;

	a = &s->accesses[s->access_total & (QN_SIM_LOG_ACCESSES - 1)];
	a->write = !!write;
	a->flags = flags;
	a->addr = addr;
	a->val = val;
	s->access_total++;
}

unsigned long qn_sim_frame_total(const struct qn_sim *s)
{
	return s->frame_total;
}

unsigned long qn_sim_access_total(const struct qn_sim *s)
{
	return s->access_total;
}

unsigned long qn_sim_out_of_seq_total(const struct qn_sim *s)
{
	return s->out_of_seq_total;
}

const struct qn_sim_frame *qn_sim_frame_at(const struct qn_sim *s,
					   unsigned long i)
{
	// The first test also keeps the subtraction from wrapping. With 8200 frames logged, index 8 is
	// the oldest kept (8200 - 8 = 8192) and index 7 gives NULL.
	if (i >= s->frame_total || s->frame_total - i > QN_SIM_LOG_FRAMES)
		return NULL;
	return &s->frames[i & (QN_SIM_LOG_FRAMES - 1)];
}

const struct qn_sim_access *qn_sim_access_at(const struct qn_sim *s,
					     unsigned long i)
{
	if (i >= s->access_total || s->access_total - i > QN_SIM_LOG_ACCESSES)
		return NULL;
	return &s->accesses[i & (QN_SIM_LOG_ACCESSES - 1)];
}

void qn_sim_clear_log(struct qn_sim *s)
{
	// Old entries stay in the rings, but zero totals make the readers refuse every index.
	s->frame_total = 0;
	s->access_total = 0;
	s->out_of_seq_total = 0;
}
