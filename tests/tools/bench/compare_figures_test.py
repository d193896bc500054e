#!/usr/bin/env python3
"""The comparison of two builds' benchmark figures: medians over repetitions and
rounds, the ratio new / old, which ratios it calls worse (a time beyond 1.2x, a
rate that fell as far, a cost per second that rose, memory and counts beyond
1.03x, a figure that was 0), and a bench run that died failing it, also through
scripts/bench compare. Usage: compare_figures_test.py SOURCE_ROOT"""
import json
import os
import shutil
import stat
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
    if "5 figure(s) worse than the old median (times and rates beyond 1.2x, memory and counts beyond 1.03x)" \
            not in done.stdout:
        failures.append("the count of worse figures: " + done.stdout)
    if done.returncode != 0:
        failures.append(f"ended with {done.returncode}: {done.stderr}")

    with open(os.path.join(new, "z_bench.1.json"), "w", encoding="utf-8") as f:
        f.write("{ cut short")
    broken = subprocess.run([sys.executable, tool, "old", old, "new", new], capture_output=True, text=True)
    if broken.returncode == 0 or "new: z_bench (output) did not measure" not in broken.stdout:
        failures.append("an unreadable output passed: " + broken.stdout)

# How each kind of figure is judged: figure, old median, new median, the ratio column.
JUDGED = [
    ("chart_paint_cpu_ms_per_s", 10, 13, "1.30 (worse)"),  # a cost each second, though named as a rate
    ("frame_cpu_ms_per_s", 10, 7, "0.70"),
    ("calls_per_s", 1000, 800, "0.80 (worse)"),  # a rate that fell
    ("links/s", 100, 150, "1.50"),
    ("calls_per_s", 0, 5, "from 0"),
    ("blank_frames", 0, 2, "from 0 (worse)"),  # none before
    ("blank_frames", 0, 0, "1.00"),
    ("rss_MiB", 100, 105, "1.05 (worse)"),  # memory holds steady to a few tenths
    ("heap_peak_MiB", 100, 102, "1.02"),
    ("window_rss_ratio", 1.0, 1.09, "1.09 (worse)"),  # a ratio of memory figures
    ("server_rows_built", 20, 21, "1.05 (worse)"),  # a count
    ("first_frame_ms", 100, 115, "1.15"),  # times vary more
    ("first_frame_ms", 100, 125, "1.25 (worse)"),
    ("ratio_to_kernel", 2.0, 2.2, "1.10"),  # a ratio of timings
    ("longestLoopGapMs", 10, 11, "1.10"),
]
with tempfile.TemporaryDirectory() as tmp:
    old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
    os.makedirs(old)
    os.makedirs(new)
    for side, column in ((old, 1), (new, 2)):
        write(side, "k_bench", 1, [run(f"BM_{i}", 1, **{case[0]: case[column]}) for i, case in enumerate(JUDGED)])
    done = subprocess.run([sys.executable, tool, "old", old, "new", new], capture_output=True, text=True)
    for i, (figure, a, b, ratio) in enumerate(JUDGED):
        line = next((l for l in done.stdout.splitlines() if l.startswith(f"| k_bench | BM_{i} | {figure} |")), None)
        if line is None or not line.endswith(f"| {ratio} |"):
            failures.append(f"{figure} {a} -> {b}: {line!r}, expected the ratio {ratio!r}")

# A bench that died: its status beside its figures (none, or some) fails the comparison.
# name, the files of new's round 1 of x_bench, the line expected
DIED = [
    ("died before writing", {"x_bench.1.status": "139\n", "x_bench.1.log": "Segmentation fault\n"},
     "new: x_bench round 1 did not measure: ended with 139 before it wrote all its figures"),
    ("died part way", {"x_bench.1.status": "134\n", "x_bench.1.json": '{"benchmarks": [{"name": "BM_A", "real_'},
     "new: x_bench round 1 did not measure: ended with 134 before it wrote all its figures"),
    ("ended well without figures", {"x_bench.1.status": "0\n"},
     "new: x_bench round 1 did not measure: wrote no figures"),
]
for name, files, expected in DIED:
    with tempfile.TemporaryDirectory() as tmp:
        old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
        os.makedirs(old)
        os.makedirs(new)
        write(old, "x_bench", 1, [run("BM_A", 1)])
        with open(os.path.join(old, "x_bench.1.status"), "w", encoding="utf-8") as f:
            f.write("0\n")
        for file, text in files.items():
            with open(os.path.join(new, file), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, tool, "old", old, "new", new], capture_output=True, text=True)
        if done.returncode == 0 or expected not in done.stdout:
            failures.append(f"{name}: exit {done.returncode}:\n{done.stdout}")

