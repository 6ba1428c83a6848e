// SPDX-License-Identifier: GPL-2.0-only
/*
 * qn7360ctl: the operator's tool for the QN7360 switch driver.  Everything
 * but the real device lives in the core (cli.cpp and what it uses).
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "device_system.hpp"

int main(int argc, char **argv)
{
	std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
	qn7360ctl::DeviceSystem sys;

	return qn7360ctl::run(args, sys, std::cout, std::cerr);
}
