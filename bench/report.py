#!/usr/bin/env python3
"""Turns bench/run's raw results into Markdown tables and the goal table, and draws the
throughput ratios as an SVG chart.

Interleaved scenarios (s1, s2, s3, s6): every contender ran in one process, taking turns in
blocks; a ratio is taken per round (baseline time per request / contender time per request,
so > 1 is faster than the baseline) and reported as the median and the range over the rounds.
Google Benchmark scenarios (s4, s5): the median over the repetitions."""
import argparse
import collections
import html
import json
import statistics

# The baselines of each scenario's ratios, first one first.
INTERLEAVED_BASELINES = {
    "s1_sync_1_thread": ("raw_reset", "raw_reuse"),
    "s2_sync_8_threads": ("raw_reset", "raw_reuse"),
    "s6_sync_https": ("raw_reset", "raw_reuse"),
    "s5_download_memory": ("raw_reuse",),
    "s5_download_file": ("raw_reuse",),
    "s10_http2_fanout": ("raw_multi",),
    "s11_upload_100m": ("raw_reuse",),
    "s12_tls_new_connection": ("raw_reuse",),
    "s13_busy_neighbour": ("client_alone", "raw_multi"),
}
ASYNC_BASELINES = ("raw_multi",)
GBENCH_BASELINES = {
    "s4_async_latency_idle": "raw_multi",
    "s4_async_latency_busy": "raw_multi",
    "s5_download_memory": "raw_reuse",
    "s5_download_file": "raw_reuse",
}
SCENARIO_TITLES = {
    "s1_sync_1_thread": "sync, 1 thread, 100 B",
    "s2_sync_8_threads": "sync, 8 threads, 100 B",
    "s6_sync_https": "sync, 1 thread, HTTPS 100 B",
    "s3_async_1": "async, 1 in flight, 1 I/O thread",
    "s3_async_8": "async, 8 in flight, 1 I/O thread",
    "s3_async_64": "async, 64 in flight, 1 I/O thread",
    "s3_async_256": "async, 256 in flight, 1 I/O thread",
    "s5_download_memory": "100 MiB to memory",
    "s5_download_file": "100 MiB to a file",
    "s7_instructions": "instructions per sync request, inverted",
    "s10_http2_fanout": "HTTP/2: a new client's first 100 requests at once",
    "s11_upload_100m": "100 MiB upload from memory, sync PUT",
    "s12_tls_new_connection": "sync HTTPS, a new connection each, real CA bundle",
    "s13_busy_neighbour": "one origin, 1 in flight, beside a busy one (4 I/O threads)",
}


def baselines_of(scenario):
    if scenario.startswith("s3_async_"):
        return ASYNC_BASELINES
    return INTERLEAVED_BASELINES.get(scenario, ("raw_reset", "raw_reuse"))


def fmt_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def fmt_ratio(summary):
    if not summary:
        return "–"
    median, low, high = summary[:3]
    if len(summary) == 5:
        return (f"{median:.3f}× (IQR {summary[3]:.2f}–{summary[4]:.2f}, "
                f"range {low:.2f}–{high:.2f})")
    return f"{median:.3f}× ({low:.3f}–{high:.3f})"


def summarise(values):
    """Median, min, max, first and third quartile."""
    if len(values) < 2:
        return values[0], values[0], values[0], values[0], values[0]
    q1, _, q3 = statistics.quantiles(values, n=4)
    return statistics.median(values), min(values), max(values), q1, q3


# ---------------------------------------------------------------- interleaved

