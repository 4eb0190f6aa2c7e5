#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over our own sources (common, desk, bridge, updater; not the
# tests or benchmarks) as compiled in the build folder, several files at a time. Skipped with a
# note when clang-tidy is not installed.
#   scripts/tidy.sh [BUILD-FOLDER] [FILE...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${TAVRINE_BUILD_DIR:-$here/build}}"
shift || true
tidy="${CLANG_TIDY:-clang-tidy}"
if ! command -v "$tidy" >/dev/null 2>&1; then
  echo "clang-tidy is not installed: the static checks were skipped"
  exit 0
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no compile_commands.json in $build: build first" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" | sed 's/^"file": *"//; s/"$//' |
    grep -E "^$here/(common|desk|bridge|updater)/" | sort -u)
fi
jobs="${TAVRINE_TIDY_JOBS:-$(nproc)}"
echo "clang-tidy: ${#files[@]} files, $jobs at a time"
start=$(date +%s)
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet \
  2> >(grep -v 'warnings\? generated\.$' >&2) || status=$?
echo "clang-tidy: $(( $(date +%s) - start )) s"
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems (see above)" >&2
  exit 1
fi
