# Thin wrapper over CMake.
#
#   make test        Release build in build/, the whole suite and the API lint
#   make test-asan   clang 19 build with AddressSanitizer and UBSan in
#                    build-asan/ (which also holds the fuzz targets), the
#                    whole suite; `make test SANITIZE=1` is the same
#   make test-tsan   clang 19 build with ThreadSanitizer in build-tsan/ of
#                    what the concurrency tests run, those tests
#   make fuzz        every fuzz target for FUZZ_SECONDS (default 60) seconds;
#                    fails on any finding
#   make soak        the fault soak (bench/soak.sh) against the Release build
#   make ci          everything CI runs (.ci/run)
#   make demo        builds the program and the emulator (nothing else) and
#                    runs the demo
#   make install     builds and copies the program, the emulator, the manual
#                    pages, the completions and the library under
#                    $(DESTDIR)$(PREFIX), building nothing else; a built tree
#                    copied elsewhere installs as it is (scripts/install);
#                    make uninstall (same PREFIX and DESTDIR) removes them
#   make package     writes the Debian packages to build/packages/
SANITIZE ?=
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CLANGXX ?= clang++-19

# The libraries compile in batches of units (ZELVORA_UNITY), which halves
# a clean build; UNITY=OFF compiles them unit by unit, for quicker rebuilds
# while editing.
UNITY ?= ON
# Checked builds: -O0 with line tables (file and line in reports) builds
# fast; CMakeLists.txt raises the libraries to -O1.
CHECKED_FLAGS := -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" -DZELVORA_UNITY=$(UNITY)
ASAN_DIR := build-asan
TSAN_DIR := build-tsan
# The tests that run many threads and processes at once: the client's
# connection pool, retries and cancellation, the emulator, and the program's
# many-input, interrupt and upload runs, with the batch's worker pool and
# its done-record claims.
TSAN_TARGETS := zelvora zelvora-emulator zelvora_sdk_tests zelvora_emulator_tests zelvora_e2e_tests \
  zelvora_batch_tests
TSAN_TESTS := ^(Client|HTTPClient|Context|Upload|Examples|Emulator|Pdf|Document|many|dispatch|workPool|doneRecord)
PREFIX ?= /usr/local
DESTDIR ?=

ifeq ($(SANITIZE),1)
BUILD_DIR := $(ASAN_DIR)
CMAKE_FLAGS := $(CHECKED_FLAGS) -DZELVORA_FUZZ=ON
else
BUILD_DIR := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DZELVORA_UNITY=$(UNITY)
endif

.PHONY: all setup configure build test demo bench install uninstall package clean \
  configure-asan build-asan test-asan configure-tsan build-tsan test-tsan fuzz soak ci

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@bash scripts/test $(BUILD_DIR)

demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target zelvora zelvora-emulator
	@bash scripts/demo $(BUILD_DIR)

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target zelvora zelvora-emulator benchmarks
	@bash scripts/bench $(BUILD_DIR)

configure-asan: setup
	@cmake -S . -B $(ASAN_DIR) -G Ninja $(CHECKED_FLAGS) -DZELVORA_FUZZ=ON >/dev/null

build-asan: configure-asan
	@cmake --build $(ASAN_DIR) -j $(JOBS)

test-asan: build-asan
	@bash scripts/test $(ASAN_DIR)

configure-tsan: setup
	@cmake -S . -B $(TSAN_DIR) -G Ninja $(CHECKED_FLAGS) -DZELVORA_TSAN=ON >/dev/null

build-tsan: configure-tsan
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)

test-tsan: build-tsan
	@bash scripts/test $(TSAN_DIR) '$(TSAN_TESTS)'

fuzz: configure-asan
	@cmake --build $(ASAN_DIR) -j $(JOBS) --target fuzzers
	@bash scripts/fuzz $(ASAN_DIR) $(FUZZ_SECONDS)

soak: build
	@bash bench/soak.sh build

ci:
	@bash .ci/run

install:
	@DESTDIR="$(DESTDIR)" bash scripts/install $(BUILD_DIR) "$(PREFIX)" $(JOBS) $(CMAKE_FLAGS)

# What was installed is learnt by installing the tree once more, so it
# needs what an install needs and nothing else.
uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DBUILD=$(BUILD_DIR) -DPREFIX="$(PREFIX)" -P dist/uninstall.cmake

package: build
	@cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/packages

clean:
	rm -rf build build-asan build-tsan