# scripts/bench compare over a repository of two benches, with stand-ins for cmake and
# the bench programs: the side that dies is named and the compare fails.
FAKE_CMAKE = """#!/usr/bin/env bash
# cmake --build --preset release --target NAME... -- -jN: each bench program a stand-in.
[ "$1" = "--build" ] || exit 0
mkdir -p build/release/bench
taking=0
for arg in "$@"; do
  case "$arg" in
    --target) taking=1 ;;
    --) taking=0 ;;
    *) [ "$taking" = 1 ] && cp "$FAKE_BENCH" "build/release/bench/$arg" ;;
  esac
done
exit 0
"""
# Writes one figure, or dies before writing any where DIES names its side and name.
FAKE_BENCH = r"""#!/usr/bin/env python3
import json, os, sys
name = os.path.basename(sys.argv[0])
side = "old" if "/build/compare/" in os.path.abspath(sys.argv[0]) else "new"
if os.environ.get("DIES") == side + ":" + name:
    print("Segmentation fault")
    sys.exit(139)
out = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out="))
with open(out, "w") as f:
    json.dump({"benchmarks": [{"name": "BM_A", "run_name": "BM_A", "run_type": "iteration", "iterations": 1,
                               "real_time": 1.0, "cpu_time": 1.0, "time_unit": "ms"}]}, f)
"""


def executable(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


for dies, passes in (("", True), ("new:b_bench", False), ("old:a_bench", False)):
    with tempfile.TemporaryDirectory() as tmp:
        repo = os.path.join(tmp, "repo")
        for folder in ("scripts", "tools/bench", "bench"):
            os.makedirs(os.path.join(repo, folder))
        os.makedirs(os.path.join(tmp, "bin"))
        shutil.copy(os.path.join(root, "scripts", "bench"), os.path.join(repo, "scripts", "bench"))
        shutil.copy(tool, os.path.join(repo, "tools", "bench", "compare_figures.py"))
        executable(os.path.join(repo, "scripts", "setup"), "#!/bin/sh\nexit 0\n")
        for bench in ("a_bench", "b_bench"):
            open(os.path.join(repo, "bench", bench + ".cpp"), "w").close()
        executable(os.path.join(tmp, "bin", "cmake"), FAKE_CMAKE)
        executable(os.path.join(tmp, "bench"), FAKE_BENCH)
        git = ["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "benches"], check=True)
        env = dict(os.environ, PATH=os.path.join(tmp, "bin") + os.pathsep + os.environ["PATH"],
                   FAKE_BENCH=os.path.join(tmp, "bench"), DIES=dies, VANTOR_BENCH_ROUNDS="1", VANTOR_JOBS="1")
        done = subprocess.run([os.path.join(repo, "scripts", "bench"), "compare", "HEAD"], cwd=repo, env=env,
                              capture_output=True, text=True, timeout=120)
        if (done.returncode == 0) != passes:
            failures.append(f"compare with {dies or 'no bench'} dying: exit {done.returncode}:\n{done.stdout}{done.stderr}")
        side, _, name = dies.partition(":")
        if dies and not any(f" {name} round 1 did not measure: ended with 139" in line and f"/{side}/{name}.1.log" in line
                            for line in done.stdout.splitlines()):
            failures.append(f"compare with {dies} dying does not name it:\n{done.stdout}")
        if "| a_bench | BM_A | real_time ms |" not in done.stdout:
            failures.append(f"compare with {dies or 'no bench'} dying: no table:\n{done.stdout}{done.stderr}")

for f in failures:
    print(f)
print(f"compare_figures: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
