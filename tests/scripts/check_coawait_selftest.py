#!/usr/bin/env python3
"""The co_await check names every bad site of its sample and passes the good one.

Each line of bad_sites.cpp marked "// bad:" builds, inside a co_await
expression, a temporary that g++ 12 destroys twice; good_sites.cpp holds the
shapes g++ gets right and the named forms of the bad ones.
Usage: check_coawait_selftest.py <source root> <build folder>
"""
import os
import re
import subprocess
import sys

root, build = sys.argv[1], sys.argv[2]
check = os.path.join(root, "scripts", "check-coawait")
samples = os.path.join(root, "tests", "scripts", "coawait_samples")


def run(name):
    path = os.path.join(samples, name)
    out = subprocess.run([sys.executable, check, "--build", build, path], capture_output=True, text=True)
    lines = {int(m.group(1)) for m in re.finditer(r"^\S*" + re.escape(name) + r":(\d+):", out.stdout, re.M)}
    return out, lines


bad, found = run("bad_sites.cpp")
with open(os.path.join(samples, "bad_sites.cpp")) as f:
    marked = {i for i, line in enumerate(f, 1) if "// bad:" in line}
if bad.returncode != 1 or found != marked:
    print(bad.stdout, bad.stderr)
    sys.exit(f"bad sites: expected lines {sorted(marked)} and exit 1, got {sorted(found)} and exit {bad.returncode}")

good, found = run("good_sites.cpp")
if good.returncode != 0 or found:
    print(good.stdout, good.stderr)
    sys.exit(f"good sites were refused: lines {sorted(found)}, exit {good.returncode}")
print(f"co_await check: names the {len(marked)} bad sites of its sample, passes the good one")
