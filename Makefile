# Thin wrapper over CMake. `make test SANITIZE=1` builds and tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
# `make install` copies the program, the manual pages, the completions and
# the library under $(DESTDIR)$(PREFIX); `make uninstall` (same PREFIX and
# DESTDIR) removes them; `make package` writes the Debian packages to
# build/packages/.
SANITIZE ?=
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

ifeq ($(SANITIZE),1)
BUILD_DIR := build-asan
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON
else
BUILD_DIR := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release
endif

.PHONY: all setup configure build test demo bench install uninstall package clean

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

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall: build
	@DESTDIR="$(DESTDIR)" cmake -DBUILD=$(BUILD_DIR) -DPREFIX="$(PREFIX)" -P dist/uninstall.cmake

package: build
	@cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/packages

clean:
	rm -rf build build-asan
