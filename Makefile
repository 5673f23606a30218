# Front doors. `make test` and `make demo` work on a fresh Debian 12 machine:
# both install what is missing first (the demo only what it needs).
JOBS ?= $(shell nproc)
export MAKEFLAGS += --no-print-directory
CMAKE_QUIET = --log-level=WARNING

.PHONY: all deps deps-demo stub host host-asan win32 win64 build test test-host test-asan test-win32 test-win64 demo bench launcher launcher-arguments package clean

all: build

deps:
	@scripts/install-deps

deps-demo:
	@scripts/install-deps --demo

# $(call tree,PRESET[,TARGET]): configures the preset's tree and builds it
# whole, or only TARGET and what it needs.
tree = @cmake --preset $(1) $(CMAKE_QUIET) >/dev/null && cmake --build --preset $(1) -j $(JOBS) $(if $(2),--target $(2))

# The launcher stub comes first, in a tree of its own: hzl carries it
# (make-launcher fills it), so both host trees and hzl.exe build it in, and
# the win32 tree's launchers are made from it.
stub: deps
	$(call tree,stub)

host: stub
	$(call tree,host)

host-asan: stub
	$(call tree,host-asan)

# The Windows side packs its payload with the host hzl, so the host comes first.
win32: host
	$(call tree,win32)

# hzl.exe for Windows build agents. It carries the stub too, and its tests
# compare what it makes with what the host hzl makes, so the host comes first.
# Its ctest also runs the package tests (tests/package), which package the
# host and win64 trees.
win64: host
	$(call tree,win64)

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
#     [SIGN_CERT=cert.pem|URI SIGN_KEY=key.pem|URI [SIGN_PKCS11_MODULE=module.so]
#      [SIGN_CA=root.pem] [SIGN_PASS_FILE=file] [TIMESTAMP_URL=url]] [HZL=path/to/hzl]
# hzl fills the stub it carries; the launcher, its bill of materials and the
# stub's debug file land in build/release/, checked with hzl verify (and,
# when signed, with osslsigncode). scripts/make-launcher reads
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

# The demo builds only what it runs, in the trees that `make test` goes on
# to build whole: the stub tree, the host hzl and the sample launcher (with
# the sample second stage); no test program, no sanitizer or 64-bit tree.
demo: deps-demo
	$(call tree,stub)
	$(call tree,host,hzl)
	$(call tree,win32,sample_launcher)
	@scripts/demo

bench: host win32 win64
	@scripts/bench

clean:
	rm -rf build
