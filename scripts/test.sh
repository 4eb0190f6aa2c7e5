#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build="${TAVRINE_BUILD_DIR:-$here/build}"
cd "$build"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
# The static checks of .clang-tidy over our own sources, when clang-tidy is installed.
"$here/scripts/tidy.sh" "$build"
