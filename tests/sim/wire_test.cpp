// SPDX-License-Identifier: GPL-2.0-only
/*
 * The switch at the wire: frames clocked bit by bit the way Linux's
 * bit-banged MDIO master clocks them, decoded into the same model.
 *
 * Master below is that master as its documentation and behaviour describe
 * it: a frame is 32 preamble ones, start 01, op, PHY address and register,
 * each bit set on the data line and then clocked with MDC high and low.
 * A read turns the line around, clocks one turnaround bit and the 16 data
 * bits, sampling each after MDC has fallen, and gives 0xFFFF (after 32
 * more clocks) when the turnaround did not read 0.  A write sends the
 * turnaround 10 and the data, then lets the line go and clocks once more.
 */
extern "C" {
#include "sim/qn_sim.h"
#include "sim/qn_sim_wire.h"
}

#include "tests/support/switch_log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using qnsw::Access;
using qnsw::Frame;

constexpr int kSmi = QN_SIM_SMI_PHY;

enum class Form { kTwoLine, kThreeLine };

/* The bus master, driving the wire's lines as mdio-gpio's callbacks do. */
class Master {
public:
	Master(qn_wire *w, Form form) : w_(w), three_(form == Form::kThreeLine)
	{
		/* the lines as the bus driver requests them */
		qn_wire_direction(w_, QN_WIRE_MDC, 1, 0);
		qn_wire_direction(w_, QN_WIRE_MDIO, 0, 0);
		if (three_)
			qn_wire_direction(w_, QN_WIRE_MDO, 1, 0);
	}

	void set_mdc(int v) { qn_wire_set(w_, QN_WIRE_MDC, v); }

	void set_data(int v)
	{
		qn_wire_set(w_, three_ ? QN_WIRE_MDO : QN_WIRE_MDIO, v);
	}

	/* three lines: MDO high serves as the pull-up while reading */
	void set_dir(int out)
	{
		if (three_)
			qn_wire_set(w_, QN_WIRE_MDO, 1);
		else
			qn_wire_direction(w_, QN_WIRE_MDIO, out, 1);
	}

	int get_data() { return qn_wire_get(w_, QN_WIRE_MDIO); }

	void send_bit(int v)
	{
		set_data(v);
		set_mdc(1);
		set_mdc(0);
	}

	int get_bit()
	{
		set_mdc(1);
		set_mdc(0);
		return get_data();
	}

	/* "0101 11101": blanks only for the reader */
	void send_bits(const std::string &bits)
	{
		for (char c : bits)
			if (c != ' ')
				send_bit(c == '1');
	}

	void send_num(unsigned val, int bits)
	{
		for (int i = bits - 1; i >= 0; i--)
			send_bit((val >> i) & 1);
	}

	unsigned get_num(int bits)
	{
		unsigned val = 0;

		for (int i = 0; i < bits; i++)
			val = val << 1 | get_bit();
		return val;
	}

	void preamble(int ones = 32)
	{
		set_dir(1);
		for (int i = 0; i < ones; i++)
			send_bit(1);
	}

	void cmd(unsigned op, int phy, int reg)
	{
		preamble();
		send_bits("01");
		send_num(op, 2);
		send_num(phy, 5);
		send_num(reg, 5);
	}

	int read(int phy, int reg)
	{
		cmd(0x2, phy, reg);
		set_dir(0);
		if (get_bit() != 0) {
			get_num(16);
			get_num(16);
			return 0xFFFF;
		}
		int val = get_num(16);
		get_bit();
		return val;
	}

	void write(int phy, int reg, uint16_t val)
	{
		cmd(0x1, phy, reg);
		send_bits("10");
		send_num(val, 16);
		set_dir(0);
		get_bit();
	}

	/* a register access the way the driver's transport makes it */
	uint32_t read32(uint32_t addr)
	{
		write(kSmi, 13, addr >> 16);
		write(kSmi, 13, addr & 0xFFFF);
		uint32_t hi = read(kSmi, 15);
		uint32_t lo = read(kSmi, 15);

		return hi << 16 | lo;
	}

	void write32(uint32_t addr, uint32_t val)
	{
		write(kSmi, 12, addr >> 16);
		write(kSmi, 12, addr & 0xFFFF);
		write(kSmi, 14, val >> 16);
		write(kSmi, 14, val & 0xFFFF);
	}

private:
	qn_wire *w_;
	bool three_;
};

std::vector<Frame> frames_of(const qn_sim *s)
{
	std::vector<Frame> out;

	for (unsigned long i = 0; i < qn_sim_frame_total(s); i++) {
		const qn_sim_frame *f = qn_sim_frame_at(s, i);

		out.push_back({f->write != 0, f->phy, f->reg, f->val, f->flags});
	}
	return out;
}

