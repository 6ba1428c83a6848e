// SPDX-License-Identifier: GPL-2.0-only
/*
 * Wake-on-LAN: the packet matcher, which works only from what the driver
 * actually wrote into the switch, and a Magic Packet builder for tests.
 */
#include "qn_sim_priv.h"

#define QN_SIM_WOL_RULE_BASE	0x204200u	/* rule entry i: + 0x200 * i */
#define QN_SIM_WOL_MASK_BASE	0x205200u	/* companion entry i */
#define QN_SIM_WOL_ENTRY_STRIDE	0x200u
#define QN_SIM_WOL_ENTRIES	7
// Six entries of four bytes give 24 pattern bytes; entry 0 carries none and is checked separately.
#define QN_SIM_WOL_PATTERN_LEN	(4 * (QN_SIM_WOL_ENTRIES - 1))

#define QN_SIM_WOL_FILTER_BASE	0x210094u	/* 12 words, + 4 each */
#define QN_SIM_WOL_FILTER_VAL	0x7F08u		/* + 2 each */
#define QN_SIM_WOL_FILTERS	12

#define QN_SIM_RULE0_WORD1	0x2C7D02u
// Entry 1 expects 0x2C7D20 and entry 6 expects 0x2C7D70.
#define QN_SIM_RULE_WORD1(i)	(0x2C7D00u + 0x10u * ((i) + 1))	/* i >= 1 */
#define QN_SIM_MASK0_WORD1	7u

#define QN_SIM_ETH_HLEN		14
#define QN_SIM_ETH_P_WOL	0x0842
#define QN_SIM_MAGIC_SYNC	6
#define QN_SIM_MAGIC_COPIES	16

struct qn_sim_reg_value {
	u32 addr;
	u32 val;
};

/* Enables and settings the WOL set-up installs besides the entries. */
static const struct qn_sim_reg_value qn_sim_wol_config[] = {
	{ 0x202000, 0x31F },
	{ 0x1806A0, 0x31F },
	{ 0x201000, 1 },
	{ 0x203000, 0x11111110 },
	{ 0x202004, 0 },
	{ 0x1C0010, 0x20 },
	{ 0x1C0014, 0 },
	{ 0x1C0018, 0x400200 },
};

// Goes through qn_sim_peek(), so inspecting the set-up has no read side effects.
static u32 qn_sim_rule(const struct qn_sim *s, int i, int word)
{
	return qn_sim_peek(s, QN_SIM_WOL_RULE_BASE +
			   QN_SIM_WOL_ENTRY_STRIDE * (u32)i +
			   4u * (u32)word);
}

static u32 qn_sim_mask(const struct qn_sim *s, int i, int word)
{
	return qn_sim_peek(s, QN_SIM_WOL_MASK_BASE +
			   QN_SIM_WOL_ENTRY_STRIDE * (u32)i +
			   4u * (u32)word);
}

// One differing value is enough to fail. Word 0 of entries 1 to 6 is not checked, as it holds the
// pattern and its mask.
static int qn_sim_wol_configured(const struct qn_sim *s)
{
	unsigned int k;
	int i;

	for (k = 0; k < ARRAY_SIZE(qn_sim_wol_config); k++)
		if (qn_sim_peek(s, qn_sim_wol_config[k].addr) !=
		    qn_sim_wol_config[k].val)
			return 0;
	// The last filter, k = 11, is at 0x2100C0 and must hold 0x7F1E.
	for (k = 0; k < QN_SIM_WOL_FILTERS; k++)
		if (qn_sim_peek(s, QN_SIM_WOL_FILTER_BASE + 4u * k) !=
		    QN_SIM_WOL_FILTER_VAL + 2u * k)
			return 0;
	if (qn_sim_rule(s, 0, 1) != QN_SIM_RULE0_WORD1 ||
	    qn_sim_mask(s, 0, 0) != 0 ||
	    qn_sim_mask(s, 0, 1) != QN_SIM_MASK0_WORD1)
		return 0;
	for (i = 1; i < QN_SIM_WOL_ENTRIES; i++)
		if (qn_sim_rule(s, i, 1) != QN_SIM_RULE_WORD1(i) ||
		    qn_sim_mask(s, i, 1) != 0)
			return 0;
	return 1;
}