class Interleaved:
    def __init__(self, path):
        # blocks[scenario][contender] = list of (round, wall/request, cpu/request, csw/request)
        self.blocks = collections.defaultdict(lambda: collections.defaultdict(dict))
        self.order = []
        with open(path) as f:
            for line in f:
                record = json.loads(line)
                if "contender" not in record:
                    continue
                scenario = record["scenario"]
                if scenario not in self.order:
                    self.order.append(scenario)
                n = record["requests"]
                self.blocks[scenario][record["contender"]][record["round"]] = (
                    record["wall"] / n, record["cpu"] / n, record["csw"] / n)

    def contenders(self, scenario):
        names = list(self.blocks[scenario])
        base = baselines_of(scenario)
        return sorted(names, key=lambda c: (c in base, not c.startswith("client"), c))

    def median(self, scenario, contender, index):
        values = [v[index] for v in self.blocks[scenario][contender].values()]
        return statistics.median(values) if values else None

    def ratio(self, scenario, contender, baseline, index=0):
        """Per round: baseline / contender (time or CPU per request); median, min, max."""
        mine = self.blocks[scenario].get(contender, {})
        theirs = self.blocks[scenario].get(baseline, {})
        values = [theirs[r][index] / mine[r][index] for r in mine
                  if r in theirs and mine[r][index] > 0]
        if not values:
            return None
        return summarise(values)

    def ratio_quartiles(self, scenario, contender, baseline):
        """The per-round throughput ratios' median, first and third quartile."""
        mine = self.blocks[scenario].get(contender, {})
        theirs = self.blocks[scenario].get(baseline, {})
        values = [theirs[r][0] / mine[r][0] for r in mine if r in theirs and mine[r][0] > 0]
        if not values:
            return None
        if len(values) < 2:
            return values[0], values[0], values[0]
        q1, _, q3 = statistics.quantiles(values, n=4)
        return statistics.median(values), q1, q3

    def cost_ratio(self, scenario, contender, baseline, index):
        """Per round: contender / baseline (CPU or switches per request, lower is better)."""
        mine = self.blocks[scenario].get(contender, {})
        theirs = self.blocks[scenario].get(baseline, {})
        values = [mine[r][index] / theirs[r][index] for r in mine
                  if r in theirs and theirs[r][index] > 0]
        if not values:
            return None
        return summarise(values)

    def rounds(self, scenario):
        return max((len(v) for v in self.blocks[scenario].values()), default=0)


def print_interleaved(data):
    print("Interleaved: time and CPU per request are medians over the rounds; CPU is the "
          "whole process's (the client's I/O and callback threads included), csw its context "
          "switches. Ratios are per round, baseline ÷ contender for throughput (> 1 is faster) "
          "and contender ÷ baseline for CPU (< 1 is cheaper): the median over the rounds, the "
          "interquartile range and the full range.")
    print()
    print("| scenario | contender | rounds | time/request | CPU/request | csw/request | "
          "throughput vs baseline 1 | vs baseline 2 | CPU vs baseline 1 |")
    print("|---|---|---|---|---|---|---|---|---|")
    for scenario in data.order:
        base = baselines_of(scenario)
        for contender in data.contenders(scenario):
            wall = data.median(scenario, contender, 0)
            cpu = data.median(scenario, contender, 1)
            csw = data.median(scenario, contender, 2)
            cells = []
            for b in base[:2]:
                r = data.ratio(scenario, contender, b) if b != contender else None
                cells.append(f"{fmt_ratio(r)} {b}" if r else "")
            while len(cells) < 2:
                cells.append("")
            c = data.cost_ratio(scenario, contender, base[0], 1) if base[0] != contender else None
            print(f"| {scenario} | {contender} | {len(data.blocks[scenario][contender])} | "
                  f"{fmt_time(wall)} | {fmt_time(cpu)} | {csw:.2f} | {cells[0]} | {cells[1]} | "
                  f"{fmt_ratio(c) if c else ''} |")
    print()


# ---------------------------------------------------------------- connections

def load_connections(path):
    """{tag: {pid: connections}} from nginx's first-request-per-connection log."""
    spread = collections.defaultdict(collections.Counter)
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] != "-":
                spread[parts[2]][parts[0]] += 1
    return spread


def print_connections(spread):
    pids = sorted({pid for counter in spread.values() for pid in counter}, key=int)
    print("Connections per nginx worker (the first request of every connection is logged with "
          "the worker's pid): how each contender's connections spread over the "
          f"{len(pids)} workers that took any.")
    print()
    print("| scenario.contender | connections | " + " | ".join(f"pid {p}" for p in pids) + " |")
    print("|---|---|" + "---|" * len(pids))
    for tag in sorted(spread):
        counter = spread[tag]
        print(f"| {tag} | {sum(counter.values())} | " +
              " | ".join(str(counter.get(p, "")) for p in pids) + " |")
    print()


# ---------------------------------------------------------------- other inputs

