/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * A production test over libqn7360: check that the switch answers, set a
 * register through an atomic update, read every port's MIB counters (one
 * snapshot per port, each one batch of the driver), and report.
 *
 *	qn7360-production-test [-d DEVICE] [ADDR MASK VALUE]
 *
 * ADDR MASK VALUE (hexadecimal) is the update; without them the test turns
 * MIB counting on (bit 1 of the global control register 0x80004).  Exit
 * status: 0 passed, 1 a port shows receive errors, 2 the test could not
 * run.
 *
 * Build: cc -std=c11 production_test.c $(pkg-config --cflags --libs qn7360)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qn7360/qn7360.h>

/* r: what the failed call returned; its message is the tool's */
static int failed(const char *what, int r)
{
	fprintf(stderr, "production-test: %s: %s\n", what, qn7360_strerror(r));
	return 2;
}

static size_t counter(const char *name)
{
	size_t i;

	for (i = 0; qn7360_mib_name(i); i++)
		if (strcmp(qn7360_mib_name(i), name) == 0)
			return i;
	return 0;
}

int main(int argc, char **argv)
{
	const char *device = NULL;
	unsigned long addr = 0x80004, mask = 0x2, value = 0x2;
	struct qn7360_chip *chip;
	size_t fcs = counter("RX_FCS_ERR"), rx = counter("RX_OKBYTE");
	size_t tx = counter("TX_OK_BYTE");
	unsigned int port;
	uint32_t before, check;
	int bad = 0;
	int arg = 1;
	int r;

	if (argc > 2 && strcmp(argv[1], "-d") == 0) {
		device = argv[2];
		arg = 3;
	}
	if (argc - arg == 3) {
		addr = strtoul(argv[arg], NULL, 16);
		mask = strtoul(argv[arg + 1], NULL, 16);
		value = strtoul(argv[arg + 2], NULL, 16);
	} else if (argc != arg) {
		fprintf(stderr, "usage: %s [-d DEVICE] [ADDR MASK VALUE]\n",
			argv[0]);
		return 2;
	}

	r = qn7360_open(device, &chip);
	if (r < 0)
		return failed("open", r);
	r = qn7360_check_ready(chip, &check);
	if (r < 0) {
		qn7360_close(chip);
		return failed("hardware check", r);
	}
	printf("switch    ready (0x%x)\n", (unsigned int)check);
	r = qn7360_reg_update(chip, (uint32_t)addr, (uint32_t)mask,
			      (uint32_t)value, &before);
	if (r < 0) {
		qn7360_close(chip);
		return failed("update", r);
	}
	printf("update    0x%lx: 0x%08x -> 0x%08x\n", addr,
	       (unsigned int)before,
	       (unsigned int)((before & ~mask) | (value & mask)));

	printf("%-4s %20s %20s %10s\n", "PORT", "RX_OKBYTE", "TX_OK_BYTE",
	       "RX_FCS_ERR");
	for (port = 0; port < QN7360_MIB_PORTS; port++) {
		struct qn7360_mib mib;

		r = qn7360_mib_read(chip, port, &mib);
		if (r < 0) {
			qn7360_close(chip);
			return failed("counters", r);
		}
		printf("%-4u %20llu %20llu %10llu\n", port,
		       (unsigned long long)mib.values[rx],
		       (unsigned long long)mib.values[tx],
		       (unsigned long long)mib.values[fcs]);
		if (mib.values[fcs])
			bad = 1;
	}
	qn7360_close(chip);
	printf("result    %s\n", bad ? "FAIL: receive errors" : "PASS");
	return bad;
}
