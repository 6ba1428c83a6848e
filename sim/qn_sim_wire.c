// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch at the wire: clause-22 frames decoded from MDC edges and the
 * level of MDIO, and the switch's answer driven back onto MDIO.
 */
#include "sim/qn_sim_wire.h"

#define QN_WIRE_NO_ANSWER	0xFFFFu
#define QN_WIRE_OP_BITS		2
#define QN_WIRE_ADDR_BITS	5
#define QN_WIRE_TA_BITS		2
#define QN_WIRE_DATA_BITS	16
#define QN_WIRE_OP_READ		0x2
#define QN_WIRE_OP_WRITE	0x1
#define QN_WIRE_TA_WRITE	0x2
/* rising edges of an answer: turnaround, data, then the line let go */
#define QN_WIRE_REPLY_EDGES	(1 + QN_WIRE_DATA_BITS)

/* What the switch takes from the next rising edge of MDC. */
enum qn_wire_state {
	QN_WIRE_S_IDLE,		/* preamble ones, then the start's 0 */
	QN_WIRE_S_START,	/* the start's 1 */
	QN_WIRE_S_OP,
	QN_WIRE_S_PHY,
	QN_WIRE_S_REG,
	QN_WIRE_S_WRITE_TA,
	QN_WIRE_S_WRITE_DATA,
	QN_WIRE_S_REPLY,	/* the switch drives the turnaround and data */
};

static const char * const qn_wire_error_names[QN_WIRE_ERRORS] = {
	[QN_WIRE_ERR_SHORT_PREAMBLE] = "short_preamble",
	[QN_WIRE_ERR_BAD_START] = "bad_start",
	[QN_WIRE_ERR_WRITE_TURNAROUND] = "write_turnaround",
	[QN_WIRE_ERR_CUT_SHORT] = "cut_short",
};

void qn_wire_init(struct qn_wire *w, struct qn_sim *sim,
		  void (*before)(void *ctx), void *ctx)
{
	memset(w, 0, sizeof(*w));
	w->sim = sim;
	w->before = before;
	w->ctx = ctx;
}

/* A frame is under way: everything but the wait for a start. */
static int qn_wire_in_frame(const struct qn_wire *w)
{
	return w->state != QN_WIRE_S_IDLE;
}

static void qn_wire_to_idle(struct qn_wire *w)
{
	w->state = QN_WIRE_S_IDLE;
	w->ones = 0;
	w->driving = 0;
}

static void qn_wire_fail(struct qn_wire *w, unsigned int kind)
{
	w->errors[kind]++;
	qn_wire_to_idle(w);
	w->hunting = 1;
}

/* The level the master leaves on MDIO: low if it drives either line low. */
static int qn_wire_master_level(const struct qn_wire *w)
{
	if (w->output[QN_WIRE_MDIO] && !w->level[QN_WIRE_MDIO])
		return 0;
	if (w->output[QN_WIRE_MDO] && !w->level[QN_WIRE_MDO])
		return 0;
	return 1;
}

static void qn_wire_next_field(struct qn_wire *w, u8 state)
{
	w->state = state;
	w->nbits = 0;
	w->shift = 0;
}

/* A bit while no frame is under way: preamble, or the start's 0. */
static void qn_wire_idle_bit(struct qn_wire *w, int bit)
{
	if (bit) {
		if (w->ones < QN_WIRE_PREAMBLE)
			w->ones++;
		if (w->ones == QN_WIRE_PREAMBLE)
			w->hunting = 0;
		return;
	}
	if (w->ones == QN_WIRE_PREAMBLE) {
		w->state = QN_WIRE_S_START;
		return;
	}
	if (w->hunting)
		w->ones = 0;
	else
		qn_wire_fail(w, QN_WIRE_ERR_SHORT_PREAMBLE);
}

static void qn_wire_before(struct qn_wire *w)
{
	if (w->before)
		w->before(w->ctx);
}

/*
 * The read reaches the model now, with the register's last bit; the
 * switch answers from the next rising edge on, if it answers at all.
 */
static void qn_wire_read(struct qn_wire *w)
{
	int val;

	qn_wire_before(w);
	val = qn_sim_mdio_read(w->sim, w->phy, w->reg);
	qn_wire_to_idle(w);
	if (w->phy != QN_SIM_SMI_PHY || val < 0 || !qn_sim_answering(w->sim))
		return;
	w->reply = (u16)val;
	qn_wire_next_field(w, QN_WIRE_S_REPLY);
}

static void qn_wire_write(struct qn_wire *w)
{
	qn_wire_before(w);
	qn_sim_mdio_write(w->sim, w->phy, w->reg, w->shift);
	qn_wire_to_idle(w);
}

/* Shift in one bit of a field; non-zero once the field is complete. */
static int qn_wire_field_bit(struct qn_wire *w, int bit, unsigned int bits)
{
	w->shift = (u16)(w->shift << 1 | bit);
	return ++w->nbits == bits;
}

/* One rising edge of the answer: turnaround, data bits, then let go. */
static void qn_wire_reply_edge(struct qn_wire *w, int bit)
{
	if (!bit) {
		/* the master drives the line the switch answers on */
		qn_wire_fail(w, QN_WIRE_ERR_CUT_SHORT);
		return;
	}
	w->nbits++;
	if (w->nbits > QN_WIRE_REPLY_EDGES) {
		qn_wire_to_idle(w);
		qn_wire_idle_bit(w, bit);
		return;
	}
	w->driving = 1;
	w->out = w->nbits == 1 ? 0 :
		 (w->reply >> (QN_WIRE_REPLY_EDGES - w->nbits)) & 1;
}

