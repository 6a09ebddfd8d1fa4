# Thin wrapper over CMake presets. `make run` and `make test` are the whole set-up on a fresh machine.
.PHONY: run test tsan build deps bench clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# Builds only the program itself, then opens its window on the user's display.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and Vantorel's window needs a graphical session." >&2; \
	  echo "          Without a window, try: build/dev/src/vantorel --selftest FOLDER" >&2; \
	  exit 1; \
	fi
	@scripts/install-deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS) --target vantorel
	build/dev/src/vantorel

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