def load_gbench(path):
    with open(path) as f:
        data = json.load(f)
    runs = collections.defaultdict(list)
    extra = collections.defaultdict(list)
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        for suffix in ("/real_time", "/manual_time"):
            name = name.replace(suffix, "")
        scenario, contender = name.split("/", 1)
        items = b.get("items_per_second")
        if not items:
            continue
        runs[(scenario, contender)].append(1.0 / items)
        if "peak_rss_mib" in b:
            extra[(scenario, contender)].append(b["peak_rss_mib"])
        if "cpu_us_per_item" in b:
            extra[(scenario, contender, "cpu")].append(b["cpu_us_per_item"] * 1e-6)
    errors = [b["name"] + ": " + b.get("error_message", "")
              for b in data.get("benchmarks", []) if b.get("error_occurred")]
    return runs, extra, data.get("context", {}), errors


def gbench_ratio(runs, scenario, contender):
    base = GBENCH_BASELINES.get(scenario)
    mine = runs.get((scenario, contender))
    theirs = runs.get((scenario, base))
    if not mine or not theirs:
        return None
    return statistics.median(theirs) / statistics.median(mine)


def print_gbench(runs, extra, errors):
    print("Google Benchmark scenarios: median time per item over the repetitions (latency in "
          "s4, one download in s5); spread = (max − min) / median; ratio = baseline time ÷ "
          "contender time.")
    print()
    print("| scenario | contender | median | spread | reps | vs baseline | CPU/item | "
          "peak RSS growth |")
    print("|---|---|---|---|---|---|---|---|")
    for scenario in sorted({s for s, _ in runs}):
        base = GBENCH_BASELINES.get(scenario)
        names = sorted({c for s, c in runs if s == scenario},
                       key=lambda c: (c == base, not c.startswith("client"), c))
        for contender in names:
            values = runs[(scenario, contender)]
            median = statistics.median(values)
            spread = (max(values) - min(values)) / median if median else 0
            r = gbench_ratio(runs, scenario, contender) if contender != base else None
            rss = extra.get((scenario, contender))
            cpu = extra.get((scenario, contender, "cpu"))
            print(f"| {scenario} | {contender} | {fmt_time(median)} | {spread * 100:.1f} % | "
                  f"{len(values)} | {f'{r:.2f}× ({base})' if r else ''} | "
                  f"{fmt_time(statistics.median(cpu)) if cpu else ''} | "
                  f"{f'{max(rss):.1f} MiB' if rss else ''} |")
    if errors:
        print()
        print("Failed runs: " + "; ".join(errors))
    print()


def load_pairs(path, width):
    """Lines of `width` words; the last is a number, the others the key."""
    values = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == width:
                try:
                    values[tuple(parts[:-1])] = float(parts[-1])
                except ValueError:
                    pass
    return values


def load_instructions(path):
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2].isdigit():
                counts[parts[0]] = int(parts[2]) / int(parts[1])
    return counts


def load_futex(path):
    """{(scenario, contender): (futex/request, context switches/request)}"""
    figures = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5:
                try:
                    n, futex, csw = float(parts[2]), float(parts[3]), float(parts[4])
                except ValueError:
                    continue
                if n > 0:
                    figures[(parts[0], parts[1])] = (futex / n, csw / n)
    return figures


# ---------------------------------------------------------------- goal table

def verdict(ok):
    if ok is None:
        return "not measured"
    return "**met**" if ok else "**missed**"


