// SPDX-License-Identifier: GPL-2.0-only
/*
 * Arming Wake-on-LAN: the host's MAC address goes into the switch, then a
 * wake rule that matches the start of a Magic Packet for that address, and
 * the switch's WOL interrupt is enabled.
 *
 * The rule is built from the MAC registers as read back from the switch,
 * not from our copy, so without eth0 the switch still wakes on the address
 * it already holds.  Every call programs everything again from the start.
 */
#include "switch/qn_switch.h"
#include "wol/qn_wol.h"

#define QN_MAC_LEN		6

/* WOL configuration registers, written with fixed values */
#define WOL_CFG0_REG		0x202000
#define WOL_CFG1_REG		0x1806A0
#define WOL_CFG01_VAL		0x31F
#define WOL_MAP_BASE		0x210094	/* 12 words, 4 apart */
#define WOL_MAP_WORDS		12
#define WOL_MAP_FIRST		0x7F08		/* rising by 2 per word */

/*
 * Seven rule entries hold the pattern (first word) and its match control
 * (second word); the companion entries, 0x1000 above, hold the mask of
 * each pattern word and their own control.
 */
#define WOL_RULE_BASE		0x204200
#define WOL_COMP_BASE		0x205200
#define WOL_ENTRY_STRIDE	0x200
#define WOL_ENTRIES		7
#define WOL_COMP0_CTRL		7
#define WOL_MASK_ALL		0xFFFFFFFF
#define WOL_SYNC_WORD		0xFFFFFFFF	/* the Magic Packet's 0xFF bytes */

struct wol_reg_val {
	u32 reg;
	u32 val;
};

static const u32 wol_rule_ctrl[WOL_ENTRIES] = {
	0x2C7D02, 0x2C7D20, 0x2C7D30, 0x2C7D40, 0x2C7D50, 0x2C7D60, 0x2C7D70,
};

/* written last, once the rule is in place */
static const struct wol_reg_val wol_final_cfg[] = {
	{ 0x201000, 1 },
	{ 0x203000, 0x11111110 },
	{ 0x202004, 0 },
	{ 0x1C0010, 0x20 },
	{ 0x1C0014, 0 },
	{ 0x1C0018, 0x400200 },
};

static void qn_switch_mac_install(void)
{
	struct net_device *ndev;
	u8 mac[QN_MAC_LEN];

	ndev = dev_get_by_name(&init_net, "eth0");
	if (ndev) {
		memcpy(mac, ndev->dev_addr, sizeof(mac));
		dev_put(ndev);
		pr_info(QN_INFO "Switch install MAC=%pM\n", mac);
		qn_smi_write(SWITCH_MAC_LO_REG, (u32)mac[4] << 8 | mac[5]);
		qn_smi_write(SWITCH_MAC_HI_REG,
			     (u32)mac[0] << 24 | (u32)mac[1] << 16 |
			     (u32)mac[2] << 8 | mac[3]);
	} else {
		/* the rule is still built, from the MAC the switch holds */
		pr_err(QN_ERR "Failed to get eth0 MAC address\n");
	}
}

/*
 * The pattern is six 0xFF bytes and the MAC three times, MSB first in each
 * word.  LO holds MAC bytes 4 and 5 in its low half and HI bytes 0 to 3;
 * the words are formed from the full values read, so bits a switch keeps
 * above bit 15 of LO show in words 3 and 6.
 */
static void qn_wol_pattern(u32 lo, u32 hi, u32 pattern[WOL_ENTRIES])
{
	pattern[0] = 0;
	pattern[1] = WOL_SYNC_WORD;
	pattern[2] = 0xFFFF0000 | hi >> 16;
	pattern[3] = hi << 16 | lo;
	pattern[4] = hi;
	pattern[5] = lo << 16 | hi >> 16;
	pattern[6] = hi << 16 | lo;
}

static void qn_wol_rule_install(void)
{
	u32 pattern[WOL_ENTRIES];
	u32 lo, hi, entry;
	unsigned int i;

	/* read-modify-writes under one hold each: other bits may be moving */
	qn_smi_update(GLOBAL_CTRL_REG, 0, GLOBAL_CTRL_WOL_EN);
	qn_smi_write(WOL_CFG0_REG, WOL_CFG01_VAL);
	qn_smi_write(WOL_CFG1_REG, WOL_CFG01_VAL);
	qn_smi_update(INTR_MASK_REG, 0, WOL_INTR_BIT);

	for (i = 0; i < WOL_MAP_WORDS; i++)
		qn_smi_write(WOL_MAP_BASE + 4 * i, WOL_MAP_FIRST + 2 * i);

	lo = qn_smi_read(SWITCH_MAC_LO_REG);
	hi = qn_smi_read(SWITCH_MAC_HI_REG);
	qn_wol_pattern(lo, hi, pattern);
	for (i = 0; i < WOL_ENTRIES; i++) {
		entry = WOL_RULE_BASE + WOL_ENTRY_STRIDE * i;
		qn_smi_write(entry, pattern[i]);
		qn_smi_write(entry + 4, wol_rule_ctrl[i]);
	}

	/* entry 0 carries no pattern; every pattern word is compared in full */
	for (i = 0; i < WOL_ENTRIES; i++) {
		entry = WOL_COMP_BASE + WOL_ENTRY_STRIDE * i;
		qn_smi_write(entry, i ? WOL_MASK_ALL : 0);
		qn_smi_write(entry + 4, i ? 0 : WOL_COMP0_CTRL);
	}

	for (i = 0; i < ARRAY_SIZE(wol_final_cfg); i++)
		qn_smi_write(wol_final_cfg[i].reg, wol_final_cfg[i].val);
}

void qn7360_enable_wol(void)
{
	WRITE_ONCE(wol_action, QN_WOL_ENABLE);
	/* each phase is logged by name as it completes */
	qn_switch_mac_install();
	pr_info(QN_INFO "qn_switch_mac_install\n");
	qn_wol_rule_install();
	pr_info(QN_INFO "qn_wol_rule_install\n");
	pr_info(QN_INFO "Switch WOL enabled\n");
}
