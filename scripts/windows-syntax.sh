#!/usr/bin/env bash
# Compiles every Windows source (the *_win32.cpp files and everything that is not Qt or POSIX-only)
# with MinGW-w64 in syntax-only mode, so a Windows compile error fails CI without a Windows machine.
# The third-party headers that vcpkg supplies on Windows come from Debian's -dev packages here,
# exposed one library at a time: the rest of /usr/include would hide MinGW's own C library.
#   scripts/windows-syntax.sh [FILE...]   (paths relative to the source folder; default: every source it covers)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${TAVRINE_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "windows-syntax: $cxx is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tavrine-winsyntax.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The shim: only these headers of /usr/include are visible to the cross compiler. Some live in the
# multiarch folder (curl), some in both (OpenSSL keeps its configuration there).
multiarch="$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
mkdir -p "$work/include" "$work/include-arch"
for name in nlohmann httplib.h zip.h zipconf.h pugixml.hpp pugiconfig.hpp curl gtest gmock CLI unicode \
  openssl benchmark spdlog fmt; do
  found=0
  for dir in /usr/include "/usr/include/$multiarch"; do
    if [ -e "$dir/$name" ]; then
      target="$work/include"
      [ "$dir" = /usr/include ] || target="$work/include-arch"
      ln -s "$dir/$name" "$target/$name"
      found=1
    fi
  done
  if [ "$found" -eq 0 ]; then
    echo "windows-syntax: the headers $name are missing (scripts/install-deps.sh installs them)" >&2
    exit 2
  fi
done

version="$(sed -n 's/^project(Tavrine VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Werror
  -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DUNICODE -D_UNICODE "-DTAVRINE_VERSION=\"${version:-0.0.0}\""
  "-DTAVRINE_RESOURCE_DIR=\"C:/Tavrine/resources\"" "-DTAVRINE_BIN_DIR=\"C:/Tavrine\""
  "-DTAVRINE_SOURCE_DIR=\"C:/Tavrine/src\""
  -I"$here" -isystem "$work/include" -isystem "$work/include-arch")

if [ $# -gt 0 ]; then
  files=("$@")
else
  cd "$here"
  # desk/ui and tests/ui are Qt; *_posix / *_other files are never built on Windows.
  mapfile -t files < <(find common desk bridge updater tests/support tests/unit tests/integration tests/stand_in \
    -name '*.cpp' -not -path 'desk/ui/*' -not -name '*_posix.cpp' -not -name '*_other.cpp' | sort)
fi

jobs="${TAVRINE_SYNTAX_JOBS:-$(nproc)}"
echo "windows-syntax: ${#files[@]} files with $cxx, $jobs at a time"
start=$(date +%s)
mkdir -p "$work/logs"
export cxx work here
compile_one() {
  local file="$1" log
  log="$work/logs/$(printf '%s' "$file" | tr '/' '_').log"
  if ! "$cxx" "${flags[@]}" "$file" >"$log" 2>&1; then
    echo "FAILED $file" >>"$log"
  fi
}
export -f compile_one
# Arrays do not cross into the xargs children: pass the flags through a file.
printf '%s\0' "${flags[@]}" >"$work/flags"
printf '%s\n' "${files[@]}" | (cd "$here" && xargs -P "$jobs" -I{} bash -c \
  'mapfile -d "" -t flags <"$work/flags"; compile_one "$1"' _ {})

failed=()
for log in "$work"/logs/*.log; do
  [ -e "$log" ] || continue
  if grep -q '^FAILED ' "$log"; then
    failed+=("$(sed -n 's/^FAILED //p' "$log")")
    sed '/^FAILED /d' "$log" >&2
  fi
done
echo "windows-syntax: $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "windows-syntax: ${#failed[@]} of ${#files[@]} files do not compile for Windows:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "windows-syntax: all ${#files[@]} files compile for Windows"
