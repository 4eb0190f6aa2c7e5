#!/usr/bin/env bash
# Load test of the local server: requests/s and latency of /health and /api/status, beside a
# static file served by nginx on loopback as this machine's reference. Not part of the tests.
#
#   bench/server_load.sh [path/to/TavrineDesk]     (default: build/bin/TavrineDesk)
#   DURATION=10s CONNECTIONS=16 THREADS=2 bench/server_load.sh
#
# Installs wrk and nginx from Debian when missing. TavrineDesk runs headless in a temporary
# settings folder, so the user's own data is never touched.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
desk="${1:-${TAVRINE_BUILD_DIR:-$here/build}/bin/TavrineDesk}"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-16}"
threads="${THREADS:-2}"
desk_port="${DESK_PORT:-18541}"
nginx_port="${NGINX_PORT:-18542}"

[ -x "$desk" ] || { echo "TavrineDesk not found at $desk (build it first)" >&2; exit 1; }

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
desk_pid=""; nginx_pid=""
cleanup() {
  [ -n "$desk_pid" ] && kill "$desk_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# TavrineDesk, headless, in its own settings folder.
mkdir -p -m 700 "$work/appdata"
LOCALAPPDATA="$work/appdata" TAVRINE_CONTROL_PORT="$desk_port" QT_QPA_PLATFORM=offscreen \
  "$desk" >"$work/desk.log" 2>&1 &
desk_pid=$!
for _ in $(seq 1 200); do
  curl -fsS "http://127.0.0.1:$desk_port/health" >/dev/null 2>&1 && break
  sleep 0.05
done
curl -fsS "http://127.0.0.1:$desk_port/health" >/dev/null || { cat "$work/desk.log"; exit 1; }
token="$(cat "$work/appdata/OrlentaMultiLauncher/codex_control_token.txt")"

# nginx on loopback serving a file the size of a /health reply. Its workers drop root, so the
# served folder must be readable by others; the workbench's own folder stays private.
mkdir -p "$work/nginx/html" "$work/nginx/logs"
curl -fsS "http://127.0.0.1:$desk_port/health" >"$work/nginx/html/health.json"
chmod 700 "$work/appdata"
chmod 755 "$work" "$work/nginx" "$work/nginx/html"
chmod 644 "$work/nginx/html/health.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$nginx_port/health.json" >/dev/null 2>&1 && break
  sleep 0.05
done

# Every run closes its connection after one request, as the workbench server always does.
run() {
  local label="$1"; shift
  echo "== $label"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "Connection: close" "$@" \
    | grep -E "Requests/sec|Latency|50%|90%|99%|requests in|Socket errors|Non-2xx"
}
run "nginx static file (reference)" "http://127.0.0.1:$nginx_port/health.json"
run "TavrineDesk /health" "http://127.0.0.1:$desk_port/health"
run "TavrineDesk /api/status (UI-thread pump: 20 per 100 ms by design)" \
  -H "Authorization: Bearer $token" "http://127.0.0.1:$desk_port/api/status"
