#!/bin/sh
# Runs every fuzz target of BUILD at once for SECONDS, on all cores between
# them, each from its seed corpus (fuzz/corpus/TARGET) and a working corpus
# kept in BUILD/corpus/TARGET, then prints per target the executions, the
# coverage libFuzzer reached and what it found.  Findings land in
# BUILD/findings/TARGET.
#
# usage: sh fuzz/run.sh BUILD SECONDS
set -eu
build=$1
seconds=${2:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
targets="archive_walk_fuzz builder_readers_fuzz method10_fuzz method11_fuzz"
cores=$(nproc 2>/dev/null || echo 2)
count=$(echo $targets | wc -w)
jobs=$(( cores / count ))
[ "$jobs" -ge 1 ] || jobs=1

for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  ( cd "$build/findings/$t" &&
    "$OLDPWD/$build/fuzz/$t" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      "$OLDPWD/$build/corpus/$t" "$root/fuzz/corpus/$t" > "$OLDPWD/$build/findings/$t.log" 2>&1 ) &
done
wait

status=0
printf '%-22s %12s %8s %8s %s\n' target executions cover features findings
for t in $targets; do
  log="$build/findings/$t.log"
  # The fork mode's last status line: "#N: cov: C ft: F corp: ... crash: X ..."
  line=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  execs=$(echo "$line" | sed -n 's/^#\([0-9]*\):.*/\1/p')
  cov=$(echo "$line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  found=$(find "$build/findings/$t" -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' | wc -l)
  [ "$found" -eq 0 ] || status=1
  printf '%-22s %12s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
done
exit $status
