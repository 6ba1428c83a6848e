# SPDX-License-Identifier: GPL-2.0-only
#
# Out-of-tree build of qn_smi_mib_rw.ko (the objects are listed in Kbuild)
# and the project's top-level targets.
#
#   make                       module for the running kernel
#   make KDIR=/path/to/kernel ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-
#   make check                 every test the project has (installs what it needs)
#   make run                   the virtual board with the driver loaded

KDIR ?= /lib/modules/$(shell uname -r)/build

.PHONY: all module modules_install clean check host-test run

all: module

module:
	$(MAKE) -C $(KDIR) M=$(CURDIR) modules

modules_install:
	$(MAKE) -C $(KDIR) M=$(CURDIR) modules_install

clean:
	$(MAKE) -C $(KDIR) M=$(CURDIR) clean 2>/dev/null || true
	rm -rf build

check:
	bash scripts/check.sh

host-test:
	bash scripts/check.sh --host-only

run:
	bash scripts/board-run.sh
