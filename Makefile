# Front doors. `make test` and `make demo` work on a fresh Debian 12 machine:
# both install what is missing first.
JOBS ?= $(shell nproc)
export MAKEFLAGS += --no-print-directory
CMAKE_QUIET = --log-level=WARNING

.PHONY: all deps stub host host-asan win32 win64 build test test-host test-asan test-win32 test-win64 demo bench launcher launcher-arguments package clean

all: build

deps:
	@scripts/install-deps

# The launcher stub comes first, in a tree of its own: hzl carries it
# (make-launcher fills it), so both host trees and hzl.exe build it in, and
# the win32 tree's launchers are made from it.
stub: deps
	@cmake --preset stub $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset stub -j $(JOBS)

host: stub
	@cmake --preset host $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset host -j $(JOBS)

host-asan: stub
	@cmake --preset host-asan $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset host-asan -j $(JOBS)

# The Windows side packs its payload with the host hzl, so the host comes first.
win32: host
	@cmake --preset win32 $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset win32 -j $(JOBS)

# hzl.exe for Windows build agents. It carries the stub too, and its tests
# compare what it makes with what the host hzl makes, so the host comes first.
# Its ctest also runs the package tests (tests/package), which package the
# host and win64 trees.
win64: host
	@cmake --preset win64 $(CMAKE_QUIET) >/dev/null
	@cmake --build --preset win64 -j $(JOBS)

build: host host-asan win32 win64

test-host: host
	ctest --preset host -j $(JOBS)

test-asan: host-asan
	ctest --preset host-asan -j $(JOBS)

test-win32: win32
	ctest --preset win32 -j $(JOBS)

test-win64: win64
	ctest --preset win64 -j $(JOBS)

test: build
	ctest --preset host -j $(JOBS)
	ctest --preset host-asan -j $(JOBS)
	ctest --preset win32 -j $(JOBS)
	ctest --preset win64 -j $(JOBS)

# A launcher from your own files (docs/release-engineering.md):
#   make launcher PAYLOAD=path/to/payload.txt
#     [SIGN_CERT=cert.pem SIGN_KEY=key.pem [SIGN_CA=root.pem]
#      [SIGN_PASS_FILE=file] [TIMESTAMP_URL=url]] [HZL=path/to/hzl]
# hzl fills the stub it carries; the launcher and the stub's debug file land
# in build/release/, checked with hzl verify (and, when signed, with
# osslsigncode). scripts/make-launcher reads
# these variables from its environment, where make puts the ones given on
# its command line. With HZL=... that hzl packs the payload, and the host
# tools are not built.
launcher: launcher-arguments deps $(if $(HZL),,host)
	@scripts/make-launcher

launcher-arguments:
	@scripts/make-launcher --check-arguments

# hzl as release machines get it: build/package/hzl_<version>_amd64.deb and
# build/package/hzl-<version>-win64.zip (scripts/package).
package: host win64
	@scripts/package

demo: host win32
	@scripts/demo

bench: host win32 win64
	@scripts/bench

clean:
	rm -rf build
