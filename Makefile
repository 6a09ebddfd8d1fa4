# Thin wrapper over CMake presets. `make run` and `make test` are the whole set-up on a fresh machine.
.PHONY: run test tsan build deps bench clean

JOBS ?= $(shell nproc)
FOLDER ?= $(CURDIR)

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	@echo "Serving $(FOLDER) (Ctrl-C to stop)"
	build/dev/src/devtools/vantorel-serve-folder "$(FOLDER)"

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	scripts/run-tests build/asan

# The concurrent tests under ThreadSanitizer; not part of `make test` (it doubles the build).
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: build
	bench/run-all build/dev

clean:
	rm -rf build
