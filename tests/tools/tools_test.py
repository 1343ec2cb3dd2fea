#!/usr/bin/env python3
"""The build helpers in tools/ against small fixture trees of their own.

Usage: tools_test.py SOURCE_DIR [TestCase]"""
import importlib.machinery
import os
import shutil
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


class MakeInstall(unittest.TestCase):
    """The real Makefile's install and uninstall, with the real install rules, over a build of a tiny project of the
    same targets. Run as root (CI), the build folder belongs to an unprivileged user and the install is root's under
    sudo (SUDO_USER set); run as a normal user, the user installs into a folder of their own."""
    COPIED = ["Makefile", "CMakePresets.json", "cmake/Install.cmake", "cmake/InstallRecord.cmake",
              "cmake/Uninstall.cmake", "tools/install-deps", "tools/install-check",
              "external-apps/Halcyra-DOSBox-0.82.2.map"]
    CMAKELISTS = """\
        cmake_minimum_required(VERSION 3.25)
        project(Vestari VERSION 0.1.0 LANGUAGES C)
        add_executable(Halcyra app/main.c)
        file(GLOB ui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/ui*.c)
        add_library(halcyra-ui SHARED ${ui_sources})
        add_executable(ringhost ringhost/main.c)
        enable_testing()
        include(cmake/Install.cmake)
        """
    NOBODY = 65534
    INSTALLED = ["bin/Halcyra", "lib/vestari/Halcyra", "lib/vestari/libhalcyra-ui.so",
                 "lib/vestari/Supermodel/bin/ringhost", "share/applications/org.vestari.Halcyra.desktop"]

    def setUp(self):
        self.root = os.geteuid() == 0
        self.work = tempfile.mkdtemp(prefix="vestari-make-install.")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        # The unprivileged user must reach the tree; the prefix stays root's.
        os.chmod(self.work, 0o755)
        self.tree = self.clone("tree")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.prefix = os.path.join(self.work, "prefix")
        os.makedirs(self.prefix)
        if self.root:
            subprocess.run(["chown", "-R", f"{self.NOBODY}:{self.NOBODY}", self.tree, self.home], check=True)

    def clone(self, name):
        tree = os.path.join(self.work, name)
        for relative in self.COPIED:
            os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
            subprocess.run(["cp", "-p", os.path.join(SOURCE, relative), os.path.join(tree, relative)], check=True)
        shutil.copytree(os.path.join(SOURCE, "app/desktop"), os.path.join(tree, "app/desktop"))
        write(tree, "CMakeLists.txt", self.CMAKELISTS)
        write(tree, "app/main.c", "int main(void) { return 0; }\n")
        write(tree, "app/ui.c", "int halcyra_ui(void) { return 1; }\n")
        write(tree, "ringhost/main.c", "int main(void) { return 64; }\n")
        return tree

    def make(self, *args, user=True, tree=None):
        """make ARGS in the tree: as the tree's user, or as the installer (root under sudo, when the suite is root's)."""
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "SUDO_USER",
                                                               "SUDO_UID", "SUDO_GID", "DESTDIR")}
        command = ["make", "--no-print-directory", "JOBS=2", *args]
        if user:
            env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                       XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_CACHE_HOME=os.path.join(self.home, "cache"))
            if self.root:
                command = ["setpriv", f"--reuid={self.NOBODY}", f"--regid={self.NOBODY}", "--clear-groups", "--",
                           *command]
        elif self.root:
            env.update(SUDO_USER="nobody", SUDO_UID=str(self.NOBODY), SUDO_GID=str(self.NOBODY))
        return subprocess.run(command, cwd=tree or self.tree, env=env, capture_output=True, text=True)

    def owners(self, tree=None):
        found = {}
        for folder, dirs, files in os.walk(tree or self.tree):
            for name in dirs + files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, tree or self.tree)] = os.lstat(path).st_uid
        return found

    def listing(self, folder):
        return sorted(os.path.relpath(os.path.join(d, n), folder) for d, ds, fs in os.walk(folder) for n in ds + fs)

    def change(self, relative, text):
        path = os.path.join(self.tree, relative)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        if self.root:
            os.chown(path, self.NOBODY, self.NOBODY)

    def assert_users_tree(self, before):
        after = self.owners()
        owner = self.NOBODY if self.root else os.geteuid()
        changed = {path: uid for path, uid in after.items() if before.get(path, owner) != uid or uid != owner}
        self.assertEqual(changed, {}, "files under the build folder's tree that are not the user's")

    def test_an_install_copies_the_users_build_and_leaves_the_build_folder_theirs(self):
        built = self.make("build")
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        before = self.owners()
        self.assertIn("build/default/.ninja_log", before)

        installed = self.make("install", f"PREFIX={self.prefix}", user=False)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        for relative in self.INSTALLED:
            self.assertTrue(os.path.lexists(os.path.join(self.prefix, relative)), relative)
        self.assert_users_tree(before)
        self.assertTrue(os.path.exists(os.path.join(self.tree, "build/default/install_manifest.txt")))

        # The user's next build, of a changed source, writes the build folder again.
        self.change("app/main.c", "int main(void) { return 1; }\n")
        rebuilt = self.make("build")
        self.assertEqual(rebuilt.returncode, 0, rebuilt.stdout + rebuilt.stderr)

        uninstalled = self.make("uninstall", user=False)
        self.assertEqual(uninstalled.returncode, 0, uninstalled.stdout + uninstalled.stderr)
        self.assertEqual(self.listing(self.prefix), [])
        self.assert_users_tree(before)

        # No manifest now: said plainly, a failure, and nothing touched.
        tree_before, prefix_before = self.listing(self.tree), self.listing(self.prefix)
        again = self.make("uninstall", user=False)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("nothing to uninstall", again.stderr)
        self.assertNotIn("CMake Error", again.stderr)
        self.assertEqual((self.listing(self.tree), self.listing(self.prefix)), (tree_before, prefix_before))

    def test_an_install_that_would_need_a_build_says_to_build_first_and_writes_nothing(self):
        cases = (
            ("never built", None),
            ("a source changed since the build", ("ringhost/main.c", "int main(void) { return 65; }\n")),
            ("a source added since the build", ("app/ui_more.c", "int halcyra_more(void) { return 2; }\n")),
            ("the build rules changed since the build", ("CMakeLists.txt", self.CMAKELISTS.replace("VERSION 0.1.0", "VERSION 0.1.1"))),
        )
        for case, edit in cases:
            with self.subTest(case):
                self.tree = self.clone(case.replace(" ", "-"))
                if self.root:
                    subprocess.run(["chown", "-R", f"{self.NOBODY}:{self.NOBODY}", self.tree], check=True)
                if edit:
                    built = self.make("build")
                    self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                    self.change(*edit)
                before, listed = self.owners(), self.listing(self.tree)
                done = self.make("install", f"PREFIX={self.prefix}", user=False)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn("Run make build first", done.stderr)
                if self.root:
                    self.assertIn("as nobody, without sudo", done.stderr)
                self.assertEqual(self.listing(self.tree), listed, "the install wrote into the tree")
                self.assertEqual(self.listing(self.prefix), [], "the install copied something")
                self.assert_users_tree(before)
                # Once the user has built, the same install goes through.
                if edit:
                    built = self.make("build")
                    self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                    done = self.make("install", f"PREFIX={self.prefix}", user=False)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(self.make("uninstall", user=False).returncode, 0)

    def test_an_install_into_a_folder_the_user_cannot_write_says_so_before_copying(self):
        built = self.make("build")
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        # Root's folder, which the user (never root here) cannot write.
        for prefix, refused in (("/usr/lib/vestari-never-installed", "/usr/lib"), (self.prefix, self.prefix)):
            with self.subTest(prefix=prefix):
                done = self.make("install", f"PREFIX={prefix}")
                if not self.root and prefix == self.prefix:
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    continue
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn(f"{refused} is not writable", done.stderr)
                self.assertIn("sudo make install", done.stderr)
                self.assertIn("PREFIX=", done.stderr)
                self.assertNotIn("CMake Error", done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tree, "build/default/install_manifest.txt")))
        self.assertFalse(os.path.exists("/usr/lib/vestari-never-installed"))


