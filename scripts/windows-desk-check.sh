#!/usr/bin/env bash
# TavrineDesk.exe under wine as a user meets it: the release package unpacked into an empty wine
# prefix (fonts for Chinese and emoji linked into its Fonts folder), started on an Xvfb display.
# It must answer /health, show the launcher window, open the workbench view, show its tray icon,
# and end through the tray's "彻底退出". With an update key it then runs the update hand-off: a
# local update service offers the package again (with a marker file), the desk downloads and
# verifies it, starts TavrineUpdater.exe and exits, and the updater installs and starts the new desk.
# Screenshots land in SHOTS (default: the package's folder /shots).
#   scripts/windows-desk-check.sh --package ZIP [--update-key KEY.pem] [--shots SHOTS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
zip=""
key=""
shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --package) zip="$(realpath "$2")" && shift 2 ;;
    --update-key) key="$(realpath "$2")" && shift 2 ;;
    --shots) shots="$(realpath -m "$2")" && shift 2 ;;
    *) sed -n '2,10p' "$0" >&2 && exit 2 ;;
  esac
done
[ -f "$zip" ] || { echo "windows-desk-check: no package (--package ZIP)" >&2; exit 2; }
name="$(basename "$zip" .zip)"
work="$(dirname "$zip")/desk-check"
shots="${shots:-$(dirname "$zip")/shots}"
rm -rf "$work"
mkdir -p "$work" "$shots"
log() { echo "windows-desk-check: $*"; }

# A display of our own, before wine starts: the prefix's first processes (explorer, which keeps the
# tray and the windows) stay on the display they were started with.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display"
desk_pid=""
cleanup() {
  [ -n "$desk_pid" ] && kill "$desk_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# An empty prefix; no Mono or Gecko offers to install themselves.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
# Chinese texts, symbols and emoji need fonts that a fresh prefix lacks: Debian's Noto and DejaVu
# fonts, seen by wine in the Windows font folder.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for font in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc \
  /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf; do
  [ -f "$font" ] && ln -sf "$font" "$fonts/"
done
# The labels' symbols and emoji come, on Windows, from Segoe UI Symbol and Segoe UI Emoji, the
# families Qt falls back to for them. Qt only falls back to families DirectWrite lists, and it lists
# the fonts registered under CurrentVersion\Fonts: Symbola is copied in under each of those names
# (Debian's Python, whose fonttools install-deps --windows installs) and registered.
symbola=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
if [ -f "$symbola" ]; then
  for family in "Segoe UI Symbol" "Segoe UI Emoji"; do
    /usr/bin/python3 - "$symbola" "$fonts/${family// /}.ttf" "$family" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
for record in font["name"].names:
    if record.nameID in (1, 3, 4, 6, 16):
        text = sys.argv[3] if record.nameID != 6 else sys.argv[3].replace(" ", "")
        record.string = text
font.save(sys.argv[2])
PY
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v "$family (TrueType)" \
      /d "${family// /}.ttf" /f >/dev/null 2>&1
  done
fi

shot() {
  import -window root "$shots/$1.png"
  log "screenshot $shots/$1.png"
}

# Unpacked as Explorer would: UTF-8 names, into a folder of the prefix's C: drive.
install_root="$WINEPREFIX/drive_c/Tavrine"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$install_root"
install="$install_root/$name"
[ -f "$install/TavrineDesk.exe" ] || { echo "windows-desk-check: no TavrineDesk.exe at the package's top" >&2; exit 1; }

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
health() { curl -s --max-time 2 "http://127.0.0.1:$port/health"; }
wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local limit=$1
  shift
  for _ in $(seq $((limit * 4))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done
  return 1
}
start_desk() {
  (cd "$install" && TAVRINE_CONTROL_PORT="$port" exec wine TavrineDesk.exe >>"$work/desk.log" 2>&1) &
  desk_pid=$!
}
click_in() {  # click_in WINDOW X Y [BUTTON]: a click at a point of the window
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
}
desk_window() { xdotool search --onlyvisible --name "$1" | head -n 1; }
# The tray icon's menu. A right-click that lands while the icon's tool tip comes up shows only the
# tip, so the click is repeated until a new window of a menu's height appears.
open_tray_menu() {
  local tray before id
  tray="$(xdotool search --name "Wine System Tray" | head -n 1)"
  [ -n "$tray" ] || return 1
  for _ in 1 2 3 4 5; do
    before=" $(xdotool search --onlyvisible --class '.*' 2>/dev/null | tr '\n' ' ')"
    click_in "$tray" 10 10 3
    for _ in $(seq 16); do
      sleep 0.25
      for id in $(xdotool search --onlyvisible --class '.*' 2>/dev/null); do
        case "$before" in *" $id "*) continue ;; esac
        menu_HEIGHT=0
        eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed 's/^/menu_/')"
        [ "${menu_HEIGHT:-0}" -ge 40 ] && return 0
      done
    done
    xdotool key Escape
    sleep 1
  done
  return 1
}

local_app_data="$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
settings="$(winepath -u "$local_app_data" 2>/dev/null)/OrlentaMultiLauncher"
control() {  # control METHOD PATH [BODY]
  curl -s --max-time 10 -X "$1" -H "Authorization: Bearer $(cat "$settings/codex_control_token.txt")" \
    -H 'Content-Type: application/json' ${3:+--data "$3"} "http://127.0.0.1:$port$2"
}

