// SPDX-License-Identifier: GPL-2.0-only
// The C++ header in a C++17 program: it must stop with its own reason,
// before std::span or anything else of C++20 is met.
#include <qn7360/qn7360.hpp>

int main()
{
	return 0;
}
