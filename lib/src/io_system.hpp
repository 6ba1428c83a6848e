/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * The real system under the library: the character device through open(2)
 * and ioctl(2), the module's proc and parameter files through plain writes
 * and reads.
 */
#ifndef QN7360_LIB_IO_SYSTEM_HPP
#define QN7360_LIB_IO_SYSTEM_HPP

#include "qn7360/qn7360.h"

namespace qn7360_lib {

extern const qn7360_io system_io;

/* the context system_io works on (its close frees it); NULL: no memory */
void *system_ctx_new();

}  // namespace qn7360_lib

#endif
