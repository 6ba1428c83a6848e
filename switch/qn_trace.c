// SPDX-License-Identifier: GPL-2.0-only
/*
 * The one place the driver's trace events are instantiated; every other
 * file only calls them.
 */
#include "platform/qn_platform.h"

#define CREATE_TRACE_POINTS
#include "platform/qn_trace.h"
