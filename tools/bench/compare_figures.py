#!/usr/bin/env python3
"""Prints the median of every benchmark figure of two builds side by side.

Usage: compare_figures.py OLD_LABEL OLD_DIR NEW_LABEL NEW_DIR

Each directory holds Google Benchmark JSON files (<program>.<round>.json) and,
beside each, the exit status of the run that wrote it (<program>.<round>.status).
A figure is a benchmark's real_time, cpu_time or one of its counters; its median
is taken over every repetition of every round. The ratio is new / old. Whether
it is worse is read from the figure's name, by the words it is made of (split
at "_", "/" and a lower-to-upper case change):
  - a rate, named ..._per_second, ..._per_s or .../s, is worse below 1/1.2,
    except a time spent each second (a time unit before the "per": ..._ms_per_s),
    which is a cost and judged as a time;
  - a time, named real_time or cpu_time, with a time unit among its words (ms,
    us, ns, s, sec, seconds) or as a ratio of two timings (ratio_to_...,
    ..._over_..., ..._per_doubling), is worse above 1.2x, unless a word names
    memory (a ratio of two memory figures is memory);
  - any other figure is memory (a word such as MB, MiB, KiB, bytes, rss, pss,
    heap) or a count (nodes, frames, rows), steady from run to run, and worse
    above 1.03x.
A figure whose old median is 0 is worse as soon as it is above 0 (a rate is not).
A run that ended with a failure, or wrote no figures, makes the comparison fail.
"""

import json
import os
import re
import statistics
import sys

# Keys of a benchmark entry that describe the run rather than measure it.
STRUCTURAL = {
    "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
    "iterations", "run_type", "aggregate_name", "aggregate_unit", "error_occurred",
}
# Aggregates that are not a figure of their own.
SPREADS = {"stddev", "cv"}
# How much worse than the old median a figure may come out before it is marked.
WORSE = {"time": 1.2, "rate": 1.2, "steady": 1.03}
RATES = ("_per_second", "_per_s", "/s")
TIME_UNITS = {"ms", "us", "ns", "s", "sec", "seconds"}
TIME_WORDS = TIME_UNITS | {"time"}
MEMORY_WORDS = {"kb", "kib", "mb", "mib", "gb", "gib", "byte", "bytes", "rss", "pss", "heap", "anon",
                "anonymous", "memory"}


def words(name):
    return [w.lower() for w in re.split(r"[_/\s.]+", re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)) if w]


def kind(figure):
    """"rate", "time" or "steady" (memory and counts), from the figure's name."""
    name = figure.split(" ")[0].split("[")[0]
    if name.endswith(RATES):
        per = re.sub(r"(_per_second|_per_s|/s)$", "", name)
        return "time" if words(per) and words(per)[-1] in TIME_UNITS else "rate"
    parts = words(name)
    if any(w in MEMORY_WORDS for w in parts):
        return "steady"
    pairs = list(zip(parts, parts[1:]))
    timing_ratio = "over" in parts or ("ratio", "to") in pairs or pairs[-1:] == [("per", "doubling")]
    if timing_ratio or any(w in TIME_WORDS for w in parts):
        return "time"
    return "steady"


def judged(figure, old, new):
    """The ratio column: new / old, marked "(worse)" past its kind's bound."""
    k = kind(figure)
    if old == 0:
        if new == 0:
            return "1.00"
        return "from 0" + (" (worse)" if k != "rate" and new > 0 else "")
    r = new / old
    worse = r < 1 / WORSE[k] if k == "rate" else r > WORSE[k]
    return f"{r:.2f}" + (" (worse)" if worse else "")


def figures_of(directory):
    """{(program, benchmark, figure): [values]} and {(program, benchmark): error text}."""
    values, errors = {}, {}
    if not os.path.isdir(directory):
        return values, errors
    files = set(os.listdir(directory))
    for file in sorted(files):
        if not file.endswith(".status"):
            continue
        run = file[: -len(".status")]
        program, round_number = run.rsplit(".", 1)
        with open(os.path.join(directory, file), encoding="utf-8") as f:
            status = f.read().strip()
        log = os.path.join(directory, run + ".log")
        if status != "0":
            errors[(program, f"round {round_number}")] = f"ended with {status} before it wrote all its figures (see {log})"
        elif run + ".json" not in files:
            errors[(program, f"round {round_number}")] = f"wrote no figures (see {log})"
    for file in sorted(files):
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
        ratio = judged(key[2], a, b) if a is not None and b is not None else ""
        row = f"| {key[0]} | {key[1]} | {key[2]} | {shown(a)} | {shown(b)} | {ratio} |"
        if ratio.endswith("(worse)"):
            worse.append(row)
        print(row)
    for label, errors in ((old_label, old_errors), (new_label, new_errors)):
        for (program, name), text in sorted(errors.items()):
            print(f"{label}: {program} {name} did not measure: {text}")
    if worse:
        # Repeated at the end, where a long table's reader looks first.
        print(f"{len(worse)} figure(s) worse than the {old_label} median (times and rates beyond "
              f"{WORSE['time']}x, memory and counts beyond {WORSE['steady']}x):")
        print("\n".join(worse))
    return 1 if old_errors or new_errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
