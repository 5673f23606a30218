# Front doors. `make test` and `make demo` work on a fresh Debian 12 machine:
# both install what is missing first.
JOBS ?= $(shell nproc)
export MAKEFLAGS += --no-print-directory
CMAKE_QUIET = --log-level=WARNING

.PHONY: all deps host host-asan win32 build test test-host test-asan test-win32 demo bench launcher clean

all: build

deps:
	@scripts/install-deps

host: deps
	@cmake --preset host $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset host -j $(JOBS)

host-asan: deps
	@cmake --preset host-asan $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset host-asan -j $(JOBS)

# The Windows side packs its payload with the host hzl, so the host comes first.
win32: host
	@cmake --preset win32 $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset win32 -j $(JOBS)

build: host host-asan win32

test-host: host
	ctest --preset host -j $(JOBS)

test-asan: host-asan
	ctest --preset host-asan -j $(JOBS)

test-win32: win32
	ctest --preset win32 -j $(JOBS)

test: build
	ctest --preset host -j $(JOBS)
	ctest --preset host-asan -j $(JOBS)
	ctest --preset win32 -j $(JOBS)

# A launcher from your own files: make launcher PAYLOAD=path/to/payload.txt
# (the description format: docs/release-engineering.md). The launcher lands in
# build/product/launcher/ and is checked with hzl verify.
PRODUCT_DIR = build/product
launcher: host
	@test -n "$(PAYLOAD)" || { echo "usage: make launcher PAYLOAD=path/to/payload-description" >&2; exit 2; }
	@cmake --preset win32 -B $(PRODUCT_DIR) $(CMAKE_QUIET) -DVELMORA_SAMPLE_LAUNCHER=OFF \
	  -DVELMORA_PAYLOAD_DESCRIPTION=$(abspath $(PAYLOAD)) >/dev/null
	@cmake --build $(PRODUCT_DIR) --target product_launcher -j $(JOBS)
	@build/host/tools/hzl/hzl verify $(PRODUCT_DIR)/launcher/Setup_Velmora2024_Win64.exe
	@echo "The launcher: $(PRODUCT_DIR)/launcher/Setup_Velmora2024_Win64.exe"

demo: host win32
	@scripts/demo

bench: host win32
	@scripts/bench

clean:
	rm -rf build
