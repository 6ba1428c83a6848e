/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the switch model takes from the kernel, supplied from the C library
 * when the model is built on the host.  Only sim/qn_sim.h includes this.
 */
#ifndef QN_SIM_HOST_H
#define QN_SIM_HOST_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

#ifndef BIT
#define BIT(n)		(1UL << (n))
#endif

#endif /* QN_SIM_HOST_H */
