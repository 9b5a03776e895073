#!/bin/sh
# The whole product at work: makes a self-extracting file from demo/sample/
# (an archive comment, stored paths, a name that needs an 8.3 form), shows
# what is in it, and runs it into BUILD/demo-out/ with /P.  With a terminal
# you answer "Continue?" yourself; without one the answer Y is given.
#
# usage: sh tools/demo.sh BUILD
set -eu

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

comment="$build/demo-comment.txt"
cat > "$comment" <<'TEXT'
╔══════════════════════════════════════════════════╗
║  sfxstub demonstration                           ║
║  A few text files in a small tree, extracted     ║
║  with their stored paths (/P).                   ║
╚══════════════════════════════════════════════════╝
TEXT

echo "== sfxbuild create -p --comment-file ... $build/DEMO.EXE demo/sample"
"$build/sfxbuild" create -p --comment-file "$comment" \
  --member-comment "demo/sample/docs/Release notes.txt=(this one had a long name)" \
  "$build/DEMO.EXE" demo/sample
echo
echo "== sfxbuild list $build/DEMO.EXE"
"$build/sfxbuild" list "$build/DEMO.EXE"
echo

# A fresh destination each time, so that no overwrite question comes up.
rm -rf "$build/demo-out"
cd "$build"
echo "== ./DEMO.EXE demo-out /P"
status=0
if [ -t 0 ]; then
  ./DEMO.EXE demo-out /P || status=$?
else
  printf 'y' | ./DEMO.EXE demo-out /P || status=$?
fi

echo
echo "== exit status $status; extracted into $build/demo-out:"
find demo-out -type f | sort
exit "$status"
