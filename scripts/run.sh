#!/usr/bin/env bash
# Installs what is missing, builds, and starts TavrineDesk (HTTP API only when there is no display).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exec "${TAVRINE_BUILD_DIR:-$here/build}/bin/TavrineDesk"
