# make        install missing packages, build build/fwtool and build/fwtool32
# make test   the same with every test program, then every test (both deliverables,
#             and a sanitizer build)
# make demo   build build/fwtool alone and run it on the example package
# make bench  build and run the benchmarks
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
BUILD := build
# i386 packages that cannot be installed beside their x86-64 twins are unpacked here.
I386_DEPS := $(BUILD)/i386-deps
# Compilers speak only for warnings and errors.
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_RULE_MESSAGES=OFF
M32_FLAGS := -DFWTOOL_M32=ON -DFWTOOL_OUTPUT_DIR=$(CURDIR)/$(BUILD) -DFWTOOL_DEPS_ROOT=$(CURDIR)/$(I386_DEPS)

.PHONY: all deps deps-host build fwtool fwtool32 test demo bench clean
# One step at a time: the package installs must not overlap; the builds are parallel inside.
.NOTPARALLEL:

all: build

deps-host:
	@tools/install-deps.sh

deps:
	@tools/install-deps.sh $(I386_DEPS)

fwtool: deps-host
	@echo "Building $(BUILD)/fwtool"
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target fwtool

fwtool32: deps
	@echo "Building $(BUILD)/fwtool32"
	@cmake -S . -B $(BUILD)/m32 $(CMAKE_FLAGS) $(M32_FLAGS) >/dev/null
	@cmake --build $(BUILD)/m32 -j $(JOBS) --target fwtool

build: fwtool fwtool32

test: build
	@echo "Building the tests"
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake --build $(BUILD)/m32 -j $(JOBS)
	@cmake -S . -B $(BUILD)/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DFWTOOL_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/m32 && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -L unit

demo: fwtool
	@examples/demo.sh $(BUILD)/fwtool

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
