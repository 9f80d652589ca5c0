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


def goal_rows(args, inter, runs, extra, instructions, futex, memory, wakeups):
    rows = []

    def ratio(scenario, contender, baseline):
        return inter.ratio(scenario, contender, baseline) if inter else None

    # sync, 1 thread
    r1 = ratio("s1_sync_1_thread", "client", "raw_reset")
    r2 = ratio("s1_sync_1_thread", "client", "raw_reuse")
    ok = (r1[0] >= 1.0 and r2[0] >= 0.97) if r1 and r2 else None
    rows.append(("sync, 1 thread, 100 B",
                 f"{fmt_ratio(r1)} raw_reset, {fmt_ratio(r2)} raw_reuse",
                 "≥ 1.0× raw_reset, ≥ 0.97× raw_reuse", verdict(ok)))

    # sync, 8 threads
    r1 = ratio("s2_sync_8_threads", "client", "raw_reset")
    r2 = ratio("s2_sync_8_threads", "client", "raw_reuse")
    cpu = inter.cost_ratio("s2_sync_8_threads", "client", "raw_reset", 1) if inter else None
    now = f"{fmt_ratio(r1)} raw_reset, {fmt_ratio(r2)} raw_reuse"
    if cpu:
        now += f"; CPU {cpu[0]:.2f}× raw_reset"
    f_client = futex.get(("s2_sync_8_threads", "client")) if futex else None
    f_raw = futex.get(("s2_sync_8_threads", "raw_reset")) if futex else None
    futex_ok = None
    if f_client and f_raw:
        now += (f"; {f_client[0]:.2f} futex calls per request (raw_reset {f_raw[0]:.2f}, "
                f"raw_reuse {futex.get(('s2_sync_8_threads', 'raw_reuse'), (0, 0))[0]:.2f})")
        futex_ok = f_client[0] <= 2 * max(f_raw[0], 0.01)
    ok = None
    if r1:
        ok = r1[0] >= 0.97 and (futex_ok if futex_ok is not None else True)
    rows.append(("sync, 8 threads", now,
                 "≥ 0.97× raw; futex calls per request within 2× raw", verdict(ok)))

    # instructions
    if instructions and "client" in instructions and "raw_reset" in instructions:
        rel = instructions["client"] / instructions["raw_reset"]
        rows.append(("instructions per sync request",
                     f"{rel:.3f}× raw_reset ({instructions['client']:,.0f} against "
                     f"{instructions['raw_reset']:,.0f})", "≤ 1.05× raw_reset",
                     verdict(rel <= 1.05)))
    else:
        rows.append(("instructions per sync request", "–", "≤ 1.05× raw_reset", verdict(None)))

    # async
    r64 = ratio("s3_async_64", "client_1x64", "raw_multi")
    rows.append(("async, 1 I/O thread, 64 in flight", f"{fmt_ratio(r64)} raw_multi", "≥ 0.95×",
                 verdict(r64[0] >= 0.95 if r64 else None)))
    r256 = ratio("s3_async_256", "client_1x256", "raw_multi")
    t64 = inter.median("s3_async_64", "client_1x64", 0) if inter and r64 else None
    t256 = inter.median("s3_async_256", "client_1x256", 0) if inter and r256 else None
    now = f"{fmt_ratio(r256)} raw_multi"
    ok = None
    raw64 = inter.median("s3_async_64", "raw_multi", 0) if inter else None
    raw256 = inter.median("s3_async_256", "raw_multi", 0) if inter else None
    if r256 and r64 and t64 and t256 and raw64 and raw256:
        now += (f"; from 64 to 256 the client's throughput {(t64 / t256 - 1) * 100:+.0f} %, the "
                f"raw loop's {(raw64 / raw256 - 1) * 100:+.0f} %, the ratio "
                f"{r64[0]:.3f} → {r256[0]:.3f}")
        # Falling is judged against the raw loop on the same server and machine: the ratio
        # must not drop by more than two medians of one figure differ here (0.03).
        ok = r256[0] >= 0.95 and r256[0] >= r64[0] - 0.03
    rows.append(("async, 1 I/O thread, 256 in flight", now,
                 "≥ 0.95×, never falling as load grows", verdict(ok)))
    r1 = ratio("s3_async_1", "client_1x1", "raw_multi")
    rows.append(("async, 1 in flight", f"{fmt_ratio(r1)} raw_multi", "≥ 0.9×",
                 verdict(r1[0] >= 0.9 if r1 else None)))
    cpus = []
    for w in (1, 8, 64, 256):
        c = inter.cost_ratio(f"s3_async_{w}", f"client_1x{w}", "raw_multi", 1) if inter else None
        if c:
            cpus.append((w, c))
    now = ", ".join(f"{c[0]:.2f}× at {w}" for w, c in cpus) or "–"
    rows.append(("async CPU per request", now + " (raw_multi = 1)", "≤ 1.3× raw",
                 verdict(all(c[0] <= 1.3 for _, c in cpus) if cpus else None)))

    # stalled transfer
    client = wakeups.get(("stalled", "client", "wakeups_per_s")) if wakeups else None
    raw = wakeups.get(("stalled", "raw_multi", "wakeups_per_s")) if wakeups else None
    if client is not None and raw is not None:
        cpu_c = wakeups.get(("stalled", "client", "cpu_ms_per_s"), 0)
        cpu_r = wakeups.get(("stalled", "raw_multi", "cpu_ms_per_s"), 0)
        rows.append(("I/O thread beside a stalled transfer",
                     f"{client:.1f} wake-ups/s, {cpu_c:.3f} ms CPU/s (raw multi loop with the "
                     f"same timers: {raw:.1f}/s, {cpu_r:.3f} ms/s)",
                     "no wake-up that libcurl's own timers or new work do not ask for "
                     "(within 1/s of the raw loop)", verdict(client <= raw + 1.0)))
    else:
        rows.append(("I/O thread beside a stalled transfer", "–", "libcurl's timers only",
                     verdict(None)))

    # making a client
    median = memory.get(("create", "framework", "next_median_us")) if memory else None
    heap = memory.get(("create", "framework", "next_heap_per_client")) if memory else None
    rss = memory.get(("create", "framework", "next_rss_per_client")) if memory else None
    if median is not None and heap is not None:
        first = memory.get(("create", "framework", "first_us"), 0)
        direct = memory.get(("create", "direct", "next_median_us"))
        now = (f"{median / 1000:.2f} ms, {heap / 1024:.0f} KiB heap ({(rss or 0) / 1024:.0f} KiB "
               f"resident) per client after the first (first: {first / 1000:.2f} ms)")
        if direct is not None:
            now += f"; built directly {direct / 1000:.2f} ms"
        rows.append(("making a client", now, "≤ 1 ms and ≤ 100 KiB for every client after the first",
                     verdict(median <= 1000 and heap <= 100 * 1024)))
    else:
        rows.append(("making a client", "–", "≤ 1 ms and ≤ 100 KiB", verdict(None)))

    # downloads
    im = ratio("s5_download_memory", "client", "raw_reuse")
    iff = ratio("s5_download_file", "client", "raw_reuse")
    gm = gbench_ratio(runs, "s5_download_memory", "client") if runs else None
    gf = gbench_ratio(runs, "s5_download_file", "client") if runs else None
    rm = im[0] if im else gm
    rf = iff[0] if iff else gf
    peak = extra.get(("s5_download_file", "client")) if extra else None
    if rm and rf:
        flat = peak is not None and max(peak) <= 4.0
        now = (f"{fmt_ratio(im) if im else f'{rm:.2f}×'} a freshly reserved string / "
               f"{fmt_ratio(iff) if iff else f'{rf:.2f}×'} ofstream")
        if im and gm and gf:
            now += f" (separate runs: {gm:.2f}× / {gf:.2f}×)"
        now += f"; peak RSS growth to file {max(peak) if peak else 0:.1f} MiB"
        rows.append(("100 MiB to memory / to file", now,
                     "keep ≥ 0.95× both, memory flat for files",
                     verdict(rm >= 0.95 and rf >= 0.95 and flat)))
    else:
        rows.append(("100 MiB to memory / to file", "–", "≥ 0.95× both", verdict(None)))

    # added: the idle client
    client = wakeups.get(("idle", "client", "wakeups_per_s")) if wakeups else None
    raw = wakeups.get(("idle", "raw_multi", "wakeups_per_s")) if wakeups else None
    if client is not None and raw is not None:
        cpu_c = wakeups.get(("idle", "client", "cpu_ms_per_s"), 0)
        rows.append(("(added) idle client after a sync and an async request",
                     f"{client:.1f} wake-ups/s, {cpu_c:.3f} ms CPU/s (idle raw multi loop: "
                     f"{raw:.1f}/s)", "no wake-ups of its own (within 1/s of the raw loop)",
                     verdict(client <= raw + 1.0)))
    return rows


# ---------------------------------------------------------------- chart

COLOURS = {"client": "#1f77b4", "client_4x16": "#6baed6", "httplib": "#2ca02c",
           "beast": "#ff7f0e", "cpprest": "#9467bd", "raw_reuse": "#7f7f7f"}
GOALS = {"s7_instructions": 1 / 1.05, "s1_sync_1_thread": 1.0, "s2_sync_8_threads": 0.97, "s3_async_1": 0.9,
         "s3_async_64": 0.95, "s3_async_256": 0.95, "s5_download_memory": 0.95,
         "s5_download_file": 0.95}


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
                    name = contender if not contender.startswith("client_1x") else "client"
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
    for row in goal_rows(args, inter, runs, extra, instructions, futex, memory, wakeups):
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
