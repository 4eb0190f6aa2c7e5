#!/usr/bin/env python3
"""Turns the outputs of bench/run into one table: work, figure, limit, ratio, target, pass/miss."""
import json
import pathlib
import re
import sys

out = pathlib.Path(sys.argv[1])


def medians(name):
    path = out / f"{name}.json"
    if not path.exists() or path.stat().st_size == 0:
        return {}
    try:
        data = json.loads(path.read_text())
    except json.JSONDecodeError:
        return {}
    found = {}
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name", "median") != "median" or b.get("error_occurred"):
            continue
        base = b.get("run_name", b["name"]).split("/")[0]
        found[base] = b
    return found


def ms(b):
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * factor


rows = []


def row(work, figure, limit, ratio, target, ok):
    rows.append((work, figure, limit, ratio, target, "pass" if ok else "MISS"))


def missing(work, target):
    rows.append((work, "—", "—", "—", target, "not run"))


j = medians("bench_json_store")
if "BM_write_json_10000_videos" in j and "BM_plain_copy_same_size" in j:
    a, b = ms(j["BM_write_json_10000_videos"]), ms(j["BM_plain_copy_same_size"])
    row("write_json, 10,000 video records", f"{a:.1f} ms", f"same bytes written durably + rename {b:.1f} ms",
        f"{a / b:.2f}×", "≤ 5×", a / b <= 5)
else:
    missing("write_json, 10,000 video records", "≤ 5×")

br = medians("bench_bridge").get("BM_bridge_start_and_handshake")
if br:
    cpu, peak = br.get("bridge_cpu_ms", 0), br.get("peak_rss_kB", 0) / 1024
    row("TavrineBridge start → initialize → tools/list → exit", f"{ms(br):.1f} ms wall, {cpu:.1f} ms CPU, "
        f"peak {peak:.1f} MB", "—", "—", "≤ 10 ms CPU, ≤ 8 MB peak", cpu <= 10 and peak <= 8)
else:
    missing("TavrineBridge start → initialize → tools/list → exit", "≤ 10 ms CPU, ≤ 8 MB peak")

server = out / "server.txt"
if server.exists():
    rates = re.findall(r"== (.*)\n(?:.*\n)*?Requests/sec:\s+([\d.]+)", server.read_text())
    by = {label: float(rate) for label, rate in rates}
    nginx = next((v for k, v in by.items() if k.startswith("nginx")), None)
    health = next((v for k, v in by.items() if "/health" in k), None)
    if nginx and health:
        row("/health, wrk, one request per connection", f"{health:,.0f} req/s", f"nginx static file {nginx:,.0f} req/s",
            f"{100 * health / nginx:.0f} %", "≥ 80 %", health >= 0.8 * nginx)
    else:
        missing("/health, wrk, one request per connection", "≥ 80 %")
else:
    missing("/health, wrk, one request per connection", "≥ 80 %")

i = medians("bench_project_inspect")
if "BM_InspectProject" in i and "BM_ReadEveryFileOnce" in i:
    a, b = ms(i["BM_InspectProject"]), ms(i["BM_ReadEveryFileOnce"])
    row("inspection of 500 groups (5,500 files)", f"{a:.0f} ms", f"reading every file once {b:.0f} ms",
        f"{a / b:.2f}×", "≤ 2×", a / b <= 2)
else:
    missing("inspection of 500 groups (5,500 files)", "≤ 2×")

v = medians("bench_videos")
if "BM_RecordBurstAgainstTenThousand" in v:
    a = ms(v["BM_RecordBurstAgainstTenThousand"])
    row("1,000 video reports against 10,000 stored", f"{a:.0f} ms", "—", "—", "< 500 ms", a < 500)
else:
    missing("1,000 video reports against 10,000 stored", "< 500 ms")
if "BM_OrderedDownload200MB" in v and "BM_CurlCommandLine200MB" in v:
    a, b = ms(v["BM_OrderedDownload200MB"]), ms(v["BM_CurlCommandLine200MB"])
    row("ordered download of 200 MB", f"{a:.0f} ms", f"curl -o, then fsync {b:.0f} ms", f"{100 * b / a:.0f} %", "≥ 100 %", b >= a)
else:
    missing("ordered download of 200 MB", "≥ 100 %")

st = medians("bench_status")
for key, work in (("BM_ListAccounts200", "/api/accounts, 200 accounts, 10,000 records"),
                  ("BM_GetStatus200", "/api/status, 200 accounts, 10,000 records")):
    if key in st:
        a = ms(st[key])
        row(work, f"{a:.2f} ms", "—", "—", "< 5 ms", a < 5)
    else:
        missing(work, "< 5 ms")

