/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the fuzz targets share: libFuzzer's entry, one board with the
 * driver loaded for the whole run (libFuzzer cannot unload instrumented
 * code), the state each input starts from, and the checks every input
 * ends with.
 *
 * A check that fails prints what it saw and aborts, which libFuzzer
 * reports as a crash with the input that caused it.
 */
#ifndef QN_TESTS_FUZZ_COMMON_HPP
#define QN_TESTS_FUZZ_COMMON_HPP

#include "tests/support/board.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qnfuzz {

[[noreturn]] inline void finding(const std::string &what)
{
	std::fprintf(stderr, "qnfuzz: %s\n", what.c_str());
	std::abort();
}

inline void check(bool ok, const std::string &what)
{
	if (!ok)
		finding(what);
}

/* the board and the driver's own locks, found in the loaded image */
struct World {
	qntest::Board board;
	struct mutex *smi_reg_mutex = nullptr;
	struct mutex *read_mutex = nullptr;
};

World &world();

/* set up once, from LLVMFuzzerInitialize */
void init_world(const char *debug_arg = "");

/*
 * before an input: power on, no faults, the internal PHYs busy for ever
 * when busy_phys is set and never otherwise, empty logs
 */
void begin_input(bool busy_phys = false);

/* after an input: no rule broken, every lock free */
void end_input();

/*
 * What a target does with one input.  The entry all targets share
 * (fuzz_common.cpp) sets up the world once, calls this for every input and
 * ends each kept input with end_input(); an input for which this returns
 * false is not worth keeping, and libFuzzer leaves it out of the corpus.
 */
bool one_input(const std::uint8_t *data, std::size_t size);

/* the frames the switch saw since begin_input() */
std::size_t frames_seen();

/* the log lines since begin_input() */
std::vector<std::string> log_lines();

/*
 * The grammar as written down, independently of the driver: whether the
 * text (up to its first NUL) is a command, and whether it reads.
 */
struct Verdict {
	bool accepted;
	bool reads;
};

Verdict judge(std::string_view text);

}  // namespace qnfuzz

#endif /* QN_TESTS_FUZZ_COMMON_HPP */
