#!/usr/bin/env bash
# Cross-builds the Windows program on Debian (as root):
#   build-windows/program/               zandolo.exe, tcl86.dll, tk86.dll, lib/ (Tcl/Tk scripts),
#                                        objects/, models/, icon.ico, README.txt, EULA.txt,
#                                        THIRD_PARTY_NOTICES.txt
#   build-windows/Zandolo-windows-x64.zip  the same folder as "Zandolo/"
# The libraries come from scripts/windows/deps.sh (built once, then cached); the model bundle
# and the test photos from scripts/setup.sh, as for the Linux build.
set -euo pipefail
cd "$(dirname "$0")/../.."

say() { printf '[windows-build] %s\n' "$*" >&2; }
T0=$SECONDS

bash scripts/setup.sh >&2
T_DEPS=$SECONDS
DEPS=$(bash scripts/windows/deps.sh)
say "libraries ready in $((SECONDS - T_DEPS)) s: $DEPS"

T_BUILD=$SECONDS
LAUNCHER=()
command -v ccache >/dev/null 2>&1 && LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/windows/toolchain.cmake" -DZANDOLO_WINDOWS_DEPS="$DEPS" \
  "${LAUNCHER[@]}" >&2
cmake --build build-windows -j "${ZANDOLO_JOBS:-$(nproc)}" >&2
say "program and tests built in $((SECONDS - T_BUILD)) s"

# What Windows is told about the program, and what it must find beside it.
EXE=build-windows/program/zandolo.exe
OBJDUMP=x86_64-w64-mingw32-objdump
HEADER=$("$OBJDUMP" -p "$EXE")
grep -q '^Subsystem.*(Windows GUI)' <<<"$HEADER" || { say "zandolo.exe is not a GUI program"; exit 1; }
# Every DLL it imports is Windows' own, or Tcl/Tk, which ship beside it.
unexpected=$("$OBJDUMP" -p "$EXE" build-windows/program/tcl86.dll build-windows/program/tk86.dll \
  | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u \
  | grep -v -x -E 'tcl86\.dll|tk86\.dll|kernel32\.dll|user32\.dll|gdi32\.dll|advapi32\.dll|shell32\.dll|ole32\.dll|oleaut32\.dll|comdlg32\.dll|comctl32\.dll|imm32\.dll|uuid\.dll|ws2_32\.dll|crypt32\.dll|bcrypt\.dll|secur32\.dll|netapi32\.dll|userenv\.dll|winmm\.dll|msvcrt\.dll|shlwapi\.dll|api-ms-win-.*\.dll' || true)
if [ -n "$unexpected" ]; then
  say "the program folder would need DLLs that Windows lacks: $unexpected"
  exit 1
fi

ZIP=build-windows/Zandolo-windows-x64.zip
STAGE=build-windows/zip-stage
rm -rf "$STAGE" "$ZIP"
mkdir -p "$STAGE"
cp -a build-windows/program "$STAGE/Zandolo"
rm -f "$STAGE/Zandolo/icon.png"  # for X11's window manager only
(cd "$STAGE" && cmake -E tar cf ../Zandolo-windows-x64.zip --format=zip Zandolo)
rm -rf "$STAGE"
# What the zip must hold, and what it must not: Tcl's time zone data (the program formats no
# time in a named zone) and Tk's C source of a sample main().
LISTING=$(cmake -E tar tf "$ZIP")
for unwanted in Zandolo/lib/tcl8.6/tzdata/ Zandolo/lib/tk8.6/tkAppInit.c; do
  if grep -q "^$unwanted" <<<"$LISTING"; then say "the zip holds $unwanted"; exit 1; fi
done
for wanted in Zandolo/zandolo.exe Zandolo/README.txt Zandolo/THIRD_PARTY_NOTICES.txt Zandolo/EULA.txt; do
  grep -qx "$wanted" <<<"$LISTING" || { say "the zip lacks $wanted"; exit 1; }
done
say "$ZIP: $(du -k "$ZIP" | cut -f1) KiB, $(grep -c -v '/$' <<<"$LISTING") files; zandolo.exe $(du -k "$EXE" | cut -f1) KiB; $(grep '^Subsystem' <<<"$HEADER")"
say "total $((SECONDS - T0)) s"
