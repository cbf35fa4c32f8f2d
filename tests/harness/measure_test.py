"""Tests of harness.measure that need no measurement: idbench's figures, write_limits.

WRITE_LIMITS, when set, names a built write_limits to check as well."""

import argparse
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import measure


class Parsing(unittest.TestCase):
    def test_idbench_figures(self):
        output = b"abc\nRAW:1622ms\n\nPress any key to continue...ID :33167ms\n"
        self.assertEqual(measure.parse_idbench_output(output), (1622, 33167))
        self.assertEqual(
            measure.parse_idbench_output(b"abc\n\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1\n"), (None, None)
        )
        self.assertEqual(measure.parse_idbench_output(b"RAW:-3ms\nID :0ms\n"), (-3, 0))

    @unittest.skipUnless(os.environ.get("WRITE_LIMITS"), "WRITE_LIMITS names no build")
    def test_write_limits_tells_its_build_and_fails_without_standard_output(self):
        write_limits = os.environ["WRITE_LIMITS"]
        context = measure.run_tool([write_limits, "--context"])
        self.assertEqual(sorted(context), ["build_type", "compiler", "standard_library"])
        self.assertTrue(all(context.values()))
        with open("/dev/full", "w", encoding="ascii") as full:
            result = subprocess.run(
                [write_limits, "--sizes"],
                stdout=full,
                stderr=subprocess.PIPE,
                text=True,
                check=False,
            )
        self.assertEqual(result.returncode, 1)
        self.assertIn("standard output could not be written", result.stderr)


class Sync(unittest.TestCase):
    def test_an_fsync_is_timed_only_with_sync(self):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        (work / "test-raw.dat").write_bytes(b"abc" * 1000)
        for sync, expected in ((True, float), (False, type(None))):
            with self.subTest(sync=sync):
                bench = measure.Bench(
                    argparse.Namespace(sync=sync, sink="disk"), None, None, work, {}
                )
                self.assertIsInstance(bench.timed_sync("test-raw.dat"), expected)
        with self.assertRaises(FileNotFoundError):
            measure.Bench(
                argparse.Namespace(sync=True, sink="disk"), None, None, work, {}
            ).timed_sync("missing.dat")


if __name__ == "__main__":
    unittest.main()
