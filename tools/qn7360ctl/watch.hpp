/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * mib watch: the counters of some ports looked at again and again, with
 * their rates per second since the last look and the links that changed,
 * as ip -s link, bmon and watch -d show them.  On a terminal the view is
 * redrawn in place with what changed highlighted; through a pipe every look
 * is one line per port, for a log or a script; with JSON one document per
 * look, one line each.
 */
#ifndef QN7360CTL_WATCH_HPP
#define QN7360CTL_WATCH_HPP

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

#include "device.hpp"
#include "switch.hpp"

namespace qn7360ctl {

struct WatchOptions {
	std::chrono::milliseconds interval{1000};
	unsigned int count = 0; /* looks to take; 0: until interrupted */
	std::vector<unsigned int> ports;
	bool json = false;
};

/* one port at one look */
struct WatchPort {
	unsigned int port;
	std::array<std::uint64_t, mib_counters> values;
	/* per second since the last look; none at the first */
	std::optional<std::array<double, mib_counters>> rates;
	std::optional<bool> link; /* none: a port without a PHY */
	bool link_changed;	  /* since the last look */
};

struct WatchLook {
	unsigned int number;		/* from 1 */
	double time;			/* seconds since the first look */
	std::optional<double> interval; /* seconds since the last look */
	std::vector<WatchPort> ports;
};

/*
 * Runs the watch until count looks are taken or SIGINT (or SIGTERM)
 * arrives; the terminal is left as it was found either way.  Failure when
 * the switch does not count.
 */
void mib_watch(System &sys, Device &dev, std::ostream &out,
	       const WatchOptions &opts);

/* what one look shows, in each of its three forms */
std::string watch_lines(const WatchLook &look);
std::string watch_json(const WatchLook &look);
/* the screen, the cells that differ from prev's highlighted */
std::string watch_screen(const WatchLook &look, const WatchLook *prev,
			 std::chrono::milliseconds interval);

}  // namespace qn7360ctl

#endif
