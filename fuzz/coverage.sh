#!/bin/sh
# Which lines of the stub's own code the fuzz corpora reach: builds the
# replay programs with clang's source coverage into BUILD, replays the seed
# corpora and the working corpora that `make fuzz` grew (build-fuzz/corpus),
# and prints the line coverage of every file of the stub's own folders.
#
# usage: sh fuzz/coverage.sh BUILD
set -eu
build=${1:-build-cov}
root=$(cd "$(dirname "$0")/.." && pwd)
flags="-fprofile-instr-generate -fcoverage-mapping"
test -f "$build/CMakeCache.txt" || CXX=clang++ cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" -DSFX_BENCH=OFF -DSFX_DOS=OFF > /dev/null
targets="archive_walk_fuzz builder_readers_fuzz method10_fuzz method11_fuzz"
for t in $targets; do cmake --build "$build" --target "${t}_replay" -j "$(nproc)" > /dev/null; done
rm -f "$build"/*.profraw
objects=""
for t in $targets; do
  dirs="$root/fuzz/corpus/$t"
  [ -d "$root/build-fuzz/corpus/$t" ] && dirs="$dirs $root/build-fuzz/corpus/$t"
  LLVM_PROFILE_FILE="$build/$t.profraw" "$build/fuzz/${t}_replay" $dirs > /dev/null
  if [ -z "$objects" ]; then objects="$build/fuzz/${t}_replay"; else objects="$objects -object $build/fuzz/${t}_replay"; fi
done
llvm-profdata merge -o "$build/fuzz.profdata" "$build"/*.profraw
# shellcheck disable=SC2086
llvm-cov report $objects -instr-profile="$build/fuzz.profdata" \
  "$root"/startup/*.cpp "$root"/archive/*.cpp "$root"/extract/*.cpp "$root"/console/*.cpp \
  "$root"/method10/step.cpp "$root"/method10/fast_loop.cpp "$root"/method11/step.cpp "$root"/method11/fast_loop.cpp
