#!/usr/bin/env bash
# Builds the Windows program (scripts/windows/build.sh) and runs its tests under Wine: the test
# programs through CTest (the toolchain's emulator is scripts/windows/wine-run.sh), the window
# tests on one virtual X server; then starts the unzipped program from a folder with a
# non-ASCII name and waits for its control window.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

say() { printf '[windows-test] %s\n' "$*" >&2; }
T0=$SECONDS
bash scripts/windows/build.sh
command -v xwininfo >/dev/null 2>&1 || bash scripts/install_packages.sh x11-utils >&2

# One X server for everything that opens a window. -displayfd picks a free display.
DISPLAY_FILE=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$DISPLAY_FILE" 2>/dev/null &
XVFB=$!
WORK=$(mktemp -d)
cleanup() {
  kill "$XVFB" 2>/dev/null || true
  rm -rf "$WORK" "$DISPLAY_FILE"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$DISPLAY_FILE" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$DISPLAY_FILE")"
say "X display $DISPLAY"

T_TESTS=$SECONDS
(cd build-windows && ctest --output-on-failure -j "$(nproc)" --timeout 900)
say "tests under Wine took $((SECONDS - T_TESTS)) s"

# The unzipped program, with nothing but Wine, from program and data folders named for a user
# called Zoë: it must find its folder, Tcl/Tk's scripts and its objects, make its data folder
# and show its control window.
USER_DIR="$WORK/Zoë"
mkdir -p "$USER_DIR/AppData"
(cd "$USER_DIR" && cmake -E tar xf "$ROOT/build-windows/Zandolo-windows-x64.zip")
win_path() { bash scripts/windows/wine-run.sh winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# Wine sets APPDATA from its own profile for every program it starts; cmd passes ours on.
WINEPATH= bash scripts/windows/wine-run.sh cmd /c \
  "set APPDATA=$(win_path "$USER_DIR/AppData")&& $(win_path "$USER_DIR/Zandolo/zandolo.exe")" &
LAUNCHER=$!
# The program's own process, found by the folder only this run uses.
program_pids() { pgrep -f "$(basename "$WORK").*zandolo\.exe" | grep -v -x "$LAUNCHER" || true; }
found=""
for _ in $(seq 120); do
  if xwininfo -root -tree 2>/dev/null | grep -F '"Zandolo 1.0.0"' >/dev/null; then found=1; break; fi
  sleep 0.5
done
sleep 2
# A look at the window, where ImageMagick is installed.
SHOT=${ZANDOLO_SCREENSHOT:-$ROOT/build-windows/control_window_wine.png}
if command -v import >/dev/null 2>&1; then
  import -display "$DISPLAY" -window root "$SHOT" && say "screenshot: $SHOT"
fi
for pid in $(program_pids) "$LAUNCHER"; do kill "$pid" 2>/dev/null || true; done
[ -n "$found" ] || { say "the unzipped program showed no control window"; exit 1; }
[ -d "$USER_DIR/AppData/Zandolo" ] || { say "the program made no data folder under $USER_DIR/AppData"; exit 1; }
say "the unzipped program opened its control window from $USER_DIR (without Tcl's time zone data)"

# Broken installs: the program must say so in a message box titled "Zandolo" (and on its
# standard error stream), not end silently.
#   expect_failure_box NAME TEXT  starts $WORK/NAME/Zandolo/zandolo.exe with APPDATA at
#                                 $WORK/NAME/AppData, waits for the box and for TEXT on stderr.
expect_failure_box() {
  local dir=$WORK/$1 text=$2 err=$WORK/$1.stderr found=""
  WINEPATH= bash scripts/windows/wine-run.sh cmd /c \
    "set APPDATA=$(win_path "$dir/AppData")&& $(win_path "$dir/Zandolo/zandolo.exe")" 2>"$err" &
  LAUNCHER=$!
  for _ in $(seq 120); do
    if xwininfo -root -tree 2>/dev/null | grep -F '"Zandolo": (' >/dev/null; then found=1; break; fi
    sleep 0.5
  done
  for pid in $(program_pids) "$LAUNCHER"; do kill "$pid" 2>/dev/null || true; done
  wait "$LAUNCHER" 2>/dev/null || true
  [ -n "$found" ] || { say "$1: no message box titled Zandolo; stderr: $(cat "$err")"; exit 1; }
  grep -qF "$text" "$err" || { say "$1: the box's text is not on stderr: $(cat "$err")"; exit 1; }
  say "$1: a message box titled Zandolo said: $(grep -F "$text" "$err" | head -n 1)"
}
# The program folder without Tk's scripts.
mkdir -p "$WORK/no-tk/AppData"
(cd "$WORK/no-tk" && cmake -E tar xf "$ROOT/build-windows/Zandolo-windows-x64.zip")
rm -rf "$WORK/no-tk/Zandolo/lib/tk8.6"
expect_failure_box no-tk "Zandolo can't open its window"
# A file where the data folder should be.
mkdir -p "$WORK/data-is-a-file/AppData"
(cd "$WORK/data-is-a-file" && cmake -E tar xf "$ROOT/build-windows/Zandolo-windows-x64.zip")
echo "not a folder" >"$WORK/data-is-a-file/AppData/Zandolo"
expect_failure_box data-is-a-file "Zandolo can't make its data folder"
say "total $((SECONDS - T0)) s"
