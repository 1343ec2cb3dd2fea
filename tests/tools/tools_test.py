#!/usr/bin/env python3
"""The build helpers in tools/ against small fixture trees of their own.

Usage: tools_test.py SOURCE_DIR [TestCase]"""
import importlib.machinery
import os
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.getcwd()
TOOLS = os.path.join(SOURCE, "tools")


def load(name, file):
    # The tools have no .py suffix, so they are loaded by path as plain modules.
    module = types.ModuleType(name)
    module.__file__ = os.path.join(TOOLS, file)
    importlib.machinery.SourceFileLoader(name, module.__file__).exec_module(module)
    return module


def write(root, relative, text):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(textwrap.dedent(text))


class CheckLayers(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, "app/VestariApp.h", "#pragma once\n")
            write(root, "views/archive/Pane.h", "#pragma once\n")
            for relative, text in files.items():
                write(root, relative, text)
            done = subprocess.run([os.path.join(TOOLS, "check-layers"), root], capture_output=True, text=True)
            return done.returncode, [line for line in done.stderr.splitlines() if ": " in line and "check-layers:" not in line]

    def test_a_view_that_includes_the_app_fails_each_way_it_is_written(self):
        for include in ('<app/VestariApp.h>', '"../../app/VestariApp.h"', '"app/VestariApp.h"', '"../../app/Gone.h"'):
            with self.subTest(include=include):
                status, problems = self.run_check({"views/archive/Pane.cpp": f"#include {include}\n"})
                self.assertEqual(status, 1)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("views/ is below app/", problems[0])

    def test_own_folder_system_headers_and_the_layers_below_pass(self):
        status, problems = self.run_check({
            "views/archive/Pane.cpp": """\
                #include "Pane.h"
                #include "./Pane.h"
                #include <vector>
                #include <gtest/gtest.h>
                #include "platform/Log.h"
                """,
            "platform/Log.h": "#pragma once\n",
            "app/Main.cpp": '#include "../views/archive/Pane.h"\n#include <views/archive/Pane.h>\n',
        })
        self.assertEqual((status, problems), (0, []))

    def test_only_the_probe_dispatch_of_the_app_uses_the_probes(self):
        probe = {"probes/SyncProbe.h": "#pragma once\n"}
        for relative, include, refused in (
            ("views/server-panel/Model.cpp", '"probes/SyncProbe.h"', True),
            ("views/server-panel/Model.cpp", "<probes/SyncProbe.h>", True),
            ("views/archive/Pane.cpp", '"../../probes/SyncProbe.h"', True),
            ("app/EmulatorAppView.cpp", '"probes/SyncProbe.h"', True),
            ("app/main.cpp", '"probes/SyncProbe.h"', False),
            ("app/VestariApp.cpp", '"probes/SyncProbe.h"', False),
        ):
            with self.subTest(file=relative, include=include):
                status, problems = self.run_check({**probe, relative: f"#include {include}\n"})
                if refused:
                    self.assertEqual(status, 1)
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn("does not use probes/", problems[0])
                    self.assertIn(relative, problems[0])
                else:
                    self.assertEqual((status, problems), (0, []))


class CheckDeps(unittest.TestCase):
    def test_only_the_alternative_apt_installs_is_brought_in(self):
        deps = load("check_deps", "check-deps")
        # gnome-keyring's session bus is "default-dbus-session-bus | dbus-session-bus": apt picks
        # dbus-user-session; dbus-x11 provides the same, and a file only it owns is not brought in.
        allowed = deps.apt_choice(["gnome-keyring"])
        self.assertIn("dbus-user-session", allowed)
        self.assertNotIn("dbus-x11", allowed)
        owned = {"/usr/bin/dbus-launch": {"dbus-x11"}, "/usr/lib/systemd/user/dbus.socket": {"dbus-user-session"}}
        self.assertEqual(deps.missing_packages(owned, allowed), {"dbus-x11": ["/usr/bin/dbus-launch"]})

    def test_a_package_apt_cannot_resolve_fails_the_check(self):
        deps = load("check_deps", "check-deps")
        with self.assertRaises(SystemExit):
            deps.apt_choice(["no-such-package-of-vestari"])


