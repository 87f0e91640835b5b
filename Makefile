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

.PHONY: all deps deps-host deps-test build fwtool fwtool32 test demo bench clean fuzz fuzz-build
# One step at a time: the package installs must not overlap; the builds are parallel inside.
.NOTPARALLEL:

all: build

deps-host:
	@tools/install-deps.sh

deps:
	@tools/install-deps.sh $(I386_DEPS)

deps-test:
	@tools/install-deps.sh --tests $(I386_DEPS)

fwtool: deps-host
	@echo "Building $(BUILD)/fwtool"
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target fwtool

fwtool32: deps
	@echo "Building $(BUILD)/fwtool32"
	@cmake -S . -B $(BUILD)/m32 $(CMAKE_FLAGS) $(M32_FLAGS) >/dev/null
	@cmake --build $(BUILD)/m32 -j $(JOBS) --target fwtool

build: fwtool fwtool32

# Every stage runs even when one before it failed, so that one failure never hides
# another; the failed stages are listed at the end, and then make test fails.
STAGES_LOG := $(BUILD)/failed-stages
STAGE := @tools/stage $(STAGES_LOG)
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

test: deps-test
	@mkdir -p $(BUILD) && rm -f $(STAGES_LOG)
	$(STAGE) "fwtool and its tests: build" \
		sh -c 'cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null && cmake --build $(BUILD) -j $(JOBS)'
	$(STAGE) "fwtool and its tests: run" sh -c 'cd $(BUILD) && ctest --output-on-failure -j $(JOBS)'
	$(STAGE) "fwtool32 and its tests: build" \
		sh -c 'cmake -S . -B $(BUILD)/m32 $(CMAKE_FLAGS) $(M32_FLAGS) >/dev/null && cmake --build $(BUILD)/m32 -j $(JOBS)'
	$(STAGE) "fwtool32 and its tests: run" sh -c 'cd $(BUILD)/m32 && ctest --output-on-failure -j $(JOBS)'
	$(STAGE) "unit tests and fuzz harnesses under ASan and UBSan: build" \
		sh -c 'cmake -S . -B $(BUILD)/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DFWTOOL_SANITIZE=ON >/dev/null && cmake --build $(BUILD)/asan -j $(JOBS)'
	$(STAGE) "unit tests and fuzz corpora under ASan and UBSan: run" \
		sh -c "cd $(BUILD)/asan && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -L 'unit|fuzz'"
	@# The differential engine's threads: its unit tests under ThreadSanitizer.
	$(STAGE) "engine tests under ThreadSanitizer: build" \
		sh -c 'cmake -S . -B $(BUILD)/tsan $(CMAKE_FLAGS) -DFWTOOL_SANITIZE_THREADS=ON >/dev/null && cmake --build $(BUILD)/tsan -j $(JOBS) --target test_diffengine'
	$(STAGE) "engine tests under ThreadSanitizer: run" \
		sh -c "cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R '^unit_diffengine\\.'"
	$(STAGE) --report

# Every tests/fuzz/fuzz_*.cpp, built with clang and libFuzzer under ASan and UBSan;
# `make test` replays each once over its committed corpus in its sanitizer build.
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

demo: fwtool
	@examples/demo.sh $(BUILD)/fwtool

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
