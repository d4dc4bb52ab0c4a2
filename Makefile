# The project's entry points: `make run` builds an optimised application (no sanitizers, build-run/) and runs
# it with the local back end, `make test` installs what is missing, builds with the sanitizers and runs every
# test, `make bench` runs the benchmarks, `make fuzz` builds the fuzz targets with clang and libFuzzer and runs
# every one for FUZZ_SECONDS (FUZZ_TARGETS="a b" for some of them), keeping new coverage and every finding in
# fuzz/corpus/. `make fuzz-links` is CI's check of that build: it configures it and builds what links there
# otherwise than in the test build. `make ci-time` is CI's run (.ci/run): `make test` with its steps timed, then
# `make fuzz-links`.
BUILD        ?= build
RUN_BUILD    ?= build-run
BENCH_BUILD  ?= build-bench
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
JOBS         ?= $(shell nproc)
# Test shards run two per core: many wait on servers, child processes, X servers and page engines and would leave
# a core idle, and every test must pass under twice the cores' load anyway.
TEST_JOBS    ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all deps configure build test ci-time run bench fuzz fuzz-configure fuzz-links clean

all: build

deps:
	@scripts/install-deps

# The sanitized test build is compiled by clang: it compiles it about a quarter faster than GCC, and its
# sanitizers' data is a tenth of GCC's, which each case's leak check reads through at its end.
TEST_CC      ?= clang-14
TEST_CXX     ?= clang++-14

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) \
	  -DCMAKE_BUILD_TYPE=Debug -DZD_SANITIZE=ON -DZD_TESTS=ON

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Each case's result and time go to the case log, summed up at the end (scripts/case-summary, which names each
# of CTest's shards that wrote nothing there), also when a test failed.
test: build
	mkdir -p $(BUILD)/Testing && rm -f $(BUILD)/Testing/cases.log
	cd $(BUILD) && ZD_CASE_LOG=$(abspath $(BUILD))/Testing/cases.log ctest --output-on-failure -j $(TEST_JOBS); \
	  status=$$?; $(CURDIR)/scripts/case-summary --shards $(abspath $(BUILD)) $(abspath $(BUILD))/Testing/cases.log; \
	  exit $$status

# CI's run: make test, its steps timed, then make fuzz-links; each step's wall and processor time printed.
ci-time:
	@.ci/run

# The application as a user runs it: optimised, without the sanitizers' slowness and exit report.
run: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZD_SANITIZE=OFF -DZD_TESTS=OFF -DZD_BENCH=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)
	@scripts/run $(RUN_BUILD)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZD_SANITIZE=OFF -DZD_TESTS=OFF -DZD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@scripts/run-benches $(BENCH_BUILD)

fuzz-configure:
	@scripts/install-deps --fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=Debug -DZD_SANITIZE=ON -DZD_TESTS=OFF -DZD_FUZZ=ON

fuzz: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target zd_fuzzers
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-links: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target zd_fuzz_links

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
