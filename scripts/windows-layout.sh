#!/usr/bin/env bash
# Makes a folder of cross-built Windows programs run as it is: Qt's plugins in the folders Qt looks
# for beside the program, a qt.conf, and every DLL the programs and plugins import that comes from
# the Qt build or MinGW's runtime, found by reading the import tables (there is no windeployqt for
# this build). Programs linked without Qt import no such DLL and get none.
#   scripts/windows-layout.sh FOLDER [QT-PREFIX]   (default: $TAVRINE_MINGW_DEPS/qt)
set -euo pipefail
dest="$(realpath "$1")"
qt="${2:-${TAVRINE_MINGW_DEPS:-$HOME/.cache/tavrine-mingw-deps}/qt}"
triple=x86_64-w64-mingw32
objdump="$triple-objdump"
gcc_runtime="$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
search=("$qt/bin" "$gcc_runtime" "/usr/$triple/lib")

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }

# Plugins by what the programs use: the Windows platform (and the off-screen one the widget tests
# run on), the native style, .ico and the other image formats the window loads, TLS for Network.
uses_qt=0
for exe in "$dest"/*.exe; do
  if imports "$exe" | grep -qi '^Qt6Widgets\.dll$'; then uses_qt=1; fi
done
if [ "$uses_qt" -eq 0 ]; then
  echo "windows-layout: no program in $dest uses Qt"
  exit 0
fi
[ -f "$qt/bin/Qt6Core.dll" ] || { echo "windows-layout: no Qt in $qt (scripts/windows-deps.sh)" >&2; exit 2; }
plugins=(platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll imageformats/qico.dll
  imageformats/qjpeg.dll imageformats/qgif.dll)
if compgen -G "$dest/Qt6Network.dll" >/dev/null || { for exe in "$dest"/*.exe; do imports "$exe"; done; } |
  grep -qi '^Qt6Network\.dll$'; then
  plugins+=(tls/qschannelbackend.dll tls/qcertonlybackend.dll)
fi
for plugin in "${plugins[@]}"; do
  [ -f "$qt/plugins/$plugin" ] || continue
  mkdir -p "$dest/$(dirname "$plugin")"
  cp -f "$qt/plugins/$plugin" "$dest/$plugin"
done

# Qt looks for plugins beside the program. DirectWrite draws the text: Qt's default GDI engine
# leaves fallback glyphs (Chinese in an edit field, emoji) out where a font lacks them, and
# DirectWrite is the engine Windows' own programs and newer Qt versions use.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n[Platforms]\r\nWindowsArguments = fontengine=directwrite\r\n' \
  >"$dest/qt.conf"

# Qt's own Chinese texts for the standard dialogs (确定/取消); the .qm files are the same on every
# platform, so Debian's serve. The desk looks for them in translations/ beside itself.
qm=/usr/share/qt6/translations/qtbase_zh_CN.qm
[ -f "$qm" ] || { echo "windows-layout: $qm is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
mkdir -p "$dest/translations"
cp "$qm" "$dest/translations/"

# Every DLL imported, directly or through another, that one of the search folders holds.
declare -A seen=()
queue=("$dest"/*.exe)
while IFS= read -r -d '' plugin; do queue+=("$plugin"); done < <(find "$dest" -mindepth 2 -name '*.dll' -print0)
while [ ${#queue[@]} -gt 0 ]; do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  while IFS= read -r dll; do
    key="${dll,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for dir in "${search[@]}"; do
      found="$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)"
      if [ -n "$found" ]; then
        cp -f "$found" "$dest/"
        queue+=("$found")
        break
      fi
    done
  done < <(imports "$file")
done
echo "windows-layout: $dest: $(find "$dest" -maxdepth 1 -name '*.dll' | wc -l) DLLs, plugins: ${plugins[*]}"
