#!/bin/sh
# The whole product at work: makes a DOS self-extracting file from
# demo/sample/ (an archive comment, a member comment, stored paths, a name
# that needs an 8.3 form), shows what is in it and runs it in DOSBox, then
# makes a host self-extracting file of the same tree and runs it here.
#
# DOSBox runs headless: the answer to "Continue?" comes from a key file, and
# what DOS printed (code page 437) is shown afterwards in UTF-8.  On the host
# you answer "Continue?" yourself on a terminal; without one the answer Y is
# given.
#
# usage: sh builder/demo.sh BUILD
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
member="demo/sample/docs/Release notes.txt=(this one had a long name)"

# --- The DOS self-extracting file, run in DOSBox --------------------------

echo "== sfxbuild create -p --comment-file ... --member-comment ... $build/DEMO.EXE demo/sample"
"$build/sfxbuild" create -p --comment-file "$comment" --member-comment "$member" "$build/DEMO.EXE" demo/sample
echo
echo "== sfxbuild list $build/DEMO.EXE"
"$build/sfxbuild" list "$build/DEMO.EXE"
echo

# DOSBox itself, installed where that is ours to do (root on Debian).
if ! command -v dosbox >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && [ -f /etc/debian_version ] &&
   command -v apt-get >/dev/null 2>&1; then
  echo "== apt-get install -y dosbox"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq dosbox >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq dosbox >/dev/null 2>&1; } || true
fi

# A fresh C: drive each time: the file, the key that answers "Continue?",
# and a batch file that runs it and records its exit code.
drive="$(cd "$build" && pwd)/demo-dos"
rm -rf "$drive"
dos_status=0
if command -v dosbox >/dev/null 2>&1; then
  mkdir -p "$drive"
  cp "$build/DEMO.EXE" "$drive/DEMO.EXE"
  printf 'Y' > "$drive/KEYS.TXT"
  cat > "$drive/RUN.BAT" <<'BAT'
DEMO.EXE OUT /P < KEYS.TXT > OUTPUT.TXT
SET RC=0
IF ERRORLEVEL 1 SET RC=1
IF ERRORLEVEL 2 SET RC=2
IF ERRORLEVEL 3 SET RC=3
IF ERRORLEVEL 4 SET RC=4
IF ERRORLEVEL 5 SET RC=5
IF ERRORLEVEL 6 SET RC=6
IF ERRORLEVEL 7 SET RC=7
ECHO %RC%> STATUS.TXT
BAT
  cat > "$drive/DOSBOX.CNF" <<'CONF'
[sdl]
output=surface
[cpu]
core=dynamic
cycles=fixed 200000
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF
  echo "== in DOSBox: C:\\> DEMO.EXE OUT /P < KEYS.TXT > OUTPUT.TXT   (KEYS.TXT holds Y)"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 \
    dosbox -conf "$drive/DOSBOX.CNF" -c "mount c \"$drive\"" -c "c:" -c "call RUN.BAT" -c "exit" \
    > "$build/demo-dosbox.log" 2>&1 || true
  if [ -f "$drive/OUTPUT.TXT" ]; then
    if command -v iconv >/dev/null 2>&1; then
      iconv -f CP437 -t UTF-8 "$drive/OUTPUT.TXT" | tr -d '\r'
    else
      tr -d '\r' < "$drive/OUTPUT.TXT"
    fi
  fi
  if [ -f "$drive/STATUS.TXT" ]; then
    dos_status=$(tr -dc '0-9' < "$drive/STATUS.TXT")
    echo
    echo "== exit code $dos_status; on the DOS disk ($build/demo-dos/OUT):"
    (cd "$drive" && find OUT -type f | sort | while read -r f; do
      printf '%8d  %s\n' "$(wc -c < "$f")" "$f"
    done)
  else
    dos_status=1
    echo "== DOSBox did not finish the run (see $build/demo-dosbox.log)"
  fi
else
  echo "== DOSBox is not installed, so the DOS run is left out: install the Debian package dosbox (apt-get install dosbox)"
fi
echo

# --- The host self-extracting file, run here ------------------------------

echo "== sfxbuild create --host -q -p --comment-file ... --member-comment ... $build/HOSTDEMO.EXE demo/sample"
"$build/sfxbuild" create --host -q -p --comment-file "$comment" --member-comment "$member" \
  "$build/HOSTDEMO.EXE" demo/sample
echo

# A fresh destination each time, so that no overwrite question comes up.
rm -rf "$build/demo-out"
cd "$build"
echo "== ./HOSTDEMO.EXE demo-out /P"
status=0
if [ -t 0 ]; then
  ./HOSTDEMO.EXE demo-out /P || status=$?
else
  printf 'y' | ./HOSTDEMO.EXE demo-out /P || status=$?
fi

echo
# Answered No, the stub ends with status 0 and leaves no destination.
if [ ! -d demo-out ]; then
  echo "== exit status $status; nothing was extracted (no $build/demo-out)"
  [ "$status" = 0 ] || exit "$status"
  exit "$dos_status"
fi
echo "== exit status $status; extracted into $build/demo-out:"
find demo-out -type f | sort
if [ -f demo-dos/STATUS.TXT ]; then
  if diff -r demo-dos/OUT demo-out >/dev/null 2>&1; then
    echo "== the DOS run and the host run extracted the same files, byte for byte"
  else
    echo "== the DOS run and the host run extracted different files:"
    diff -rq demo-dos/OUT demo-out || true
  fi
fi
[ "$status" = 0 ] || exit "$status"
exit "$dos_status"
