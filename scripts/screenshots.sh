#!/usr/bin/env bash
# Renders the workbench pages with a sample project into PNG files under Xvfb (a real X
# display, not the offscreen platform). Not part of the test run.
#   scripts/screenshots.sh [build-dir] [output-dir]
set -euo pipefail
build="${1:-build}"
out="${2:-$PWD/shots}"
mkdir -p "$out"
cmake --build "$build" --target test_ui -j2
export TAVRINE_SHOTS_DIR="$out"
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1400x1000x24" "$build/bin/test_ui" --gtest_filter='Screenshots.*'
ls -l "$out"
