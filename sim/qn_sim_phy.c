// SPDX-License-Identifier: GPL-2.0-only
/*
 * The internal PHYs of ports 0..4 and the MDIO master that reaches them.
 */
#include "qn_sim_priv.h"

#define QN_SIM_BMCR_DEFAULT	0x1140u	/* AN enable, full duplex, 1000 */
// The link and autonegotiation-done bits (0x0004 and 0x0020) are clear here because
// qn_sim_mii_read() works them out on each read.
#define QN_SIM_BMSR_STATIC	0x7949u	/* 10/100 abilities, ext status, AN */
#define QN_SIM_PHYID1_VALUE	0x7360u
#define QN_SIM_PHYID2_VALUE	0x0001u
#define QN_SIM_NO_PHY		0xFFFFu

#define QN_SIM_CTRL_PHY_SHIFT	21
#define QN_SIM_CTRL_REG_SHIFT	16
#define QN_SIM_CTRL_FIELD	0x1Fu
#define QN_SIM_CTRL_OP		0xEu
#define QN_SIM_CTRL_OP_WRITE	0x4u
#define QN_SIM_CTRL_OP_READ	0x8u

#define QN_SIM_PORT_SPEED_1000	2u
#define QN_SIM_PORT_FULL_DUPLEX	0x4u

// Also empties the extended register slots and drops a transaction still in flight. Cable state
// and the busy poll setting lie outside both structures and survive.
void qn_sim_phy_reset(struct qn_sim *s)
{
	int i;

	memset(s->phy, 0, sizeof(s->phy));
	for (i = 0; i < QN_SIM_NUM_PHYS; i++) {
		s->phy[i].mii[QN_SIM_MII_BMCR] = QN_SIM_BMCR_DEFAULT;
		s->phy[i].mii[QN_SIM_MII_BMSR] = QN_SIM_BMSR_STATIC;
		s->phy[i].mii[QN_SIM_MII_PHYID1] = QN_SIM_PHYID1_VALUE;
		s->phy[i].mii[QN_SIM_MII_PHYID2] = QN_SIM_PHYID2_VALUE;
	}
	memset(&s->master, 0, sizeof(s->master));
}

static int qn_sim_phy_valid(int phy)
{
	return phy >= 0 && phy < QN_SIM_NUM_PHYS;
}

int qn_sim_port_link(const struct qn_sim *s, int port)
{
	// The range check must come first, since it guards both array lookups that follow.
	return qn_sim_phy_valid(port) && s->cable[port] &&
	       !(s->phy[port].mii[QN_SIM_MII_BMCR] & QN_SIM_BMCR_PDOWN);
}

u32 qn_sim_port_status(const struct qn_sim *s, int port)
{
	// This indexes the PHY array before any range check, so the caller must pass a valid PHY
	// number; qn_sim_peek() gets one from qn_sim_status_port().
	u16 bmcr = s->phy[port].mii[QN_SIM_MII_BMCR];
	u32 val = QN_SIM_PORT_LINK_UP;

	if (!qn_sim_port_link(s, port))
		return 0;
	if (bmcr & QN_SIM_BMCR_ANENABLE)
		return val | QN_SIM_PORT_SPEED_1000 | QN_SIM_PORT_FULL_DUPLEX;
	// With autonegotiation off, the two BMCR speed bits form a two-bit speed code. BMCR 0x2100
	// gives speed 1 plus full duplex, so 0x5 on top of the link-up bit.
	if (bmcr & QN_SIM_BMCR_SPEED_MSB)
		val |= 2;
	if (bmcr & QN_SIM_BMCR_SPEED_LSB)
		val |= 1;
	if (bmcr & QN_SIM_BMCR_FULLDPLX)
		val |= QN_SIM_PORT_FULL_DUPLEX;
	return val;
}

/* Extended register slot of ereg, or -1 if it has none. */
static int qn_sim_ext_find(const struct qn_sim_phy *p, u16 ereg)
{
	unsigned int i;

	// Slots fill from the front and are not freed one by one, so the first p->next entries are
	// exactly those in use.
	for (i = 0; i < p->next; i++)
		if (p->ext[i].addr == ereg)
			return (int)i;
	return -1;
}

static u16 qn_sim_ext_get(const struct qn_sim_phy *p, u16 ereg)
{
	int i = qn_sim_ext_find(p, ereg);

	return i < 0 ? 0 : p->ext[i].val;
}

static void qn_sim_ext_set(struct qn_sim *s, struct qn_sim_phy *p,
			   u16 ereg, u16 val)
{
	int i = qn_sim_ext_find(p, ereg);

	if (i >= 0) {
		p->ext[i].val = val;
		return;
	}
	// A missing register already reads as 0, so storing 0 need not use up a slot.
	if (!val)
		return;
	// With the table full, a new register is dropped and counted in s->overflow; those already
	// present can still be updated.
	if (p->next >= QN_SIM_PHY_EXT_SLOTS) {
		s->overflow++;
		return;
	}
	p->ext[p->next].addr = ereg;
	p->ext[p->next].val = val;
	p->next++;
}

