#!/usr/bin/env bash
# Cross-builds every program and test program with MinGW-w64 against the libraries of
# scripts/windows-deps.sh (TavrineDesk.exe and the widget tests when its Qt build is there), runs
# each test program once under wine and prints a summary with each skip's reason; then, unless
# --no-desk, starts TavrineDesk.exe from its release package under wine on an Xvfb display
# (scripts/windows-desk-check.sh). Not part of .ci/run: too long on a fresh machine; run it
# before closing Windows work.
#   TAVRINE_MINGW_DEPS=PREFIX scripts/windows-check.sh [--build-only | --no-desk] [BUILD-FOLDER]
#   (default folder: build-mingw)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deps="${TAVRINE_MINGW_DEPS:-$HOME/.cache/tavrine-mingw-deps}"
mode=all
case "${1:-}" in --build-only | --no-desk) mode="${1#--}" && shift ;; esac
build="$(realpath -m "${1:-$here/build-mingw}")"
if [ ! -d "$deps/lib" ]; then
  echo "windows-check: no dependencies in $deps: run scripts/windows-deps.sh first" >&2
  exit 2
fi
"$here/scripts/install-deps.sh" --windows
export CCACHE_NOHASHDIR=1

# Static libraries name what they need from Windows and from each other only at the final link.
static_defs="-DCURL_STATICLIB -DU_STATIC_IMPLEMENTATION"
system_libs="-L$deps/lib -licudt -lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -liphlpapi -lsecur32 -lnormaliz -luser32 -lshell32 -lole32"
# Qt (DLLs, from windows-deps) with the host tools of the installed qt6-base-dev-tools.
qt="$deps/qt"
gui=(-DTAVRINE_BUILD_GUI=OFF)
if [ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  gui=(-DTAVRINE_BUILD_GUI=ON -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake")
else
  echo "windows-check: no Qt in $qt: TavrineDesk.exe and the widget tests are left out" >&2
fi
start=$(date +%s)
cmake -S "$here" -B "$build" -G Ninja --toolchain "$here/cmake/mingw-w64.cmake" \
  -DTAVRINE_MINGW_DEPS="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRINE_WERROR=ON \
  "${gui[@]}" -DTAVRINE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$static_defs" -DCMAKE_CXX_STANDARD_LIBRARIES="$system_libs" >/dev/null
cmake --build "$build" --parallel "${TAVRINE_JOBS:-$(nproc)}"
# Qt's DLLs and plugins beside the Qt programs, so bin/ runs as it is.
"$here/scripts/windows-layout.sh" "$build/bin" "$qt"
echo "windows-check: built in $(($(date +%s) - start)) s"
[ "$mode" = build-only ] && exit 0

export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
unset DISPLAY
wineboot --init >/dev/null 2>&1 || true

summary=()
failed=0
for exe in "$build"/bin/test_*.exe; do
  name="$(basename "$exe" .exe)"
  log="$build/$name.log"
  t0=$(date +%s)
  status=0
  (cd "$build/bin" && timeout 900 wine "$exe" >"$log" 2>&1) || status=$?
  total=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran.*/\1/p' "$log" | tail -n 1)
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?.*/\1/p' "$log" | tail -n 1)
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?.*/\1/p' "$log" | tail -n 1)
  # A crash under wine can end with status 0 (its debugger reports and exits): the summary counts too.
  if [ "$status" -eq 0 ] && { [ -z "$total" ] || grep -q '^\[  FAILED  \]' "$log"; }; then status=1; fi
  line="$name: ${passed:-0}/${total:-?} passed, ${skipped:-0} skipped, exit $status, $(($(date +%s) - t0)) s"
  summary+=("$line")
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    grep -E '^\[  FAILED  \]' "$log" | sort -u | sed 's/^/    /' || true
  fi
  # gtest prints a skip's reason before its "[  SKIPPED ]" line; wine's output ends lines in CR LF
  awk '{ sub(/\r$/, "") } /: Skipped$/ { getline why; sub(/\r$/, "", why); next }
       /^\[  SKIPPED \] [A-Za-z].* \(/ { print "    skipped " $4 ": " why }' "$log"
done
echo
echo "windows-check summary ($(($(date +%s) - start)) s in all):"
printf '  %s\n' "${summary[@]}"
if [ "$failed" -gt 0 ]; then
  echo "windows-check: $failed test programs failed under wine (logs in $build)" >&2
  exit 1
fi
# The desk as a user meets it: its release package started from an empty prefix on a display.
if [ "$mode" = all ] && [ -f "$build/bin/TavrineDesk.exe" ]; then
  "$here/scripts/package-windows.sh" --no-start "$build"
  "$here/scripts/windows-desk-check.sh" --package "$build/package/$(ls "$build/package" | grep -m1 '\.zip$')"
fi
