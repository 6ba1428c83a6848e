// SPDX-License-Identifier: GPL-2.0-only
/*
 * The benchmarks' board: the fixture, and the instant and wire buses.
 */
#include "bench/bench_board.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qnbench {

// Answers MDIO reads and writes in place of a switch, and sets up and tears down the board the
// benchmarks share. The driver sends a register address in two halves, which picks a 32-bit value,
// and then fetches that value in two reads. The wire bus uses the same callbacks but spins in each
// frame. When this bus is used, the constructor registers it before loading the driver, and the
// destructor undoes the steps in reverse.
struct BenchBoard::Instant {
	struct mii_bus bus = {};
	bool wire = false;
	/* all under the bus's mdio_lock, which the driver holds for us */
	unsigned long frames = 0;
	std::uint32_t addr = 0;
	std::uint32_t val = 0;
	bool low_next = false;

	static Instant &of(struct mii_bus *bus)
	{
		return *static_cast<Instant *>(bus->priv);
	}

	/* a bit-banged frame keeps the CPU for its bit times */
	void frame()
	{
		frames++;
		if (!wire)
			return;
		auto until = std::chrono::steady_clock::now() +
			     std::chrono::nanoseconds(
				     static_cast<long>(kWireNsPerFrame));

		while (std::chrono::steady_clock::now() < until)
			;
	}

	static int read(struct mii_bus *bus, int phy, int reg)
	{
		Instant &s = of(bus);

		s.frame();
		if (phy != QN_SIM_SMI_PHY)
			return 0xFFFF;
		if (reg != QN_SIM_SMI_READ_DATA)
			return 0;
		// The first read after an address gives the upper half: for 0x7FA that is 0x0000, and the
		// second gives 0x07FA.
		s.low_next = !s.low_next;
		return s.low_next ? s.val >> 16 : s.val & 0xFFFF;
	}

	static int write(struct mii_bus *bus, int phy, int reg, u16 v)
	{
		Instant &s = of(bus);

		s.frame();
		if (phy == QN_SIM_SMI_PHY && reg == QN_SIM_SMI_READ_ADDR) {
			/* upper half first: the second write completes it */
			s.addr = s.addr << 16 | v;
			// The shift pushes out the older half, so writes of 0x0008 and 0x0100 leave addr at
			// 0x00080100; val counts only after the second.
			s.val = s.addr == QN_SIM_HW_CHECK_REG ?
					QN_SIM_HW_CHECK_VALUE :
					0;
			s.low_next = false;
		}
		return 0;
	}
};

std::string_view bus_name(Bus bus)
{
	switch (bus) {
	case Bus::instant:
		return "instant";
	case Bus::model:
		return "model";
	case Bus::wire:
		return "wire";
	}
	return "?";
}

BenchBoard::BenchBoard(Bus bus) : bus_(bus)
{
	qntest::BoardOptions opts;

	opts.bus = bus == Bus::model;
	board_ = std::make_unique<qntest::Board>(opts);
	if (bus != Bus::model) {
		instant_ = std::make_unique<Instant>();
		instant_->wire = bus == Bus::wire;
		instant_->bus.name = "instant-mdio";
		std::snprintf(instant_->bus.id, sizeof(instant_->bus.id),
			      "instant-0");
		instant_->bus.priv = instant_.get();
		instant_->bus.read = Instant::read;
		instant_->bus.write = Instant::write;
		if (qnhost::mdio_register(&instant_->bus, board_->node())) {
			std::fprintf(stderr, "cannot register the bus\n");
			std::abort();
		}
	}
	if (int err = board_->load(); err) {
		std::fprintf(stderr, "cannot load the driver: %d\n", err);
		std::abort();
	}
	qnhost::clear_log();
	reset_frames();
}

BenchBoard::~BenchBoard()
{
	board_->unload();
	if (instant_)
		qnhost::mdio_unregister(&instant_->bus);
	// Done explicitly because instant_ is declared after board_ and would otherwise be freed
	// first, with the board still standing.
	board_.reset();
}

unsigned long BenchBoard::frames()
{
	if (instant_)
		return instant_->frames;
	return board_->sim([](qn_sim &s) { return qn_sim_frame_total(&s); });
}

void BenchBoard::reset_frames()
{
	if (instant_)
		instant_->frames = 0;
	else
		board_->clear_sim_log();
}

namespace {

std::unique_ptr<BenchBoard> current;

}  // namespace

BenchBoard &board(Bus bus)
{
	if (!current || current->bus() != bus) {
		// A plain assignment would build the new board while the old one still existed. References
		// handed out earlier dangle from here on.
		current.reset();
		current = std::make_unique<BenchBoard>(bus);
	}
	return *current;
}

void release_board()
{
	current.reset();
}

}  // namespace qnbench