static u16 qn_sim_mii_read(const struct qn_sim *s, int phy, int reg)
{
	const struct qn_sim_phy *p = &s->phy[phy];
	u16 live = QN_SIM_BMSR_LSTATUS | QN_SIM_BMSR_ANEGDONE;
	u16 val;

	switch (reg) {
	case QN_SIM_MII_BMSR:
		// Stored copies of the live bits are masked off, so even a poked BMSR cannot report a link
		// that is not there.
		val = p->mii[reg] & ~live;
		if (qn_sim_port_link(s, phy)) {
			val |= QN_SIM_BMSR_LSTATUS;
			if (p->mii[QN_SIM_MII_BMCR] & QN_SIM_BMCR_ANENABLE)
				val |= QN_SIM_BMSR_ANEGDONE;
		}
		return val;
	// Register 31 is a window onto the extended register whose number was last put in register 30.
	case QN_SIM_MII_EXT_DATA:
		return qn_sim_ext_get(p, p->mii[QN_SIM_MII_EXT_ADDR]);
	default:
		return p->mii[reg];
	}
}

static void qn_sim_mii_write(struct qn_sim *s, int phy, int reg,
			     u16 val)
{
	struct qn_sim_phy *p = &s->phy[phy];

	switch (reg) {
	case QN_SIM_MII_BMCR:
		/* the reset completes at once and clears itself */
		p->mii[reg] = val & ~QN_SIM_BMCR_RESET;
		break;
	// Bus writes to the status and ID registers are ignored; qn_sim_phy_poke() can still change
	// them.
	case QN_SIM_MII_BMSR:
	case QN_SIM_MII_PHYID1:
	case QN_SIM_MII_PHYID2:
		break;
	case QN_SIM_MII_EXT_DATA:
		qn_sim_ext_set(s, p, p->mii[QN_SIM_MII_EXT_ADDR], val);
		break;
	default:
		p->mii[reg] = val;
		break;
	}
}

u16 qn_sim_phy_peek(const struct qn_sim *s, int phy, int reg)
{
	if (!qn_sim_phy_valid(phy) || reg < 0 || reg > 31)
		return QN_SIM_NO_PHY;
	return qn_sim_mii_read(s, phy, reg);
}

// Stores the raw value without the bus write rules, so a BMCR reset bit poked here stays set.
void qn_sim_phy_poke(struct qn_sim *s, int phy, int reg, u16 val)
{
	struct qn_sim_phy *p;

	if (!qn_sim_phy_valid(phy) || reg < 0 || reg > 31)
		return;
	p = &s->phy[phy];
	if (reg == QN_SIM_MII_EXT_DATA)
		qn_sim_ext_set(s, p, p->mii[QN_SIM_MII_EXT_ADDR], val);
	else
		p->mii[reg] = val;
}

u16 qn_sim_phy_ext_peek(const struct qn_sim *s, int phy, u16 ereg)
{
	if (!qn_sim_phy_valid(phy))
		return QN_SIM_NO_PHY;
	return qn_sim_ext_get(&s->phy[phy], ereg);
}

void qn_sim_phy_ext_poke(struct qn_sim *s, int phy, u16 ereg,
			 u16 val)
{
	if (qn_sim_phy_valid(phy))
		qn_sim_ext_set(s, &s->phy[phy], ereg, val);
}

u32 qn_sim_master_peek_start(const struct qn_sim *s)
{
	return s->master.busy ? 1 : 0;
}

void qn_sim_master_start(struct qn_sim *s, u32 val)
{
	struct qn_sim_master *m = &s->master;

	// Writing with bit 0 clear neither starts nor cancels anything.
	if (!(val & 1))
		return;
	m->busy = 1;
	m->polls = s->busy_polls;
	// Control and write data are latched now, so changing those registers while busy does not
	// alter the running transaction. A second start while busy replaces it and restarts the poll
	// count.
	m->ctrl = qn_sim_store_get(s, QN_SIM_SLAVE_MDIO_CTRL_REG);
	m->wdata = qn_sim_store_get(s, QN_SIM_SLAVE_MDIO_WDATA_REG);
}

static void qn_sim_master_complete(struct qn_sim *s)
{
	struct qn_sim_master *m = &s->master;
	// For example, ctrl 0x610008 decodes to PHY 3, register 1, operation 8, a read.
	int phy = (int)((m->ctrl >> QN_SIM_CTRL_PHY_SHIFT) & QN_SIM_CTRL_FIELD);
	int reg = (int)((m->ctrl >> QN_SIM_CTRL_REG_SHIFT) & QN_SIM_CTRL_FIELD);
	u32 data;

	m->busy = 0;
	switch (m->ctrl & QN_SIM_CTRL_OP) {
	case QN_SIM_CTRL_OP_WRITE:
		if (qn_sim_phy_valid(phy))
			qn_sim_mii_write(s, phy, reg, (u16)m->wdata);
		break;
	case QN_SIM_CTRL_OP_READ:
		data = qn_sim_phy_valid(phy) ? qn_sim_mii_read(s, phy, reg) :
					       QN_SIM_NO_PHY;
		// The PHY value fills only the low 16 bits; the upper half comes from s->rdata_upper, so a
		// reader has to mask it off.
		m->rdata = ((u32)s->rdata_upper << 16) | data;
		break;
	default:
		break;
	}
}

/**
 * qn_sim_master_poll() - a read of the start register over SMI
 * @s: the model
 *
 * Counts one busy poll; the poll after the last busy one completes the
 * transaction.
 * Return: 1 while busy, 0 when done.
 */
u32 qn_sim_master_poll(struct qn_sim *s)
{
	struct qn_sim_master *m = &s->master;

	if (!m->busy)
		return 0;
	// This test must precede the countdown, or the endless setting would be decremented like an
	// ordinary count.
	if (m->polls == QN_SIM_BUSY_FOREVER)
		return 1;
	// With polls at 2, reads return 1, 1, then 0. The PHY access happens on that last read, not at
	// the start.
	if (m->polls > 0) {
		m->polls--;
		return 1;
	}
	qn_sim_master_complete(s);
	return 0;
}
