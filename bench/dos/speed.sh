#!/bin/sh
# The DOS stub's speed in DOSBox: one self-extracting file per method with a
# single large member, each run between two reads of the BIOS tick count in
# one DOSBox start with fixed cycles, so that a tick stands for a known
# number of emulated cycles.  Prints emulated cycles per output byte.
#
# usage: speed.sh BUILD_DIR [MB]
#   SFX_DOSBENCH_CYCLES  the fixed cycles a millisecond (default 20000)
#   SFX_DOSBENCH_STUB    the DOS stub to measure (default BUILD_DIR's own), to
#                        hold one build against another
set -eu
build=$(cd "$1" && pwd)
mb=${2:-2}
cycles=${SFX_DOSBENCH_CYCLES:-20000}
here=$(cd "$(dirname "$0")" && pwd)
command -v dosbox >/dev/null || { echo "speed.sh: dosbox is not installed (apt-get install dosbox)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/c" "$work/src"

as --32 -I "$here/../../tests/dosbox" -o "$work/tick.o" "$here/tick.s"
ld -m elf_i386 --oformat binary -Ttext 0x100 -e start -o "$work/c/TICK.COM" "$work/tick.o"

# Text of a fixed shape: lines of words drawn by a fixed linear congruential
# generator, so that every run (and every build) expands the same bytes.
awk -v bytes=$((mb * 1048576)) 'BEGIN {
  split("the of and to in is that for it as was with be by on not he this are or his from at which but have an they you were her she there one all we can their has been if more when will would who so no", w, " ")
  x = 12345; n = 0
  while (n < bytes) {
    line = ""
    for (i = 0; i < 12; i++) {
      x = (x * 1103515245 + 12345) % 2147483648
      word = w[int(x / 65536) % 60 + 1]
      if (int(x / 256) % 7 == 0) word = word int(x / 4096) % 1000
      line = line word " "
    }
    line = line "\r"
    print line; n += length(line) + 1
  }
}' | head -c $((mb * 1048576)) > "$work/src/DATA.TXT"

size=$(wc -c < "$work/src/DATA.TXT")
batch=
for m in store 10 11; do
  name=$(echo "M$m" | tr a-z A-Z | cut -c1-8)
  "$build/sfxbuild" create -q -m "$m" --stub "${SFX_DOSBENCH_STUB:-$build/sfxstub.exe}" \
    "$work/c/$name.EXE" "$work/src/DATA.TXT"
  mkdir "$work/c/D$m"
  batch="$batch
cd \\D$m
\\TICK.COM >> \\TICKS.TXT
..\\$name.EXE > \\OUT$m.TXT
\\TICK.COM >> \\TICKS.TXT
cd \\"
done
printf '%s\n' "$batch" > "$work/c/RUN.BAT"
printf '[sdl]\noutput=surface\n[cpu]\ncore=normal\ncycles=fixed %s\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n' \
  "$cycles" > "$work/bench.conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 600 dosbox -conf "$work/bench.conf" \
  -c "mount c $work/c" -c "c:" -c "call RUN.BAT" -c "exit" >/dev/null 2>&1 || true

for m in store 10 11; do
  cmp -s "$work/src/DATA.TXT" "$work/c/D$m/DATA.TXT" ||
    { echo "speed.sh: method $m did not expand the member" >&2; exit 1; }
done
# One tick: 65,536 PIT periods of 1,193,182 Hz, in emulated milliseconds.
tr -d '\r' < "$work/c/TICKS.TXT" | awk -v size="$size" -v cycles="$cycles" '
  { t[NR] = $1 }
  END {
    split("stored 10 11", name, " ")
    printf "DOS stub in DOSBox (cycles=fixed %d), a %d-byte text member:\n", cycles, size
    for (i = 1; i <= 3; i++) {
      d = (t[2 * i] - t[2 * i - 1] + 65536) % 65536
      printf "  method %-6s %4d ticks  %6.1f emulated cycles a byte\n", name[i], d, d * 65536000 / 1193182 * cycles / size
    }
  }'
