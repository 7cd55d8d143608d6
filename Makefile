# Thin wrappers: everything real lives in scripts/ and CMake.
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-asan test-tsan test-fuzz fuzz bench install clean format format-check tidy

all: build

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

run: build
	./build/default/src/velquorai

# Every test (unit, integration, page, end to end) through CTest, inside the test components.
test: build
	scripts/test-env.sh -- ctest --preset default -j $(JOBS)

# The programs of the tests a test preset runs (each test is named after its program): a
# sanitizer run builds only those, not the application, the benchmarks or the end-to-end tests.
preset_tests = $$(ctest --preset $(1) -N | sed -n 's/^ *Test *\#[0-9]*: //p')

# Unit and integration tests under AddressSanitizer and UBSan (filter and options: the asan test preset).
test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target $(call preset_tests,asan)
	scripts/test-env.sh -- ctest --preset asan -j $(JOBS)

# The tests labelled concurrency under ThreadSanitizer.
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(call preset_tests,tsan)
	scripts/test-env.sh -- ctest --preset tsan -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (two at a time): a short run for CI, a long one by hand.
# New inputs stay in build/fuzz; findings land in build/fuzz/tests/fuzz/artifacts.
test-fuzz: FUZZ_SECONDS ?= 60
fuzz: FUZZ_SECONDS ?= 600
test-fuzz fuzz: deps
	cmake --preset fuzz -DVQ_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j 2

# Layout of the C++ files (.clang-format): format-check shows what differs and fails, format rewrites.
format-check: deps
	scripts/check-format.sh

format: deps
	scripts/check-format.sh --fix

# The checks of .clang-tidy over src/ (slow, so not part of CI).
tidy: build
	JOBS=$(JOBS) scripts/tidy.sh build/default

bench: build
	scripts/test-env.sh -- scripts/run-benchmarks.sh build/default

install: build
	cmake --install build/default

clean:
	rm -rf build dist
