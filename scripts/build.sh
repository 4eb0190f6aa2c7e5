#!/usr/bin/env bash
# Configures and builds everything into build/ (or $TAVRINE_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRINE_BUILD_DIR:-$here/build}"
werror="${TAVRINE_WERROR:-OFF}"
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TAVRINE_BUILD_TYPE:-RelWithDebInfo}" \
  -DTAVRINE_WERROR="$werror" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