class RunTests(unittest.TestCase):
    """tools/run-tests over a ctest project of its own: the suites get a sentinel home, and a test that writes into
    it instead of its own home fails the run; the caller's home is never written."""
    PRESETS = """\
        {"version": 6,
         "configurePresets": [{"name": "default", "generator": "Ninja", "binaryDir": "${sourceDir}/build/default"}],
         "testPresets": [{"name": "default", "configurePreset": "default", "output": {"outputOnFailure": true}}]}
        """

    def run_suites(self, tests, only=False):
        with tempfile.TemporaryDirectory() as root:
            for tool in ("run-tests", "rerun-report"):
                os.makedirs(os.path.join(root, "tools"), exist_ok=True)
                shutil.copy2(os.path.join(TOOLS, tool), os.path.join(root, "tools", tool))
            write(root, "CMakePresets.json", self.PRESETS)
            write(root, "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(homes NONE)\nenable_testing()\n" +
                  "".join(f"add_test(NAME {n} COMMAND {c})\n" for n, c in tests))
            subprocess.run(["cmake", "--preset", "default"], cwd=root, check=True, capture_output=True)
            home = os.path.join(root, "users-home")
            os.makedirs(home)
            env = dict(os.environ, HOME=home)
            for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
                env.pop(name, None)
            command = [os.path.join(root, "tools", "run-tests")] + (["--only", "default"] if only else ["default"])
            done = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True)
            return done, os.listdir(home)

    def test_a_test_that_writes_outside_its_own_home_fails_the_run_and_the_users_home_stays_untouched(self):
        held = f"{os.path.join(SOURCE, 'tests/support/test-home')} sh -c [=[mkdir -p \"$XDG_DATA_HOME/Vestari/Saves\" \"$HOME/.config/Vestari\"]=]"
        cache = "sh -c [=[mkdir -p \"$XDG_CACHE_HOME/mesa_shader_cache\"]=]"
        escapes = "sh -c [=[mkdir -p \"$XDG_DATA_HOME/Vestari/System\" \"$HOME/.local/share/keyrings\"]=]"
        for case, tests, status, written in (
            ("held in their own homes, a cache aside", [("held", held), ("cache", cache)], 0, []),
            ("one escapes", [("held", held), ("escapes", escapes)], 1,
             ["  ~/.local/share/Vestari/System", "  ~/.local/share/keyrings"]),
        ):
            for only in (False, True):
                with self.subTest(case, only=only):
                    done, home = self.run_suites(tests, only)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertEqual(home, [], "the caller's home was written")
                    for line in written:
                        self.assertIn(line + "\n", done.stdout)
                    self.assertEqual("instead of their own" in done.stdout, bool(written), done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