class RerunReport(unittest.TestCase):
    REPORT = os.path.join(TOOLS, "rerun-report")
    PARAMETERISED = 'durability.EveryKind/StoredFileKillTest.ReadsAsOneWholeVersionAfterEveryKill/index  # GetParam() = "index"'

    def project(self, root, name, tests):
        """A real ctest project of add_test lines; gives its build folder."""
        write(root, os.path.join(name, "CMakeLists.txt"), "cmake_minimum_required(VERSION 3.25)\nproject(reruns NONE)\n"
              "enable_testing()\n" + "".join(f"add_test(NAME [=[{n}]=] COMMAND sh -c [=[{c}]=])\n" for n, c in tests))
        build = os.path.join(root, name, "build")
        subprocess.run(["cmake", "-S", os.path.join(root, name), "-B", build], check=True, capture_output=True)
        return build

    def test_a_test_that_passed_only_on_its_rerun_is_listed_and_two_runs_sharing_one_fail(self):
        with tempfile.TemporaryDirectory() as root:
            # A real ctest run: "flaky" and a parameterised test fail their first run and pass their second,
            # "crashy" fails both.
            build = self.project(root, "default", [
                ("flaky", "[ -f once ] || { touch once; exit 1; }"),
                (self.PARAMETERISED, "[ -f twice ] || { touch twice; exit 1; }"),
                ("steady", "true"),
                ("crashy", "kill -SEGV $$"),
            ])
            run = subprocess.run(["ctest", "--test-dir", build, "--repeat", "until-pass:2"], capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0, "crashy fails both runs")
            log = os.path.join(root, "ctest.log")
            with open(log, "w") as f:
                f.write(run.stdout)
            listed = subprocess.run([self.REPORT, log], capture_output=True, text=True, check=True).stdout.splitlines()
            self.assertEqual(listed, ["flaky", self.PARAMETERISED], run.stdout)

            write(root, "default.txt", "flaky\nsteady\n")
            write(root, "asan.txt", "other\nflaky\n")
            write(root, "none.txt", "")
            both = subprocess.run([self.REPORT, "--in-both", os.path.join(root, "default.txt"), os.path.join(root, "asan.txt")],
                                  capture_output=True, text=True)
            self.assertEqual((both.returncode, both.stdout.split()), (1, ["flaky"]))
            apart = subprocess.run([self.REPORT, "--in-both", os.path.join(root, "default.txt"), os.path.join(root, "none.txt")],
                                   capture_output=True, text=True)
            self.assertEqual((apart.returncode, apart.stdout), (0, ""))

    def test_a_rerun_test_the_other_preset_lacks_runs_three_more_times_and_fails_the_run_when_one_fails(self):
        window = "app.HalcyraWindow.Shows(a)[b]+c"
        for case, window_test, status, window_runs in (
            ("every extra run passes", "echo run >>window-runs", 0, 3),
            ("the second extra run fails", "echo run >>window-runs; [ $(wc -l <window-runs) -ne 2 ]", 1, 2),
        ):
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                build = self.project(root, "default", [
                    (window, window_test),
                    (self.PARAMETERISED, "echo run >>param-runs"),
                    ("app.HalcyraWindow.Shows", "echo run >>prefix-runs"),
                    ("steady", "echo run >>steady-runs"),
                ])
                asan = self.project(root, "asan", [(self.PARAMETERISED, "true"), ("steady", "true")])
                listing = subprocess.run(["ctest", "--test-dir", asan, "-N"], capture_output=True, text=True, check=True)
                write(root, "asan-tests.txt", listing.stdout)
                write(root, "reruns.txt", f"{window}\n{self.PARAMETERISED}\n")
                done = subprocess.run([self.REPORT, "--three-more", os.path.join(root, "reruns.txt"),
                                       os.path.join(root, "asan-tests.txt"), "--", "ctest", "--test-dir", build],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode != 0, bool(status), done.stdout + done.stderr)
                self.assertIn("  " + window + "\n", done.stdout)
                self.assertNotIn("  " + self.PARAMETERISED, done.stdout)

                def runs(name):
                    path = os.path.join(build, name)
                    return sum(1 for _ in open(path)) if os.path.exists(path) else 0
                # Only the test the asan preset lacks ran, and only itself: not a test its name begins.
                self.assertEqual((runs("window-runs"), runs("param-runs"), runs("prefix-runs"), runs("steady-runs")),
                                 (window_runs, 0, 0, 0), done.stdout)


