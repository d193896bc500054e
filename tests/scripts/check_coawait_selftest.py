#!/usr/bin/env python3
"""The co_await check names every bad site of its samples, fails on what it cannot read, passes the good one.

A line marked "// bad:" builds, inside a co_await expression, a temporary that
g++ 12 destroys twice; a line marked "// error:" does not parse with clang.
good_sites.cpp holds the shapes g++ gets right and the named forms of the bad
ones. tree/ is a source tree of its own, built here into a small ninja build:
its bad sites sit in headers whose units hold no co_await, one of them behind a
unit the build configures but never builds, and one file with a co_await is in
no unit at all. A copy of its built unit shows that a unit read clean is not
read again until a file it reads changes.
Usage: check_coawait_selftest.py <source root> <build folder>
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

root, build = sys.argv[1], sys.argv[2]
check = os.path.join(root, "scripts", "check-coawait")
samples = os.path.join(root, "tests", "scripts", "coawait_samples")
tree = os.path.join(samples, "tree")
NAMED = re.compile(r"^(\S+?):(\d+):", re.M)
failures = []
# What the check remembers of clean reads stays in this run.
scratch_cache = tempfile.TemporaryDirectory()
os.environ["VANTOR_CHECK_CACHE"] = os.path.join(scratch_cache.name, "samples")


def run(build_dir, *files):
    return subprocess.run([sys.executable, check, "--build", build_dir, *files], capture_output=True, text=True)


def marked(path, mark):
    with open(path) as f:
        return {i for i, line in enumerate(f, 1) if mark in line}


def expect(what, out, code, named, words):
    got = {(os.path.basename(p) if os.path.isabs(p) else p, int(n)) for p, n in NAMED.findall(out.stdout)}
    if out.returncode != code or got != named or any(w not in out.stdout for w in words):
        failures.append(f"{what}: expected exit {code}, {sorted(named)} and {words};"
                        f" got exit {out.returncode}, {sorted(got)}\n{out.stdout}{out.stderr}")


# One file at a time: (sample, the mark of the lines it must name, what it must say).
for name, mark, words in [
    ("bad_sites.cpp", "// bad:", ["destroys twice: name each"]),
    ("paren_aggregate.cpp", "// bad:", ["aggregates made with parentheses"]),
    ("unparsable.cpp", "// error:", ["errors from clang", "notDeclaredAnywhere"]),
]:
    path = os.path.join(samples, name)
    expect(name, run(build, path), 1, {(name, n) for n in marked(path, mark)}, words)
expect("good_sites.cpp", run(build, os.path.join(samples, "good_sites.cpp")), 0, set(), ["no temporary"])

# The tree: one unit built by ninja (so its dependency record is ninja's), one only configured.
with open(os.path.join(build, "compile_commands.json")) as f:
    entry = next(e for e in json.load(f) if "/tests/" in e["file"])
args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
# A test unit's command without its input and output: the flags that find Qt and QCoro.
compiler, flags = args[0], [a for i, a in enumerate(args[1:], 1) if a not in ("-o", "-c") and args[i - 1] not in ("-o", "-c")]
with open(os.path.join(build, "CMakeCache.txt")) as f:
    ninja = re.search(r"^CMAKE_MAKE_PROGRAM:\w+=(.*)$", f.read(), re.M)
ninja = ninja.group(1).strip() if ninja else shutil.which("ninja")


def fake_build(fake, source_tree, built, configured=()):
    """A build folder of its own over source_tree: `built` made by ninja (so its
    dependency record is ninja's), `configured` only in the compile commands."""
    with open(os.path.join(fake, "build.ninja"), "w") as f:
        f.write(f"rule deps\n  command = {shlex.join([compiler] + flags)} -E -MD -MF $out.d $in -o $out\n"
                f"  depfile = $out.d\n  deps = gcc\nbuild {built}.o: deps {os.path.join(source_tree, built)}\n")
    with open(os.path.join(fake, "CMakeCache.txt"), "w") as f:
        f.write(f"CMAKE_HOME_DIRECTORY:INTERNAL={source_tree}\nCMAKE_MAKE_PROGRAM:FILEPATH={ninja}\n")
    with open(os.path.join(fake, "compile_commands.json"), "w") as f:
        json.dump([{"directory": fake, "file": os.path.join(source_tree, unit),
                    "arguments": [compiler] + flags + ["-c", os.path.join(source_tree, unit), "-o", unit + ".o"]}
                   for unit in (built, *configured)], f)
    made = subprocess.run([ninja, "-C", fake], capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(f"the sample tree's build failed:\n{made.stdout}{made.stderr}")


built = "tests/scripted_source_case.cpp"
header = "tests/fakes/scripted_source.h"
with tempfile.TemporaryDirectory() as fake:
    fake_build(fake, tree, built, ["bench/configured_bench.cpp"])
    headers = (header, "bench/bench_inputs.h")
    named = {(h, n) for h in headers for n in marked(os.path.join(tree, h), "// bad:")}
    expect("tree", run(fake), 1, named,
           ["bench/stray_bench.cpp: holds a co_await that no unit of the build reads"])

# A unit read clean is not read again while nothing it reads changes; a header it
# reads that gains a bad site is read again and named.
with tempfile.TemporaryDirectory() as work:
    copy, fake, cache = (os.path.join(work, d) for d in ("tree", "build", "cache"))
    os.makedirs(fake)
    shutil.copytree(os.path.join(tree, "tests"), os.path.join(copy, "tests"))
    with open(os.path.join(tree, header)) as f:
        bad = f.read()
    bad_line = next(iter(marked(os.path.join(tree, header), "// bad:")))
    good = bad.replace("co_return co_await scriptedCount(ScriptedInputs{count, QStringLiteral(\"run\")});",
                       "ScriptedInputs inputs{count, QStringLiteral(\"run\")};\n"
                       "  co_return co_await scriptedCount(std::move(inputs));")
    assert good != bad, "the sample header's bad site changed; name it here again"
    with open(os.path.join(copy, header), "w") as f:
        f.write(good)
    fake_build(fake, copy, built)
    os.environ["VANTOR_CHECK_CACHE"] = cache
    expect("a clean unit", run(fake), 0, set(), ["1 units read (0 of them clean before"])
    expect("the same unit again", run(fake), 0, set(), ["1 units read (1 of them clean before"])
    with open(os.path.join(copy, header), "w") as f:
        f.write(bad)
    expect("its header with a bad site", run(fake), 1, {(header, bad_line)}, ["destroys twice"])
    expect("and again", run(fake), 1, {(header, bad_line)}, ["destroys twice"])

if failures:
    sys.exit("\n\n".join(failures))
print("co_await check: names the bad sites of its samples, fails on what it cannot read, passes the good one")
