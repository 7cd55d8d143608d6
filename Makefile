# Thin wrappers: everything real lives in scripts/ and CMake.
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-asan test-tsan bench install clean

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

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	scripts/test-env.sh -- ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	scripts/test-env.sh -- ctest --test-dir build/tsan -L unit -j $(JOBS) --output-on-failure

bench: build
	scripts/test-env.sh -- scripts/run-benchmarks.sh build/default

install: build
	cmake --install build/default

clean:
	rm -rf build dist
