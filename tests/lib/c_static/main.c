/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Calls into the library that pull in its C++ code (messages, batches),
 * so the link needs the C++ runtime; prints the version it links.
 */
#include <stdio.h>
#include <string.h>

#include <qn7360/qn7360.h>

#if !QN7360_VERSION_AT_LEAST(1, 0, 0)
#error "the version macros say less than 1.0.0"
#endif

int main(void)
{
	struct qn7360_batch_list *batch = NULL;
	char want[32];
	int r = qn7360_batch_new(&batch);

	if (r < 0 || qn7360_batch_add_phy_read(batch, 40, 0) != -EINVAL) {
		fprintf(stderr, "%s\n", qn7360_strerror(r));
		return 1;
	}
	qn7360_batch_free(batch);
	snprintf(want, sizeof(want), "%d.%d.%d", QN7360_VERSION_MAJOR,
		 QN7360_VERSION_MINOR, QN7360_VERSION_PATCH);
	if (strncmp(qn7360_version(), want, strlen(want)) != 0) {
		fprintf(stderr, "headers %s, library %s\n", want,
			qn7360_version());
		return 1;
	}
	printf("%s\n", qn7360_version());
	return 0;
}