std::vector<Access> accesses_of(const qn_sim *s)
{
	std::vector<Access> out;

	for (unsigned long i = 0; i < qn_sim_access_total(s); i++) {
		const qn_sim_access *a = qn_sim_access_at(s, i);

		out.push_back({a->write != 0, a->addr, a->val, a->flags});
	}
	return out;
}

/* The model is large: keep it off the stack. */
struct Board {
	std::unique_ptr<qn_sim> sim = std::make_unique<qn_sim>();
	qn_wire wire{};

	explicit Board(void (*before)(void *) = nullptr, void *ctx = nullptr)
	{
		qn_sim_init(sim.get());
		qn_wire_init(&wire, sim.get(), before, ctx);
	}

	std::vector<Frame> frames() const { return frames_of(sim.get()); }

	std::vector<Access> accesses() const { return accesses_of(sim.get()); }

	std::array<unsigned long, QN_WIRE_ERRORS> errors() const
	{
		std::array<unsigned long, QN_WIRE_ERRORS> out{};

		for (unsigned i = 0; i < QN_WIRE_ERRORS; i++)
			out[i] = qn_wire_errors(&wire, i);
		return out;
	}
};

class WireTest : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(Forms, WireTest,
			 ::testing::Values(Form::kTwoLine, Form::kThreeLine),
			 [](const auto &info) {
				 return info.param == Form::kTwoLine ?
						std::string("TwoLines") :
						std::string("ThreeLines");
			 });

TEST_P(WireTest, RegisterAccessesRoundTripThroughTheModel)
{
	Board b;
	Master m(&b.wire, GetParam());

	EXPECT_EQ(m.read32(QN_SIM_HW_CHECK_REG), QN_SIM_HW_CHECK_VALUE);
	m.write32(QN_SIM_GLOBAL_CTRL_REG, 0xA5C3F00Fu);
	EXPECT_EQ(qn_sim_peek(b.sim.get(), QN_SIM_GLOBAL_CTRL_REG), 0xA5C3F00Fu);
	qn_sim_poke(b.sim.get(), 0x80010, 0x8001FFFEu);
	EXPECT_EQ(m.read32(0x80010), 0x8001FFFEu);

	std::vector<Frame> want = {
		{true, 29, 13, 0x0008},	 {true, 29, 13, 0x0100},
		{false, 29, 15, 0x0000}, {false, 29, 15, 0x07FA},
		{true, 29, 12, 0x0008},	 {true, 29, 12, 0x0004},
		{true, 29, 14, 0xA5C3},	 {true, 29, 14, 0xF00F},
		{true, 29, 13, 0x0008},	 {true, 29, 13, 0x0010},
		{false, 29, 15, 0x8001}, {false, 29, 15, 0xFFFE},
	};
	EXPECT_EQ(b.frames(), want);
	EXPECT_EQ(b.accesses(),
		  (std::vector<Access>{
			  qnsw::R(QN_SIM_HW_CHECK_REG, QN_SIM_HW_CHECK_VALUE),
			  qnsw::W(QN_SIM_GLOBAL_CTRL_REG, 0xA5C3F00Fu),
			  qnsw::R(0x80010, 0x8001FFFEu)}));
	EXPECT_EQ(qn_wire_error_total(&b.wire), 0u);
}

/*
 * The switch drives the turnaround from the first rising edge after the
 * register's last bit, one data bit per rising edge after it, and lets go
 * on the one after the last: a master that samples after MDC falls sees
 * exactly the turnaround and the data.
 */
TEST_P(WireTest, AnswerIsDrivenOnTheEdgesTheMasterSamples)
{
	Board b;
	Master m(&b.wire, GetParam());

	m.cmd(0x2, kSmi, 2); /* an undecoded register: reads 0 */
	m.set_dir(0);
	EXPECT_EQ(m.get_data(), 1) << "driven before the turnaround's edge";
	m.set_mdc(1);
	EXPECT_EQ(m.get_data(), 0) << "turnaround";
	m.set_mdc(0);
	EXPECT_EQ(m.get_data(), 0);
	EXPECT_EQ(m.get_num(16), 0u);
	m.set_mdc(1);
	EXPECT_EQ(m.get_data(), 1) << "still driven after the last bit";
	m.set_mdc(0);
	EXPECT_EQ(qn_wire_error_total(&b.wire), 0u);
}