class BenchRun(unittest.TestCase):
    """bench/run, what make bench runs, over a build tree of stand-in benchmarks."""

    def run_benches(self, benches, env=None):
        with tempfile.TemporaryDirectory() as root:
            for name, script in benches.items():
                path = os.path.join(root, "bench", name)
                write(root, os.path.join("bench", name), "#!/bin/sh\n" + script + "\n")
                os.chmod(path, 0o755)
            return subprocess.run([os.path.join(SOURCE, "bench", "run"), root], capture_output=True, text=True,
                                  env=dict(os.environ, **(env or {})))

    def test_a_failed_or_missed_benchmark_fails_the_run_and_every_benchmark_still_runs(self):
        met = 'echo "store load: 12 ms (target <= 40 ms) met"'
        cases = [
            ({"a_bench": met, "b_bench": met}, 0, []),
            ({"a_bench": met, "b_bench": 'echo "start-up: 38 M (target <= 15 M: NOT met)"'}, 1, ["b_bench"]),
            ({"a_bench": "echo crashed >&2; exit 3", "b_bench": met}, 1, ["a_bench: exited with status 3"]),
            ({"a_bench": "exit 1", "b_bench": 'echo "NOT met"; echo "NOT met"'}, 1,
             ["a_bench: exited with status 1", "b_bench: 2 target(s) NOT met"]),
            ({"a_bench": met, "b_bench": "echo \"BM_Draw ERROR OCCURRED: 'needs an X display'\""}, 1,
             ["b_bench: 1 benchmark(s) could not run"]),
            # The instruction counts beside a wall-time verdict are informative: only the verdict decides.
            ({"a_bench": 'echo "start, 10000 games: median 300.0 ms (target <= 400 ms) met; 900.1 M instructions'
                         ' (callgrind) a start"; echo "start, 100000 games: median 2000.0 ms; not counted: too slow'
                         ' under callgrind"',
              "b_bench": 'echo "keystroke: mean 20.00 ms (target <= 16 ms) met; 3.2 M instructions (callgrind)"'},
             0, []),
        ]
        for benches, status, named in cases:
            with self.subTest(benches=benches):
                done = self.run_benches(benches)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn("== a_bench", done.stdout)
                self.assertIn("== b_bench", done.stdout)
                for text in named:
                    self.assertIn(text, done.stdout)

    def test_the_filter_picks_benchmarks_and_a_filter_matching_none_fails(self):
        benches = {"a_bench": 'echo "NOT met"', "b_bench": "echo fine", "notes.txt": "exit 1"}
        done = self.run_benches(benches, {"BENCH_FILTER": "^b_"})
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertNotIn("a_bench", done.stdout)
        self.assertEqual(self.run_benches(benches, {"BENCH_FILTER": "nothing"}).returncode, 2)

    def test_make_bench_goes_through_the_runner(self):
        with open(os.path.join(SOURCE, "Makefile")) as f:
            makefile = f.read()
        recipe = makefile.split("\nbench:", 1)[1].split("\n\n", 1)[0]
        self.assertIn("bench/run", recipe)
        self.assertNotIn("true", recipe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
