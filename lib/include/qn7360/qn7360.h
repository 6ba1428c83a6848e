/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * libqn7360: the QN7360 switch from any program, through its driver
 * qn_smi_mib_rw and the character device /dev/qn7360.
 *
 * Every call returns 0 (or a count, where it says so) or a negative errno.
 * qn7360_strerror() of that errno gives the failure's message, in the words
 * qn7360ctl shows an operator (qn7360_last_error(): the calling thread's
 * last one).  A call given no handle (NULL) fails with -EINVAL; a call
 * short of memory with -ENOMEM.  Three errnos mean one thing each:
 * -ENODEV the device is gone (at the open: the module is not loaded;
 * later: the bus driver under it went away), -EHOSTDOWN the switch does
 * not answer (a reading of all ones, a PHY that never finishes: it has no
 * power or is held in reset), -EOPNOTSUPP the board has no power line.
 *
 * Threads: a chip handle may be used by any number of threads at once for
 * every call but qn7360_close(), which must be the last one; the driver
 * serialises the switch accesses.  A batch is one thread's at a time.
 * Calls that take no handle are safe from any thread.  Each call below
 * says where it departs from this.
 */
#ifndef QN7360_QN7360_H
#define QN7360_QN7360_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "qn7360/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QN7360_API __attribute__((visibility("default")))
#else
#define QN7360_API
#endif

/* the version of the library, "1.2.3" or with the build's suffix */
QN7360_API const char *qn7360_version(void);

/* ---- errors ---- */

/*
 * The message of the calling thread's last failed call, as qn7360ctl
 * words it ("PHY 1 register 0x2: the internal PHY stayed busy, the read
 * timed out"); "" before the first failure.  Valid until the thread's
 * next failed call into the library.
 */
QN7360_API const char *qn7360_last_error(void);

/*
 * The message for err, negative or positive: when it is what the calling
 * thread's last failed call returned, that call's message (as
 * qn7360_last_error() gives it, and valid as long); else the text of the
 * errno alone, which stays valid as long as the calling thread lives.
 */
QN7360_API const char *qn7360_strerror(int err);

/* ---- the handle ---- */

struct qn7360_chip;

/* the driver's character device */
#define QN7360_DEFAULT_DEVICE "/dev/qn7360"

/*
 * Open the driver's character device (path NULL: QN7360_DEFAULT_DEVICE)
 * for reading and writing.  0 and *chip set, or -errno (-ENOENT, -EACCES,
 * ...) and *chip left alone.
 */
QN7360_API int qn7360_open(const char *path, struct qn7360_chip **chip);

/*
 * How the library reaches the system: the real one by default, or one of
 * the caller's (a test double, an emulator, a remote agent).  Results are
 * the driver's result (>= 0) or -errno, as the system calls give them.
 * Thread: the callbacks run in the thread that called the library, so a
 * chip shared by threads calls them from several threads at once; open
 * is called under the handle's own lock, never beside another open.
 */
struct qn7360_io {
	/* open the character device at path */
	int (*open)(void *ctx, const char *path);
	/* one ioctl on the open device; -errno for -4095..-1 */
	long (*ioctl)(void *ctx, unsigned long request, void *arg);
	/* write the whole text to the file at path in one write */
	int (*write_file)(void *ctx, const char *path, const char *text,
			  size_t len);
	/* read the file at path into buf; the number of bytes read */
	long (*read_file)(void *ctx, const char *path, char *buf, size_t size);
	/* the handle is closed: the device too (may be NULL) */
	void (*close)(void *ctx);
};

/* open at the first call that needs the device, not now */
#define QN7360_OPEN_DEFER 0x1u

/*
 * qn7360_open() over io (NULL: the real system) with its context.  With
 * QN7360_OPEN_DEFER the open happens, and can fail, at the first call that
 * needs the device; the calls on the module's files (MIB control, the
 * wol_action parameter) need none.
 */
QN7360_API int qn7360_open_io(const char *path, const struct qn7360_io *io,
			      void *ctx, unsigned int flags,
			      struct qn7360_chip **chip);

