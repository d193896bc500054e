#!/usr/bin/env python3
"""Where a CI run's time went, read back from a build folder: ninja steps by target
and kind (a step of several outputs counted once, a rebuilt output by its last
build), ctest seconds by the program whose suite list names the test, the compiles' CPU
by target within one build folder.
Usage: ci_breakdown_test.py SOURCE_ROOT"""
import importlib.util
import os
import sys
import tempfile

root = sys.argv[1]
spec = importlib.util.spec_from_file_location("ci_breakdown", os.path.join(root, "tools", "bench", "ci_breakdown.py"))
tool = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tool)
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    ninja_log = os.path.join(tmp, ".ninja_log")
    with open(ninja_log, "w", encoding="utf-8") as f:
        f.write("# ninja log v5\n")
        for start, end, output, digest in [
            (0, 9000, "app/CMakeFiles/vantor_services.dir/Unity/unity_0_cxx.cxx.o", "a1"),
            (0, 4000, "app/CMakeFiles/vantor_services.dir/Unity/unity_1_cxx.cxx.o", "a2"),
            # built again later: only this build counts
            (20000, 21000, "app/CMakeFiles/vantor_services.dir/Unity/unity_1_cxx.cxx.o", "a3"),
            (9000, 11000, "lib/libvantor_services.a", "b1"),
            (11000, 14500, "bin/test_app_core", "b2"),
            (12000, 12500, "lib/libvantor_base.so.0.1", "b3"),
            # one moc step with two outputs
            (500, 2500, "app/vantor_services_autogen/timestamp", "c1"),
            (500, 2500, "app/vantor_services_autogen/mocs_compilation.cpp", "c1"),
        ]:
            f.write(f"{start}\t{end}\t0\t{output}\t{digest}\n")
    steps = sorted(tool.ninja_steps(ninja_log))
    expect("ninja steps", steps, [
        ("test_app_core", "link", 3.5),
        ("vantor_base", "link", 0.5),
        ("vantor_services", "compile", 1.0),
        ("vantor_services", "compile", 9.0),
        ("vantor_services", "generate", 2.0),
        ("vantor_services", "link", 2.0),
    ])

    build = os.path.join(tmp, "build")
    os.makedirs(os.path.join(build, "tests"))
    with open(os.path.join(build, "tests", "test_app_core_suites.cmake"), "w", encoding="utf-8") as f:
        f.write("_vantor_suite([==[NodeListTest]==])\n_vantor_suite([==[Typed/0]==])\n")
    ctest_log = os.path.join(build, "ctest.log")
    with open(ctest_log, "w", encoding="utf-8") as f:
        f.write("    Start  1: NodeListTest\n"
                " 1/4 Test  #1: NodeListTest .....................   Passed    1.50 sec\n"
                " 2/4 Test  #2: Typed/0 ..........................***Failed    0.25 sec\n"
                " 2/4 Test  #2: Typed/0 ..........................   Passed    0.25 sec\n"
                " 3/4 Test  #3: CoawaitCheck.Tree ................   Passed  120.00 sec\n"
                "100% tests passed, 0 tests failed out of 4\n")
    times = tool.ctest_times(ctest_log, tool.suite_programs(build))
    # A retried suite counts both of its runs: both cost the run their time.
    expect("ctest seconds", dict(times), {"test_app_core": 2.0, "CoawaitCheck.Tree": 120.0})

    # The compiles' CPU of one build folder, another folder's and a failed step's note left out.
    steps_log = os.path.join(tmp, "steps")
    other = os.path.join(tmp, "other")
    with open(steps_log, "w", encoding="utf-8") as f:
        f.write(f"3.00 0.50 {build}/app/CMakeFiles/vantor_ui.dir/Unity/unity_0_cxx.cxx.o\n"
                f"Command exited with non-zero status 1\n"
                f"1.25 0.25 {build}/app/CMakeFiles/vantor_ui.dir/Unity/unity_1_cxx.cxx.o\n"
                f"9.00 1.00 {other}/app/CMakeFiles/vantor_ui.dir/Unity/unity_0_cxx.cxx.o\n"
                f"2.00 0.00 {build}/tests/CMakeFiles/test_app_core.dir/Unity/unity_0_cxx.cxx.o\n")
    expect("compile CPU", dict(tool.step_cpu(steps_log, build)), {"vantor_ui": 5.0, "test_app_core": 2.0})

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
