#!/usr/bin/env python3
"""CI's run (.ci/run, scripts/test without a preset) over stand-in builds and test
runners: it builds release-tests and asan (every compile of the tree, the links
of the unit test programs alone), runs the whole suite on the first and the
unit tests without the tree's Python checks on the second (the unit and QML
test programs a process each), prints both verdicts, and fails when either build or either run fails.
Usage: run_test.py SOURCE_ROOT"""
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
SUITE_INCLUDES = {"test_app": "unit", "test_ui": "ui", "itest_app": "integration"}
# ctest --preset P ...: a passing or failing run, by preset.
FAKE_CTEST = """#!/usr/bin/env bash
echo "ctest $* [whole ${VANTOR_WHOLE_PROGRAMS:-none}]" >>"$CALLS"
if [ "$2" = "$FAILING_RUN" ]; then
  echo "67% tests passed, 1 tests failed out of 3"
  echo "The following tests FAILED:"
  echo "	  2 - BrokenSuite (Failed)"
  exit 8
fi
echo "100% tests passed, 0 tests failed out of 3"
"""


def executable(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def ci_run(failing_build="", failing_run=""):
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
                   FAILING_BUILD=failing_build, FAILING_RUN=failing_run)
        done = subprocess.run([os.path.join(tmp, ".ci", "run")], env=env, capture_output=True, text=True, timeout=60)
        with open(calls, encoding="utf-8") as f:
            return done.returncode, done.stdout, f.read().splitlines()


# name, failing build, failing run, passes
cases = [
    ("both pass", "", "", True),
    ("the sanitizer run fails", "", "asan", False),
    ("the shipped build's run fails", "", "release-tests", False),
    ("the asan build fails", "asan", "", False),
]
for name, failing_build, failing_run, passes in cases:
    status, out, calls = ci_run(failing_build, failing_run)
    if (status == 0) != passes:
        failures.append(f"{name}: exit {status}\n{out}")
    builds = [c for c in calls if not c.startswith("ctest ")]
    runs = sorted(c for c in calls if c.startswith("ctest "))
    asan_targets = ["app/CMakeFiles/vantor_base.dir/Unity/unity_0_cxx.cxx.o",
                    "tests/CMakeFiles/test_app.dir/Unity/unity_0_cxx.cxx.o", "test_app"]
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
    for preset in ("asan", "release-tests"):
        verdict = "67%" if preset == failing_run else "100%"
        if f"{preset}: {verdict} tests passed" not in out:
            failures.append(f"{name}: no {verdict} verdict for {preset}:\n{out}")
    if failing_run and "BrokenSuite" not in out:
        failures.append(f"{name}: the failed test is not named:\n{out}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
