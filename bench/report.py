#!/usr/bin/env python3
"""Turns bench/run's raw results into one Markdown table: per scenario and contender the
median time per item over the repetitions, the spread (max - min over median), and this
client's throughput as a ratio of the baselines'; then instructions per request and memory."""
import argparse
import collections
import json
import statistics

# The baselines each scenario's ratios are taken against: (first, second).
BASELINES = {
    "s3_async_64_in_flight": ("raw_multi", None),
    "s4_async_latency_idle": ("raw_multi", None),
    "s4_async_latency_busy": ("raw_multi", None),
}
DEFAULT_BASELINES = ("raw_reuse", "raw_reset")
UNIT_SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def fmt_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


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
        runs[(scenario, contender)].append(1.0 / items)  # seconds per item
        if "peak_rss_mib" in b:
            extra[(scenario, contender)].append(b["peak_rss_mib"])
    errors = [b["name"] + ": " + b.get("error_message", "")
              for b in data.get("benchmarks", []) if b.get("error_occurred")]
    return runs, extra, data.get("context", {}), errors


def ratio(baseline, value):
    return f"{baseline / value:.2f}×" if baseline and value else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gbench", required=True)
    parser.add_argument("--instructions")
    parser.add_argument("--memory")
    args = parser.parse_args()

    runs, extra, context, errors = load_gbench(args.gbench)
    print(f"Machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz; load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}; {context.get('date', '')}")
    print()
    print("Time per request (per download in s5; latency in s4), median over the repetitions; "
          "spread = (max − min) / median; ratios are throughput against the baseline "
          "(baseline time ÷ contender time, ≥ 1 is faster); Δ is the median difference.")
    print()
    print("| scenario | contender | median | spread | reps | vs baseline 1 | vs baseline 2 | Δ vs baseline 1 | peak RSS growth |")
    print("|---|---|---|---|---|---|---|---|---|")
    scenarios = sorted({s for s, _ in runs})
    for scenario in scenarios:
        first, second = BASELINES.get(scenario, DEFAULT_BASELINES)
        medians = {c: statistics.median(v) for (s, c), v in runs.items() if s == scenario}
        for contender in sorted(medians, key=lambda c: (not c.startswith("client"), c)):
            values = runs[(scenario, contender)]
            median = medians[contender]
            spread = (max(values) - min(values)) / median if median else 0
            b1 = medians.get(first)
            b2 = medians.get(second) if second else None
            delta = fmt_time(abs(median - b1)) if b1 else ""
            if b1 and median < b1:
                delta = "−" + delta
            elif b1:
                delta = "+" + delta
            rss = extra.get((scenario, contender))
            rss_text = f"{max(rss):.1f} MiB" if rss else ""
            label1 = f"{ratio(b1, median)} ({first})" if b1 and contender != first else ""
            label2 = f"{ratio(b2, median)} ({second})" if b2 and contender != second else ""
            print(f"| {scenario} | {contender} | {fmt_time(median)} | {spread * 100:.1f} % | "
                  f"{len(values)} | {label1} | {label2} | "
                  f"{delta if contender != first else ''} | {rss_text} |")
    if errors:
        print()
        print("Failed runs: " + "; ".join(errors))

    if args.instructions:
        print()
        print("| s7: instructions per synchronous request (callgrind) | per request | vs raw_reset |")
        print("|---|---|---|")
        counts = {}
        with open(args.instructions) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2].isdigit():
                    counts[parts[0]] = int(parts[2]) / int(parts[1])
        for contender, per in counts.items():
            base = counts.get("raw_reset")
            rel = f"{per / base:.2f}×" if base else ""
            print(f"| {contender} | {per:,.0f} | {rel} |")

    if args.memory:
        print()
        print("| s8: memory | contender | count | measure | bytes |")
        print("|---|---|---|---|---|")
        with open(args.memory) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 5:
                    mode, contender, count, measure, value = parts
                    print(f"| {mode} | {contender} | {count} | {measure} | {int(float(value)):,} |")


if __name__ == "__main__":
    main()