/* open the device of a handle opened with QN7360_OPEN_DEFER now; 0 if open */
QN7360_API int qn7360_open_device(struct qn7360_chip *chip);

/*
 * Close the device and free the handle; NULL is ignored.  Thread: the
 * last call on the handle; no other thread may be inside or enter one.
 */
QN7360_API void qn7360_close(struct qn7360_chip *chip);

/* the path the handle was opened with; any thread */
QN7360_API const char *qn7360_chip_path(const struct qn7360_chip *chip);

/* ---- switch registers ---- */

QN7360_API int qn7360_reg_read(struct qn7360_chip *chip, uint32_t addr,
			       uint32_t *val);
QN7360_API int qn7360_reg_write(struct qn7360_chip *chip, uint32_t addr,
				uint32_t val);
/*
 * register = (before & ~mask) | (val & mask), atomic against every other
 * user of the switch; *before (may be NULL) gets the value it replaced.
 */
QN7360_API int qn7360_reg_update(struct qn7360_chip *chip, uint32_t addr,
				 uint32_t mask, uint32_t val,
				 uint32_t *before);

/* ---- internal PHYs ---- */

/*
 * MII registers 0..31 of the internal PHYs 0..31, and their extended
 * registers (0..0xffff, all that register 30 selects) through registers 30
 * and 31.  A PHY that stays busy gives -ETIMEDOUT; a switch that does not
 * answer, -EHOSTDOWN.
 */
QN7360_API int qn7360_phy_read(struct qn7360_chip *chip, unsigned int phy,
			       unsigned int reg, uint16_t *val);
QN7360_API int qn7360_phy_write(struct qn7360_chip *chip, unsigned int phy,
				unsigned int reg, uint16_t val);
QN7360_API int qn7360_phy_ext_read(struct qn7360_chip *chip, unsigned int phy,
				   unsigned int ereg, uint16_t *val);
QN7360_API int qn7360_phy_ext_write(struct qn7360_chip *chip,
				    unsigned int phy, unsigned int ereg,
				    uint16_t val);

/* ---- batches ---- */

enum qn7360_op_kind {
	QN7360_REG_READ = 1,
	QN7360_REG_WRITE = 2,
	QN7360_REG_UPDATE = 3,	/* result: the value before */
	QN7360_PHY_READ = 4,
	QN7360_PHY_WRITE = 5,
	QN7360_PHY_EXT_READ = 6,
	QN7360_PHY_EXT_WRITE = 7,
};

/* the status of an operation that a failure before it kept from running */
#define QN7360_NOT_RUN (-ECANCELED)

/* one operation of a batch: in its kind, phy, reg, val, mask; out the rest */
struct qn7360_op {
	uint8_t kind;		/* enum qn7360_op_kind */
	uint8_t phy;		/* PHY operations: 0..31 */
	uint16_t reserved;	/* 0 */
	uint32_t reg;		/* register address or number */
	uint32_t val;		/* writes; an update: the new bits */
	uint32_t mask;		/* an update: the bits val replaces */
	uint32_t result;	/* out: the value read */
	int32_t status;		/* out: 0, -errno, or QN7360_NOT_RUN */
};

/* let a batch that does not fit the driver's limit run as several */
#define QN7360_BATCH_SPLIT 0x1u

/*
 * Run n operations in order under one hold of the driver's locks, results
 * and statuses written back in place.  The run stops at the first
 * operation that fails (a PHY that stayed busy: -ETIMEDOUT); *failed (may
 * be NULL) gets its index, the first operation that did not run (with
 * QN7360_BATCH_SPLIT, the first of a later batch that the driver refused),
 * or n when all ran; an operation refused before anything is sent is named
 * the same way.  A batch larger than the driver's limit gives -E2BIG and
 * runs nothing (*failed 0), unless flags has QN7360_BATCH_SPLIT: then it
 * runs as consecutive batches, each under one hold, as large as the limit
 * allows.  A run whose register reads gave all ones from a switch that
 * does not answer fails with -EHOSTDOWN after it ran.  Returns 0 when all
 * ran.  Thread: no other thread may touch ops during the call.
 */
