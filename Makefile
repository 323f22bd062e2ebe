# The whole set-up: `make demo` builds both programs into build/ and shows
# them at work on the bundled example; `make check` builds and runs every test.

BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build demo check check-plain check-asan install clean bench fuzz

all: build

$(BUILD)/build.ninja $(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: | $(BUILD)/$(if $(GENERATOR),build.ninja,Makefile)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	printf '8\n4\n' | sh examples/demo.sh $(BUILD)

check-plain: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

check-asan:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DLBR_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest -j $(JOBS) --output-on-failure

check: check-plain check-asan

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# The benchmark: an optimised build of its own, then bench/run.sh prints
# the CRC speed and one table of our commands against cp and cat.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLBR_BENCH=ON -DLBR_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run.sh $(BENCH_BUILD)