def goal_rows(args, inter, runs, extra, instructions, futex, memory, wakeups, connections):
    rows = []

    def ratio(scenario, contender, baseline):
        return inter.ratio(scenario, contender, baseline) if inter else None

    def cpu(scenario, contender, baseline):
        c = inter.cost_ratio(scenario, contender, baseline, 1) if inter else None
        return c[0] if c else None

    def per_block(scenario, contender):
        if not connections or not inter:
            return None
        total = sum(connections.get(f"{scenario}.{contender}", {}).values())
        blocks = len(inter.blocks[scenario].get(contender, {})) + 2  # warm-up, untimed round
        return total / blocks if total else None

    # HTTP/2 fan-out
    fan = "s10_http2_fanout"
    r = ratio(fan, "client_framework", "raw_multi")
    r_large = ratio(fan, "client_4x32", "raw_multi")
    c_fw, c_large, c_raw = (per_block(fan, c) for c in ("client_framework", "client_4x32", "raw_multi"))
    c_peer = per_block(fan, "cpprest")
    now = (f"framework-made client (4 × 8): {fmt_ratio(r)} raw_multi, "
           f"{c_fw or 0:.1f} connections per client; 4 × 32: {fmt_ratio(r_large)}, "
           f"{c_large or 0:.1f}; raw loop with PIPEWAIT {c_raw or 0:.1f}")
    if c_peer:
        now += f"; cpprest {c_peer:.1f} (HTTP/1.1)"
    ok = None
    if r and c_fw is not None and c_raw is not None:
        ok = r[0] >= 0.9 and c_fw <= c_raw + 0.05 and (c_large or 0) <= c_raw + 0.05
    rows.append(("HTTP/2: a new client's first 100 async requests at once, one HTTPS origin", now,
                 "as few connections as the raw loop; ≥ 0.9×", verdict(ok)))

    # upload
    up = "s11_upload_100m"
    r = ratio(up, "client", "raw_reuse")
    c = cpu(up, "client", "raw_reuse")
    growth = memory.get(("upload", "client", "upload_peak_growth")) if memory else None
    raw_growth = memory.get(("upload", "raw_reuse", "upload_peak_growth")) if memory else None
    now = f"{fmt_ratio(r)} raw read callback over the same buffer"
    if c:
        now += f"; CPU {c:.2f}×"
    if growth is not None:
        now += (f"; peak memory above the body {growth / 2**20:.1f} MiB (raw "
                f"{(raw_growth or 0) / 2**20:.1f} MiB)")
    ok = None
    if r and growth is not None:
        ok = r[0] >= 0.95 and growth <= 2**20
    rows.append(("upload of 100 MiB held in memory, sync PUT", now,
                 "≥ 0.95×; peak memory no more than the body + 1 MiB", verdict(ok)))

    # async
    for window, goal in ((1, 0.95), (8, 0.95), (64, 0.95), (256, 0.95)):
        scenario = f"s3_async_{window}"
        r = ratio(scenario, f"client_1x{window}", "raw_multi")
        io = ratio(scenario, f"client_1x{window}_io", "raw_multi")
        c = cpu(scenario, f"client_1x{window}", "raw_multi")
        cio = cpu(scenario, f"client_1x{window}_io", "raw_multi")
        now = f"{fmt_ratio(r)} raw_multi (CPU {c or 0:.2f}×); handlers on the I/O thread {fmt_ratio(io)} (CPU {cio or 0:.2f}×)"
        fw = ratio(scenario, "client_framework", "raw_multi")
        if fw:
            now += f"; framework-made client {fmt_ratio(fw)} (CPU {cpu(scenario, 'client_framework', 'raw_multi') or 0:.2f}×)"
        label = (f"async, {window} in flight" + (", one I/O thread" if window >= 64 else "") +
                 (" (each handler starts the next)" if window == 1 else ""))
        goal_text = "≥ 0.95× by default; ≥ 1.0× opt-in" if window == 1 else "≥ 0.95×"
        ok = None
        if r:
            ok = r[0] >= goal and (io[0] >= 1.0 if window == 1 and io else True)
        rows.append((label, now, goal_text, verdict(ok)))

    # async CPU
    cpus = []
    for window in (1, 8, 64, 256):
        scenario = f"s3_async_{window}"
        for contender in (f"client_1x{window}", f"client_1x{window}_io", "client_framework",
                          "client_4x16"):
            c = cpu(scenario, contender, "raw_multi")
            if c:
                cpus.append((window, contender, c))
    now = "; ".join(f"{c:.2f}× {name} at {w}" for w, name, c in cpus) or "–"
    rows.append(("async CPU per request (raw_multi = 1)", now, "≤ 1.2× on every configuration",
                 verdict(all(c <= 1.2 for _, _, c in cpus) if cpus else None)))

    # sync, 1 thread
    r1 = ratio("s1_sync_1_thread", "client", "raw_reset")
    r2 = ratio("s1_sync_1_thread", "client", "raw_reuse")
    ok = (r1[0] >= 1.0 and r2[0] >= 0.95) if r1 and r2 else None
    rows.append(("sync, 1 thread, 100 B",
                 f"{fmt_ratio(r1)} raw_reset, {fmt_ratio(r2)} raw_reuse",
                 "≥ 1.0× raw_reset, ≥ 0.95× raw_reuse", verdict(ok)))

    # sync, 8 threads
    r1 = ratio("s2_sync_8_threads", "client", "raw_reset")
    c = cpu("s2_sync_8_threads", "client", "raw_reset")
    now = f"{fmt_ratio(r1)} raw_reset"
    if c:
        now += f"; CPU {c:.2f}× raw_reset"
    f_client = futex.get(("s2_sync_8_threads", "client")) if futex else None
    f_raw = futex.get(("s2_sync_8_threads", "raw_reset")) if futex else None
    futex_ok = None
    if f_client and f_raw:
        now += (f"; {f_client[0]:.2f} futex calls per request (raw_reset {f_raw[0]:.2f}, "
                f"raw_reuse {futex.get(('s2_sync_8_threads', 'raw_reuse'), (0, 0))[0]:.2f})")
        futex_ok = f_client[0] <= 1.5 * max(f_raw[0], 0.01)
    ok = None
    if r1:
        ok = r1[0] >= 0.97 and (futex_ok if futex_ok is not None else True)
    rows.append(("sync, 8 threads", now, "≥ 0.97×; futex calls ≤ 1.5× raw_reset", verdict(ok)))

    # instructions
    if instructions and "client" in instructions and "raw_reset" in instructions:
        rel = instructions["client"] / instructions["raw_reset"]
        rows.append(("instructions per sync request",
                     f"{rel:.3f}× raw_reset ({instructions['client']:,.0f} against "
                     f"{instructions['raw_reset']:,.0f})", "≤ 1.0× raw_reset",
                     verdict(rel <= 1.0)))
    else:
        rows.append(("instructions per sync request", "–", "≤ 1.0× raw_reset", verdict(None)))

    # downloads
    im = ratio("s5_download_memory", "client", "raw_reuse")
    iff = ratio("s5_download_file", "client", "raw_reuse")
    cm = cpu("s5_download_memory", "client", "raw_reuse")
    cf = cpu("s5_download_file", "client", "raw_reuse")
    if im and iff:
        now = (f"{fmt_ratio(im)} (CPU {cm or 0:.2f}×) a freshly reserved string / "
               f"{fmt_ratio(iff)} (CPU {cf or 0:.2f}×) ofstream")
        ok = im[0] >= 0.97 and iff[0] >= 0.97 and (cm or 9) <= 1.05 and (cf or 9) <= 1.05
        rows.append(("100 MiB download to memory / to file", now, "≥ 0.97× both, CPU ≤ 1.05×",
                     verdict(ok)))
    else:
        rows.append(("100 MiB download to memory / to file", "–", "≥ 0.97× both", verdict(None)))

    # kept: a new TLS connection with a real CA bundle
    r = ratio("s12_tls_new_connection", "client", "raw_reuse")
    if r:
        peers = ", ".join(f"{p} {fmt_ratio(ratio('s12_tls_new_connection', p, 'raw_reuse'))}"
                          for p in ("httplib", "beast")
                          if ratio("s12_tls_new_connection", p, "raw_reuse"))
        rows.append(("(kept) sync HTTPS on a new connection each, 145-CA bundle",
                     f"{fmt_ratio(r)} raw libcurl with CURLOPT_CAINFO; {peers}",
                     "keep the shared trust store", verdict(r[0] >= 1.0)))

    # placement: a busy origin beside a quiet one
    r = ratio("s13_busy_neighbour", "client_beside_busy", "client_alone")
    other = ratio("s13_busy_neighbour", "client_beside_other_client", "client_alone")
    if r and other:
        alone = ratio("s13_busy_neighbour", "client_alone", "raw_multi")
        rows.append(("(added) one origin at 1 in flight beside another kept at 64, 4 I/O threads",
                     f"beside it on the same client {fmt_ratio(r)}, beside it on a client of its "
                     f"own {fmt_ratio(other)} (the same machine load), against the client serving "
                     f"it alone ({fmt_ratio(alone)} raw_multi)",
                     "the same client no worse than separate clients (within 0.05)",
                     verdict(r[0] >= other[0] - 0.05)))

    # kept: making a client and the wake-ups
    median = memory.get(("create", "framework", "next_median_us")) if memory else None
    heap = memory.get(("create", "framework", "next_heap_per_client")) if memory else None
    if median is not None and heap is not None:
        rows.append(("(kept) making a client", f"{median / 1000:.2f} ms, {heap / 1024:.0f} KiB "
                     "heap per client after the first", "≤ 1 ms and ≤ 100 KiB",
                     verdict(median <= 1000 and heap <= 100 * 1024)))
    for mode, label in (("stalled", "(kept) I/O thread beside a stalled transfer"),
                        ("idle", "(kept) idle client after a sync and an async request")):
        client = wakeups.get((mode, "client", "wakeups_per_s")) if wakeups else None
        raw = wakeups.get((mode, "raw_multi", "wakeups_per_s")) if wakeups else None
        if client is not None and raw is not None:
            rows.append((label, f"{client:.1f} wake-ups/s (raw multi loop: {raw:.1f}/s)",
                         "within 1/s of the raw loop", verdict(client <= raw + 1.0)))
    return rows


