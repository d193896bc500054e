#!/usr/bin/env python3
"""Where a finished `.ci/run` spent its time, from what it left in its checkout:
each build folder's ninja log (compile, link and generation seconds by target),
the compiles' CPU seconds where tools/bench/step_cpu recorded them, each ctest
log (seconds by test program, the program being the one whose suite list names
the test), and the phases' CPU lines the run printed.
Usage: ci_breakdown.py CHECKOUT RUN_OUTPUT [STEP_CPU_LOG [top]]"""
import collections
import os
import re
import sys


def target_of(output):
    """(target, kind) of a build output: an object counts to its target's
    compile, a program or library to its link, anything else (moc, rcc, QML
    caches, copied files) to a generation step named by where it goes."""
    m = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", output)
    if m and output.endswith(".o"):
        return m.group(1), "compile"
    if re.search(r"(^|/)(bin|lib)/|\.(a|so)$", output):
        return re.sub(r"^lib(.*?)\.(a|so)(\.[0-9.]+)?$", r"\1", os.path.basename(output)), "link"
    m = re.search(r"([^/]+)_autogen/", output)
    return (m.group(1) if m else os.path.dirname(output) or output), "generate"


def ninja_steps(path):
    """(target, kind, seconds) for each step of the last build the log records."""
    steps = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 4:
                continue
            start, end, output = int(parts[0]), int(parts[1]), parts[3]
            # A rebuilt output appears again later; its last entry is the one that counts.
            steps[output] = (start, end, parts[4] if len(parts) > 4 else "")
    # A step with several outputs lists each of them with the step's own times.
    first = {}
    for output, step in steps.items():
        first.setdefault(step, output)
    for (start, end, _), output in first.items():
        yield (*target_of(output), (end - start) / 1000.0)


def step_cpu(path, build):
    """CPU seconds (user + system) of the compiles under one build folder, by target."""
    cpu = collections.Counter()
    prefix = os.path.realpath(build) + "/"
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"([0-9.]+) ([0-9.]+) (/.*)$", line.rstrip("\n"))
            if not m or not os.path.realpath(m.group(3)).startswith(prefix):
                continue
            target, _ = target_of(os.path.realpath(m.group(3))[len(prefix):])
            cpu[target] += float(m.group(1)) + float(m.group(2))
    return cpu


def suite_programs(build):
    """The program each suite runs in, from the suite lists ctest wrote."""
    owner = {}
    for folder, _, files in os.walk(build):
        for name in files:
            m = re.match(r"(.+)_suites\.cmake$", name)
            if not m:
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for suite in re.findall(r"_vantor_suite\(\[==\[(.+?)\]==\]\)", f.read()):
                    owner[suite] = m.group(1)
    return owner


def ctest_times(log, owner):
    """Seconds of each program's tests (a retried suite's runs all count), the
    script tests under their own names."""
    times = collections.Counter()
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.search(r"Test +#\d+: (\S+) \.+.*?([0-9.]+) sec", line)
            if m:
                times[owner.get(m.group(1), m.group(1))] += float(m.group(2))
    return times


def table(title, header, rows, top):
    """rows: (name, figures...), largest first; the rest summed on one line."""
    print(f"\n{title}")
    print("| " + " | ".join(header) + " |")
    print("|---|" + "---:|" * (len(header) - 1))
    width = len(header) - 1
    for row in rows[:top]:
        print(f"| {row[0]} | " + " | ".join(f"{v:.1f}" for v in row[1:]) + " |")
    rest = rows[top:]
    if rest:
        print(f"| {len(rest)} more | " + " | ".join(f"{sum(r[i + 1] for r in rest):.1f}" for i in range(width)) + " |")
    print("| all | " + " | ".join(f"{sum(r[i + 1] for r in rows):.1f}" for i in range(width)) + " |")


def main():
    checkout, run_output = sys.argv[1], sys.argv[2]
    steps_log = sys.argv[3] if len(sys.argv) > 3 and os.path.exists(sys.argv[3]) else None
    top = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    with open(run_output, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "CPU time" in line:
                print(line.rstrip())
    builds = os.path.join(checkout, "build")
    for preset in sorted(os.listdir(builds)) if os.path.isdir(builds) else []:
        build = os.path.join(builds, preset)
        log = os.path.join(build, ".ninja_log")
        if os.path.exists(log):
            wall = collections.Counter()
            by_kind = collections.Counter()
            for target, kind, seconds in ninja_steps(log):
                wall[(target, kind)] += seconds
                by_kind[kind] += seconds
            cpu = step_cpu(steps_log, build) if steps_log else collections.Counter()
            print(f"\n{preset} build, seconds each kind of step ran (summed): compile {by_kind['compile']:.0f},"
                  f" link {by_kind['link']:.0f}, generate {by_kind['generate']:.0f};"
                  f" the compiles' CPU {sum(cpu.values()):.0f}")
            rows = [(f"{t} ({k})", s, cpu[t] if k == "compile" else 0.0) for (t, k), s in wall.items()]
            rows.sort(key=lambda r: max(r[1], r[2]), reverse=True)
            table(f"{preset}: the steps that took longest, by target", ["target (step)", "ran s", "compile CPU s"],
                  rows, top)
        ctest_log = os.path.join(build, "ctest.log")
        if os.path.exists(ctest_log):
            times = ctest_times(ctest_log, suite_programs(build))
            table(f"{preset}: ctest's seconds by test program (summed over its suites)", ["program", "s"],
                  times.most_common(), top)


if __name__ == "__main__":
    main()