TEST_P(WireTest, NoOtherAddressAnswers)
{
	struct Case {
		const char *what;
		int phy;
		bool dark;
	};
	const Case cases[] = {
		{"address 0", 0, false},   {"address 5", 5, false},
		{"address 28", 28, false}, {"address 30", 30, false},
		{"address 31", 31, false}, {"dark switch", kSmi, true},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Board b;
		Master m(&b.wire, GetParam());

		if (c.dark)
			qn_sim_set_power(b.sim.get(), 0);
		EXPECT_EQ(m.read(c.phy, 1), 0xFFFF);
		/* the line stays high through turnaround and data */
		EXPECT_EQ(b.frames(),
			  (std::vector<Frame>{
				  {false, unsigned(c.phy), 1, 0xFFFF,
				   uint8_t(c.dark ? qnsw::kDark : 0)}}));
		/* and the next read at the switch is answered */
		qn_sim_set_power(b.sim.get(), 1);
		EXPECT_EQ(m.read32(QN_SIM_HW_CHECK_REG), QN_SIM_HW_CHECK_VALUE);
		EXPECT_EQ(qn_wire_error_total(&b.wire), 0u);
	}
}

/* The same accesses on the instant bus and on the wire log the same. */
TEST_P(WireTest, LogsEqualTheInstantBus)
{
	Board wire;
	Master m(&wire.wire, GetParam());
	std::unique_ptr<qn_sim> instant = std::make_unique<qn_sim>();

	qn_sim_init(instant.get());
	auto both_write = [&](int phy, int reg, uint16_t val) {
		qn_sim_mdio_write(instant.get(), phy, reg, val);
		m.write(phy, reg, val);
	};
	auto both_read = [&](int phy, int reg) {
		int want = qn_sim_mdio_read(instant.get(), phy, reg);

		EXPECT_EQ(m.read(phy, reg), want) << phy << "." << reg;
	};
	for (qn_sim *s : {instant.get(), wire.sim.get()})
		qn_sim_poke(s, QN_SIM_INTR_STATUSM_REG, 0x04000001u);
	/* a read with its side effect (clear on read), a write, a stray
	 * frame inside an access, and a frame to another address */
	both_write(kSmi, 13, 0x0008);
	both_write(kSmi, 13, 0x0044);
	both_read(kSmi, 15);
	both_read(kSmi, 15);
	both_write(kSmi, 12, 0x0008);
	both_write(kSmi, 12, 0x0004);
	both_read(3, 2);
	both_write(kSmi, 14, 0x1234);
	both_write(kSmi, 14, 0x5678);
	both_write(kSmi, 13, 0x0008);
	both_write(kSmi, 13, 0x0044);
	both_read(kSmi, 15);
	both_read(kSmi, 15);
	both_write(7, 0, 0x8000);

	EXPECT_EQ(wire.frames(), frames_of(instant.get()));
	EXPECT_EQ(wire.accesses(), accesses_of(instant.get()));
	EXPECT_EQ(qn_sim_out_of_seq_total(wire.sim.get()),
		  qn_sim_out_of_seq_total(instant.get()));
	EXPECT_EQ(qn_wire_error_total(&wire.wire), 0u);
}

struct Hook {
	qn_sim *sim = nullptr;
	int calls = 0;
	bool power_off = false;
};

void hook_before(void *ctx)
{
	Hook *h = static_cast<Hook *>(ctx);

	h->calls++;
	if (h->power_off)
		qn_sim_set_power(h->sim, 0);
}

/* Line levels reach the model before each frame does. */
TEST_P(WireTest, HookRunsBeforeEachFrameReachesTheModel)
{
	Hook h;
	Board b(hook_before, &h);
	Master m(&b.wire, GetParam());

	h.sim = b.sim.get();
	m.write(kSmi, 13, 0x0008);
	m.write(kSmi, 13, 0x0100);
	EXPECT_EQ(h.calls, 2);
	h.power_off = true;
	EXPECT_EQ(m.read(kSmi, 15), 0xFFFF);
	EXPECT_EQ(h.calls, 3);
	EXPECT_EQ(b.frames().back(), (Frame{false, 29, 15, 0xFFFF, qnsw::kDark}));
}

/*
 * One bad frame is one error of its kind; it reaches nothing, and the
 * next good frame is decoded again.
 */
