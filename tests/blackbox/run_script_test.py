# SPDX-License-Identifier: MIT
"""Black-box test of ./run.sh on a copy of the project, called from elsewhere.

The copy has never been built: the first call builds it, a changed source is
built again before the tool runs, and a build that fails ends with the
script's own exit status and runs nothing. The build is the tool alone, and
on a machine without the build tools only those are installed. A CMake
without presets builds with the tool preset's settings; a CMake or a
compiler too old for the build is named in one line, and so is what to run
before cpack, which packs only the presets' builds.
"""
import json
import os
import shutil
import subprocess
import unittest

from folder_case import FolderTestCase, wait_for
from status_lines import COPING, DELETED, EXISTS, OK, STARTING

PROJECT = os.environ["COPYLAUNCH_SOURCE_DIR"]
BUILD_FAILED = 100

# Writes a marker next to itself when started.
PROGRAM = b"#!/bin/sh\necho started > \"$0.marker\"\n"


class RunScriptTest(FolderTestCase):
    def setUp(self):
        super().setUp()
        self.project = self.path("project")
        shutil.copytree(PROJECT, self.project, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "results", "__pycache__"))
        self.elsewhere = self.path("elsewhere")
        os.mkdir(self.elsewhere)
        self.write("elsewhere/program.sh", PROGRAM, 0o755)

    def run_script(self, environment=None):
        """./run.sh by a relative path from a folder outside the project."""
        marker = self.path("elsewhere/started.marker")
        if os.path.exists(marker):
            os.remove(marker)
        return subprocess.run(["../project/run.sh", "program.sh", "started"],
                              cwd=self.elsewhere, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)

    def change(self, name, old, new):
        path = os.path.join(self.project, name)
        with open(path) as file:
            text = file.read()
        self.assertIn(old, text)
        with open(path, "w") as file:
            file.write(text.replace(old, new))

    def test_builds_rebuilds_and_reports_a_failed_build(self):
        run = self.run_script()
        self.assertEqual(run.stdout, DELETED + COPING + STARTING + OK, run.stderr.decode())
        self.assertEqual(run.returncode, 0)
        self.assertTrue(wait_for(self.path("elsewhere/started.marker")))
        # The tool alone: neither GoogleTest nor Python was asked for.
        with open(os.path.join(self.project, "build/tool/CMakeCache.txt")) as cache:
            settings = cache.read()
        self.assertIn("COPYLAUNCH_TESTS:BOOL=OFF\n", settings)
        self.assertNotIn("Python3_EXECUTABLE", settings)
        self.assertNotIn("GTest", settings)

        # Built again, and the new build is what runs.
        self.change("src/run/fixed_texts.h", 'SuccessLine = "OK."', 'SuccessLine = "Rebuilt."')
        run = self.run_script()
        self.assertEqual(run.stdout, EXISTS + DELETED + COPING + STARTING + b"Rebuilt.\r\n",
                         run.stderr.decode())
        self.assertEqual(run.returncode, 0)
        self.assertTrue(wait_for(self.path("elsewhere/started.marker")))

        self.change("src/entry/main.cpp", "// SPDX-License-Identifier: MIT\n",
                    "// SPDX-License-Identifier: MIT\n#error this build fails\n")
        run = self.run_script()
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.returncode, BUILD_FAILED)
        self.assertIn(b"this build fails", run.stderr)
        self.assertTrue(run.stderr.endswith(
            b"run.sh: building copylaunch failed; copylaunch was not run (exit status 100)\n"))
        self.assertFalse(os.path.exists(self.path("elsewhere/started.marker")))

    def test_cpack_after_run_sh_alone_says_what_to_run_first(self):
        run = self.run_script()
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        for preset, build in (("deb", "native"), ("rpm", "native"), ("windows", "windows")):
            with self.subTest(preset=preset):
                packed = subprocess.run(["cpack", "--preset", preset], cwd=self.project,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=300)
                self.assertNotEqual(packed.returncode, 0)
                self.assertEqual(
                    packed.stderr.splitlines()[0],
                    "copylaunch: build/%s holds no build to pack; run first: "
                    "cmake --preset %s && cmake --build --preset %s" % (build, build, build))
                self.assertFalse(os.path.exists(os.path.join(self.project, "build", build)))

    def stub_cmake(self, script):
        """An environment whose first cmake on PATH records each call's
        arguments and then runs the script given, with the real cmake as
        $REAL_CMAKE."""
        folder = self.path("stub-bin")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        with open(os.path.join(folder, "cmake"), "w") as file:
            file.write('#!/bin/bash\necho "$*" >> "%s"\nREAL_CMAKE=%s\n%s' %
                       (self.path("cmake-calls"), shutil.which("cmake"), script))
        os.chmod(os.path.join(folder, "cmake"), 0o755)
        return dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])

    def test_a_cmake_without_presets_builds_with_the_tool_presets_settings(self):
        environment = self.stub_cmake(
            'case "$*" in\n'
            '  --version) echo "cmake version 3.18.4"; exit 0 ;;\n'
            '  *--preset*) echo "CMake Error: Unknown argument --preset" >&2; exit 1 ;;\n'
            'esac\n'
            'exec "$REAL_CMAKE" "$@"\n')
        run = self.run_script(environment)
        self.assertEqual(run.stdout, DELETED + COPING + STARTING + OK, run.stderr.decode())
        self.assertEqual(run.returncode, 0)
        self.assertTrue(wait_for(self.path("elsewhere/started.marker")))
        with open(self.path("cmake-calls")) as file:
            self.assertNotIn("--preset", file.read())
        # Every setting of the tool preset, as the preset would have set it.
        with open(os.path.join(self.project, "CMakePresets.json")) as file:
            presets = json.load(file)["configurePresets"]
        settings = next(p for p in presets if p["name"] == "tool")["cacheVariables"]
        cached = {}
        with open(os.path.join(self.project, "build/tool/CMakeCache.txt")) as cache:
            for line in cache:
                if ":" in line and "=" in line and not line.startswith(("//", "#")):
                    name_and_type, value = line.rstrip("\n").split("=", 1)
                    cached[name_and_type.split(":", 1)[0]] = value
        for name, value in settings.items():
            with self.subTest(setting=name):
                self.assertEqual(cached.get(name), value)

    def test_a_cmake_or_a_compiler_too_old_is_named_in_one_line(self):
        # This machine's compiler with its C++ library out of reach lacks
        # <span>, as g++ 9 does.
        self.write("old-c++", b'#!/bin/sh\nexec c++ -nostdinc++ "$@"\n', 0o755)
        version = subprocess.run(["c++", "-dumpfullversion"], capture_output=True,
                                 text=True, check=True).stdout.strip()
        cases = (
            ("cmake", 'echo "cmake version 3.16.3"\n', {},
             "copylaunch needs CMake 3.18 or newer; this is 3.16.3\n"),
            ("compiler", 'exec "$REAL_CMAKE" "$@"\n', {"CXX": self.path("old-c++")},
             "copylaunch needs a C++20 compiler, g++ 10 or clang 11 or newer;"
             " this is GNU " + version + "\n"),
        )
        for name, script, added, message in cases:
            with self.subTest(too_old=name):
                shutil.rmtree(os.path.join(self.project, "build"), ignore_errors=True)
                environment = self.stub_cmake(script)
                environment.update(added)
                run = self.run_script(environment)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode(), message)
                self.assertEqual(run.returncode, BUILD_FAILED)
                self.assertFalse(os.path.exists(self.path("elsewhere/started.marker")))


