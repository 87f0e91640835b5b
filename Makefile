# make        install missing packages, build build/fwtool and build/fwtool32
# make test   the same, then every test (both deliverables, and a sanitizer build)
# make demo   run the tool on the example package
# make bench  build and run the benchmarks
# make fuzz   build the fuzz harnesses (clang) and fuzz each for FUZZ_SECONDS
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo bench clean fuzz fuzz-build fuzz-corpus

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
	cd $(BUILD)/m32 && ctest --output-on-failure -j $(JOBS) -LE 'net|gdb'
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -L unit
	$(MAKE) fuzz-corpus

# Every tests/fuzz/fuzz_*.cpp, built with clang under ASan and UBSan; `make test` runs
# each once over its committed corpus.
FUZZ_BUILD := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
FUZZ_CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DFWTOOL_FUZZ=ON -DFWTOOL_TESTS=OFF

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) $(FUZZ_CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-corpus: fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

demo: build
	@examples/demo.sh $(BUILD)/fwtool

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