# ---------------------------------------------------------------- chart

COLOURS = {"client": "#1f77b4", "client_4x16": "#6baed6", "client (I/O-thread handlers)": "#17becf",
           "client_framework": "#aec7e8", "client_4x32": "#6baed6", "httplib": "#2ca02c",
           "beast": "#ff7f0e", "cpprest": "#9467bd", "raw_reuse": "#7f7f7f"}
GOALS = {"s7_instructions": 1.0, "s1_sync_1_thread": 1.0, "s2_sync_8_threads": 0.97,
         "s3_async_1": 0.95, "s3_async_8": 0.95, "s3_async_64": 0.95, "s3_async_256": 0.95,
         "s5_download_memory": 0.97, "s5_download_file": 0.97, "s10_http2_fanout": 0.9,
         "s11_upload_100m": 0.95}


def chart_rows(inter, runs, instructions):
    """[(scenario label, baseline, [(contender, median, low, high)])]"""
    groups = []
    if instructions and "raw_reset" in instructions:
        base = instructions["raw_reset"]
        bars = [(c, base / instructions[c], base / instructions[c], base / instructions[c])
                for c in ("client", "raw_reuse") if c in instructions]
        groups.append(("s7_instructions", "raw_reset", bars))
    if inter:
        for scenario in inter.order:
            base = baselines_of(scenario)[0]
            bars = []
            for contender in inter.contenders(scenario):
                if contender == base:
                    continue
                r = inter.ratio_quartiles(scenario, contender, base)
                if r:
                    name = contender
                    if contender.startswith("client_1x"):
                        name = "client (I/O-thread handlers)" if contender.endswith("_io") else "client"
                    bars.append((name, *r))
            groups.append((scenario, base, bars))
    for scenario in ("s5_download_memory", "s5_download_file"):
        if inter and scenario in inter.order:
            continue
        names = sorted({c for s, c in runs if s == scenario and c != GBENCH_BASELINES[scenario]},
                       key=lambda c: (not c.startswith("client"), c)) if runs else []
        bars = []
        for contender in names:
            r = gbench_ratio(runs, scenario, contender)
            if r:
                bars.append((contender, r, r, r))
        if bars:
            groups.append((scenario, GBENCH_BASELINES[scenario], bars))
    return groups