QN7360_API int qn7360_run_ops(struct qn7360_chip *chip, struct qn7360_op *ops,
			      size_t n, unsigned int flags, size_t *failed);

/*
 * The MDIO frames the driver weighs an operation at: a batch holds the bus
 * for at most QN7360_BATCH_FRAMES of them, in at most QN7360_BATCH_OPS
 * operations.  The limit is a count of frames; on the virtual board's
 * bit-banged bus the largest batch measured about 56 ms.
 */
#define QN7360_BATCH_FRAMES 390
#define QN7360_BATCH_OPS 97
QN7360_API unsigned int qn7360_op_frames(const struct qn7360_op *op);

/* how many of ops, from the front, fit one batch of the driver */
QN7360_API size_t qn7360_ops_fit(const struct qn7360_op *ops, size_t n);

/*
 * A batch builder: the operations, and after a run their outcomes.
 * Thread: a batch is one thread's at a time, for every call below that
 * takes it (building, running, reading its results); different batches
 * may run on one chip from several threads at once.
 */
struct qn7360_batch_list;

QN7360_API int qn7360_batch_new(struct qn7360_batch_list **batch);
QN7360_API void qn7360_batch_free(struct qn7360_batch_list *batch);
/* drop every operation, to build the next batch */
QN7360_API void qn7360_batch_reset(struct qn7360_batch_list *batch);
QN7360_API size_t qn7360_batch_size(const struct qn7360_batch_list *batch);

/*
 * Add one operation; its index (>= 0), or -EINVAL for a kind, PHY or
 * register number out of range, or -ENOMEM.
 */
QN7360_API int qn7360_batch_add(struct qn7360_batch_list *batch,
				const struct qn7360_op *op);
QN7360_API int qn7360_batch_add_reg_read(struct qn7360_batch_list *batch,
					 uint32_t addr);
QN7360_API int qn7360_batch_add_reg_write(struct qn7360_batch_list *batch,
					  uint32_t addr, uint32_t val);
QN7360_API int qn7360_batch_add_reg_update(struct qn7360_batch_list *batch,
					   uint32_t addr, uint32_t mask,
					   uint32_t val);
QN7360_API int qn7360_batch_add_phy_read(struct qn7360_batch_list *batch,
					 unsigned int phy, unsigned int reg);
QN7360_API int qn7360_batch_add_phy_write(struct qn7360_batch_list *batch,
					  unsigned int phy, unsigned int reg,
					  uint16_t val);
QN7360_API int qn7360_batch_add_phy_ext_read(struct qn7360_batch_list *batch,
					     unsigned int phy,
					     unsigned int ereg);
QN7360_API int qn7360_batch_add_phy_ext_write(struct qn7360_batch_list *batch,
					      unsigned int phy,
					      unsigned int ereg, uint16_t val);

/* qn7360_run_ops() over the batch's operations */
QN7360_API int qn7360_batch_run(struct qn7360_chip *chip,
				struct qn7360_batch_list *batch,
				unsigned int flags);
/*
 * Operation i after a run: its status (0, -errno, QN7360_NOT_RUN) and,
 * with status 0, *value (may be NULL) its result; -ERANGE for no such i.
 */
QN7360_API int qn7360_batch_result(const struct qn7360_batch_list *batch,
				   size_t i, uint32_t *value);
/* the index of the operation that failed in the last run, or the size */
QN7360_API size_t qn7360_batch_failed(const struct qn7360_batch_list *batch);
/* the operations, results included, in order */
QN7360_API const struct qn7360_op *
qn7360_batch_ops(const struct qn7360_batch_list *batch);

/* ---- MIB counters ---- */

#define QN7360_MIB_PORTS 11	/* counter blocks of ports 0..10 */
#define QN7360_MIB_COUNTERS 41

/* counter i's name ("RX_BROADCAST"), or NULL past the last; any thread */
QN7360_API const char *qn7360_mib_name(size_t i);
/* 1, or 2 for a 64-bit counter; 0 past the last */
QN7360_API unsigned int qn7360_mib_words(size_t i);

