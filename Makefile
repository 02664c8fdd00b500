# Zantor: make run | make test | make windows
BUILD       ?= build
LINUX_DIR   := $(BUILD)/linux
WIN_DIR     := $(BUILD)/windows
MACHINE     ?= $(BUILD)/machine
JOBS        ?= $(shell nproc)
# Also read by scripts/windows-deps.sh, which the Windows configure step runs.
export JOBS
export CCACHE_DIR ?= $(HOME)/.cache/zantor-ccache
# Paths relative to the clone, so that another clone of the same sources hits the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all setup linux windows installer release test test-linux test-windows run bench sanitize clean

all: linux

setup:
	@bash scripts/setup.sh

# Optimised with line tables only (-g1): backtraces keep file and line, and full debug information
# at -O2 costs half again the compile time. Test sources get -O0 -g1 (cmake/zantor.cmake).
LINUX_FLAGS := -O2 -g1 -DNDEBUG

linux: setup
	@cmake -S . -B $(LINUX_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(LINUX_FLAGS)" >/dev/null
	@cmake --build $(LINUX_DIR) -j $(JOBS)

windows: setup
	@cmake -S . -B $(WIN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WIN_DIR) -j $(JOBS)

# The installer of the Windows build: build/windows/dist/Zantor-<versão>.exe.
installer: windows
	@cmake --build $(WIN_DIR) --target installer

# A release: the installer, its minisign signature and latest.json (packaging/release.sh says what
# it needs from outside the repository). Not part of `make test`.
release: windows
	@bash packaging/release.sh $(WIN_DIR)

test-linux: linux
	@ctest --test-dir $(LINUX_DIR) -j $(JOBS) --output-on-failure

test-windows: windows
	@bash scripts/wine-tests.sh $(WIN_DIR)
	@bash scripts/wine-desktop.sh $(WIN_DIR)
	@bash scripts/wine-instalador.sh $(WIN_DIR)

test: test-linux test-windows
	@bash scripts/build-cost.sh $(LINUX_DIR)
	@bash scripts/build-cost.sh $(WIN_DIR)

# The Linux build and its whole suite under the address and undefined-behaviour sanitizers, every
# source compiled on its own (no unity batches: each keeps the includes it needs of its own).
SAN_DIR     := $(BUILD)/sanitize
SAN_FLAGS   := -O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
sanitize: setup
	@cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=ON -DZT_UNITY=OFF \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build $(SAN_DIR) -j $(JOBS)
	@ctest --test-dir $(SAN_DIR) -j $(JOBS) --output-on-failure

bench: linux
	@$(LINUX_DIR)/bench/zantor_bench

run: linux
	@bash scripts/run.sh $(LINUX_DIR) $(MACHINE)

clean:
	rm -rf $(BUILD)
