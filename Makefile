# `make` builds into build/, `make test` builds and runs every test twice: once
# as a normal build and once with AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-san/).  `make demo` shows a self-extracting file at work;
# `make fuzz` runs the fuzz targets (clang), FUZZ_SECONDS each.  `make
# install` installs the builder, both stubs, the manual page and the bash
# completion under PREFIX (default /usr/local), below DESTDIR when that is
# set; `make deb` packs the same files under /usr into a Debian package.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)

.PHONY: all build build-san test demo bench dosbench fuzz install deb clean

all: build

build:
	@test -f build/CMakeCache.txt || cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-san:
	@test -f build-san/CMakeCache.txt || cmake -S . -B build-san $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DSFX_SANITIZE=ON -DSFX_BENCH=OFF
	cmake --build build-san -j $(JOBS)

test: build build-san
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-san --output-on-failure -j $(JOBS)

demo: build
	sh builder/demo.sh build

# PREFIX is given at install time, so that one build installs anywhere;
# cmake --install takes DESTDIR from the environment.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# A Debian package of the same files under /usr: build/sfxstub_VERSION_ARCH.deb.
deb: build
	cd build && cpack -G DEB

# One table of our speed and size against zip/unzip, gzip, compress and zlib,
# measured side by side; SFX_BENCH_RUNS and SFX_BENCH_MB scale it.
bench: build
	build/bench/sfxbench build

# The DOS stub's speed in DOSBox at fixed cycles, as emulated cycles per byte
# of a DOSBENCH_MB-megabyte member of each method (needs dosbox).
DOSBENCH_MB ?= 2
dosbench: build
	sh bench/dos/speed.sh build $(DOSBENCH_MB)

# Every fuzz target for FUZZ_SECONDS (default 600) on all cores; needs clang.
FUZZ_SECONDS ?= 600
fuzz:
	@test -f build-fuzz/CMakeCache.txt || CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_FUZZ=ON -DSFX_TESTS=OFF -DSFX_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	sh fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-san
