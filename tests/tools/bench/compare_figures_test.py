#!/usr/bin/env python3
"""The comparison of two builds' benchmark figures: medians over repetitions and
rounds, the ratio new / old, and which ratios it calls worse (a time or size that
grew, a rate that fell). Usage: compare_figures_test.py SOURCE_ROOT"""
import json
import os
import subprocess
import sys
import tempfile

root = sys.argv[1]
tool = os.path.join(root, "tools", "bench", "compare_figures.py")
failures = []


def run(name, value, run_type="iteration", aggregate="", **counters):
    entry = {"name": name + ("_" + aggregate if aggregate else ""), "run_name": name, "run_type": run_type,
             "repetitions": 3, "iterations": 1, "real_time": value, "cpu_time": value, "time_unit": "ms", **counters}
    if aggregate:
        entry["aggregate_name"] = aggregate
    return entry


def write(directory, program, round_number, entries):
    with open(os.path.join(directory, f"{program}.{round_number}.json"), "w", encoding="utf-8") as f:
        json.dump({"context": {}, "benchmarks": entries}, f)


with tempfile.TemporaryDirectory() as tmp:
    old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
    os.makedirs(old)
    os.makedirs(new)
    for side, scale in ((old, 1.0), (new, 2.0)):
        for r in (1, 2):
            write(side, "x_bench", r, [
                # Three repetitions a round, and their aggregates, which are no figure of their own.
                run("BM_Slower", 10 * scale), run("BM_Slower", 11 * scale), run("BM_Slower", 100 * scale),
                run("BM_Slower", 10 * scale, "aggregate", "median"),
                run("BM_Slower", 1 * scale, "aggregate", "stddev"),
                # A rate that doubled, and one that halved.
                run("BM_Calls", 5, calls_per_s=1000 * scale, bytes_per_second=1e6 / scale),
                # Only aggregates reported: each is a figure.
                run("BM_Only", 4 * scale, "aggregate", "median"),
                run("BM_Only", 3, "aggregate", "min"),
                run("BM_Only", 5 * scale, "aggregate", "mean"),
            ])
    write(new, "y_bench", 1, [run("BM_New", 1)])
    done = subprocess.run([sys.executable, tool, "old", old, "new", new], capture_output=True, text=True)
    rows = {tuple(cell.strip() for cell in line.strip("|").split("|")[:3]): line
            for line in done.stdout.splitlines() if line.startswith("| ") and "---" not in line}
    expected = {
        ("x_bench", "BM_Slower", "real_time ms"): "| 11.00 | 22.00 | 2.00 (worse) |",
        ("x_bench", "BM_Calls", "calls_per_s"): "| 1,000 | 2,000 | 2.00 |",
        ("x_bench", "BM_Calls", "bytes_per_second"): "| 1,000,000 | 500,000 | 0.50 (worse) |",
        ("x_bench", "BM_Calls", "real_time ms"): "| 5.00 | 5.00 | 1.00 |",
        ("x_bench", "BM_Only", "real_time[median] ms"): "| 4.00 | 8.00 | 2.00 (worse) |",
        ("x_bench", "BM_Only", "real_time[min] ms"): "| 3.00 | 3.00 | 1.00 |",
        ("y_bench", "BM_New", "real_time ms"): "| — | 1.00 |  |",
    }
    for key, tail in expected.items():
        line = rows.get(key)
        if line is None or not line.endswith(tail):
            failures.append(f"{key}: {line!r}, expected to end with {tail!r}")
    if any("stddev" in k[2] for k in rows):
        failures.append("a spread was reported as a figure")
    if any("[mean]" in k[2] for k in rows):
        failures.append("a mean was reported beside its median")
    if "5 figure(s) more than 1.2x worse than the old median" not in done.stdout:
        failures.append("the count of worse figures: " + done.stdout)
    if done.returncode != 0:
        failures.append(f"ended with {done.returncode}: {done.stderr}")

    with open(os.path.join(new, "z_bench.1.json"), "w", encoding="utf-8") as f:
        f.write("{ cut short")
    broken = subprocess.run([sys.executable, tool, "old", old, "new", new], capture_output=True, text=True)
    if broken.returncode == 0 or "new: z_bench (output) did not measure" not in broken.stdout:
        failures.append("an unreadable output passed: " + broken.stdout)

for f in failures:
    print(f)
print(f"compare_figures: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
