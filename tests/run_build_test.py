"""Tests of tools/run-build in a made-up tree: which executable and which emulator each
build gets, and what is refused.

    python3 -m unittest discover -s tests -p 'run_build_test.py'
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "tools" / "run-build"


class RunBuild(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "tools").mkdir()
        shutil.copy(SCRIPT, self.root / "tools" / "run-build")
        shutil.copy(SCRIPT.parent / "builds.tsv", self.root / "tools")
        self.bin = self.root / "bin"
        self.bin.mkdir()
        # Each stand-in, emulator or program, says who it is, with what and where.
        for build, name in (
            ("release", "idbench"),
            ("windows", "idbench.exe"),
            ("linux-s390x", "idbench"),
        ):
            self.executable(self.root / "build" / build / name, f"{build} program")
        for emulator in ("wine64", "qemu-s390x-static"):
            self.executable(self.bin / emulator, emulator)
        self.system = self.root / "system"
        self.system.mkdir()
        for tool in ("dirname", "awk", "cut"):
            (self.system / tool).symlink_to(shutil.which(tool))

    def executable(self, path, who):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f'#!/bin/sh\necho "{who} $* in $(pwd) prefix=${{WINEPREFIX-}}"\n')
        path.chmod(0o755)

    def run_script(self, *args):
        # Only the stand-ins and what the script itself needs: no real emulator.
        env = dict(os.environ, PATH=f"{self.bin}:{self.system}")
        return subprocess.run(
            [str(self.root / "tools" / "run-build"), *args],
            cwd=self.bin,
            capture_output=True,
            text=True,
            env=env,
            check=False,
        )

    def test_each_build_starts_through_its_emulator(self):
        build = self.root / "build"
        cases = [
            ("release", f"release program  in {self.bin} prefix="),
            (
                "windows",
                f"wine64 {build}/windows/idbench.exe in {self.bin} "
                f"prefix={build}/windows/wine-prefix",
            ),
            (
                "linux-s390x",
                f"qemu-s390x-static {build}/linux-s390x/idbench in {self.bin} " "prefix=",
            ),
        ]
        for name, expected in cases:
            with self.subTest(name):
                result = self.run_script(name)
                self.assertEqual(
                    (result.returncode, result.stdout.strip()), (0, expected), result.stderr
                )

    def test_which_names_the_executable_and_fails_where_it_cannot_run(self):
        result = self.run_script("--which", "windows")
        self.assertEqual(
            (result.returncode, result.stdout.strip()),
            (0, str(self.root / "build" / "windows" / "idbench.exe")),
        )
        cases = [
            (
                ("--which", "libcxx"),
                1,
                "build/libcxx/idbench is missing: build the libcxx " "preset first",
            ),
            (("libcxx",), 1, "build the libcxx preset first"),
            (("--which", "linux-arm64"), 1, "build the linux-arm64 preset first"),
            (("mac",), 2, "unknown build 'mac'"),
            ((), 2, "usage: tools/run-build [--which] BUILD"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assertEqual(result.returncode, status)
                self.assertIn(message, result.stderr)

    def test_a_missing_emulator_is_named(self):
        self.executable(self.root / "build" / "linux-arm64" / "idbench", "arm64 program")
        for args in (("--which", "linux-arm64"), ("linux-arm64",)):
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(
                    "qemu-aarch64-static is missing (Debian: qemu-user-static)", result.stderr
                )


if __name__ == "__main__":
    unittest.main()