# Records its arguments, one call a line, and prints as apt-get does.
APT_GET = b"""#!/bin/bash
echo "$*" >> "$APT_GET_CALLS"
echo "Reading package lists..."
"""
ID_NOT_ROOT = b"#!/bin/bash\necho 1000\n"


class BuildToolsInstall(FolderTestCase):
    """What run.sh installs on a machine without the build tools: a PATH that
    holds only the commands the scripts use, an apt-get that records what it
    was asked for, and an id that answers root or not."""

    def setUp(self):
        super().setUp()
        self.calls = self.path("apt-get-calls")

    def machine(self, present=(), root=True):
        bin_folder = self.path("bin")
        os.mkdir(bin_folder)
        for name in ("bash", "dirname", "id"):
            os.symlink(shutil.which(name), os.path.join(bin_folder, name))
        self.write("bin/apt-get", APT_GET, 0o755)
        for name in present:
            self.write("bin/" + name, b"#!/bin/bash\nexit 0\n", 0o755)
        if not root:
            os.remove(os.path.join(bin_folder, "id"))
            self.write("bin/id", ID_NOT_ROOT, 0o755)
        return {"PATH": bin_folder, "APT_GET_CALLS": self.calls}

    def asked(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as file:
            return file.read().splitlines()

    def test_installs_only_the_build_tools_that_are_missing(self):
        install = "install -y --no-install-recommends "
        for present, calls in (((), ["update", install + "cmake g++ make"]),
                               (("cmake",), ["update", install + "g++ make"]),
                               (("cmake", "g++", "make"), [])):
            with self.subTest(present=present):
                if os.path.exists(self.path("bin")):
                    shutil.rmtree(self.path("bin"))
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                run = subprocess.run([os.path.join(PROJECT, "scripts/install-deps.sh"), "tool"],
                                     env=self.machine(present), capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.asked(), calls)
                # apt-get's progress goes to standard error.
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.count(b"Reading package lists..."), len(calls))

    def test_not_as_root_run_sh_names_the_packages_and_runs_nothing(self):
        run = subprocess.run([os.path.join(PROJECT, "run.sh"), "a", "b"], cwd=self.folder,
                             env=self.machine(root=False), capture_output=True)
        self.assertEqual(self.asked(), [])
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.returncode, BUILD_FAILED)
        self.assertEqual(run.stderr.decode().splitlines(), [
            "Please install these Debian packages (or their counterparts): cmake g++ make",
            "run.sh: installing the build tools failed; copylaunch was not run (exit status 100)"])


if __name__ == "__main__":
    unittest.main()
