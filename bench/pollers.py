#!/usr/bin/env python3
"""Extensions polling a loaded desk: 50 account browsers each ask GET /automation/poll once a
second (one request per connection, as the extension does) against the built TavrineDesk holding
200 accounts and 10,000 video records. Reports the answer times, the desk's CPU and resident
memory, and how late the desk's pumps fired (the UI thread's stalls).

    bench/pollers.py path/to/TavrineDesk [result.json]
    POLLERS_DURATION=20 POLLERS=50 POLLERS_SPREAD=1 bench/pollers.py build-release/bin/TavrineDesk

The desk runs headless in a temporary settings folder (LOCALAPPDATA), so the user's own data is
never touched. Its pumps' lateness comes from the file named by TAVRINE_PUMP_LATENESS_FILE: one
JSON line a second per pump while that variable is set (nothing else writes it).
"""
import hashlib
import hmac
import http.client
import json
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ACCOUNTS = int(os.environ.get("POLLERS_ACCOUNTS", "200"))
VIDEOS = int(os.environ.get("POLLERS_VIDEOS", "10000"))
POLLERS = int(os.environ.get("POLLERS", "50"))
DURATION = float(os.environ.get("POLLERS_DURATION", "60"))
WARMUP = float(os.environ.get("POLLERS_WARMUP", "5"))
PORT = int(os.environ.get("POLLERS_PORT", "18561"))
# Over what part of a second the pollers' phases spread: 1 (the default) spreads them evenly, as
# browsers that each poll on their own second do; 0 puts every poll of a round at the same moment,
# the worst case, where the control pump's twenty answers per 100 ms period make the last of 50
# wait two periods.
SPREAD = float(os.environ.get("POLLERS_SPREAD", "1"))
DAYS = 7
AUTOMATION_LABEL = b"tavrine-orlenta-automation"


def local_text(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(epoch))


def seed(data_root, now):
    """accounts.json and videos.json as the desk stores them: accounts in creation order, videos
    newest first, spread over the accounts and the last DAYS days (today included)."""
    rng = random.Random(28)
    accounts = []
    for i in range(ACCOUNTS):
        created = now - 40 * 86400 + i * 60
        accounts.append({"id": f"acc_{int(created)}_{rng.getrandbits(32):08x}", "name": f"账号{i + 1:03d}",
                         "created_at": local_text(created)})
    span = DAYS * 86400
    videos = []
    for n in range(VIDEOS):
        created = now - span * n / VIDEOS  # newest first
        account = accounts[rng.randrange(ACCOUNTS)]
        millis = int(created * 1000)
        videos.append({
            "id": f"video_{millis}_{rng.getrandbits(24):06x}",
            "account_id": account["id"],
            "created_at": local_text(created),
            "account_name": account["name"],
            "url": f"https://video.example.test/{account['id']}/{n}.mp4",
            "poster_url": f"https://video.example.test/{account['id']}/{n}.jpg",
            "title": f"豆包生成视频 {n}",
            "vid": f"v{millis:x}",
            "source": "doubao",
            "watermark_free": n % 3 != 0,
            "source_order": n % 4,
        })
    data_root.mkdir(parents=True)
    (data_root / "accounts.json").write_text(json.dumps(accounts, ensure_ascii=False, indent=2), encoding="utf-8")
    (data_root / "videos.json").write_text(json.dumps(videos, ensure_ascii=False, indent=2), encoding="utf-8")
    return accounts


def proc_cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def proc_rss_kb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def get(path, timeout=70):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.request("GET", path, headers={"Connection": "close"})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


class Poller(threading.Thread):
    def __init__(self, account_id, key, phase, start, end, results):
        super().__init__(daemon=True)
        self.path = "/automation/poll?" + urllib.parse.urlencode({"account_id": account_id, "key": key})
        self.phase, self.start_at, self.end_at, self.results = phase, start, end, results

    def run(self):
        due = self.start_at + self.phase
        while due < self.end_at:
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            began = time.monotonic()
            try:
                status, _ = get(self.path)
            except OSError:
                status = 0
            ended = time.monotonic()
            self.results.append((began, ended - began, status))
            due = max(due + 1.0, ended)  # at most one poll a second, as the extension


def percentile(sorted_values, fraction):
    if not sorted_values:
        return float("nan")
    index = min(len(sorted_values) - 1, max(0, round(fraction * (len(sorted_values) - 1))))
    return sorted_values[index]


def lateness(path, since, until):
    """The pumps' per-second lines within [since, until), merged per pump."""
    merged = {}
    if not path.exists():
        return merged
    for line in path.read_text().splitlines():
        try:
            entry = json.loads(line)
        except json.JSONDecodeError:
            continue
        if not since <= entry.get("time", 0) < until:
            continue
        for pump, figures in entry.get("pumps", {}).items():
            into = merged.setdefault(pump, {"turns": 0, "max_ms": 0.0, "histogram": {}})
            into["turns"] += figures.get("turns", 0)
            into["max_ms"] = max(into["max_ms"], figures.get("max_ms", 0.0))
            for bucket, count in figures.get("histogram", {}).items():
                into["histogram"][bucket] = into["histogram"].get(bucket, 0) + count
    return merged


