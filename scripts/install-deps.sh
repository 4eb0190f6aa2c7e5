#!/usr/bin/env bash
# Installs every package the build and the tests need, from Debian's archive.
# A no-op (one dpkg query) when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  nlohmann-json3-dev libcpp-httplib-dev libpugixml-dev libzip-dev
  libcurl4-openssl-dev libssl-dev libicu-dev libcli11-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-noto-color-emoji xvfb zip unzip curl python3 openssl
  chromium nodejs node-jsdom
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
)
# bench/run also needs a load generator and a reference web server.
if [ "${1:-}" = "--bench" ]; then PACKAGES+=(wrk nginx); fi
# The Windows cross build takes zlib as Debian builds it for MinGW, its source packages through
# dpkg-source, and runs its test programs under wine (libwine-dev: the tablet headers Qt's Windows
# plugin includes, which Debian's Qt source leaves out; Symbola: outlines of the symbols and emoji that
# Windows draws from its Segoe UI fonts; xdotool and ImageMagick drive the desk check and take its
# screenshots).
if [ "${1:-}" = "--windows" ]; then PACKAGES+=(libz-mingw-w64-dev dpkg-dev wine wine64 libwine-dev fonts-symbola python3-fonttools xdotool imagemagick); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
