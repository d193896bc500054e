#!/usr/bin/env python3
"""Where a finished `.ci/run` spent its time, from what it left in its checkout:
each build folder's ninja log (compile and link seconds by target) and ctest log
(seconds by test program, the program being the one whose suite list names the
test), and the phases' CPU lines the run printed.
Usage: ci_breakdown.py CHECKOUT RUN_OUTPUT [top]"""
import collections
import os
import re
import sys


def ninja_steps(path):
    """(target, kind, seconds) for each step of the last build the log records:
    an object counts to its target's compile, anything else is a link or archive."""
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
        seconds = (end - start) / 1000.0
        m = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", output)
        if m and output.endswith(".o"):
            yield m.group(1), "compile", seconds
        elif re.search(r"(^|/)(bin|lib)/|\.(a|so)$", output):
            name = re.sub(r"^lib(.*?)\.(a|so)(\.[0-9.]+)?$", r"\1", os.path.basename(output))
            yield name, "link", seconds
        else:
            # moc, rcc, QML caches and type registrations, copied files: by the folder they go to
            m = re.search(r"([^/]+)_autogen/", output)
            yield (m.group(1) if m else os.path.dirname(output) or output), "generate", seconds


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
    """Seconds of each program's tests, the script tests under their own names."""
    times = collections.Counter()
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.search(r"Test +#\d+: (\S+) \.+.*?([0-9.]+) sec", line)
            if not m:
                continue
            name = m.group(1)
            times[owner.get(name, name)] += float(m.group(2))
    return times


def table(title, rows, top):
    print(f"\n{title}")
    print("| what | seconds |")
    print("|---|---:|")
    total = sum(v for _, v in rows)
    for name, seconds in rows[:top]:
        print(f"| {name} | {seconds:.1f} |")
    rest = rows[top:]
    if rest:
        print(f"| {len(rest)} more | {sum(v for _, v in rest):.1f} |")
    print(f"| all | {total:.1f} |")


def main():
    checkout, run_output = sys.argv[1], sys.argv[2]
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    with open(run_output, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "CPU time" in line:
                print(line.rstrip())
    builds = os.path.join(checkout, "build")
    for preset in sorted(os.listdir(builds)) if os.path.isdir(builds) else []:
        build = os.path.join(builds, preset)
        log = os.path.join(build, ".ninja_log")
        if os.path.exists(log):
            by_kind = collections.Counter()
            by_target = collections.Counter()
            for target, kind, seconds in ninja_steps(log):
                by_kind[kind] += seconds
                by_target[f"{target} ({kind})"] += seconds
            print(f"\n{preset} build, ninja's seconds per step summed (wall of each step, so CPU where the"
                  f" cores were not oversubscribed): compile {by_kind['compile']:.0f}, link {by_kind['link']:.0f},"
                  f" generate {by_kind['generate']:.0f}")
            table(f"{preset}: the targets that took longest", by_target.most_common(), top)
        ctest_log = os.path.join(build, "ctest.log")
        if os.path.exists(ctest_log):
            times = ctest_times(ctest_log, suite_programs(build))
            table(f"{preset}: ctest's seconds by test program (wall, summed over its suites)",
                  times.most_common(), top)


if __name__ == "__main__":
    main()
