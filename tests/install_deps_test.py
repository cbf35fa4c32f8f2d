"""Tests of tools/install-deps against stand-ins for dpkg-query, apt-get and sudo.

    python3 -m unittest discover -s tests -p 'install_deps_test.py'
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "tools" / "install-deps"


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.bin = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.bin)
        self.calls = self.bin / "calls"
        self.calls.touch()

    def stand_in(self, name, body):
        path = self.bin / name
        path.write_text(f"#!/bin/sh\necho \"{name} $*\" >>'{self.calls}'\n{body}\n")
        path.chmod(0o755)

    def run_script(self, *args, installed=()):
        listed = " ".join(installed)
        # dpkg-query -W -f=FORMAT PACKAGE: installed when PACKAGE is listed.
        self.stand_in(
            "dpkg-query",
            f'for p in {listed}; do [ "$p" = "$3" ] && '
            'printf "install ok installed" && exit 0; done; exit 1',
        )
        self.stand_in("apt-get", "exit 0")
        # sudo -n: never a prompt.
        self.stand_in("sudo", '[ "$1" = -n ] && shift; exec "$@"')
        env = dict(os.environ, PATH=f"{self.bin}:/usr/bin:/bin")
        result = subprocess.run(
            [str(SCRIPT), *args], capture_output=True, text=True, env=env, check=False
        )
        calls = [
            line
            for line in self.calls.read_text().splitlines()
            if not line.startswith("dpkg-query")
        ]
        return result, calls

    def test_nothing_missing_installs_nothing(self):
        result, calls = self.run_script("run", installed=("cmake", "make", "g++"))
        self.assertEqual((result.returncode, result.stdout, calls), (0, "", []))

    def test_what_is_missing_is_named_and_installed(self):
        result, calls = self.run_script(
            "test",
            installed=(
                "cmake",
                "g++",
                "python3",
                "python3-jsonschema",
                "python3-scipy",
                "python3-statsmodels",
                "gnuplot-nox",
                "chromium",
                "chromium-driver",
                "python3-selenium",
                "ansible-core",
                "git",
                "openssh-server",
                "nftables",
                "iproute2",
                "passwd",
                "time",
                "python3-fonttools",
                "fonts-dejavu-core",
                "linux-perf",
                "mount",
                "black",
                "flake8",
                "shellcheck",
            ),
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("installing make libgtest-dev librsvg2-bin", result.stdout)
        install = [call for call in calls if call.startswith("apt-get install")]
        self.assertEqual(
            install, ["apt-get install -y --no-install-recommends make libgtest-dev librsvg2-bin"]
        )
        self.assertLess(calls.index("apt-get update"), calls.index(install[0]))

    def test_the_tests_need_every_purpose_but_ci(self):
        """What a minimal Debian root lacked for the README's test command (.ci/fresh-debian)
        is in the test list, with all that bench, the browser and the fleet need."""
        lists = {}
        for purpose in ("run", "bench", "browser", "fleet", "test", "ci"):
            result, calls = self.run_script(purpose)
            self.assertEqual(result.returncode, 0, result.stderr)
            lists[purpose] = set(calls[-1].split()[4:])
        for purpose in ("run", "bench", "browser", "fleet"):
            with self.subTest(purpose=purpose):
                self.assertLess(lists[purpose], lists["test"])
        self.assertLess(lists["test"], lists["ci"])
        for package in ("gnuplot-nox", "git", "mount", "chromium", "openssh-server", "flake8"):
            with self.subTest(package=package):
                self.assertIn(package, lists["test"])
        self.assertNotIn("clang", lists["test"])

    def test_each_purpose_adds_to_the_one_before(self):
        result, calls = self.run_script("ci")
        self.assertEqual(result.returncode, 0, result.stderr)
        for package in (
            "cmake",
            "libgtest-dev",
            "python3-jsonschema",
            "python3-scipy",
            "python3-statsmodels",
            "gnuplot-nox",
            "linux-perf",
            "chromium",
            "chromium-driver",
            "python3-selenium",
            "clang-tidy-14",
            "clang-format-14",
            "libc++-14-dev",
            "g++-mingw-w64-x86-64-posix",
            "wine64",
            "googletest",
            "g++-aarch64-linux-gnu",
            "g++-s390x-linux-gnu",
            "qemu-user-static",
            "black",
            "flake8",
            "shellcheck",
            "ansible-core",
            "openssh-server",
            "nftables",
        ):
            self.assertIn(f" {package}", calls[-1])

    def test_missing_only_names_what_is_missing_and_installs_nothing(self):
        for installed, printed in (
            (("cmake", "make", "g++"), ""),
            (("cmake",), "make g++\n"),
        ):
            with self.subTest(installed=installed):
                result, calls = self.run_script("--missing", "run", installed=installed)
                self.assertEqual((result.returncode, result.stdout, calls), (0, printed, []))

    def test_the_browser_purpose_adds_the_browser_to_the_bench(self):
        result, calls = self.run_script("browser")
        self.assertEqual(result.returncode, 0, result.stderr)
        installed = calls[-1].split()
        self.assertEqual(installed[-3:], ["chromium", "chromium-driver", "python3-selenium"])
        self.assertIn("gnuplot-nox", installed)
        self.assertNotIn("clang", installed)

    def test_only_the_fleet_the_tests_and_ci_install_ansible(self):
        cases = [
            ("run", False),
            ("test", True),
            ("bench", False),
            ("browser", False),
            ("fleet", True),
            ("ci", True),
        ]
        for purpose, wanted in cases:
            with self.subTest(purpose=purpose):
                result, calls = self.run_script(purpose)
                self.assertEqual(result.returncode, 0, result.stderr)
                installed = calls[-1].split()
                self.assertEqual("ansible-core" in installed, wanted, calls[-1])
                # The fleet's controller compares the records: it has what bench has.
                if purpose == "fleet":
                    self.assertTrue({"gnuplot-nox", "python3-scipy", "git"} <= set(installed))

    def test_an_unknown_purpose_is_refused(self):
        for args in ((), ("everything",)):
            with self.subTest(args=args):
                result, calls = self.run_script(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(
                    "usage: tools/install-deps [--missing] run|test|bench|browser|fleet|ci",
                    result.stderr,
                )
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