t0=$(date +%s)
start_desk
wait_for 120 health || { tail -n 20 "$work/desk.log" >&2; echo "windows-desk-check: /health never answered" >&2; exit 1; }
log "/health after $(($(date +%s) - t0)) s: $(health)"
wait_for 120 desk_window "Tavrine" || { echo "windows-desk-check: no window" >&2; exit 1; }
log "launcher window after $(($(date +%s) - t0)) s"
sleep 2
shot launcher

# The Start-menu entry: no PowerShell in a wine prefix, so the start must go on without one.
app_data="$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)"
menu="$app_data/Microsoft/Windows/Start Menu/Programs/Tavrine工作台"
if [ -n "$(find "$menu" -name '*.lnk' 2>/dev/null)" ]; then
  log "Start menu: $(find "$menu" -name '*.lnk' -printf '%f ')"
else
  log "Start menu: no shortcut (no PowerShell here); the desk started all the same"
fi

# The workbench view, from the launcher's "▦  任务栏" button.
window="$(desk_window "Tavrine")"
eval "$(xdotool getwindowgeometry --shell "$window")"
log "launcher window ${WIDTH}x${HEIGHT} at $X,$Y"
# The button sits at the right of the launcher's header (900 px wide at 100 %).
click_in "$window" $((WIDTH - 176)) 40
sleep 6
window="$(desk_window "任务栏")" || true
if [ -n "$window" ]; then
  log "workbench view open: $(xdotool getwindowname "$window")"
else
  echo "windows-desk-check: the workbench view did not open" >&2
  exit 1
fi
shot workbench

# The tray: wine shows notification icons in its own "Wine System Tray" window when the display
# has no tray of its own. Right-click on our icon, then the menu's last entry "彻底退出".
[ -n "$(xdotool search --name "Wine System Tray" | head -n 1)" ] || { echo "windows-desk-check: no tray icon" >&2; exit 1; }
log "tray icon shown"
open_tray_menu || { shot tray-no-menu; echo "windows-desk-check: the tray icon's menu did not open" >&2; exit 1; }
sleep 0.5
shot tray-menu
xdotool key Up Return
if wait_for 30 bash -c "! kill -0 $desk_pid 2>/dev/null"; then
  answer="$(health || true)"
  log "exited through the tray's 彻底退出 after $(($(date +%s) - t0)) s; /health now: ${answer:-no answer}"
else
  echo "windows-desk-check: the desk did not exit through the tray" >&2
  exit 1
fi
desk_pid=""

[ -n "$key" ] || exit 0
# The update hand-off. The offered package is this one plus a marker file, signed with the key
# whose public half the programs were built with (package-windows.sh --key).
update="$work/update"
mkdir -p "$update"
python3 - "$zip" "$update/next.zip" "$name" <<'PY'
import shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a") as z:
    z.writestr(sys.argv[3] + "/update-marker.txt", "installed by TavrineUpdater\n")
PY
"$here/scripts/sign-update.sh" "$update/next.zip" "$key" >"$update/record.json"
update_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 - "$update_port" "$update/next.zip" "$update/record.json" >"$work/update-server.log" 2>&1 <<'PY' &
import http.server, json, sys
port, package, record = int(sys.argv[1]), sys.argv[2], json.load(open(sys.argv[3]))
release = dict(record, update_available=True, latest_version="9.9.9", release_notes="测试更新",
               download_endpoint="/download")
downloaded = False  # once fetched, the release is the installed one: nothing more is offered
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.answer(json.dumps(dict(release, update_available=not downloaded)).encode(), "application/json")
    def do_POST(self):
        global downloaded
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.answer(open(package, "rb").read(), "application/zip")
        downloaded = True
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null || true; cleanup' EXIT
python3 - "$settings/launcher_settings.json" "http://127.0.0.1:$update_port" <<'PY'
import json, sys
path, url = sys.argv[1], sys.argv[2]
settings = json.load(open(path, encoding="utf-8"))
settings["update_base_url"] = url
json.dump(settings, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
t0=$(date +%s)
start_desk
wait_for 120 health || { echo "windows-desk-check: the desk did not start again" >&2; exit 1; }
wait_for 60 desk_window "发现新版本" || { echo "windows-desk-check: no update offer" >&2; exit 1; }
sleep 1
shot update-offer
offer="$(desk_window "发现新版本")"
xdotool windowfocus --sync "$offer" key --window "$offer" Return 2>/dev/null || xdotool key Return
old_desk=$desk_pid
if ! wait_for 120 bash -c "! kill -0 $old_desk 2>/dev/null"; then
  echo "windows-desk-check: the desk did not exit for the update" >&2
  exit 1
fi
desk_pid=""
log "the desk handed over to the updater and exited after $(($(date +%s) - t0)) s"
wait_for 120 health || { echo "windows-desk-check: the updated desk did not start" >&2; exit 1; }
[ -f "$install/update-marker.txt" ] || { echo "windows-desk-check: the package's new file is not installed" >&2; exit 1; }
log "updated desk answers /health after $(($(date +%s) - t0)) s; installed: update-marker.txt;" \
  "backup: $(ls "$install/.tavrine-update" 2>/dev/null | tr '\n' ' ')"
wait_for 30 desk_window "Tavrine" && sleep 2 && shot after-update
open_tray_menu || { shot updated-tray-no-menu; echo "windows-desk-check: the updated desk's tray menu did not open" >&2; exit 1; }
sleep 0.5
shot updated-tray-menu
xdotool key Up Return
if ! wait_for 30 bash -c "! curl -s --max-time 1 http://127.0.0.1:$port/health"; then
  shot updated-no-exit
  echo "windows-desk-check: the updated desk did not exit through the tray" >&2
  exit 1
fi
log "the updated desk exited through the tray"
