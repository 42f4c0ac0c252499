# One-word commands. `make test` and `make demo` install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# A clone at another path still hits the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps configure build test demo run bench clean format format-check

all: build

deps:
	@scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	@scripts/run-tests.sh $(BUILD_DIR)

demo: deps build
	@scripts/demo.sh $(BUILD_DIR)

run: build
	@$(BUILD_DIR)/bin/cinequill

bench: deps
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCQ_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)
	@scripts/run-bench.sh build-release

clean:
	@rm -rf $(BUILD_DIR) build-release

format:
	@scripts/format.sh

format-check:
	@scripts/format.sh --check
