# Rolodeck: `make run` to start the program, `make test` to run every test.
# Both install what is missing first (scripts/setup.sh, idempotent).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# make fuzz: seconds for each fuzzer (make test gives each 30).
FUZZ_SECONDS ?= 1800
JOBS ?= $(shell nproc)

.PHONY: setup build run demo test bench clean tsan asan-e2e package fuzz

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/rolodeck

demo: build
	@bash tests/e2e/demo.sh $(BUILD)

# Every test, each step timed (scripts/test.sh says what runs where).
test:
	@JOBS=$(JOBS) bash scripts/test.sh $(BUILD) $(ASAN_BUILD)

# The .deb: build/rolodeck_<version>_amd64.deb (the package tests check it).
package: build
	cmake --build $(BUILD) --target package

# The libFuzzer programs (fuzz/), each for FUZZ_SECONDS, in their own build folder.
fuzz: setup
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_BUILD)

# The real program under ThreadSanitizer / AddressSanitizer+UBSan, each in a
# build folder of its own, driven by the end-to-end suite.
tsan: build
	@bash scripts/sanitized-e2e.sh thread build-tsan $(BUILD)

asan-e2e: build
	@bash scripts/sanitized-e2e.sh address build-asan-e2e $(BUILD)

bench: build
	@bash scripts/setup.sh --bench
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-tsan build-asan-e2e
