"""Tests of harness.measure that need no measurement: idbench's figures, write_limits.

WRITE_LIMITS, when set, names a built write_limits to check as well."""

import os
import shutil
import subprocess
import sys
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
                bench = measure.Bench(measure.BenchConfig("disk", sync, 1, work))
                self.assertIsInstance(bench.timed_sync("test-raw.dat"), expected)
        with self.assertRaises(FileNotFoundError):
            measure.Bench(measure.BenchConfig("disk", True, 1, work)).timed_sync("missing.dat")


MIB = 1024
# A program whose peak resident memory is known: its interpreter (a few MiB) and the
# bytes it fills, every page of them touched.
FILLS = [sys.executable, "-I", "-S", "-c", "import sys; b = b'x' * (int(sys.argv[1]) << 20)"]


class PeakMemory(unittest.TestCase):
    """A program's own peak memory, not the harness's."""

    def test_a_program_of_known_peak_memory(self):
        for mib in (64, 256):
            with self.subTest(mib=mib):
                peak = measure.peak_rss_of(FILLS + [str(mib)])
                self.assertGreater(peak, mib * MIB)
                self.assertLess(peak, (mib + 24) * MIB)

    def test_the_harness_memory_does_not_count(self):
        # The harness grows far past the program: started straight from here, the
        # program's figure would start from this process's 512 MiB.
        ballast = b"y" * (512 << 20)
        peak = measure.peak_rss_of(FILLS + ["32"])
        self.assertLess(peak, 64 * MIB)
        self.assertGreater(len(ballast), peak)

    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "GNU time is not installed")
    def test_it_agrees_with_gnu_time(self):
        with tempfile.NamedTemporaryFile("r") as out:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *FILLS, "128"], check=True)
            gnu_time = int(out.read().split()[-1])
        peak = measure.peak_rss_of(FILLS + ["128"])
        self.assertLess(abs(peak - gnu_time), 0.03 * gnu_time, (peak, gnu_time))

    def test_the_launcher_reports_the_program_and_its_status(self):
        child, report = measure.launch(["sh", "-c", "printf abc; exit 3"], stdout=subprocess.PIPE)
        pid = measure.launched_pid(report)
        out, _ = child.communicate()
        ended = measure.launch_report(report)
        self.assertIsInstance(pid, int)
        self.assertNotEqual(pid, child.pid)
        self.assertEqual((out, ended["status"], child.returncode), (b"abc", 3, 3))
        if ended["io"] is not None:  # where /proc/PID/io is readable
            self.assertEqual(ended["io"][1], 3)  # the three bytes it wrote
        child, report = measure.launch(["/nonexistent/program"], stderr=subprocess.PIPE)
        measure.launched_pid(report)
        _, err = child.communicate()
        self.assertEqual(measure.launch_report(report)["status"], 127)
        self.assertIn(b"cannot start /nonexistent/program", err)


if __name__ == "__main__":
    unittest.main()
