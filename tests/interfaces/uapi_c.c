// SPDX-License-Identifier: GPL-2.0-only
/*
 * The public ioctl header as a C user program sees it: built as plain C11
 * (no kernel or driver header around it), with the ABI pins the C++
 * suites compile too.
 */
#include "tests/support/uapi_pins.h"
