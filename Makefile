# A thin layer over CMake: `make demo` builds the programs and converts a
# generated sample recording, `make test` builds and runs every test.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
# The build's own makes need not say where they are.
MAKEFLAGS += --no-print-directory

.PHONY: all build test demo install sanitize bench fuzz clean deps windows windows-test

all: build

# The Debian packages of packages.txt, installed when missing (as root); the
# cluster group is Slurm and munge, for the test that runs campaigns on a
# cluster of its own.
deps:
	tools/ensure-packages build test cluster

# A fresh build tree starts without the tests, so that the programs alone need
# no GoogleTest; `make test` switches them on, and nothing switches them off.
NEW_TREE = -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) $(NEW_TREE) -DSCANLIST_TESTS=OFF

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: deps
	$(CMAKE) -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(NEW_TREE)) -DSCANLIST_TESTS=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The programs a user runs, and nothing else: the compiled ones are built, the
# Python ones (scanlist-batch, scanlist-plot) are put in place by the configure
# step.  Needs only the build group of packages.txt.
DEMO_PACKAGES = build
DEMO_TARGETS  = scanlist scaninfo scangen scanexport
demo:
	tools/ensure-packages $(DEMO_PACKAGES)
	@$(MAKE) -s $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	tools/demo.sh $(BUILD)

# The programs and manual pages under PREFIX, built in a directory of their
# own without the tests, so that installing needs no GoogleTest.
INSTALL_BUILD ?= build-install
install:
	tools/ensure-packages build
	$(CMAKE) -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=OFF
	$(CMAKE) --build $(INSTALL_BUILD) -j $(JOBS)
	$(CMAKE) --install $(INSTALL_BUILD) --prefix $(PREFIX)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	tools/ensure-packages build test fuzz
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSCANLIST_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, under the same sanitizers; needs
# clang-14 and its runtimes.  Any finding fails.
FUZZ_SECONDS ?= 60
fuzz:
	tools/ensure-packages build fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

# The Windows programs (scanlist.exe and the companions), cross-built with
# MinGW-w64 and linked statically; the tests are not cross-built.
WINBUILD ?= build-windows
windows:
	tools/ensure-packages build windows
	$(CMAKE) -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=OFF
	$(CMAKE) --build $(WINBUILD) -j $(JOBS)

# The Windows programs under Wine, run for a table of whole runs and compared
# with the Linux programs on the same inputs.
windows-test: windows build
	tests/windows/compare.py $(BUILD) $(WINBUILD)

bench:
	tools/ensure-packages build bench
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSCANLIST_BENCH=ON
	$(CMAKE) --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) build-asan build-bench $(WINBUILD)
