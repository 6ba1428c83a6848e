/* SPDX-License-Identifier: GPL-2.0-only */
/* What the C build of the public ioctl header compiled to. */
#ifndef QN_TESTS_UAPI_C_H
#define QN_TESTS_UAPI_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QN_UAPI_NUM_CMDS 15

/* command number nr (1..15) as C compiled it, 0 for another nr */
unsigned int qn_uapi_c_number(unsigned int nr);
size_t qn_uapi_c_reg_arg_size(void);
size_t qn_uapi_c_phy_arg_size(void);

#ifdef __cplusplus
}
#endif

#endif /* QN_TESTS_UAPI_C_H */
