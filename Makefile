# SPDX-License-Identifier: GPL-2.0-only
#
# Out-of-tree build of qn_smi_mib_rw.ko (the objects are listed in Kbuild)
# and the project's top-level targets.
#
#   make                       module for the running kernel
#   make KDIR=/path/to/kernel ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-
#   make KERNEL_SRC=...        the same (the name Yocto's module class passes);
#                              O=, ARCH, CROSS_COMPILE, CC, LD... go on to the
#                              kernel's build as given
#   make modules_install [INSTALL_MOD_PATH=/staging/root]
#                              into lib/modules/<release>/updates, where
#                              modprobe finds it (then depmod)
#   make version               the version this tree builds
#   make check                 every test the project has (installs what it needs);
#                              with -jN, N jobs for all its nested makes
#   make run                   the virtual board with the driver loaded

KERNEL_SRC ?= /lib/modules/$(shell uname -r)/build
KDIR ?= $(KERNEL_SRC)
INSTALL_MOD_DIR ?= updates
export INSTALL_MOD_DIR

.PHONY: all module modules modules_install clean check host-test run version

all: module

module modules:
	$(MAKE) -C $(KDIR) M=$(CURDIR) modules

modules_install:
	$(MAKE) -C $(KDIR) M=$(CURDIR) modules_install

clean:
	$(MAKE) -C $(KDIR) M=$(CURDIR) clean 2>/dev/null || true
	rm -rf build

version:
	@sh scripts/version.sh $(CURDIR)

# "+": the checks' nested makes share this make's job server (make -jN check)
check:
	+bash scripts/check.sh

host-test:
	+bash scripts/check.sh --host-only

run:
	bash scripts/board-run.sh
