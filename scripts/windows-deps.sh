#!/usr/bin/env bash
# Builds the libraries the Windows programs need for MinGW-w64 from Debian's source packages (their
# patches applied by dpkg-source), into a cache folder outside the tree: OpenSSL, curl, libzip,
# pugixml, ICU, nlohmann-json, cpp-httplib, GoogleTest, CLI11, fmt and spdlog static, and Qt's base
# module as DLLs (in PREFIX/qt). The source lines come from this machine's configured package sources. A library
# whose stamp is present is not built again, so a broken-off run continues where it stopped.
# Times on 2 cores shared with other builds: the static libraries 14 min at a load of 2 to 4 (ICU 8,
# OpenSSL 3, curl 2); Qt, 1,263 build steps, about 80 min at a load of 7 to 10 (18 min idle).
#   scripts/windows-deps.sh [PREFIX]   (default: $TAVRINE_MINGW_DEPS or ~/.cache/tavrine-mingw-deps)
#   TAVRINE_DEPS_ONLY="qt6-base" scripts/windows-deps.sh   builds only the steps named
# Then: TAVRINE_MINGW_DEPS=PREFIX scripts/windows-check.sh
#
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cache="$(realpath -m "${1:-${TAVRINE_MINGW_DEPS:-$HOME/.cache/tavrine-mingw-deps}}")"
case "$cache/" in "$here"/*)
  echo "windows-deps: the cache must lie outside the source tree" >&2
  exit 2
  ;;
esac
prefix="$cache"
src="$cache/.src"
build="$cache/.build"
stamps="$cache/.stamps"
mkdir -p "$src" "$build" "$stamps"
jobs="${TAVRINE_DEPS_JOBS:-$(nproc)}"
triple=x86_64-w64-mingw32
toolchain="$here/cmake/mingw-w64.cmake"

"$here/scripts/install-deps.sh" --windows

# Source packages through a private apt state, so the machine's own sources stay as they are.
apt_dir="$cache/.apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Get::Only-Source=true")
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"

# The machine's configured sources (one-line lists and deb822 files, where apt itself looks), each
# binary entry turned into its source entry; the keyrings they name stay as they are.
source_lines() {
  local list parts f
  eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
  for f in "$list" "$parts"*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb(-src)?[[:space:]]+/deb-src /p' "$f"
  done
  for f in "$parts"*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are kept whole; one that names deb becomes deb-src, one without it is left out.
    awk 'function flush() { if (keep) printf "%s\n", text; text = ""; keep = 0 }
         /^[[:space:]]*$/ { flush(); next }
         /^#/ { next }
         tolower($1) == "types:" { keep = / deb( |$)/ || / deb-src( |$)/; $0 = "Types: deb-src" }
         { text = text $0 "\n" }
         END { flush() }' "$f"
  done
}
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
source_lines | awk '/^deb-src /' | sort -u >"$apt_dir/sources.list.new"
source_lines | awk '!/^deb-src /' >"$apt_dir/machine.sources.new"
if [ ! -s "$apt_dir/sources.list.new" ] && ! grep -qi '^URIs:' "$apt_dir/machine.sources.new"; then
  echo "windows-deps: no package source is configured on this machine (apt-config: Dir::Etc::SourceList, SourceParts)" >&2
  exit 2
fi
# Fetch the indexes again only when the machine's sources changed.
if [ ! -f "$apt_dir/updated" ] || ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list" ||
  ! cmp -s "$apt_dir/machine.sources.new" "$apt_dir/parts/machine.sources"; then
  rm -f "$apt_dir/updated"
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  mv "$apt_dir/machine.sources.new" "$apt_dir/parts/machine.sources"
  apt-get "${apt_opts[@]}" update -qq
  touch "$apt_dir/updated"
else
  rm -f "$apt_dir/sources.list.new" "$apt_dir/machine.sources.new"
fi

# Unpacks one source package (patched) and prints its folder; a second argument pins its version.
fetch() {
  local pkg="$1" version="${2:-}"
  if [ ! -f "$src/$pkg.dir" ]; then
    if [ -n "$version" ]; then
      (cd "$src" && apt-get "${apt_opts[@]}" source -qq "$pkg=$version" >/dev/null) || return 1
    else
      # The security archive's index can name a file its mirror does not hold yet; then the release's.
      (cd "$src" && { apt-get "${apt_opts[@]}" source -qq "$pkg" >/dev/null 2>&1 ||
        apt-get "${apt_opts[@]}" source -qq "$pkg/$codename" >/dev/null; })
    fi
    find "$src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n 1 >"$src/$pkg.dir"
  fi
  [ -s "$src/$pkg.dir" ] || { echo "windows-deps: no source of $pkg" >&2; return 1; }
  cat "$src/$pkg.dir"
}

# cmake_dep NAME SOURCE-PACKAGE [CMAKE-ARGS...]
cmake_dep() {
  local name="$1" dir
  dir="$(fetch "$2")" || return 1
  shift 2
  cmake -S "$dir" -B "$build/$name" -G Ninja --toolchain "$toolchain" -DTAVRINE_MINGW_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_TESTING=OFF "$@" || return 1
  cmake --build "$build/$name" --parallel "$jobs" || return 1
  cmake --install "$build/$name"
}

step() {
  local name="$1"
  shift
  # TAVRINE_DEPS_ONLY="qt6-base ..." builds only the steps it names.
  if [ -n "${TAVRINE_DEPS_ONLY:-}" ] && [[ " $TAVRINE_DEPS_ONLY " != *" $name "* ]]; then
    return
  fi
  if [ -f "$stamps/$name" ]; then
    echo "windows-deps: $name (cached)"
    return
  fi
  local start
  start=$(date +%s)
  echo "windows-deps: building $name (log: $build/$name.log)"
  if ! "$@" >"$build/$name.log" 2>&1; then
    tail -n 30 "$build/$name.log" >&2
    echo "windows-deps: $name failed" >&2
    exit 1
  fi
  touch "$stamps/$name"
  echo "windows-deps: $name in $(($(date +%s) - start)) s"
}

build_openssl() {
  local dir
  dir="$(fetch openssl)" || return 1
  rm -rf "$build/openssl" && cp -a "$dir" "$build/openssl"
  (cd "$build/openssl" &&
    ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$triple- \
      --prefix="$prefix" --libdir=lib &&
    make -j"$jobs" build_libs && make install_dev) || return 1
}

build_curl() {
  cmake_dep curl curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DCURL_ZLIB=ON
}

build_libzip() {
  cmake_dep libzip libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_icu() {
  local dir
  dir="$(fetch icu)" || return 1
  # ICU builds its data with its own tools: a build for this machine first, then the cross build.
  mkdir -p "$build/icu-host" "$build/icu-cross"
  (cd "$build/icu-host" && "$dir/source/runConfigureICU" Linux --disable-tests --disable-samples \
    --disable-extras && make -j"$jobs") || return 1
  (cd "$build/icu-cross" &&
    "$dir/source/configure" --host=$triple --with-cross-build="$build/icu-host" --prefix="$prefix" \
      --enable-static --disable-shared --disable-tests --disable-samples --disable-tools --disable-extras \
      CFLAGS=-DU_STATIC_IMPLEMENTATION CXXFLAGS=-DU_STATIC_IMPLEMENTATION &&
    make -j"$jobs" && make install) || return 1
  # The data the static build packs is lib/sicudt.a; what installs as libsicudt.a is the stub.
  cp -f "$build/icu-cross/lib/sicudt.a" "$prefix/lib/libsicudt.a" || return 1
  # A static ICU on Windows is named sicu*; FindICU looks for the usual names.
  for lib in uc in dt; do
    [ -f "$prefix/lib/libsicu$lib.a" ] && cp -f "$prefix/lib/libsicu$lib.a" "$prefix/lib/libicu$lib.a"
  done
  [ -f "$prefix/lib/libicuin.a" ] && cp -f "$prefix/lib/libicuin.a" "$prefix/lib/libicui18n.a"
  [ -f "$prefix/lib/libicudt.a" ] && cp -f "$prefix/lib/libicudt.a" "$prefix/lib/libicudata.a"
  true
}

step openssl build_openssl
step curl build_curl
step libzip build_libzip
step pugixml cmake_dep pugixml pugixml
step icu build_icu
step nlohmann-json cmake_dep nlohmann-json nlohmann-json3 -DJSON_BuildTests=OFF
# Header-only: the split, compiled form of Debian's package needs a library we do not build.
step cpp-httplib cmake_dep cpp-httplib cpp-httplib -DHTTPLIB_COMPILE=OFF \
  -DHTTPLIB_REQUIRE_OPENSSL=OFF -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF \
  -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
step googletest cmake_dep googletest googletest -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
step cli11 cmake_dep cli11 cli11 -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
  -DCLI11_BUILD_DOCS=OFF
# The diagnostics log: spdlog header-only over fmt header-only (Debian's spdlog source has no bundled fmt).
step fmt cmake_dep fmt fmtlib -DFMT_TEST=OFF -DFMT_DOC=OFF
step spdlog cmake_dep spdlog spdlog -DSPDLOG_FMT_EXTERNAL_HO=ON -DSPDLOG_BUILD_EXAMPLE=OFF \
  -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON
# Qt's base module as DLLs (the form its licence expects a program to ship), from Debian's source of
# the very version whose host tools (moc, rcc, uic) are installed, into its own prefix.
qt_prefix="$cache/qt"
build_qt() {
  local version dir
  version="$(dpkg-query -W -f='${Version}' qt6-base-dev)" || return 1
  dir="$(fetch qt6-base "$version")" || return 1
  # Debian's source drops the tablet headers the Windows plugin includes; wine's LGPL ones (libwine-dev)
  # stand in, through wrappers: their own folder holds a whole Windows SDK that would hide MinGW's, and
  # they use three macros of wine's SDK and of the original header.
  mkdir -p "$dir/src/3rdparty/wintab"
  cat >"$dir/src/3rdparty/wintab/wintab.h" <<'EOF_WINTAB'
#pragma once
#include <windows.h>
#ifndef API
#define API WINAPI
#endif
#ifndef WINELIB_NAME_AW
#define WINELIB_NAME_AW(name) name##W
#endif
#ifndef DECL_WINELIB_TYPE_AW
#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "/usr/include/wine/wine/windows/wintab.h"
EOF_WINTAB
  printf '#pragma once\n#include "wintab.h"\n#include "/usr/include/wine/wine/windows/pktdef.h"\n' \
    >"$dir/src/3rdparty/wintab/pktdef.h"
  # pkg-config off through Qt's own switch (the toolchain's hides functions Qt's find modules call).
  # OpenGL off
  # through INPUT_opengl (FEATURE_opengl is ignored on Windows); direct2d stays, the Windows plugin's
  # DirectWrite font database needs it. Every third-party library is Qt's bundled copy.
  cmake -S "$dir" -B "$build/qt6-base" -G Ninja --toolchain "$toolchain" -DTAVRINE_MINGW_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_prefix" -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=OFF -DINPUT_opengl=no -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    -DINPUT_openssl=no -DFEATURE_schannel=ON -DFEATURE_direct2d=ON -DFEATURE_directwrite=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_system_textmarkdownreader=OFF || return 1
  cmake --build "$build/qt6-base" --parallel "$jobs" || return 1
  cmake --install "$build/qt6-base"
}
step qt6-base build_qt
echo "windows-deps: ready in $prefix (Qt in $qt_prefix)"
