# One-word commands. `make build`, `make run`, `make test` and `make demo`
# install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Extra CMake options, e.g. CMAKE_OPTIONS="-DCQ_WERROR=ON" (CI).
CMAKE_OPTIONS ?=
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# A clone at another path still hits the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

# The folders whose tests exercise the core library, where the threaded code
# lives, and the accessibility walk over every window; the sanitizer build
# runs these.
SANITIZE_TESTS ?= data gateway generation a11y
SANITIZE_DIR ?= build-asan
, := ,
space := $(subst ,, )

# What `make build`, `make run` and `make demo` run: the workbench (its video
# module comes with it) and the stand-in gateway. `make test` builds every
# target, the tests and benchmarks too.
APP_TARGETS := cinequill gateway-sim

.PHONY: all deps configure build build-all test demo run bench clean format format-check check-layers tidy configure-sanitize test-sanitize a11y-walk

all: build

deps:
	@scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_OPTIONS) >/dev/null

build:
	@$(MAKE) --no-print-directory deps configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(APP_TARGETS)

build-all: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory build-all
	@scripts/run-tests.sh $(BUILD_DIR)

demo:
	@scripts/demo.sh --check-display
	@[ -x $(BUILD_DIR)/bin/cinequill ] || echo "make demo: the first build compiles the whole workbench and takes a while (about 20–40 minutes on an ordinary laptop); later runs start in seconds."
	@$(MAKE) --no-print-directory build
	@scripts/demo.sh $(BUILD_DIR)

run: build
	@$(BUILD_DIR)/bin/cinequill

bench: deps
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCQ_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)
	@scripts/run-bench.sh build-release

# The sanitizer build: AddressSanitizer and UndefinedBehaviorSanitizer
# (CQ_SANITIZE=thread for ThreadSanitizer in a folder of its own, SANITIZE_DIR).
configure-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCQ_BUILD_BENCH=OFF \
		-DCQ_SANITIZE=$(or $(CQ_SANITIZE),address$(,)undefined) $(CMAKE_OPTIONS) >/dev/null

# The core tests under the sanitizers.
test-sanitize: configure-sanitize
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) --target $(addprefix test_,$(SANITIZE_TESTS)) gateway-sim
	@TEST_LABELS='^($(subst $(space),|,$(SANITIZE_TESTS)))$$' scripts/run-tests.sh $(SANITIZE_DIR)

# The workbench of the sanitizer build read over a real accessibility bus
# (AT-SPI), every menu command's window too (scripts/a11y-walk.sh).
a11y-walk: configure-sanitize
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) --target cinequill gateway-sim
	@scripts/a11y-walk.sh $(SANITIZE_DIR)

clean:
	@rm -rf $(BUILD_DIR) build-release build-asan build-tidy

format:
	@scripts/format.sh

format-check:
	@scripts/format.sh --check

# Every #include and forward declaration keeps the layers of src/layers.txt,
# and docs/ARCHITECTURE.md names files where they are (CI runs both).
check-layers:
	@python3 scripts/check-layers.py
	@python3 scripts/check-doc-paths.py

# clang-tidy over every source file, in a build without precompiled headers
# (clang cannot read GCC's). Not part of CI.
tidy:
	@cmake -S . -B build-tidy -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCQ_USE_PCH=OFF -DCQ_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tidy --target cinequill_core_autogen cinequill_gui_autogen >/dev/null
	@run-clang-tidy -quiet -p build-tidy -j $(JOBS) '/(src|tools)/.*\.cpp$$'
