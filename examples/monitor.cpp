// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * A monitoring loop over libqn7360's C++ API: every interval, each
 * internal port's link and the bytes it moved since the last round.
 *
 *	qn7360-monitor [-d DEVICE] [-n ROUNDS] [-i SECONDS]
 *
 * Build: c++ -std=c++20 monitor.cpp $(pkg-config --cflags --libs qn7360)
 */
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <qn7360/qn7360.hpp>

namespace {

std::size_t counter(std::string_view name)
{
	for (std::size_t i = 0; i < qn7360::mib_counters; i++)
		if (qn7360::mib_name(i) == name)
			return i;
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	std::string device;
	long rounds = 10, interval = 1;

	for (int i = 1; i + 1 < argc; i += 2) {
		std::string_view opt = argv[i];

		if (opt == "-d")
			device = argv[i + 1];
		else if (opt == "-n")
			rounds = std::strtol(argv[i + 1], nullptr, 10);
		else if (opt == "-i")
			interval = std::strtol(argv[i + 1], nullptr, 10);
	}

	try {
		qn7360::Chip chip = qn7360::Chip::open(device);
		const std::size_t rx = counter("RX_OKBYTE");
		const std::size_t tx = counter("TX_OK_BYTE");
		std::array<qn7360::Mib, QN7360_LINK_PORTS> last{};

		for (unsigned int p = 0; p < last.size(); p++)
			last[p] = chip.mib(p);
		for (long r = 0; r < rounds; r++) {
			if (r)
				std::this_thread::sleep_for(
					std::chrono::seconds(interval));
			for (unsigned int p = 0; p < last.size(); p++) {
				qn7360::Mib now = chip.mib(p);

				std::cout
					<< "port " << p << " link "
					<< (chip.link_status(p) ? "up  " : "down")
					<< " rx +"
					<< now.values[rx] - last[p].values[rx]
					<< " tx +"
					<< now.values[tx] - last[p].values[tx]
					<< "\n";
				last[p] = now;
			}
		}
	} catch (const qn7360::error &e) {
		std::cerr << "monitor: " << e.what() << "\n";
		return 2;
	}
	return 0;
}
