/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The board the benchmarks run the host-built driver on: the standard
 * fixture's kernel, device tree, GPIO lines and eth0, with a choice of
 * what answers on the MDIO bus.
 *
 *	instant	a bus that answers every frame at once and models only what
 *		the driver's paths depend on (the address latch and the two
 *		data halves of the SMI port; the hardware check reads 0x7FA,
 *		everything else 0, so a PHY transaction completes on its
 *		first poll).  What is left is the driver's own time plus the
 *		host kernel's services it calls.
 *	model	the switch model behind the fixture's bus, with its lock.
 *	wire	the instant bus, but every frame keeps the CPU for the 64 bit
 *		times of a 2.5 MHz MDIO clock (25.6 us), as a bit-banged bus
 *		does; for the contention figures, where the bus is the limit.
 *
 * One board exists at a time (the host kernel is global); board() builds
 * it on first use and rebuilds it when another bus is asked for.
 */
#ifndef QN_BENCH_BOARD_HPP
#define QN_BENCH_BOARD_HPP

#include "tests/support/board.hpp"

#include <memory>
#include <string_view>

namespace qnbench {

enum class Bus { instant, model, wire };

std::string_view bus_name(Bus bus);

/* 64 bit times at 2.5 MHz */
inline constexpr double kWireNsPerFrame = 25600.0;

class BenchBoard {
public:
	explicit BenchBoard(Bus bus);
	~BenchBoard();
	BenchBoard(const BenchBoard &) = delete;
	BenchBoard &operator=(const BenchBoard &) = delete;

	Bus bus() const { return bus_; }
	qntest::Board &board() { return *board_; }

	/*
	 * MDIO frames since the last reset_frames().  Read it only while no
	 * command runs: the count is kept under the bus's own lock.
	 */
	unsigned long frames();
	void reset_frames();

private:
	struct Instant;

	Bus bus_;
	std::unique_ptr<qntest::Board> board_;
	std::unique_ptr<Instant> instant_;
};

/* the current board, built with the given bus and the driver loaded */
BenchBoard &board(Bus bus);

/* unloads the driver and takes the board down, before the host goes */
void release_board();

}  // namespace qnbench

#endif /* QN_BENCH_BOARD_HPP */
