// SPDX-License-Identifier: GPL-2.0-only
/*
 * Per-port MIB counters: where they sit, how traffic moves them and how the
 * clear bit wipes them.
 */
#include "qn_sim_priv.h"

/* Low-word offsets of the counters that take two words. */
static const u32 qn_sim_mib_wide[] = { 0x3C, 0x44, 0x84 };

/**
 * qn_sim_mib_word() - locate a counter word
 * @addr: switch register address
 * @port: set to the port whose block holds it
 * @word: set to the word index in that block
 *
 * Return: 1 if @addr is a counter word, else 0.
 */
int qn_sim_mib_word(u32 addr, int *port, unsigned int *word)
{
	u32 off = addr - QN_SIM_MIB_COUNTER_BASE;
	u32 in_block = off % QN_SIM_MIB_BLOCK_STRIDE;

	if (addr < QN_SIM_MIB_COUNTER_BASE ||
	    off / QN_SIM_MIB_BLOCK_STRIDE >= QN_SIM_NUM_MIB_PORTS ||
	    in_block & 3 || in_block / 4 >= QN_SIM_MIB_WORDS)
		return 0;
	*port = (int)(off / QN_SIM_MIB_BLOCK_STRIDE);
	*word = in_block / 4;
	return 1;
}

static int qn_sim_mib_is_wide(u32 offset)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(qn_sim_mib_wide); i++)
		if (qn_sim_mib_wide[i] == offset)
			return 1;
	return 0;
}

static int qn_sim_mib_is_high_word(u32 offset)
{
	return offset >= 4 && qn_sim_mib_is_wide(offset - 4);
}

void qn_sim_mib_add(struct qn_sim *s, int port, u32 offset,
		    u64 delta)
{
	u32 *c;
	u64 v;

	if (!qn_sim_answering(s) || port < 0 || port >= QN_SIM_NUM_MIB_PORTS ||
	    offset & 3 || offset / 4 >= QN_SIM_MIB_WORDS ||
	    qn_sim_mib_is_high_word(offset))
		return;
	if (!(qn_sim_store_get(s, QN_SIM_GLOBAL_CTRL_REG) &
	      QN_SIM_GLOBAL_MIB_EN))
		return;
	c = &s->mib[port][offset / 4];
	if (!qn_sim_mib_is_wide(offset)) {
		c[0] += (u32)delta;
		return;
	}
	v = ((u64)c[1] << 32 | c[0]) + delta;
	c[0] = (u32)v;
	c[1] = (u32)(v >> 32);
}

/**
 * qn_sim_mib_ctrl_write() - a bus write of the MIB control register
 * @s: the model
 * @val: value written
 *
 * The clear acts on the rising edge of its bit, which is why the driver
 * writes 0 before it writes the clear bit.
 */
void qn_sim_mib_ctrl_write(struct qn_sim *s, u32 val)
{
	u32 old = qn_sim_store_get(s, QN_SIM_MIB_CTRL_REG);

	if ((val & QN_SIM_MIB_CLEAR) && !(old & QN_SIM_MIB_CLEAR))
		memset(s->mib, 0, sizeof(s->mib));
	qn_sim_store_set(s, QN_SIM_MIB_CTRL_REG, val);
}
