#!/usr/bin/env bash
# Makes the Windows release: the folder a user unpacks and runs (the three programs, Qt's DLLs and
# plugins, MinGW's runtime DLLs, resources/, the licence texts of every library inside), zipped as
# "Tavrine工作台-{version}-win64.zip". With a signing key the programs are built with its public key,
# and the release record members of the same zip as an update package (package_size, sha256,
# signature) are written beside it: the zip holds one top folder, which the updater installs.
# Then the package is unpacked into an empty wine prefix and started there
# (scripts/windows-desk-check.sh --package); --no-start leaves that out.
#   scripts/package-windows.sh [--key KEY.pem] [--update-url URL] [--no-start] [BUILD-FOLDER] [OUT-FOLDER]
#   (defaults: build-mingw, the cross build of scripts/windows-check.sh, made here when missing;
#    OUT-FOLDER: BUILD-FOLDER/package)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deps="${TAVRINE_MINGW_DEPS:-$HOME/.cache/tavrine-mingw-deps}"
key=""
url=""
start_it=1
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$(realpath "$2")" && shift 2 ;;
    --update-url) url="$2" && shift 2 ;;
    --no-start) start_it=0 && shift ;;
    -*) sed -n '2,12p' "$0" >&2 && exit 2 ;;
    *) break ;;
  esac
done
build="$(realpath -m "${1:-$here/build-mingw}")"
out="$(realpath -m "${2:-$build/package}")"
version="$(sed -n 's/^project(Tavrine VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
name="Tavrine工作台-$version-win64"
triple=x86_64-w64-mingw32

[ -f "$build/CMakeCache.txt" ] || "$here/scripts/windows-check.sh" --build-only "$build"
if [ -n "$key" ]; then
  jwk="$("$here/scripts/sign-update.sh" --public-jwk "$key")"
  x="$(printf '%s' "$jwk" | sed -n 's/.*"x": "\([^"]*\)".*/\1/p')"
  y="$(printf '%s' "$jwk" | sed -n 's/.*"y": "\([^"]*\)".*/\1/p')"
  cmake "$build" -DTAVRINE_UPDATE_KEY_X="$x" -DTAVRINE_UPDATE_KEY_Y="$y" ${url:+-DTAVRINE_UPDATE_BASE_URL="$url"} >/dev/null
fi
cmake --build "$build" --parallel "${TAVRINE_JOBS:-$(nproc)}" --target TavrineDesk TavrineBridge TavrineUpdater

folder="$out/$name"
rm -rf "$folder" "$out/$name.zip" "$out/$name.release.json"
mkdir -p "$folder"
for program in TavrineDesk TavrineBridge TavrineUpdater; do
  [ -f "$build/bin/$program.exe" ] || { echo "package-windows: $build/bin/$program.exe was not built (is Qt there?)" >&2; exit 1; }
  "$triple-strip" -o "$folder/$program.exe" "$build/bin/$program.exe"
done
cp -r "$build/bin/resources" "$folder/resources"
"$here/scripts/windows-layout.sh" "$folder" "$deps/qt"  # with Qt's Chinese texts
# Debug sections off the DLLs too (libstdc++ alone carries 20 MB of them).
find "$folder" -name '*.dll' -exec "$triple-strip" --strip-unneeded {} +

# Licences: each library's Debian copyright file (which names every author and licence in its
# source) and the licence files its source ships.
licences="$folder/licences"
mkdir -p "$licences"
for pkg in qt6-base openssl curl libzip icu pugixml nlohmann-json3 cpp-httplib cli11; do
  src_dir="$(cat "$deps/.src/$pkg.dir" 2>/dev/null || true)"
  [ -d "$src_dir" ] || { echo "package-windows: no source of $pkg in $deps/.src" >&2; exit 1; }
  mkdir -p "$licences/$pkg"
  cp "$src_dir/debian/copyright" "$licences/$pkg/copyright.txt"
  find "$src_dir" -maxdepth 1 \( -iname 'LICENSE*' -o -iname 'COPYING*' \) -type f -exec cp {} "$licences/$pkg/" \;
  if [ -d "$src_dir/LICENSES" ]; then cp -r "$src_dir/LICENSES" "$licences/$pkg/"; fi
done
mkdir -p "$licences/qt6-translations-l10n"
cp /usr/share/doc/qt6-translations-l10n/copyright "$licences/qt6-translations-l10n/copyright.txt"
# Qt's bundled third-party code built for Windows (its qt_attribution.json names the licence where
# no licence file exists), and what MinGW and wine's tablet headers put into the programs.
qt_3rdparty="$(cat "$deps/.src/qt6-base.dir")/src/3rdparty"
for dir in "$qt_3rdparty"/*/; do
  part="$(basename "$dir")"
  case "$part" in android | gradle | wasm | xcb | dbus-ifaces | wintab) continue ;; esac
  mkdir -p "$licences/qt6-base/3rdparty/$part"
  find "$dir" -maxdepth 1 -type f \( -iname '*LICEN[CS]E*' -o -iname 'COPYING*' -o -name qt_attribution.json \) \
    -exec cp {} "$licences/qt6-base/3rdparty/$part/" \;
done
for pkg in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev libz-mingw-w64-dev libwine-dev; do
  mkdir -p "$licences/$pkg"
  cp "/usr/share/doc/$pkg/copyright" "$licences/$pkg/copyright.txt"
done
for text in LGPL-3 GPL-3; do cp "/usr/share/common-licenses/$text" "$licences/$text.txt"; done

# Names in UTF-8 with the flag that says so (Python's zipfile sets it), so Windows shows 工作台.
(cd "$out" && python3 - "$name" <<'EOF'
import os, sys, zipfile
top = sys.argv[1]
with zipfile.ZipFile(top + ".zip", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            z.write(os.path.join(root, f))
EOF
)
size=$(du -sh "$out/$name.zip" | cut -f1)
echo "package-windows: $out/$name.zip ($size, $(find "$folder" -type f | wc -l) files, unpacked $(du -sh "$folder" | cut -f1))"
if [ -n "$key" ]; then
  "$here/scripts/sign-update.sh" "$out/$name.zip" "$key" >"$out/$name.release.json"
  echo "package-windows: release record members in $out/$name.release.json"
fi
if [ "$start_it" -eq 1 ]; then
  "$here/scripts/windows-desk-check.sh" --package "$out/$name.zip" ${key:+--update-key "$key"}
fi