static void qn_wire_rise(struct qn_wire *w)
{
	int bit = qn_wire_master_level(w);

	switch (w->state) {
	case QN_WIRE_S_IDLE:
		qn_wire_idle_bit(w, bit);
		break;
	case QN_WIRE_S_START:
		if (!bit)
			qn_wire_fail(w, QN_WIRE_ERR_BAD_START);
		else
			qn_wire_next_field(w, QN_WIRE_S_OP);
		break;
	case QN_WIRE_S_OP:
		if (!qn_wire_field_bit(w, bit, QN_WIRE_OP_BITS))
			break;
		if (w->shift != QN_WIRE_OP_READ && w->shift != QN_WIRE_OP_WRITE) {
			qn_wire_fail(w, QN_WIRE_ERR_BAD_START);
			break;
		}
		w->write = w->shift == QN_WIRE_OP_WRITE;
		qn_wire_next_field(w, QN_WIRE_S_PHY);
		break;
	case QN_WIRE_S_PHY:
		if (!qn_wire_field_bit(w, bit, QN_WIRE_ADDR_BITS))
			break;
		w->phy = (u8)w->shift;
		qn_wire_next_field(w, QN_WIRE_S_REG);
		break;
	case QN_WIRE_S_REG:
		if (!qn_wire_field_bit(w, bit, QN_WIRE_ADDR_BITS))
			break;
		w->reg = (u8)w->shift;
		if (w->write)
			qn_wire_next_field(w, QN_WIRE_S_WRITE_TA);
		else
			qn_wire_read(w);
		break;
	case QN_WIRE_S_WRITE_TA:
		if (!qn_wire_field_bit(w, bit, QN_WIRE_TA_BITS))
			break;
		if (w->shift != QN_WIRE_TA_WRITE)
			qn_wire_fail(w, QN_WIRE_ERR_WRITE_TURNAROUND);
		else
			qn_wire_next_field(w, QN_WIRE_S_WRITE_DATA);
		break;
	case QN_WIRE_S_WRITE_DATA:
		if (qn_wire_field_bit(w, bit, QN_WIRE_DATA_BITS))
			qn_wire_write(w);
		break;
	case QN_WIRE_S_REPLY:
		qn_wire_reply_edge(w, bit);
		break;
	}
}

/*
 * The master turned MDIO around.  Letting go is right only between frames
 * and once a read's register is out; taking it is wrong only while the
 * switch answers.
 */
static void qn_wire_mdio_turned(struct qn_wire *w, int output)
{
	if (output ? w->state == QN_WIRE_S_REPLY :
		     qn_wire_in_frame(w) && w->state != QN_WIRE_S_REPLY)
		qn_wire_fail(w, QN_WIRE_ERR_CUT_SHORT);
}

static int qn_wire_line_ok(unsigned int line)
{
	return line < QN_WIRE_LINES;
}

void qn_wire_direction(struct qn_wire *w, unsigned int line, int output,
		       int value)
{
	int was_output, was_level;

	if (!qn_wire_line_ok(line))
		return;
	was_output = w->output[line];
	was_level = w->level[line];
	w->output[line] = !!output;
	w->level[line] = !!value;
	if (was_output == w->output[line]) {
		if (line == QN_WIRE_MDC && output && !was_level && value)
			qn_wire_rise(w);
		return;
	}
	if (line == QN_WIRE_MDIO)
		qn_wire_mdio_turned(w, output);
	else if (!output && qn_wire_in_frame(w))
		qn_wire_fail(w, QN_WIRE_ERR_CUT_SHORT);
}

void qn_wire_set(struct qn_wire *w, unsigned int line, int value)
{
	int was_level;

	if (!qn_wire_line_ok(line))
		return;
	was_level = w->level[line];
	w->level[line] = !!value;
	if (line == QN_WIRE_MDC && w->output[line] && !was_level && value)
		qn_wire_rise(w);
}

void qn_wire_release(struct qn_wire *w, unsigned int line)
{
	if (!qn_wire_line_ok(line))
		return;
	w->output[line] = 0;
	if (qn_wire_in_frame(w))
		qn_wire_fail(w, QN_WIRE_ERR_CUT_SHORT);
}

int qn_wire_get(const struct qn_wire *w, unsigned int line)
{
	if (!qn_wire_line_ok(line))
		return 1;
	if (line != QN_WIRE_MDIO)
		return w->output[line] ? w->level[line] : 1;
	if (w->driving && !w->out)
		return 0;
	return qn_wire_master_level(w);
}

int qn_wire_is_output(const struct qn_wire *w, unsigned int line)
{
	return qn_wire_line_ok(line) && w->output[line];
}

unsigned long qn_wire_errors(const struct qn_wire *w, unsigned int kind)
{
	return kind < QN_WIRE_ERRORS ? w->errors[kind] : 0;
}

unsigned long qn_wire_error_total(const struct qn_wire *w)
{
	unsigned long total = 0;
	unsigned int i;

	for (i = 0; i < QN_WIRE_ERRORS; i++)
		total += w->errors[i];
	return total;
}

const char *qn_wire_error_name(unsigned int kind)
{
	return kind < QN_WIRE_ERRORS ? qn_wire_error_names[kind] : NULL;
}
