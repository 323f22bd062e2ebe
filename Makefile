# The whole set-up: `make demo` builds the programs into build/ and shows
# them at work on the bundled example (GoogleTest not needed); `make check`
# builds and runs every test.

BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_WORKERS ?= 1
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

# The real libraries the tests, fuzzers and benchmarks read in place:
# `make check LBR_CORPUS_DIR=DIR` (or the environment variable) points
# them all elsewhere.
LBR_CORPUS_DIR ?= $(abspath $(CURDIR)/../shared/corpus)
export LBR_CORPUS_DIR

CONFIGURE = cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: all build programs demo check check-plain check-asan check-corpus install clean bench fuzz deps-build deps-test

# A plain `make` builds the programs.
all: programs

# What each purpose needs and the machine lacks, installed when it can be.
deps-build:
	bash .ci/deps build
deps-test:
	bash .ci/deps test

# The tests read the corpus: without it, stop before building anything.
check-corpus:
	@test -f "$(LBR_CORPUS_DIR)/README.md" || { \
	  echo "make: no corpus of real libraries at $(LBR_CORPUS_DIR) (its README.md missing); put it there or run make check LBR_CORPUS_DIR=DIR" >&2; exit 1; }

# The programs alone: unless the build folder was configured with GoogleTest
# found, it is configured (again) without the tests, so that neither
# GoogleTest nor the other test tools are needed.
programs: deps-build
	grep -qs '^FIND_PACKAGE_MESSAGE_DETAILS_GTest:' $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DLBR_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target pamu pemi lbr lbr-completion

# Everything, the tests included: a folder configured without them (by the
# demo) is configured again with them.
build: deps-build
	$(CONFIGURE) -DLBR_TESTS=ON -DLBR_CORPUS_DIR=$(LBR_CORPUS_DIR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: programs
	printf '8\n4\n' | sh examples/demo.sh $(BUILD)

check-plain: check-corpus deps-test build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# A sanitizer report ends a program with status 86, which no test expects.
# The demo's build test runs in the plain run only: it builds without
# sanitizers whatever the folder it runs from; so do the tests of lbr
# under ulimit (label plain), where no sanitizer fits.
check-asan: check-corpus deps-test
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DLBR_SANITIZE=ON -DLBR_CORPUS_DIR=$(LBR_CORPUS_DIR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:exitcode=86 ctest -j $(JOBS) --output-on-failure -LE 'demo|plain'

check: check-corpus check-plain check-asan

# The fuzzers, built with clang++ (the commands' and one per decoder and
# for the headers), run side by side, each for FUZZ_SECONDS on FUZZ_WORKERS
# processes, and fail on any finding (kept in $(FUZZ_BUILD)/fuzz-findings).
fuzz:
	bash .ci/deps fuzz
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DLBR_FUZZ=ON -DLBR_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

install: programs
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# The benchmark: an optimised build of its own, then bench/run.sh prints
# the CRC speed and one table of our commands against their baselines,
# bench/decode.sh the decoders against uncompress and gzip -d,
# bench/text.sh what --text makes of the corpus against the rule's targets,
# bench/scan.sh salvage's scan on files made to be hard for it, and
# bench/encode.sh the encoders against the programs of the day (sizes)
# and gzip -6 (speed).
BENCH_BUILD ?= build-bench
bench:
	bash .ci/deps bench
	cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLBR_BENCH=ON -DLBR_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run.sh $(BENCH_BUILD)
	bash bench/decode.sh $(BENCH_BUILD)
	bash bench/text.sh $(BENCH_BUILD)
	bash bench/scan.sh $(BENCH_BUILD)
	bash bench/mount.sh $(BENCH_BUILD)
	bash bench/encode.sh $(BENCH_BUILD)