TEST_P(WireTest, ProtocolErrorsAreCountedByKind)
{
	/*
	 * kind[form]: what each form counts; QN_WIRE_ERRORS where the form
	 * cannot tell (three lines: the master never lets MDIO go, so a
	 * turn of the line does not show).  reached: frames that got to the
	 * model before the cut.
	 */
	struct Case {
		const char *what;
		std::array<unsigned, 2> kind;
		std::array<size_t, 2> reached;
		void (*send)(Master &m, qn_wire *w);
	};
	constexpr unsigned kNone = QN_WIRE_ERRORS;
	constexpr unsigned kShort = QN_WIRE_ERR_SHORT_PREAMBLE;
	constexpr unsigned kStart = QN_WIRE_ERR_BAD_START;
	constexpr unsigned kTa = QN_WIRE_ERR_WRITE_TURNAROUND;
	constexpr unsigned kCut = QN_WIRE_ERR_CUT_SHORT;
	const Case cases[] = {
		{"31 preamble ones",
		 {kShort, kShort},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble(31);
			 m.send_bits("0101 11101 01100 10");
			 m.send_num(0x1234, 16);
		 }},
		{"no preamble",
		 {kShort, kShort},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble(0);
			 m.send_bits("0110 11101 01111");
		 }},
		{"start 00",
		 {kStart, kStart},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0001 11101 01100 10");
			 m.send_num(0x1234, 16);
		 }},
		{"op 11",
		 {kStart, kStart},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0111 11101 01100 10");
		 }},
		{"op 00",
		 {kStart, kStart},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0100 11101 01100 10");
		 }},
		{"write turnaround 11",
		 {kTa, kTa},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0101 11101 01100 11");
			 m.send_num(0x1234, 16);
		 }},
		{"write turnaround 00",
		 {kTa, kTa},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0101 11101 01100 00");
			 m.send_num(0x1234, 16);
		 }},
		{"write turnaround 01",
		 {kTa, kTa},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0101 11101 01100 01");
			 m.send_num(0x1234, 16);
		 }},
		{"write data cut by a turn of the line",
		 {kCut, kNone},
		 {0, 0},
		 [](Master &m, qn_wire *) {
			 m.preamble();
			 m.send_bits("0101 11101 01100 10 00010010");
			 m.set_dir(0);
			 m.get_bit();
		 }},
		{"header cut by MDC let go",
		 {kCut, kCut},
		 {0, 0},
		 [](Master &m, qn_wire *w) {
			 m.preamble();
			 m.send_bits("0101 111");
			 qn_wire_release(w, QN_WIRE_MDC);
			 qn_wire_direction(w, QN_WIRE_MDC, 1, 0);
		 }},
		{"answer cut by a driven 0",
		 {kCut, kCut},
		 {1, 1},
		 [](Master &m, qn_wire *) {
			 m.cmd(0x2, kSmi, 2);
			 m.set_dir(0);
			 m.get_num(5);
			 m.set_dir(1);
			 m.send_bit(0);
		 }},
		/*
		 * two lines: the master takes the line back, and the new frame
		 * is decoded; three lines: the new preamble's first ones are
		 * taken for clocks of the answer, so the preamble looks short
		 */
		{"answer cut by a new frame",
		 {kCut, kShort},
		 {2, 1},
		 [](Master &m, qn_wire *) {
			 m.cmd(0x2, kSmi, 2);
			 m.set_dir(0);
			 m.get_num(5);
			 m.read(3, 2);
		 }},
	};

	for (const Case &c : cases) {
		size_t form = GetParam() == Form::kThreeLine;
		unsigned kind = c.kind[form];

		if (kind == kNone)
			continue;
		SCOPED_TRACE(c.what);
		Board b;
		Master m(&b.wire, GetParam());
		std::array<unsigned long, QN_WIRE_ERRORS> want{};

		c.send(m, &b.wire);
		want[kind] = 1;
		EXPECT_EQ(b.errors(), want);
		EXPECT_EQ(b.frames().size(), c.reached[form]);
		/* a whole preamble and the switch takes frames again */
		EXPECT_EQ(m.read32(QN_SIM_HW_CHECK_REG), QN_SIM_HW_CHECK_VALUE);
		EXPECT_EQ(b.errors(), want);
	}
	/* every kind has the name the fixture's counts file prints */
	EXPECT_STREQ(qn_wire_error_name(QN_WIRE_ERR_SHORT_PREAMBLE),
		     "short_preamble");
	EXPECT_STREQ(qn_wire_error_name(QN_WIRE_ERR_BAD_START), "bad_start");
	EXPECT_STREQ(qn_wire_error_name(QN_WIRE_ERR_WRITE_TURNAROUND),
		     "write_turnaround");
	EXPECT_STREQ(qn_wire_error_name(QN_WIRE_ERR_CUT_SHORT), "cut_short");
	EXPECT_EQ(qn_wire_error_name(QN_WIRE_ERRORS), nullptr);
}

/* Each data bit of a read and of a write lands where it belongs. */
TEST_P(WireTest, EveryDataBitTravels)
{
	Board b;
	Master m(&b.wire, GetParam());

	for (uint16_t v : {0x0000, 0xFFFF, 0x8000, 0x0001, 0xAAAA, 0x5555}) {
		SCOPED_TRACE(v);
		qn_sim_poke(b.sim.get(), 0x80020, uint32_t(v) << 16 | v);
		EXPECT_EQ(m.read32(0x80020), uint32_t(v) << 16 | v);
		m.write32(0x80024, uint32_t(v) << 16 | uint16_t(~v));
		EXPECT_EQ(qn_sim_peek(b.sim.get(), 0x80024),
			  uint32_t(v) << 16 | uint16_t(~v));
	}
	EXPECT_EQ(qn_wire_error_total(&b.wire), 0u);
}

}  // namespace
