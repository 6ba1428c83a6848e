/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The switch at the wire: the MDC, MDIO and MDO lines of a bit-banged
 * clause-22 MDIO bus, decoded bit by bit into frames for the switch model.
 *
 * Like the model, plain C with no allocation and no lock of its own: the
 * caller serialises every call on a wire together with every call into its
 * model (the fixture takes a spinlock, since its GPIO callbacks must not
 * sleep).
 *
 * Lines.  MDC and MDO are the bus master's outputs; MDIO is shared.  All
 * three are inputs until the master makes them outputs.  The bus is
 * open-drain: MDIO reads 0 while anyone drives it low (the master through
 * MDIO or MDO, the switch through MDIO), else 1 (the pull-up).  That covers
 * both forms of a GPIO MDIO bus: two lines (MDIO turned around by its
 * direction) and three (the master drives MDO, reads MDIO, and leaves MDO
 * high to read).
 *
 * Frames.  The switch samples the master's level at every rising edge of
 * MDC: at least %QN_WIRE_PREAMBLE ones, start 01, op (10 read, 01 write),
 * PHY address and register (5 bits each, most significant first).  A write
 * then carries turnaround 10 and 16 data bits, and reaches the model with
 * its last data bit.  A read reaches the model with the last register bit;
 * at the switch's address (%QN_SIM_SMI_PHY) and while the chip answers, the
 * switch drives the turnaround 0 from the next rising edge on and one data
 * bit at each rising edge after it, most significant first, and lets the
 * line go at the rising edge that follows the last one.  A bus master that
 * samples once MDC has fallen after each rising edge reads the turnaround
 * and then the 16 data bits.  No other address answers: the line stays
 * high and such a read gives 0xFFFF, as a read of a dark chip does.  Every
 * frame reaches the model, so the frame and access logs are those of the
 * instant bus (qn_sim_mdio_read() and qn_sim_mdio_write()).  A master level
 * sampled while the switch is not receiving a frame counts as preamble:
 * so does the clock a frame ends with on a released line.
 *
 * Protocol errors, counted by kind:
 * - short preamble: a 0 after fewer than %QN_WIRE_PREAMBLE ones;
 * - bad start: start not 01, or an op that is neither read nor write;
 * - write turnaround: a write whose turnaround is not 10;
 * - cut short: the master let go of the line (MDIO to an input, or any
 *   line released) inside a part of a frame it drives, took it or drove it
 *   low while the switch was answering, or released MDC inside a frame.
 * After an error the switch waits for a full preamble before it takes the
 * next frame, so one bad frame counts once.
 */
#ifndef QN_SIM_WIRE_H
#define QN_SIM_WIRE_H

#include "sim/qn_sim.h"

#define QN_WIRE_PREAMBLE	32

enum qn_wire_line {
	QN_WIRE_MDC,
	QN_WIRE_MDIO,
	QN_WIRE_MDO,
	QN_WIRE_LINES
};

enum qn_wire_error {
	QN_WIRE_ERR_SHORT_PREAMBLE,
	QN_WIRE_ERR_BAD_START,
	QN_WIRE_ERR_WRITE_TURNAROUND,
	QN_WIRE_ERR_CUT_SHORT,
	QN_WIRE_ERRORS
};

/**
 * struct qn_wire - the lines and the switch's frame decoder
 *
 * Treat every field as private; use the functions below.
 */
struct qn_wire {
	struct qn_sim *sim;
	void (*before)(void *ctx);
	void *ctx;

	/* the master's side of each line */
	u8 output[QN_WIRE_LINES];
	u8 level[QN_WIRE_LINES];

	/* the decoder */
	u8 state;
	u8 hunting;		/* after an error: wait for a whole preamble */
	u8 write;
	u8 phy;
	u8 reg;
	u8 nbits;
	u8 driving;		/* the switch drives MDIO */
	u8 out;			/* the level it drives */
	unsigned int ones;
	u16 shift;
	u16 reply;
	unsigned long errors[QN_WIRE_ERRORS];
};

/**
 * qn_wire_init() - lines released, decoder idle, no errors
 * @w: the wire
 * @sim: the model its frames go to
 * @before: called (with @ctx) before each frame reaches the model, so that
 *	the caller can bring the model's line levels up to date; may be NULL
 * @ctx: its argument
 */
void qn_wire_init(struct qn_wire *w, struct qn_sim *sim,
		  void (*before)(void *ctx), void *ctx);

/**
 * qn_wire_direction() - the master makes a line an input or an output
 * @w: the wire
 * @line: %QN_WIRE_MDC, %QN_WIRE_MDIO or %QN_WIRE_MDO (others ignored)
 * @output: non-zero for an output
 * @value: its level as an output
 */
void qn_wire_direction(struct qn_wire *w, unsigned int line, int output,
		       int value);

/**
 * qn_wire_set() - the master sets the level of an output
 * @w: the wire
 * @line: the line (an input only stores the level for when it drives)
 * @value: the level
 *
 * A rising edge of MDC (as an output) is where the switch samples and
 * answers.
 */
void qn_wire_set(struct qn_wire *w, unsigned int line, int value);

/**
 * qn_wire_release() - the master lets go of a line altogether
 * @w: the wire
 * @line: the line, an input from now on
 *
 * A line freed inside a frame cuts the frame short.
 */
void qn_wire_release(struct qn_wire *w, unsigned int line);

/**
 * qn_wire_get() - the level of a line as the master reads it
 * @w: the wire
 * @line: the line
 *
 * Return: 0 or 1; MDIO as the open-drain bus gives it, MDC and MDO their
 * own level as outputs (1 as inputs, pulled up).
 */
int qn_wire_get(const struct qn_wire *w, unsigned int line);

/**
 * qn_wire_is_output() - whether the master drives a line
 * @w: the wire
 * @line: the line
 */
int qn_wire_is_output(const struct qn_wire *w, unsigned int line);

/**
 * qn_wire_errors() - protocol errors of one kind since qn_wire_init()
 * @w: the wire
 * @kind: a &enum qn_wire_error
 */
unsigned long qn_wire_errors(const struct qn_wire *w, unsigned int kind);

/**
 * qn_wire_error_total() - protocol errors of every kind
 * @w: the wire
 */
unsigned long qn_wire_error_total(const struct qn_wire *w);

/**
 * qn_wire_error_name() - the name of a kind of protocol error
 * @kind: a &enum qn_wire_error
 *
 * Return: "short_preamble", "bad_start", "write_turnaround", "cut_short",
 * or NULL for no such kind.
 */
const char *qn_wire_error_name(unsigned int kind);

#endif /* QN_SIM_WIRE_H */
