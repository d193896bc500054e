#!/usr/bin/env python3
"""CI's run (.ci/run, scripts/test without a preset) over stand-in builds and test
runners: it builds release-tests and asan (every compile of the tree, the links
of the unit test programs alone), runs the whole suite on the first and the
unit tests without the tree's Python checks on the second (the unit and QML
test programs a process each), prints both verdicts, and fails when either build or either run fails, when
either run finds no test, and when the asan run runs fewer unit test programs than ctest lists for the tree.
Usage: run_test.py SOURCE_ROOT"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

root = sys.argv[1]
failures = []

FAKE_BUILD = """#!/usr/bin/env bash
echo "$*" >>"$CALLS"
[ "$1" = "$FAILING_BUILD" ] && exit 2
exit 0
"""
FAKE_CMAKE = """#!/usr/bin/env bash
exit 0
"""
# What ninja lists of a build: compiles, test programs, other programs.
FAKE_NINJA = """#!/usr/bin/env bash
cat <<'TARGETS'
all: phony
app/CMakeFiles/vantor_base.dir/Unity/unity_0_cxx.cxx.o: CXX_COMPILER__vantor_base_unscanned_Debug
tests/CMakeFiles/test_app.dir/Unity/unity_0_cxx.cxx.o: CXX_COMPILER__test_app_unscanned_Debug
lib/libvantor_base.so: CXX_SHARED_LIBRARY_LINKER__vantor_base_Debug
bin/test_app: CXX_EXECUTABLE_LINKER__test_app_Debug
bin/test_ui: CXX_EXECUTABLE_LINKER__test_ui_Debug
bin/vantor: CXX_EXECUTABLE_LINKER__vantor_Debug
bin/itest_app: CXX_EXECUTABLE_LINKER__itest_app_Debug
app/qml/Main.qml: CUSTOM_COMMAND__vantor_copy
TARGETS
"""
# The test programs' labels, as the build writes them for ctest.
SUITE_INCLUDES = {"test_app": "unit", "test_base": "unit", "test_ui": "ui", "itest_app": "integration"}
# What ctest lists of a build: the programs (test_base not built yet, so its marker
# stands for it) and a Python check.
LISTED = [
    {"name": "IncludeCheck.Tree", "command": ["/usr/bin/python3", "check.py"], "labels": ["unit"]},
    {"name": "test_app", "command": ["/b/bin/test_app"], "labels": ["unit"]},
    {"name": "test_base_NOT_BUILT", "command": ["test_base_NOT_BUILT"], "labels": ["unit"]},
    {"name": "test_ui", "command": ["/b/bin/test_ui"], "labels": ["ui"]},
    {"name": "itest_app.Suite", "command": ["/b/bin/itest_app"], "labels": ["integration"]},
]
UNIT_PROGRAMS = ["test_app", "test_base"]
# ctest --preset P ...: the listing (-N), or a run that passes or fails by preset,
# runs the programs of RAN (all by default) and, as ctest does, exits 0 having run
# nothing unless told --no-tests=error.
FAKE_CTEST = r"""#!/usr/bin/env python3
import json, os, re, sys
args = sys.argv[1:]
preset = args[args.index("--preset") + 1]
label = args[args.index("-L") + 1] if "-L" in args else ""
tests = [t for t in json.loads(os.environ["LISTED"]) if not label or any(re.search(label, l) for l in t["labels"])]
if "-N" in args:
    print(json.dumps({"kind": "ctestInfo", "tests": [
        {"name": t["name"], "command": t["command"], "properties": [{"name": "LABELS", "value": t["labels"]}]}
        for t in tests]}))
    sys.exit(0)
with open(os.environ["CALLS"], "a") as calls:
    calls.write("ctest " + " ".join(args) + " [whole " + os.environ.get("VANTOR_WHOLE_PROGRAMS", "none") + "]\n")
if "-E" in args:
    tests = [t for t in tests if not re.search(args[args.index("-E") + 1], t["name"])]
ran = os.environ.get("RAN_" + preset.replace("-", "_"))
names = [t["name"].replace("_NOT_BUILT", "") for t in tests]
names = [n for n in names if ran is None or n in ran.split(",")]
if not names:
    print("No tests were found!!!")
    sys.exit(8 if "--no-tests=error" in args else 0)
for i, name in enumerate(names, 1):
    print(f"{i}/{len(names)} Test #{i}: {name} ..........   Passed    0.10 sec")
if preset == os.environ["FAILING_RUN"]:
    print("67% tests passed, 1 tests failed out of 3")
    print("The following tests FAILED:")
    print("\t  2 - BrokenSuite (Failed)")
    sys.exit(8)
