#!/bin/sh
# Runs every benchmark program of a build directory (default: build).
set -e
dir=${1:-build}
found=0
for b in "$dir"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built in $dir/bench"
