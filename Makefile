# make        install missing packages, build build/fwtool and build/fwtool32
# make test   the same, then every test (both deliverables, and a sanitizer build)
# make demo   run the tool on the example package
# make bench  build and run the benchmarks
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo bench clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD)/m32 $(CMAKE_FLAGS) -DFWTOOL_M32=ON -DFWTOOL_OUTPUT_DIR=$(CURDIR)/$(BUILD) >/dev/null
	cmake --build $(BUILD)/m32 -j $(JOBS)

test: build
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DFWTOOL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/m32 && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -L unit

demo: build
	@examples/demo.sh $(BUILD)/fwtool

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
