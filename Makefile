# make        install missing packages, build build/fwtool and build/fwtool32
# make test   the same with every test program, then every test (both deliverables,
#             and sanitizer builds)
# make demo   build build/fwtool alone and run it on the example package
# make bench  build and run the benchmarks
# make fuzz   build the fuzz harnesses (clang) and fuzz each for FUZZ_SECONDS
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
BUILD := build
# i386 packages that cannot be installed beside their x86-64 twins are unpacked here.
I386_DEPS := $(BUILD)/i386-deps
# Compilers speak only for warnings and errors.
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_RULE_MESSAGES=OFF
M32_FLAGS := -DFWTOOL_M32=ON -DFWTOOL_OUTPUT_DIR=$(CURDIR)/$(BUILD) -DFWTOOL_DEPS_ROOT=$(CURDIR)/$(I386_DEPS)

.PHONY: all deps deps-host build fwtool fwtool32 test demo bench clean fuzz fuzz-build fuzz-corpus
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
	@# The differential engine's threads: its unit tests under ThreadSanitizer.
	@cmake -S . -B $(BUILD)/tsan $(CMAKE_FLAGS) -DFWTOOL_SANITIZE_THREADS=ON >/dev/null
	@cmake --build $(BUILD)/tsan -j $(JOBS) --target test_diffengine
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R '^unit_diffengine\.'
	$(MAKE) fuzz-corpus

# Every tests/fuzz/fuzz_*.cpp, built with clang under ASan and UBSan; `make test` runs
# each once over its committed corpus.
FUZZ_BUILD := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
FUZZ_CMAKE_FLAGS := $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DFWTOOL_FUZZ=ON -DFWTOOL_TESTS=OFF

fuzz-build: deps-host
	@echo "Building the fuzz harnesses"
	@cmake -S . -B $(FUZZ_BUILD) $(FUZZ_CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-corpus: fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

demo: fwtool
	@examples/demo.sh $(BUILD)/fwtool

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
