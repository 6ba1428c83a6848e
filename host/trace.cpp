// SPDX-License-Identifier: GPL-2.0-only
/*
 * The driver's trace events: recorded while enabled, as tracefs records an
 * enabled event, in the order the driver emitted them.  Off after
 * reset_world(), as every event is off at boot.
 */
#include "host/host_internal.hpp"
#include "platform/qn_trace.h"

#include <atomic>
#include <mutex>

namespace qnhost {
namespace {

std::atomic<bool> enabled;
std::mutex lock;
std::vector<TraceEvent> events;

void record(TraceEvent ev)
{
	if (!enabled.load())
		return;
	std::lock_guard<std::mutex> g(lock);
	events.push_back(std::move(ev));
}

}  // namespace

void trace_enable(bool on)
{
	enabled.store(on);
}

std::vector<TraceEvent> trace_events()
{
	std::lock_guard<std::mutex> g(lock);
	return events;
}

void clear_trace()
{
	std::lock_guard<std::mutex> g(lock);
	events.clear();
}

namespace detail {

void trace_reset()
{
	enabled.store(false);
	clear_trace();
}

}  // namespace detail
}  // namespace qnhost

extern "C" {

void trace_qn7360_reg(u32 addr, u32 val, bool write, int err)
{
	qnhost::record(
		{"qn7360_reg",
		 {{"addr", addr}, {"val", val}, {"write", write}, {"err", err}}});
}

void trace_qn7360_phy(int phy, int reg, u32 val, bool write, int result, int polls)
{
	qnhost::record({"qn7360_phy",
			{{"phy", phy},
			 {"reg", reg},
			 {"val", val},
			 {"write", write},
			 {"result", result},
			 {"polls", polls}}});
}

void trace_qn7360_batch(u32 count, u32 failed, int result)
{
	qnhost::record(
		{"qn7360_batch",
		 {{"count", count}, {"failed", failed}, {"result", result}}});
}

void trace_qn7360_line(int line, int value)
{
	qnhost::record({"qn7360_line", {{"line", line}, {"value", value}}});
}

}  // extern "C"