def write_chart(path, groups):
    bar, gap, left, right, top = 14, 10, 330, 70, 46
    width = 980
    plot = width - left - right
    top_value = max([1.6] + [min(h, 3.0) for _, _, bars in groups for _, _, _, h in bars])
    top_value = float(int(top_value * 5 + 1)) / 5

    def x(v):
        return left + plot * min(v, top_value) / top_value

    height = top + sum(len(b) * bar + gap + 18 for _, _, b in groups) + 50
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="8" y="18" font-size="13" font-weight="bold">Throughput against '
           'raw libcurl doing the same work (&gt; 1 is faster)</text>',
           f'<text x="8" y="34">bars: median of the per-round ratios; whiskers: first to '
           'third quartile; red line: the goal; instructions: baseline ÷ contender</text>']
    tick = 0.0
    while tick <= top_value + 1e-9:
        out.append(f'<line x1="{x(tick):.1f}" y1="{top}" x2="{x(tick):.1f}" y2="{height - 40}" '
                   f'stroke="{"#000" if abs(tick - 1) < 1e-9 else "#ddd"}" '
                   f'stroke-width="{1.5 if abs(tick - 1) < 1e-9 else 1}"/>')
        out.append(f'<text x="{x(tick):.1f}" y="{height - 26}" text-anchor="middle">'
                   f'{tick:.1f}×</text>')
        tick += 0.2
    y = top + 6
    for scenario, base, bars in groups:
        title = SCENARIO_TITLES.get(scenario, scenario)
        out.append(f'<text x="8" y="{y + 10}" font-weight="bold">'
                   f'{html.escape(title)} (vs {html.escape(base)})</text>')
        y += 16
        start = y
        for name, median, low, high in bars:
            colour = COLOURS.get(name, "#444")
            out.append(f'<text x="{left - 6}" y="{y + bar - 3}" text-anchor="end">'
                       f'{html.escape(name)}</text>')
            out.append(f'<rect x="{left}" y="{y + 1}" width="{x(median) - left:.1f}" '
                       f'height="{bar - 2}" fill="{colour}"/>')
            if high > low:
                mid = y + bar / 2
                out.append(f'<line x1="{x(low):.1f}" y1="{mid}" x2="{x(high):.1f}" y2="{mid}" '
                           'stroke="#222"/>')
                out.append(f'<line x1="{x(low):.1f}" y1="{mid - 3}" x2="{x(low):.1f}" '
                           f'y2="{mid + 3}" stroke="#222"/>')
                out.append(f'<line x1="{x(high):.1f}" y1="{mid - 3}" x2="{x(high):.1f}" '
                           f'y2="{mid + 3}" stroke="#222"/>')
            label = f"{median:.2f}×" + (" ▶" if median > top_value else "")
            out.append(f'<text x="{max(x(median), x(high)) + 4:.1f}" y="{y + bar - 3}">'
                       f'{label}</text>')
            y += bar
        goal = GOALS.get(scenario)
        if goal:
            out.append(f'<line x1="{x(goal):.1f}" y1="{start - 2}" x2="{x(goal):.1f}" '
                       f'y2="{y + 2}" stroke="red" stroke-width="2"/>')
        y += gap
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gbench", required=True)
    parser.add_argument("--interleaved")
    parser.add_argument("--connections")
    parser.add_argument("--futex")
    parser.add_argument("--instructions")
    parser.add_argument("--memory")
    parser.add_argument("--wakeups")
    parser.add_argument("--chart")
    args = parser.parse_args()

    runs, extra, context, errors = load_gbench(args.gbench)
    print(f"Machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz; load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}; {context.get('date', '')}")
    print()
    inter = Interleaved(args.interleaved) if args.interleaved else None
    instructions = load_instructions(args.instructions) if args.instructions else {}
    futex = load_futex(args.futex) if args.futex else {}
    memory = load_pairs(args.memory, 5) if args.memory else {}
    # memory.txt: "<mode> <contender> <count> <measure> <value>"; keyed without the count.
    memory = {(k[0], k[1], k[3]): v for k, v in memory.items()}
    wakeups = load_pairs(args.wakeups, 4) if args.wakeups else {}

    print("## Goals")
    print()
    print("| scenario | now | goal | met/missed |")
    print("|---|---|---|---|")
    connections = load_connections(args.connections) if args.connections else None
    for row in goal_rows(args, inter, runs, extra, instructions, futex, memory, wakeups,
                         connections):
        print("| " + " | ".join(row) + " |")
    print()
    if args.chart:
        write_chart(args.chart, chart_rows(inter, runs, instructions))
        print(f"Chart: {args.chart}")
        print()

    print("## Measurements")
    print()
    if inter:
        print_interleaved(inter)
    if args.connections:
        print_connections(load_connections(args.connections))
    if futex:
        print("Futex calls and context switches per request, counted by `perf stat` over the "
              "timed rounds only, one contender per process:")
        print()
        print("| scenario | contender | futex calls/request | context switches/request |")
        print("|---|---|---|---|")
        for (scenario, contender), (f, c) in sorted(futex.items()):
            print(f"| {scenario} | {contender} | {f:.3f} | {c:.3f} |")
        print()
    print_gbench(runs, extra, errors)
    if instructions:
        print("| s7: instructions per synchronous request (callgrind) | per request | vs raw_reset |")
        print("|---|---|---|")
        base = instructions.get("raw_reset")
        for contender, per in instructions.items():
            print(f"| {contender} | {per:,.0f} | {f'{per / base:.3f}×' if base else ''} |")
        print()
    if memory:
        print("| s8: memory and making a client | contender | measure | value |")
        print("|---|---|---|---|")
        for (mode, contender, measure), value in memory.items():
            unit = " µs" if measure.endswith("_us") else " B"
            print(f"| {mode} | {contender} | {measure} | {value:,.0f}{unit} |")
        print()
    if wakeups:
        print("| s9: wake-ups | contender | measure | value |")
        print("|---|---|---|---|")
        for (mode, contender, measure), value in wakeups.items():
            print(f"| {mode} | {contender} | {measure} | {value:g} |")
        print()


if __name__ == "__main__":
    main()
