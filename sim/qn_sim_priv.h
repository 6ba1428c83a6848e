/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the model's files share with each other and with nobody else.
 */
#ifndef QN_SIM_PRIV_H
#define QN_SIM_PRIV_H

#include "qn_sim.h"

#ifdef __KERNEL__
#include <linux/kernel.h>
#else
#include <errno.h>
#include <string.h>
#define ARRAY_SIZE(a)	(sizeof(a) / sizeof((a)[0]))
#endif

#define QN_SIM_NUM_STATUS_PORTS	QN_SIM_NUM_PHYS

/* internal PHY registers */
#define QN_SIM_MII_BMCR		0
#define QN_SIM_MII_BMSR		1
#define QN_SIM_MII_PHYID1	2
#define QN_SIM_MII_PHYID2	3
#define QN_SIM_MII_EXT_ADDR	30
#define QN_SIM_MII_EXT_DATA	31

#define QN_SIM_BMCR_RESET	0x8000u
#define QN_SIM_BMCR_SPEED_LSB	0x2000u
#define QN_SIM_BMCR_ANENABLE	0x1000u
#define QN_SIM_BMCR_PDOWN	0x0800u
#define QN_SIM_BMCR_FULLDPLX	0x0100u
#define QN_SIM_BMCR_SPEED_MSB	0x0040u
#define QN_SIM_BMSR_ANEGDONE	0x0020u
#define QN_SIM_BMSR_LSTATUS	0x0004u

/* qn_sim_regs.c: the register file and the registers with a behaviour */
void qn_sim_regs_reset(struct qn_sim *s);
u32 qn_sim_reg_read(struct qn_sim *s, u32 addr);
void qn_sim_reg_write(struct qn_sim *s, u32 addr, u32 val);
u32 qn_sim_store_get(const struct qn_sim *s, u32 addr);
void qn_sim_store_set(struct qn_sim *s, u32 addr, u32 val);

/* qn_sim_phy.c: internal PHYs and the MDIO master in front of them */
void qn_sim_phy_reset(struct qn_sim *s);
int qn_sim_port_link(const struct qn_sim *s, int port);
u32 qn_sim_port_status(const struct qn_sim *s, int port);
u32 qn_sim_master_peek_start(const struct qn_sim *s);
u32 qn_sim_master_poll(struct qn_sim *s);
void qn_sim_master_start(struct qn_sim *s, u32 val);

/* qn_sim_mib.c: counter blocks */
int qn_sim_mib_word(u32 addr, int *port, unsigned int *word);
void qn_sim_mib_ctrl_write(struct qn_sim *s, u32 val);

/* qn_sim.c: logs */
void qn_sim_log_frame(struct qn_sim *s, int write, int phy, int reg,
		      u8 flags, u16 val);
void qn_sim_log_access(struct qn_sim *s, int write, u8 flags,
		       u32 addr, u32 val);

/* qn_sim_smi.c: the SMI port */
void qn_sim_smi_reset(struct qn_sim *s);

#endif /* QN_SIM_PRIV_H */
