#!/usr/bin/env python3
"""Prints the median of every benchmark figure of two builds side by side.

Usage: compare_figures.py OLD_LABEL OLD_DIR NEW_LABEL NEW_DIR

Each directory holds Google Benchmark JSON files (<program>.<round>.json). A
figure is a benchmark's real_time, cpu_time or one of its counters; its median
is taken over every repetition of every round. The ratio is new / old: above 1
the new build is slower or bigger, except for a rate (a figure named
..._per_second, ..._per_s or .../s), where below 1 it is slower.
"""

import json
import os
import statistics
import sys

# Keys of a benchmark entry that describe the run rather than measure it.
STRUCTURAL = {
    "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
    "iterations", "run_type", "aggregate_name", "aggregate_unit", "error_occurred",
}
# Aggregates that are not a figure of their own.
SPREADS = {"stddev", "cv"}
WORSE = 1.2
RATES = ("_per_second", "_per_s", "/s")


def is_worse(figure, ratio):
    if figure.split(" ")[0].split("[")[0].endswith(RATES):
        return ratio < 1 / WORSE
    return ratio > WORSE


def figures_of(directory):
    """{(program, benchmark, figure): [values]} and {(program, benchmark): error text}."""
    values, errors = {}, {}
    if not os.path.isdir(directory):
        return values, errors
    for file in sorted(os.listdir(directory)):
        if not file.endswith(".json"):
            continue
        program = file.split(".")[0]
        try:
            with open(os.path.join(directory, file), encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            errors[(program, "(output)")] = str(e)
            continue
        entries = doc.get("benchmarks", [])
        has_iterations = {e.get("run_name") for e in entries if e.get("run_type") == "iteration"}
        # Where a median is reported the mean says the same once more, less robustly.
        has_median = {e.get("run_name") for e in entries if e.get("aggregate_name") == "median"}
        for e in entries:
            name = e.get("run_name") or e.get("name", "?")
            if e.get("error_occurred"):
                errors[(program, name)] = e.get("error_message", "error")
                continue
            suffix = ""
            if e.get("run_type") == "aggregate":
                aggregate = e.get("aggregate_name")
                if name in has_iterations or aggregate in SPREADS or (aggregate == "mean" and name in has_median):
                    continue
                suffix = "[" + e.get("aggregate_name", "") + "]"
            unit = e.get("time_unit", "")
            for key, value in e.items():
                if key in STRUCTURAL or isinstance(value, bool) or not isinstance(value, (int, float)):
                    continue
                figure = key + suffix + (" " + unit if key in ("real_time", "cpu_time") else "")
                values.setdefault((program, name, figure), []).append(float(value))
    return values, errors


def shown(value):
    if value is None:
        return "—"
    if value == 0 or abs(value) >= 100:
        return f"{value:,.0f}"
    if abs(value) >= 1:
        return f"{value:.2f}"
    return f"{value:.4g}"


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    old_label, old_dir, new_label, new_dir = argv[1:]
    old, old_errors = figures_of(old_dir)
    new, new_errors = figures_of(new_dir)
    keys = sorted(set(old) | set(new))
    print(f"| program | benchmark | figure | {old_label} | {new_label} | ratio |")
    print("|---|---|---|---|---|---|")
    worse = []
    for key in keys:
        a = statistics.median(old[key]) if key in old else None
        b = statistics.median(new[key]) if key in new else None
        ratio = ""
        if a is not None and b is not None:
            if a > 0:
                r = b / a
                ratio = f"{r:.2f}" + (" (worse)" if is_worse(key[2], r) else "")
            elif b == 0:
                ratio = "1.00"
        row = f"| {key[0]} | {key[1]} | {key[2]} | {shown(a)} | {shown(b)} | {ratio} |"
        if ratio.endswith("(worse)"):
            worse.append(row)
        print(row)
    for label, errors in ((old_label, old_errors), (new_label, new_errors)):
        for (program, name), text in sorted(errors.items()):
            print(f"{label}: {program} {name} did not measure: {text}")
    if worse:
        # Repeated at the end, where a long table's reader looks first.
        print(f"{len(worse)} figure(s) more than {WORSE}x worse than the {old_label} median:")
        print("\n".join(worse))
    return 1 if old_errors or new_errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
