# Zantor: make run | make test | make windows
BUILD       ?= build
LINUX_DIR   := $(BUILD)/linux
WIN_DIR     := $(BUILD)/windows
MACHINE     ?= $(BUILD)/machine
JOBS        ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/zantor-ccache
# Paths relative to the clone, so that another clone of the same sources hits the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all setup linux windows test test-linux test-windows run bench clean

all: linux

setup:
	@bash scripts/setup.sh

linux: setup
	@cmake -S . -B $(LINUX_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(LINUX_DIR) -j $(JOBS)

windows: setup
	@cmake -S . -B $(WIN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WIN_DIR) -j $(JOBS)

test-linux: linux
	@ctest --test-dir $(LINUX_DIR) -j $(JOBS) --output-on-failure

test-windows: windows
	@bash scripts/wine-tests.sh $(WIN_DIR)
	@bash scripts/wine-desktop.sh $(WIN_DIR)

test: test-linux test-windows

bench: linux
	@$(LINUX_DIR)/bench/zantor_bench

run: linux
	@bash scripts/run.sh $(LINUX_DIR) $(MACHINE)

clean:
	rm -rf $(BUILD)