def main():
    desk = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-release/bin/TavrineDesk").resolve()
    result_file = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
    if not desk.is_file():
        sys.exit(f"TavrineDesk not found at {desk} (build it first)")
    work = pathlib.Path(tempfile.mkdtemp(prefix="tavrine-pollers-"))
    appdata = work / "appdata"
    home = appdata / "OrlentaMultiLauncher"
    lateness_file = work / "pump_lateness.jsonl"
    desk_process = None
    try:
        accounts = seed(home / "data", time.time())
        appdata.chmod(0o700)
        env = dict(os.environ, LOCALAPPDATA=str(appdata), TAVRINE_CONTROL_PORT=str(PORT),
                   QT_QPA_PLATFORM="offscreen", TAVRINE_PUMP_LATENESS_FILE=str(lateness_file))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        log = open(work / "desk.log", "wb")
        desk_process = subprocess.Popen([str(desk)], env=env, stdout=log, stderr=subprocess.STDOUT)
        started = time.monotonic()
        while True:
            try:
                if get("/health", timeout=2)[0] == 200:
                    break
            except OSError:
                pass
            if desk_process.poll() is not None or time.monotonic() - started > 60:
                log.close()
                sys.exit("the desk did not come up:\n" + (work / "desk.log").read_text(errors="replace")[-2000:])
            time.sleep(0.05)
        up_ms = (time.monotonic() - started) * 1000
        token = (home / "codex_control_token.txt").read_text().strip()
        # The key the set-up address hands to the extension (derived from the control token).
        key = hmac.new(token.encode(), AUTOMATION_LABEL, hashlib.sha256).hexdigest()
        probe = get("/automation/poll?" + urllib.parse.urlencode({"account_id": accounts[0]["id"], "key": key}))
        if probe[0] != 200:
            sys.exit(f"the poll was refused: {probe}")

        pollers = min(POLLERS, len(accounts))
        results = []
        begin = time.monotonic() + 0.2
        end = begin + WARMUP + DURATION
        threads = [Poller(accounts[i]["id"], key, SPREAD * i / pollers, begin, end, results) for i in range(pollers)]
        for t in threads:
            t.start()
        measured_from = begin + WARMUP
        time.sleep(max(0.0, measured_from - time.monotonic()))
        cpu_before, wall_before, epoch_before = proc_cpu_seconds(desk_process.pid), time.monotonic(), time.time()
        time.sleep(max(0.0, end - time.monotonic()))
        cpu_after, wall_after, epoch_after = proc_cpu_seconds(desk_process.pid), time.monotonic(), time.time()
        for t in threads:
            t.join(timeout=75)
        time.sleep(1.2)  # the desk's last lateness line of the run
        rss_kb = proc_rss_kb(desk_process.pid)

        warm = sorted(d for b, d, _ in results if b < measured_from)
        timed = [(d, s) for b, d, s in results if b >= measured_from]
        answers = sorted(d for d, _ in timed)
        failures = sum(1 for _, s in timed if s != 200)
        pumps = lateness(lateness_file, epoch_before, epoch_after)
        out = {
            "pollers": pollers, "spread": SPREAD, "accounts": len(accounts), "videos": VIDEOS, "duration_s": DURATION,
            "desk_up_ms": round(up_ms, 1),
            "polls": len(answers), "failures": failures,
            "p50_ms": round(percentile(answers, 0.50) * 1000, 1),
            "p95_ms": round(percentile(answers, 0.95) * 1000, 1),
            "max_ms": round((answers[-1] if answers else float("nan")) * 1000, 1),
            "warmup_polls": len(warm),
            "warmup_p95_ms": round(percentile(warm, 0.95) * 1000, 1),
            "warmup_max_ms": round((warm[-1] if warm else float("nan")) * 1000, 1),
            "cpu_percent": round(100 * (cpu_after - cpu_before) / (wall_after - wall_before), 2),
            "rss_mb": round(rss_kb / 1024, 1),
            "pumps": pumps,
            "longest_stall_ms": round(max((p["max_ms"] for p in pumps.values()), default=float("nan")), 1),
        }
        text = json.dumps(out, ensure_ascii=False, indent=2)
        print(text)
        if result_file:
            result_file.write_text(text)
        for name, figures in sorted(pumps.items()):
            print(f"{name} pump: {figures['turns']} turns, latest {figures['max_ms']:.1f} ms late", file=sys.stderr)
            for bucket, count in figures["histogram"].items():
                print(f"  {bucket:>10} ms  {count}", file=sys.stderr)
    finally:
        if desk_process and desk_process.poll() is None:
            desk_process.send_signal(signal.SIGTERM)
            try:
                desk_process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                desk_process.kill()
                desk_process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
