#!/bin/sh
# After the DOS stub's link: checks that no function but the entry holds a
# string instruction (they write through ES, which a decoder points at its
# work area, and the compiler was told to make none) other than dos/'s own
# CopyBlock into the work area, a move that reads through a block's segment
# register (ES, FS or GS, where the compiler's would read through DS), and
# prints the image's size, the bytes left for the stack and the bytes each
# module takes.  The block is what the header asks for, as the link script
# computes it: the image from the PSP on, rounded up to whole paragraphs,
# and the header's minimum allocation.
#
# usage: report.sh STUB.EXE NAME ELF MAPFILE OBJDUMP READELF
set -eu
exe=$1 name=$2 elf=$3 map=$4 objdump=$5 readelf=$6

"$readelf" -sW "$elf" | awk '$4 == "FUNC" && $3 > 0 && $8 != "_start" { print $2, $3 }' |
while read -r value size; do
  start=$((0x$value))
  "$objdump" -d -m i8086 --start-address=$start --stop-address=$((start + size)) "$elf"
done | grep -E '[[:space:]](rep[a-z]* )?(movs|stos|cmps|scas)[bwl]?([[:space:]]|$)' |
  grep -vE '[[:space:]]rep movsb %[efg]s:\(%si\),%es:\(%di\)' && {
  echo "report.sh: string instructions in the image, which go through ES" >&2
  exit 1
}

# The header's word at offset 10: the minimum allocation, in paragraphs.
minalloc=$(od -An -tu2 -j10 -N2 "$exe" | tr -d ' ')
awk -v exe="$name" -v filesize="$(wc -c < "$exe")" -v minalloc="$minalloc" '
  function hex(h,   i, v) { v = 0; h = tolower(h); sub(/^0x/, "", h)
    for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
    return v }
  # Each object by its source file and directory, as method10/decoder.
  function module(path,   n, part, m) {
    n = split(path, part, "/"); m = part[n]; sub(/\.cpp\.o$/, "", m)
    return n > 1 && part[n - 1] !~ /\.dir$/ ? part[n - 1] "/" m : m
  }
  /^Linker script and memory map/ { mapped = 1; next }
  !mapped { next }
  /^ \.[a-z]/ && NF == 1 { pending = $1; next }
  /^ \.(text|data|rodata|bss)/ && NF >= 4 && $3 ~ /^0x/ { add($1, $3, $4); next }
  pending != "" && NF >= 3 && $1 ~ /^0x/ && $2 ~ /^0x/ { add(pending, $2, $3); pending = ""; next }
  { pending = "" }
  /^ *0x[0-9a-f]+ +__bss_end/ { bssEnd = hex($1) }
  /^ *0x[0-9a-f]+ +__image_end/ { imageEnd = hex($1) }
  function add(section, size, file,   s, kind) {
    s = hex(size)
    if (s == 0 || file !~ /\.o$/ || section !~ /^\.(text|data|rodata|bss)/) return
    kind = section ~ /^\.bss/ ? "bss" : "image"
    if (file ~ /ltrans/) ltrans["ltrans"] = 1
    bytes[module(file), kind] += s
    mods[module(file)] = 1
  }
  END {
    block = (int((imageEnd + 15) / 16) + minalloc) * 16
    printf "DOS stub %s: %d bytes (image %d, header 32, minimum allocation %d paragraphs); bss %d; stack left %d of the %d-byte block\n",
      exe, filesize, imageEnd - 256, minalloc, bssEnd - imageEnd, block - bssEnd, block
    line = ""
    # Link-time optimisation leaves no module apart.
    if ("ltrans" in ltrans) for (m in mods) delete mods[m]
    for (m in mods) line = line sprintf("  %-14s %5d%s\n", m, bytes[m, "image"], bytes[m, "bss"] ? sprintf(" + %d bss", bytes[m, "bss"]) : "")
    printf "%s", line
  }' "$map" | { read -r head; echo "$head"; sort -k2 -n -r; }