static int qn_sim_wol_armed(const struct qn_sim *s)
{
	u32 global = qn_sim_peek(s, QN_SIM_GLOBAL_CTRL_REG);
	u32 mask = qn_sim_peek(s, QN_SIM_INTR_MASK_REG);

	return qn_sim_answering(s) && (global & QN_SIM_GLOBAL_WOL_EN) &&
	       (mask & QN_SIM_WOL_INTR_BIT) && qn_sim_wol_configured(s);
}

// Most significant byte first, so 0x01020304 becomes 01 02 03 04, the order in which the bytes are
// compared with the frame.
static void qn_sim_put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

// A set mask bit means the data bit must match; a clear one means it is ignored. Both data and
// pattern need 24 readable bytes.
static int qn_sim_masked_equal(const u8 *data, const u8 *pat,
			       const u8 *mask)
{
	int j;

	for (j = 0; j < QN_SIM_WOL_PATTERN_LEN; j++)
		if ((data[j] ^ pat[j]) & mask[j])
			return 0;
	return 1;
}

int qn_sim_inject_packet(struct qn_sim *s, const u8 *frame, size_t len)
{
	u8 pat[QN_SIM_WOL_PATTERN_LEN];
	u8 mask[QN_SIM_WOL_PATTERN_LEN];
	size_t pos, last;
	int i;

	// The minimum of 38 bytes, header plus pattern, also keeps the subtraction for last from
	// wrapping around.
	if (!frame || len < QN_SIM_ETH_HLEN + QN_SIM_WOL_PATTERN_LEN ||
	    !qn_sim_wol_armed(s))
		return 0;
	// Entry i supplies bytes 4 * (i - 1) onwards, so entry 3 fills bytes 8 to 11.
	for (i = 1; i < QN_SIM_WOL_ENTRIES; i++) {
		qn_sim_put_be32(&pat[4 * (i - 1)], qn_sim_rule(s, i, 0));
		qn_sim_put_be32(&mask[4 * (i - 1)], qn_sim_mask(s, i, 0));
	}
	last = len - QN_SIM_WOL_PATTERN_LEN;
	// The pattern may start at any byte after the Ethernet header. In a 116-byte frame pos runs
	// from 14 to 92, and the final comparison ends on the last byte.
	for (pos = QN_SIM_ETH_HLEN; pos <= last; pos++) {
		if (qn_sim_masked_equal(frame + pos, pat, mask)) {
			// The bit stays latched until a bus read of the status register clears it, or a poke
			// or reset changes it.
			s->intr_status |= QN_SIM_WOL_INTR_BIT;
			return 1;
		}
	}
	return 0;
}

// Returns the 116 bytes written, or 0 with the buffer untouched if it is missing or too small.
size_t qn_sim_build_magic_packet(u8 *buf, size_t size,
				 const u8 mac[6])
{
	static const u8 src[6] = { 0x02, 0, 0, 0, 0, 0x01 };
	size_t len = QN_SIM_ETH_HLEN + QN_SIM_MAGIC_SYNC +
		     QN_SIM_MAGIC_COPIES * 6;
	u8 *p = buf;
	int i;

	if (!buf || size < len)
		return 0;
	memset(p, 0xFF, 6);
	memcpy(p + 6, src, 6);
	// The EtherType goes out high byte first, as 08 42.
	p[12] = QN_SIM_ETH_P_WOL >> 8;
	p[13] = QN_SIM_ETH_P_WOL & 0xFF;
	p += QN_SIM_ETH_HLEN;
	// The payload is six 0xFF bytes and then sixteen copies of the MAC address, starting right
	// after the header where the matcher begins its search.
	memset(p, 0xFF, QN_SIM_MAGIC_SYNC);
	p += QN_SIM_MAGIC_SYNC;
	for (i = 0; i < QN_SIM_MAGIC_COPIES; i++, p += 6)
		memcpy(p, mac, 6);
	return len;
}