print("100% tests passed, 0 tests failed out of 3")
"""


def executable(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def ci_run(failing_build="", failing_run="", listed=LISTED, ran=None):
    with tempfile.TemporaryDirectory() as tmp:
        for folder in ("scripts", ".ci", "bin", "build/release-tests", "build/asan"):
            os.makedirs(os.path.join(tmp, folder))
        shutil.copy(os.path.join(root, "scripts", "test"), os.path.join(tmp, "scripts", "test"))
        shutil.copy(os.path.join(root, ".ci", "run"), os.path.join(tmp, ".ci", "run"))
        executable(os.path.join(tmp, "scripts", "build"), FAKE_BUILD)
        executable(os.path.join(tmp, "bin", "ctest"), FAKE_CTEST)
        executable(os.path.join(tmp, "bin", "cmake"), FAKE_CMAKE)
        executable(os.path.join(tmp, "bin", "ninja"), FAKE_NINJA)
        os.makedirs(os.path.join(tmp, "build", "asan", "tests"))
        for program, label in SUITE_INCLUDES.items():
            with open(os.path.join(tmp, "build", "asan", "tests", f"{program}_suites_include.cmake"), "w") as f:
                f.write(f"set(_vantor_program [==[{program}]==])\nset(_vantor_label [==[{label}]==])\n")
        calls = os.path.join(tmp, "calls")
        env = dict(os.environ, PATH=os.path.join(tmp, "bin") + os.pathsep + os.environ["PATH"], CALLS=calls,
                   FAILING_BUILD=failing_build, FAILING_RUN=failing_run, LISTED=json.dumps(listed))
        for preset, programs in (ran or {}).items():
            env["RAN_" + preset.replace("-", "_")] = ",".join(programs)
        done = subprocess.run([os.path.join(tmp, ".ci", "run")], env=env, capture_output=True, text=True, timeout=60)
        with open(calls, encoding="utf-8") as f:
            return done.returncode, done.stdout, f.read().splitlines()


# name, failing build, failing run, what ctest lists, the programs each run runs
# (None: all), passes, a line the run must print
cases = [
    ("both pass", "", "", LISTED, None, True, ""),
    ("the sanitizer run fails", "", "asan", LISTED, None, False, ""),
    ("the shipped build's run fails", "", "release-tests", LISTED, None, False, ""),
    ("the asan build fails", "asan", "", LISTED, None, False, ""),
    ("the asan run finds no test", "", "", LISTED, {"asan": []}, False, "No tests were found"),
    ("the shipped build's run finds no test", "", "", LISTED, {"release-tests": []}, False, "No tests were found"),
    ("the asan run leaves a unit program out", "", "", LISTED, {"asan": ["test_app"]}, False,
     "asan: ran 1 of the tree's 2 unit test programs; not run: test_base"),
    ("ctest lists no unit program", "", "", [t for t in LISTED if "unit" not in t["labels"]], None, False,
     "asan build: ctest lists no unit test program"),
]
for name, failing_build, failing_run, listed, ran, passes, line in cases:
    status, out, calls = ci_run(failing_build, failing_run, listed, ran)
    if (status == 0) != passes:
        failures.append(f"{name}: exit {status}\n{out}")
    if line not in out:
        failures.append(f"{name}: no line {line!r}:\n{out}")
    builds = [c for c in calls if not c.startswith("ctest ")]
    runs = sorted(c for c in calls if c.startswith("ctest "))
    if not any("unit" in t["labels"] for t in listed):
        if builds != ["release-tests"] or runs:
            failures.append(f"{name}: went on without unit programs: {builds} {runs}")
        continue
    asan_targets = ["app/CMakeFiles/vantor_base.dir/Unity/unity_0_cxx.cxx.o",
                    "tests/CMakeFiles/test_app.dir/Unity/unity_0_cxx.cxx.o"] + UNIT_PROGRAMS
    if builds != ["release-tests", " ".join(["asan"] + asan_targets)]:
        failures.append(f"{name}: built {builds}")
    if failing_build:
        if runs:
            failures.append(f"{name}: ran tests after a failed build: {runs}")
        continue
    if len(runs) != 2 or not runs[0].startswith("ctest --preset asan ") \
            or not runs[1].startswith("ctest --preset release-tests "):
        failures.append(f"{name}: runs {runs}")
        continue
    if "-L ^unit$" not in runs[0] or "CoawaitCheck" not in runs[0]:
        failures.append(f"{name}: the asan run is not the unit tests without the tree's checks: {runs[0]}")
    if not all(r.endswith("[whole unit,ui]") for r in runs):
        failures.append(f"{name}: the unit and QML programs do not run whole: {runs}")
    if " -L " in runs[1] or " -E " in runs[1]:
        failures.append(f"{name}: the release-tests run leaves tests out: {runs[1]}")
    if not all("--no-tests=error" in r for r in runs):
        failures.append(f"{name}: a run may pass having run nothing: {runs}")
    if ran is not None:
        continue
    for preset in ("asan", "release-tests"):
        verdict = "67%" if preset == failing_run else "100%"
        if f"{preset}: {verdict} tests passed" not in out:
            failures.append(f"{name}: no {verdict} verdict for {preset}:\n{out}")
    if failing_run and "BrokenSuite" not in out:
        failures.append(f"{name}: the failed test is not named:\n{out}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