struct qn7360_mib {
	unsigned int port;
	uint64_t values[QN7360_MIB_COUNTERS];
};

/*
 * All counters of one port as one snapshot (one batch), the 64-bit ones
 * read high, low, high; -EINVAL for a port above 10, -EAGAIN for a 64-bit
 * counter whose high word moved on every attempt.
 */
QN7360_API int qn7360_mib_read(struct qn7360_chip *chip, unsigned int port,
			       struct qn7360_mib *mib);

/*
 * One 64-bit counter whose low word is at low_addr, high word above it;
 * -EINVAL for a low_addr above 0xfffffffb, whose high word has no address.
 */
QN7360_API int qn7360_counter64_read(struct qn7360_chip *chip,
				     uint32_t low_addr, uint64_t *val);

enum qn7360_mib_action {
	QN7360_MIB_ENABLE = 1,
	QN7360_MIB_DISABLE = 2,
	QN7360_MIB_CLEAR = 3,
};

/* counting on or off, or the counters cleared, through /proc/mib */
QN7360_API int qn7360_mib_control(struct qn7360_chip *chip,
				  enum qn7360_mib_action action);

/* ---- WOL ---- */

struct qn7360_wol {
	int interrupt_enabled;	/* 1: the WOL interrupt is enabled */
	uint8_t mac[6];		/* the MAC address the switch holds */
};

QN7360_API int qn7360_wol_enable(struct qn7360_chip *chip);
QN7360_API int qn7360_wol_disable(struct qn7360_chip *chip);
/*
 * Read, and so clear, the interrupt status: *status (may be NULL) the
 * value, WOL_INTR bit 26 when a wake packet was seen; -EPERM without
 * CAP_NET_ADMIN, -EHOSTDOWN from a switch that does not answer.
 */
QN7360_API int qn7360_wol_clear(struct qn7360_chip *chip, uint32_t *status);
QN7360_API int qn7360_wol_state(struct qn7360_chip *chip,
				struct qn7360_wol *state);
/* the driver's last WOL request: 0 none, 1 enable, 2 clear, 3 disable */
QN7360_API int qn7360_wol_action(struct qn7360_chip *chip, int *action);

/* ---- power, links, the hardware check ---- */

#define QN7360_POWER_OFF 0
#define QN7360_POWER_ON 1
#define QN7360_POWER_QUERY 2

/* re-arm WOL after a power-on when the driver's last request was enable */
#define QN7360_POWER_REARM 0x1u

/*
 * Switch the power (QN7360_POWER_OFF, _ON) or only ask (_QUERY); *on (may
 * be NULL) the state read back.  -EINVAL for any other request, before
 * anything else; -EOPNOTSUPP: the driver has no power line.
 * A power-on pulses the reset line and the switch loses its WOL
 * programming: with QN7360_POWER_REARM the library arms it again when the
 * driver's last WOL request was enable, and *rearmed (may be NULL) says
 * whether it did.
 */
QN7360_API int qn7360_power(struct qn7360_chip *chip, int request,
			    unsigned int flags, int *on, int *rearmed);

#define QN7360_LINK_PORTS 5	/* ports 0..4, whose PHYs are internal */

QN7360_API int qn7360_link_up(struct qn7360_chip *chip, unsigned int port);
QN7360_API int qn7360_link_down(struct qn7360_chip *chip, unsigned int port);
/* *up 1 when the port's link is up; -EHOSTDOWN when the switch is dark */
QN7360_API int qn7360_link_status(struct qn7360_chip *chip, unsigned int port,
				  int *up);

/*
 * 0 when the switch answers with its check value; -EHOSTDOWN when it does
 * not answer (all ones), -EIO when it answers something else; *value (may
 * be NULL) what the check register read.  -ENODEV is the device gone, as
 * for every call.
 */
QN7360_API int qn7360_check_ready(struct qn7360_chip *chip, uint32_t *value);

/* read, and so clear, the interrupt status, dropping the value */
QN7360_API int qn7360_intr_read_clear(struct qn7360_chip *chip);

#ifdef __cplusplus
}
#endif

#endif /* QN7360_QN7360_H */