idle = out / "idle.txt"
if idle.exists() and idle.read_text().strip():
    mb = int(idle.read_text().split()[0]) / 1024
    row("desk idle, launcher shown", f"{mb:.0f} MB resident", "—", "—", "< 80 MB", mb < 80)
else:
    missing("desk idle, launcher shown", "< 80 MB")

polled = out / "pollers.json"
poll_rows = [
    ("50 pollers, 1 poll/s each, 200 accounts, 10,000 records: poll answer", "≤ 120 ms p95"),
    ("same run: UI thread's longest stall (pump lateness)", "< 30 ms"),
    ("same run: desk CPU (utime + stime)", "< 5 % of a core"),
    ("desk resident with 200 accounts, 10,000 records, after the run", "< 120 MB"),
]
p = {}
if polled.exists():
    try:
        p = json.loads(polled.read_text())
    except json.JSONDecodeError:
        p = {}
if p.get("polls"):
    (w1, t1), (w2, t2), (w3, t3), (w4, t4) = poll_rows
    limit = 100 + 20  # one control pump period plus 20 ms
    row(w1, f"p50 {p['p50_ms']:.0f} / p95 {p['p95_ms']:.0f} / max {p['max_ms']:.0f} ms, {p['failures']} failed",
        f"pump period + 20 ms = {limit} ms", f"{p['p95_ms'] / limit:.2f}×", t1,
        p["p95_ms"] <= limit and p["failures"] == 0)
    stall = p.get("longest_stall_ms")
    if isinstance(stall, (int, float)) and stall == stall:
        row(w2, f"{stall:.1f} ms", "—", "—", t2, stall < 30)
    else:
        missing(w2, t2)
    row(w3, f"{p['cpu_percent']:.1f} %", "—", "—", t3, p["cpu_percent"] < 5)
    row(w4, f"{p['rss_mb']:.0f} MB", "—", "—", t4, p["rss_mb"] < 120)
else:
    for work, target in poll_rows:
        missing(work, target)

launches = medians("bench_launch")
launch = launches.get("BM_LaunchTwentyAccountsInOneTick")
if launch:
    a = ms(launch)
    one_by_one = launches.get("BM_LaunchTwentyAccountsOneByOne")
    beside = f"started one by one on the UI thread {ms(one_by_one):.0f} ms" if one_by_one else "—"
    ratio = f"{a / ms(one_by_one):.2f}×" if one_by_one else "—"
    row("20 account browsers started in one launcher tick: UI thread blocked", f"{a:.1f} ms", beside, ratio,
        "< 50 ms", a < 50)
else:
    missing("20 account browsers started in one launcher tick: UI thread blocked", "< 50 ms")

pages = {}
for name in ("bench_workbench_pages", "bench_video_page", "bench_scheduler_page"):
    pages.update(medians(name))
targets = {
    "BM_ProjectCenterRebuild500": ("project center, 500 projects, 200 accounts, rebuild", 50),
    "BM_ProjectCenterRefresh500": ("project center, 500 projects, 200 accounts, 5 s refresh", 10),
    "BM_DetailTableRebuild300": ("project detail, 300 groups, 200 accounts, rebuild", 50),
    "BM_DetailRuntimeRefresh300": ("project detail, 300 groups, 200 accounts, 5 s refresh", 10),
    "BM_VideoListRebuild10000": ("video list, 10,000 records, 200 accounts, rebuild", 50),
    "BM_VideoListRefreshAfterOneVideo": ("video list, 10,000 records, 200 accounts, refresh after one new video", 10),
}
for key, (work, limit_ms) in targets.items():
    if key in pages:
        a = ms(pages[key])
        row(work, f"{a:.1f} ms", "—", "—", f"< {limit_ms} ms", a < limit_ms)
    else:
        missing(work, f"< {limit_ms} ms")

head = ("Work", "Figure", "Limit beside it", "Ratio", "Target", "Result")
widths = [max(len(str(r[c])) for r in rows + [head]) for c in range(len(head))]
print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print("| " + " | ".join(str(x).ljust(w) for x, w in zip(r, widths)) + " |")
for pump, figures in sorted(p.get("pumps", {}).items()):
    print(f"\nLateness of the {pump} pump's turns during the poll run ({figures['turns']} turns, "
          f"latest {figures['max_ms']:.1f} ms):")
    for bucket, count in figures["histogram"].items():
        print(f"  {bucket:>8} ms  {count}")
sys.exit(0 if all(r[5] != "MISS" for r in rows) else 1)
