/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Trace events of the QN7360 driver, system "qn7360": one per 32-bit switch
 * register access, one per internal PHY transaction, one per batch and one
 * per change of the reset or power line.  They are off until enabled
 * through tracefs and then cost one test of a static key each; the debug
 * printk lines of qn7360_debug are independent of them.
 *
 *   trace-cmd record -e qn7360
 *   perf trace -e 'qn7360:*'
 *
 * The host build turns each event into a call that the test kernel in
 * host/ records.
 */
#ifdef __KERNEL__

#undef TRACE_SYSTEM
#define TRACE_SYSTEM qn7360

#if !defined(QN_TRACE_H) || defined(TRACE_HEADER_MULTI_READ)
#define QN_TRACE_H

#include <linux/tracepoint.h>

/* which line a qn7360_line event changed */
#define QN_TRACE_LINE_RESET	0
#define QN_TRACE_LINE_POWER	1

TRACE_EVENT(qn7360_reg,
	    TP_PROTO(u32 addr, u32 val, bool write, int err),
	    TP_ARGS(addr, val, write, err),
	    TP_STRUCT__entry(__field(u32, addr)
			     __field(u32, val)
			     __field(u8, write)
			     __field(int, err)),
	    TP_fast_assign(__entry->addr = addr;
			   __entry->val = val;
			   __entry->write = write;
			   __entry->err = err;),
	    TP_printk("%s addr=0x%08x val=0x%08x err=%d",
		      __entry->write ? "write" : "read", __entry->addr,
		      __entry->val, __entry->err)
);

TRACE_EVENT(qn7360_phy,
	    TP_PROTO(int phy, int reg, u32 val, bool write, int result,
		     int polls),
	    TP_ARGS(phy, reg, val, write, result, polls),
	    TP_STRUCT__entry(__field(int, phy)
			     __field(int, reg)
			     __field(u32, val)
			     __field(u8, write)
			     __field(int, result)
			     __field(int, polls)),
	    TP_fast_assign(__entry->phy = phy;
			   __entry->reg = reg;
			   __entry->val = val;
			   __entry->write = write;
			   __entry->result = result;
			   __entry->polls = polls;),
	    TP_printk("%s phy=%d reg=%d val=0x%04x result=%d polls=%d",
		      __entry->write ? "write" : "read", __entry->phy,
		      __entry->reg, __entry->val, __entry->result,
		      __entry->polls)
);

TRACE_EVENT(qn7360_batch,
	    TP_PROTO(u32 count, u32 failed, int result),
	    TP_ARGS(count, failed, result),
	    TP_STRUCT__entry(__field(u32, count)
			     __field(u32, failed)
			     __field(int, result)),
	    TP_fast_assign(__entry->count = count;
			   __entry->failed = failed;
			   __entry->result = result;),
	    TP_printk("count=%u failed=%u result=%d", __entry->count,
		      __entry->failed, __entry->result)
);

TRACE_EVENT(qn7360_line,
	    TP_PROTO(int line, int value),
	    TP_ARGS(line, value),
	    TP_STRUCT__entry(__field(int, line)
			     __field(int, value)),
	    TP_fast_assign(__entry->line = line;
			   __entry->value = value;),
	    TP_printk("%s=%d",
		      __print_symbolic(__entry->line,
				       { QN_TRACE_LINE_RESET, "reset" },
				       { QN_TRACE_LINE_POWER, "power" }),
		      __entry->value)
);

#endif /* QN_TRACE_H */

/* out of tree: the path is relative to the module's own include root */
#undef TRACE_INCLUDE_PATH
#define TRACE_INCLUDE_PATH platform
#undef TRACE_INCLUDE_FILE
#define TRACE_INCLUDE_FILE qn_trace
#include <trace/define_trace.h>

#else /* !__KERNEL__ */

#ifndef QN_TRACE_H
#define QN_TRACE_H

#include "platform/qn_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QN_TRACE_LINE_RESET	0
#define QN_TRACE_LINE_POWER	1

void trace_qn7360_reg(u32 addr, u32 val, bool write, int err);
void trace_qn7360_phy(int phy, int reg, u32 val, bool write, int result,
		      int polls);
void trace_qn7360_batch(u32 count, u32 failed, int result);
void trace_qn7360_line(int line, int value);

#ifdef __cplusplus
}
#endif

#endif /* QN_TRACE_H */

#endif /* __KERNEL__ */
