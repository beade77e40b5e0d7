# Thin wrapper over CMake. `make test SANITIZE=1` builds and tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
SANITIZE ?=
JOBS ?= $(shell nproc)

ifeq ($(SANITIZE),1)
BUILD_DIR := build-asan
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON
else
BUILD_DIR := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release
endif

.PHONY: all setup configure build test demo bench clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@bash scripts/test $(BUILD_DIR)

demo: build
	@bash scripts/demo $(BUILD_DIR)

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target zelvora zelvora-emulator benchmarks
	@bash scripts/bench $(BUILD_DIR)

clean:
	rm -rf build build-asan
