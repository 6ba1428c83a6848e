/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Behavioural model of the QN7360 switch as the driver sees it over MDIO.
 *
 * One model serves the host tests and the virtual board's fixture module,
 * so it is plain C with no allocation, no floating point and nothing from
 * libc beyond memset/memcpy/memcmp.  A &struct qn_sim is a complete type
 * and can live in static storage (about 111 KiB).
 *
 * Locking: the model has no lock of its own.  Every entry point, including
 * the back door and the log readers, must be serialised by the caller (the
 * host harness holds a mutex around each call, the fixture module a kernel
 * mutex).
 *
 * What the model does where the driver depends on it, and the choices made
 * where the chip's behaviour is not known:
 *
 * SMI port.  The switch answers at MDIO address %QN_SIM_SMI_PHY through
 * registers 12 (write address), 13 (read address), 14 (write data) and
 * 15 (read data), each 32-bit quantity travelling upper half first.  A
 * write access is W12 hi, W12 lo, W14 hi, W14 lo and takes effect on the
 * fourth frame; a read access is W13 hi, W13 lo (the register is read, with
 * its side effects, on the second frame), R15 (upper half), R15 (lower
 * half).  A frame that does not fit the access in progress is flagged
 * %QN_SIM_F_OUT_OF_SEQ; the access in progress is abandoned (logged with
 * that flag; an abandoned write is not performed) and a W12 or W13 starts a
 * new access.  A stray R15, or a read of 12..14, returns 0.  Other
 * registers of address 29 are not decoded: reads give 0, writes do nothing.
 * Other MDIO addresses have no device: reads give 0xFFFF, writes do
 * nothing.  Frames that the SMI port does not decode leave the access in
 * progress alone, but one arriving inside an access is still flagged out of
 * sequence: some other bus user slipped in between the driver's frames.
 *
 * Fault injection fails frames of one kind (reads or writes) as counted by
 * qn_sim_fail_frames(), whatever address they go to.  A failed frame is
 * logged with %QN_SIM_F_FAILED and still advances the SMI state machine,
 * but its access is dropped: a write is not performed, a read whose address
 * frame failed does not touch the register and returns 0xFFFF halves; a
 * failed read frame returns the error to the caller.
 *
 * Dark.  With the power off or the reset line low the chip does not answer:
 * reads give 0xFFFF, writes do nothing, frames are logged with
 * %QN_SIM_F_DARK and the SMI state machine stays idle.  The back door
 * still sees the registers while dark.  Power-on after off, and a rising
 * edge of reset while powered, restore the reset defaults (register file,
 * PHYs, MIB counters, MDIO master, SMI state).  Logs, totals and test
 * settings (busy polls, cables, fault injection, RDATA upper half) survive.
 * A dark chip counts no traffic and wakes on no packet.
 *
 * Register file.  Sparse, in a fixed open-addressed table of
 * %QN_SIM_REG_SLOTS entries; unknown addresses read 0.  Writing 0 to an
 * address never written takes no slot.  When the table is full a write to
 * a new address is dropped and counted (qn_sim_reg_overflow()).  Registers
 * with their own behaviour:
 *
 * - %QN_SIM_HW_CHECK_REG reads 0x7FA after reset; read-only on the bus (an
 *   identification register), settable with qn_sim_poke().
 * - %QN_SIM_INTR_STATUSM_REG returns the pending bits and clears them when
 *   read over SMI; bus writes are ignored (only the chip raises bits).
 * - %QN_SIM_PORT_STATUS_REG of ports 0..4 is computed and read-only (poke
 *   ignored): bit 8 link up (cable connected and the PHY's BMCR power-down
 *   bit 11 clear); while up, bits 1..0 speed (0 10, 1 100, 2 1000 Mb/s) and
 *   bit 2 full duplex: 1000/full when auto-negotiation is enabled (the
 *   partner is taken to offer everything), else the forced BMCR speed
 *   (bit 6 MSB, bit 13 LSB) and duplex (bit 8).  All zero while down.
 * - The MDIO master (below) and the MIB counters (below).
 *
 * Internal MDIO master.  Writing a value with bit 0 set to
 * %QN_SIM_SLAVE_MDIO_START_REG starts a transaction, latching the control
 * word and write data; a start while busy abandons the running transaction
 * and starts the new one.  Control fields: PHY address bits 21..25,
 * register bits 16..20, operation bits 1..3 (0x4 write, 0x8 read, anything
 * else completes doing nothing); all bits are stored as written.  The start
 * register reads 1 while busy and 0 otherwise: with busy polls n (set for
 * the next start by qn_sim_set_busy_polls()), the first n reads after a
 * start return 1 and read n+1 returns 0 and completes the transaction, which
 * is when a write reaches the PHY and RDATA is latched (upper half as set by
 * qn_sim_set_rdata_upper(), default 0; lower half the PHY register, 0xFFFF
 * for PHY addresses 5..31, where writes go nowhere).  RDATA is read-only on
 * the bus.
 *
 * Internal PHYs 0..4, not on the host bus.  MII registers: 0 resets to
 * 0x1140 and its reset bit 15 self-clears on a write (nothing else is
 * reset); 1 is read-only, 0x7949 with link (bit 2) following the port's link
 * and auto-negotiation complete (bit 5) while linked with auto-negotiation
 * enabled (live, not latched low); 2 and 3 are read-only, 0x7360 and
 * 0x0001; 30 holds the extended register address and 31 reads or writes the
 * extended register it selects (16-bit address space, sparse,
 * %QN_SIM_PHY_EXT_SLOTS per PHY, unknown ones read 0, overflow counted like
 * the register file); the rest are plain storage, 0 after reset.
 *
 * MIB.  Counter blocks for ports 0..10 at %QN_SIM_MIB_COUNTER_BASE +
 * port * 0x100, 44 words each; 64-bit counters at offsets 0x3C, 0x44 and
 * 0x84 (low word first).  Counter words are read-only on the bus, read
 * without clearing and settable by poke; qn_sim_mib_add() counts only while
 * %QN_SIM_GLOBAL_CTRL_REG bit 1 is set.  A write to %QN_SIM_MIB_CTRL_REG
 * that sets bit 30 while the stored value has it clear clears every counter
 * of every port; the bit stays as written, so a second clear needs it
 * written 0 first (the driver's read, write 0, write 0x40000000).
 *
 * WOL.  qn_sim_inject_packet() judges a packet by the registers the driver
 * wrote.  It wakes only while WOL is armed: %QN_SIM_GLOBAL_CTRL_REG bit 2
 * set, %QN_SIM_WOL_INTR_BIT set in %QN_SIM_INTR_MASK_REG, and the WOL
 * configuration registers, the second words of the seven rule entries and
 * of the seven companion entries, and the first word of companion entry 0
 * all holding the values the driver's WOL set-up installs.  The wake
 * pattern is the first words of rule entries 1..6, most significant byte
 * first, 24 bytes, compared under the mask of the first word of the
 * matching companion entry (a mask bit 0 is "don't care").  The pattern
 * may appear anywhere after the 14-byte Ethernet header.  A wake sets
 * %QN_SIM_WOL_INTR_BIT in %QN_SIM_INTR_STATUSM_REG.
 *
 * Logs.  Rings of the last %QN_SIM_LOG_FRAMES MDIO frames and the last
 * %QN_SIM_LOG_ACCESSES decoded register accesses (logged when complete or
 * abandoned).  Index i counts from the last qn_sim_clear_log() or
 * qn_sim_init().
 */
#ifndef QN_SIM_H
#define QN_SIM_H

#ifdef __KERNEL__
#include <linux/bits.h>
#include <linux/types.h>
#include <linux/string.h>
#include <linux/errno.h>
#else
#include "sim/qn_sim_host.h"
#endif

#define QN_SIM_SMI_PHY		29
#define QN_SIM_NUM_PHYS		5	/* internal PHYs 0..4 */
#define QN_SIM_NUM_MIB_PORTS	11	/* counter blocks for ports 0..10 */
#define QN_SIM_BUSY_FOREVER	(-1)

/* MDIO registers of the SMI port */
#define QN_SIM_SMI_WRITE_ADDR	12
#define QN_SIM_SMI_READ_ADDR	13
#define QN_SIM_SMI_WRITE_DATA	14
#define QN_SIM_SMI_READ_DATA	15

/* Switch registers the model gives a behaviour of their own */
#define QN_SIM_GLOBAL_CTRL_REG		0x80004u
#define QN_SIM_INTR_MASK_REG		0x80040u
#define QN_SIM_INTR_STATUSM_REG		0x80044u
#define QN_SIM_HW_CHECK_REG		0x80100u
#define QN_SIM_PORT_STATUS_REG		0x80200u	/* + 4 * port */
#define QN_SIM_MIB_CTRL_REG		0xC0004u
#define QN_SIM_MIB_COUNTER_BASE		0xC0100u	/* + 0x100 * port */
#define QN_SIM_SLAVE_MDIO_START_REG	0xF0000u
#define QN_SIM_SLAVE_MDIO_CTRL_REG	0xF0004u
#define QN_SIM_SLAVE_MDIO_WDATA_REG	0xF0008u
#define QN_SIM_SLAVE_MDIO_RDATA_REG	0xF000Cu

#define QN_SIM_HW_CHECK_VALUE		0x7FAu
#define QN_SIM_GLOBAL_MIB_EN		0x2u
#define QN_SIM_GLOBAL_WOL_EN		0x4u
#define QN_SIM_WOL_INTR_BIT		0x04000000u
#define QN_SIM_MIB_CLEAR		0x40000000u
#define QN_SIM_PORT_LINK_UP		0x100u
#define QN_SIM_MIB_BLOCK_STRIDE		0x100u
#define QN_SIM_MIB_WORDS		44

/* Frame and access flags */
#define QN_SIM_F_FAILED		0x01	/* fault injected: the op failed */
#define QN_SIM_F_DARK		0x02	/* unpowered or in reset: no answer */
#define QN_SIM_F_OUT_OF_SEQ	0x04	/* did not fit the access in progress */

/* Capacities (powers of two) */
#define QN_SIM_LOG_FRAMES	8192
#define QN_SIM_LOG_ACCESSES	2048
#define QN_SIM_REG_SLOT_BITS	12
#define QN_SIM_REG_SLOTS	BIT(QN_SIM_REG_SLOT_BITS)
#define QN_SIM_PHY_EXT_SLOTS	32

/**
 * struct qn_sim_frame - one MDIO frame as seen on the bus
 * @write: 1 for a write frame, 0 for a read
 * @phy: MDIO address
 * @reg: MDIO register
 * @flags: QN_SIM_F_* bits
 * @val: the value written, or the value returned to a read (for a failed
 *	read, the low 16 bits of the error returned)
 */
struct qn_sim_frame {
	u8 write;
	u8 phy;
	u8 reg;
	u8 flags;
	u16 val;
};

/**
 * struct qn_sim_access - one decoded 32-bit switch register access
 * @write: 1 for a write access, 0 for a read
 * @flags: QN_SIM_F_FAILED if one of its frames failed (the access was
 *	dropped), QN_SIM_F_OUT_OF_SEQ if it was abandoned before its fourth
 *	frame
 * @addr: register address (as far as it was received)
 * @val: value written (as far as received), or the register's value read
 */
struct qn_sim_access {
	u8 write;
	u8 flags;
	u32 addr;
	u32 val;
};

/* Internal state; fields are private to the model's own files. */
struct qn_sim_smi {
	u8 state;
	u8 flags;
	u32 addr;
	u32 val;
};

struct qn_sim_fault {
	unsigned int skip;
	unsigned int count;
	int err;
};

struct qn_sim_regfile {
	u32 addr[QN_SIM_REG_SLOTS];
	u32 val[QN_SIM_REG_SLOTS];
	u8 used[QN_SIM_REG_SLOTS];
	unsigned int nused;
};

struct qn_sim_phy_ext {
	u16 addr;
	u16 val;
};

struct qn_sim_phy {
	u16 mii[32];
	struct qn_sim_phy_ext ext[QN_SIM_PHY_EXT_SLOTS];
	unsigned int next;
};

struct qn_sim_master {
	u8 busy;
	int polls;
	u32 ctrl;
	u32 wdata;
	u32 rdata;
};

/**
 * struct qn_sim - the whole switch model
 *
 * Treat every field as private; use the functions below.
 */
struct qn_sim {
	/* lines and test settings: survive resets */
	u8 powered;
	u8 reset_level;
	u8 cable[QN_SIM_NUM_PHYS];
	int busy_polls;
	u16 rdata_upper;
	struct qn_sim_fault fault[2];	/* [0] reads, [1] writes */
	unsigned long overflow;

	/* chip state: reset defaults on power-on and reset */
	struct qn_sim_smi smi;
	struct qn_sim_regfile regs;
	u32 intr_status;
	u32 mib[QN_SIM_NUM_MIB_PORTS][QN_SIM_MIB_WORDS];
	struct qn_sim_master master;
	struct qn_sim_phy phy[QN_SIM_NUM_PHYS];

	/* logs */
	unsigned long frame_total;
	unsigned long access_total;
	unsigned long out_of_seq_total;
	struct qn_sim_frame frames[QN_SIM_LOG_FRAMES];
	struct qn_sim_access accesses[QN_SIM_LOG_ACCESSES];
};

/**
 * qn_sim_init() - bring the model to a known state
 * @s: the model
 *
 * Powered, out of reset, reset defaults, logs empty, all cables connected,
 * no busy polls, no fault injection, overflow count 0.
 */
void qn_sim_init(struct qn_sim *s);

/**
 * qn_sim_mdio_read() - one MDIO read frame, as a mii_bus .read op
 * @s: the model
 * @phy: MDIO address
 * @reg: MDIO register
 *
 * Return: the 16-bit value, or the injected negative errno.
 */
int qn_sim_mdio_read(struct qn_sim *s, int phy, int reg);

/**
 * qn_sim_mdio_write() - one MDIO write frame, as a mii_bus .write op
 * @s: the model
 * @phy: MDIO address
 * @reg: MDIO register
 * @val: value written
 *
 * Return: 0, or the injected negative errno.
 */
int qn_sim_mdio_write(struct qn_sim *s, int phy, int reg, u16 val);

/**
 * qn_sim_set_power() - drive the power line
 * @s: the model
 * @on: non-zero for power on; off to on is a power-on reset
 */
void qn_sim_set_power(struct qn_sim *s, int on);

/**
 * qn_sim_set_reset() - drive the reset line
 * @s: the model
 * @level: 0 holds the chip in reset; a rising edge while powered restores
 *	the reset defaults
 */
void qn_sim_set_reset(struct qn_sim *s, int level);

/**
 * qn_sim_answering() - whether the chip answers on the bus
 * @s: the model
 *
 * Return: 1 when powered and out of reset, else 0.
 */
int qn_sim_answering(const struct qn_sim *s);

/**
 * qn_sim_peek() - read a switch register through the back door
 * @s: the model
 * @addr: register address
 *
 * No side effects: no clear-on-read, no busy poll counted, nothing logged.
 * Return: what an SMI read would give.
 */
u32 qn_sim_peek(const struct qn_sim *s, u32 addr);

/**
 * qn_sim_poke() - store a switch register through the back door
 * @s: the model
 * @addr: register address
 * @val: value
 *
 * Stores without side effects (no MIB clear, no MDIO transaction started),
 * also into registers that are read-only on the bus (HW check, interrupt
 * status, MIB counters, RDATA).  Computed registers (port status of ports
 * 0..4, the start register) ignore it.
 */
void qn_sim_poke(struct qn_sim *s, u32 addr, u32 val);

/**
 * qn_sim_phy_peek() - read an internal PHY's MII register, no side effects
 * @s: the model
 * @phy: internal PHY 0..4 (others read 0xFFFF)
 * @reg: MII register 0..31 (others read 0xFFFF)
 *
 * Return: what the MDIO master would read (register 31: the extended
 * register that register 30 selects).
 */
u16 qn_sim_phy_peek(const struct qn_sim *s, int phy, int reg);

/**
 * qn_sim_phy_poke() - store an internal PHY's MII register, no side effects
 * @s: the model
 * @phy: internal PHY 0..4 (others ignored)
 * @reg: MII register 0..31 (others ignored)
 * @val: value, stored raw (no reset self-clear, read-only registers too;
 *	register 1 keeps its computed link and AN-complete bits; register 31
 *	stores the extended register that register 30 selects)
 */
void qn_sim_phy_poke(struct qn_sim *s, int phy, int reg, u16 val);

/**
 * qn_sim_phy_ext_peek() - read an internal PHY's extended register
 * @s: the model
 * @phy: internal PHY 0..4 (others read 0xFFFF)
 * @ereg: extended register address
 *
 * Return: its value, 0 if never written.
 */
u16 qn_sim_phy_ext_peek(const struct qn_sim *s, int phy, u16 ereg);

/**
 * qn_sim_phy_ext_poke() - store an internal PHY's extended register
 * @s: the model
 * @phy: internal PHY 0..4 (others ignored)
 * @ereg: extended register address
 * @val: value
 */
void qn_sim_phy_ext_poke(struct qn_sim *s, int phy, u16 ereg,
			 u16 val);

/**
 * qn_sim_set_cable() - connect or disconnect the link partner of a port
 * @s: the model
 * @port: port 0..4 (others ignored)
 * @connected: non-zero when a partner is present (the default)
 */
void qn_sim_set_cable(struct qn_sim *s, int port, int connected);

/**
 * qn_sim_set_busy_polls() - how long the next MDIO master transactions run
 * @s: the model
 * @polls: start-register reads that return busy before the one that
 *	completes; %QN_SIM_BUSY_FOREVER (or any negative value) never
 *	completes.  Applies from the next start on.
 */
void qn_sim_set_busy_polls(struct qn_sim *s, int polls);

/**
 * qn_sim_set_rdata_upper() - upper half that a completed read latches
 * @s: the model
 * @upper: bits 31..16 of RDATA after a read transaction (default 0)
 */
void qn_sim_set_rdata_upper(struct qn_sim *s, u16 upper);

/**
 * qn_sim_fail_frames() - inject faults into MDIO frames of one kind
 * @s: the model
 * @writes: non-zero for write frames, 0 for read frames
 * @skip: frames of that kind that still succeed first
 * @count: frames of that kind that then fail (0 turns injection off)
 * @err: the negative errno they return (a non-negative value means -EIO)
 *
 * Replaces any earlier setting for that kind.
 */
void qn_sim_fail_frames(struct qn_sim *s, int writes, unsigned int skip,
			unsigned int count, int err);

/**
 * qn_sim_mib_add() - traffic on a port
 * @s: the model
 * @port: port 0..10 (others ignored)
 * @offset: byte offset of a counter in the port's block (the low word of a
 *	64-bit counter; anything else that is not a counter is ignored)
 * @delta: amount; 32-bit counters wrap, 64-bit ones carry into the high word
 *
 * Counts only while the chip answers and MIB counting is enabled.
 */
void qn_sim_mib_add(struct qn_sim *s, int port, u32 offset,
		    u64 delta);

/**
 * qn_sim_inject_packet() - a packet arrives at the switch
 * @s: the model
 * @frame: Ethernet frame from the destination address on, without FCS
 * @len: its length
 *
 * Return: 1 when it woke the switch (%QN_SIM_WOL_INTR_BIT raised), else 0.
 */
int qn_sim_inject_packet(struct qn_sim *s, const u8 *frame, size_t len);

/**
 * qn_sim_build_magic_packet() - build a Magic Packet frame
 * @buf: output buffer
 * @size: its size
 * @mac: the address to wake
 *
 * A broadcast Ethernet frame (EtherType 0x0842, locally administered
 * source address 02:00:00:00:00:01) whose payload is six 0xFF bytes and
 * sixteen copies of @mac.
 * Return: its length (116), or 0 if @size is too small.
 */
size_t qn_sim_build_magic_packet(u8 *buf, size_t size,
				 const u8 mac[6]);

/**
 * qn_sim_reg_overflow() - writes dropped because a sparse table was full
 * @s: the model
 *
 * Return: dropped writes to the register file and to extended PHY
 * registers since qn_sim_init().
 */
unsigned long qn_sim_reg_overflow(const struct qn_sim *s);

/**
 * qn_sim_frame_total() - MDIO frames since init or the last log clear
 * @s: the model
 */
unsigned long qn_sim_frame_total(const struct qn_sim *s);

/**
 * qn_sim_access_total() - decoded accesses since init or the last clear
 * @s: the model
 */
unsigned long qn_sim_access_total(const struct qn_sim *s);

/**
 * qn_sim_out_of_seq_total() - frames flagged out of sequence since init or
 * the last clear
 * @s: the model
 */
unsigned long qn_sim_out_of_seq_total(const struct qn_sim *s);

/**
 * qn_sim_frame_at() - the i-th frame since init or the last clear
 * @s: the model
 * @i: index
 *
 * Return: the frame, or NULL if @i is past the end or no longer in the ring.
 */
const struct qn_sim_frame *qn_sim_frame_at(const struct qn_sim *s,
					   unsigned long i);

/**
 * qn_sim_access_at() - the i-th access since init or the last clear
 * @s: the model
 * @i: index
 *
 * Return: the access, or NULL if @i is past the end or no longer in the
 * ring.
 */
const struct qn_sim_access *qn_sim_access_at(const struct qn_sim *s,
					     unsigned long i);

/**
 * qn_sim_clear_log() - empty both logs and zero the three totals
 * @s: the model
 */
void qn_sim_clear_log(struct qn_sim *s);

#endif /* QN_SIM_H */
