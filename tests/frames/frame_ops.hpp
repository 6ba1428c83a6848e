/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What every operation of the driver costs on the MDIO bus, next to what
 * the protocol needs for it.
 *
 * The bus is the driver's real cost: every switch register access is four
 * MDIO frames of 64 bit times.  The minimum of each operation is derived
 * from the protocol, not taken from the driver:
 *
 *	register access			4 frames
 *	internal-PHY transaction	(4 + k) accesses with k start polls
 *					(a read that times out: 3 + 10)
 *	extended PHY access		two transactions (select, data)
 *	MIB dump			44 register reads
 *	WOL arming			56 accesses, 54 without eth0
 *
 * One table serves the test that holds the driver to these figures and
 * the program that prints them.
 */
#ifndef QN_FRAME_OPS_HPP
#define QN_FRAME_OPS_HPP

#include "tests/support/board.hpp"

#include <functional>
#include <string>
#include <vector>

namespace qnframes {

inline constexpr unsigned long kFramesPerAccess = 4;

struct FrameOp {
	std::string id;		/* a test name: letters, digits, '_' */
	std::string op;		/* the operation */
	std::string way;	/* the way in */
	std::string derivation; /* how the minimum follows from the protocol */
	unsigned long min_frames;
	bool eth0 = true;     /* the board has eth0 */
	bool at_load = false; /* run() loads the driver itself */
	/* before the frame log is cleared: the switch's behaviour */
	std::function<void(qntest::Board &)> setup;
	/* the operation itself; returns false if it could not be carried out */
	std::function<bool(qntest::Board &)> run;
};

struct FrameCount {
	unsigned long frames = 0;
	unsigned long accesses = 0;   /* decoded by the model */
	unsigned long out_of_seq = 0; /* frames that broke an access */
	bool ran = false;
};

/* every operation, grouped as the table prints them */
const std::vector<FrameOp> &frame_ops();

/* builds a fresh board, loads the driver and counts the operation's frames */
FrameCount measure(const FrameOp &op);

/* the table in markdown, one row per operation */
std::string markdown(const std::vector<FrameOp> &ops,
		     const std::vector<FrameCount> &counts);

}  // namespace qnframes

#endif /* QN_FRAME_OPS_HPP */
