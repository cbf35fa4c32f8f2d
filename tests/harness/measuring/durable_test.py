"""Tests of harness.measuring.durable: write_limits durable's points read as figures, and
write_limits itself (WRITE_LIMITS names a built one) against an independent measurement,
on a file system that refuses the sync calls, and on one that fills."""

import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from scipy import stats as scipy_stats

from fixtures import sample_record
from harness import BenchError
from harness.measuring.durable import NO_DISK, NOT_ASKED, durable_part, durable_points
from harness.measuring.launching import Children
from harness.measuring.repeats import BenchConfig
from harness.measuring.resume import Resumed, recorded_options
from harness.measuring.sink import Sink
from harness.recorded.figures.table import DURABLE

WRITE_LIMITS = os.environ.get("WRITE_LIMITS")
# The pairs a durable line is compared with Python's in, at least and at most.
FEWEST_PAIRS, MOST_PAIRS = 11, 41
POINTS = (
    "fdatasync-1 fdatasync-10 fdatasync-100 fdatasync-1000 fdatasync-10000 "
    "fsync-1 fsync-10 fsync-100 fsync-1000 fsync-10000 dsync-1"
).split()


def printed(**special):
    """write_limits durable's output: every point 2000 lines in 5 ms, 1000 syncs, but
    those given, each a point's name and the rest of its line."""
    return "".join(
        f"durable-{name} {special.get(name, 'lines=2000 syncs=1000 ns=5000000')}\n"
        for name in POINTS
    )


def in_dir(test):
    work = Path(tempfile.mkdtemp())
    test.addCleanup(shutil.rmtree, work)
    return work


def run_durable(work, seconds, point=None):
    """write_limits durable run in work, all its points or the one given."""
    result = subprocess.run(
        [WRITE_LIMITS, str(work), "durable", str(seconds)] + ([point] if point else []),
        capture_output=True,
        text=True,
        check=False,
    )
    return result


def durable_point(out):
    """The µs a line of write_limits durable's one point."""
    values = dict(part.split("=") for part in out.split()[1:])
    return int(values["ns"]) / int(values["lines"]) / 1e3


class Read(unittest.TestCase):
    def test_each_point_is_its_microseconds_a_line_with_its_lines_and_syncs(self):
        figures, block = durable_points(
            printed(**{"fsync-10": "lines=3 syncs=1 ns=7000"}), seconds=0.5
        )
        self.assertEqual(list(figures), list(DURABLE))
        self.assertEqual(figures["durable_fdatasync_1_us"], 2.5)
        self.assertEqual(figures["durable_fsync_10_us"], 2.333)
        self.assertEqual(block["seconds"], 0.5)
        self.assertIsNone(block["reason"])
        self.assertEqual(
            block["points"]["durable_fsync_10_us"], {"lines": 3, "syncs": 1, "reason": None}
        )

    def test_a_refused_point_has_no_figure_and_a_stopped_one_counts_its_lines(self):
        figures, block = durable_points(
            printed(
                **{
                    "fdatasync-1": "lines=1 syncs=0 ns=9000 refused_errno=22",
                    "fsync-100": "lines=4 syncs=0 ns=8000 stopped_errno=28",
                    "dsync-1": "lines=0 syncs=0 ns=1000 stopped_errno=28",
                }
            ),
            seconds=1,
        )
        self.assertIsNone(figures["durable_fdatasync_1_us"])
        self.assertEqual(
            block["points"]["durable_fdatasync_1_us"]["reason"],
            "the file system refused fdatasync: Invalid argument",
        )
        self.assertEqual(figures["durable_fsync_100_us"], 2.0)
        self.assertEqual(
            block["points"]["durable_fsync_100_us"],
            {
                "lines": 4,
                "syncs": 0,
                "reason": "stopped after 4 lines: No space left on device; the file removed",
            },
        )
        self.assertIsNone(figures["durable_dsync_1_us"])  # no line written
        self.assertEqual(figures["durable_fdatasync_10_us"], 2.5)  # the rest measured

    def test_a_point_missing_or_half_printed_fails_the_run(self):
        for out in (
            printed().replace("durable-fsync-1000 ", "durable-fsync-999 "),
            printed(**{"dsync-1": "lines=3 ns=5"}),
            "",
        ):
            with self.subTest(out=out[-60:]):
                with self.assertRaises(BenchError):
                    durable_points(out, seconds=1)


def fdatasync_lines(path, seconds, line=b"1234567\n"):
    """The pattern in Python: a line a write and an fdatasync after each, for a time."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    lines, start = 0, time.monotonic_ns()
    try:
        while time.monotonic_ns() - start < seconds * 1e9:
            os.write(fd, line)
            os.fdatasync(fd)
            lines += 1
    finally:
        os.close(fd)
        os.unlink(path)
    return (time.monotonic_ns() - start) / lines / 1e3


def median_interval(values):
    """The k-th smallest and k-th largest of the values, k the largest that holds their
    median with at least 95 % (1 - 2 P(B < k), B binomial of n halves), as free of the
    values' distribution as the median itself; too few for any: the extremes."""
    ordered, n = sorted(values), len(values)
    k = 1
    while k < n // 2 and 1 - 2 * scipy_stats.binom.cdf(k, n, 0.5) >= 0.95:
        k += 1
    return ordered[k - 1], ordered[n - k]


@unittest.skipUnless(WRITE_LIMITS, "WRITE_LIMITS names no build")
class WriteLimits(unittest.TestCase):
    def test_a_durable_line_costs_what_a_write_and_fdatasync_in_python_cost(self):
        """Back to back on the same file system, pairs of 0.1 s each, which goes first
        alternating: the median of the pairs' ratios is within 10 % of 1. A pair's two
        sides share what the disk is doing then, so their ratio is steadier than either;
        where a disk others keep busy scatters even the ratios, more pairs are made (11
        at least, 41 at most) until the median's 95 % interval is at most 10 % wide, so
        that the scatter alone cannot carry the median out of the 10 %; where it never
        gets so narrow, or a sync costs so little that Python's own cost per call shows,
        no 10 % comparison can be made."""
        work = in_dir(self)
        ratios, costs = [], []
        for number in range(MOST_PAIRS):
            sides = [
                lambda: durable_point(run_durable(work, 0.1, point="fdatasync-1").stdout),
                lambda: fdatasync_lines(work / "python.dat", 0.1),
            ]
            first, second = (side() for side in (sides if number % 2 else sides[::-1]))
            ours, python = (first, second) if number % 2 else (second, first)
            ratios.append(ours / python)
            costs.append(python)
            low, high = median_interval(ratios)
            if len(ratios) >= FEWEST_PAIRS and high / low <= 1.10:
                break
        if statistics.median(costs) < 50:
            self.skipTest(
                f"an fdatasync costs {statistics.median(costs):.1f} µs here, too little for "
                "Python's own cost per call to be lost in it"
            )
        if high / low > 1.10:
            self.skipTest(
                f"the disk is too busy for a 10 % comparison: after {len(ratios)} pairs the "
                f"median of their ratios is known only within {low:.2f} to {high:.2f}"
            )
        self.assertLess(abs(statistics.median(ratios) - 1), 0.10, ratios)
        self.assertEqual(list(work.iterdir()), [])  # the point's file removed

    def test_the_median_s_interval_is_of_the_order_statistics_the_binomial_gives(self):
        # Of 11 values the 2nd smallest and 2nd largest hold the median with 98.8 % (the
        # 3rd, 93.5 %); of 41, the 14th with 97.2 % (the 15th, 94.0 %): the narrowest
        # pair with at least 95 %. Of 3, none holds it so: the extremes.
        self.assertEqual(median_interval(list(range(1, 12))), (2, 10))
        self.assertEqual(median_interval(list(range(41, 0, -1))), (14, 28))
        self.assertEqual(median_interval([3.0, 1.0, 2.0]), (1.0, 3.0))

    def test_a_repeats_part_through_the_launcher_and_none_without_durable(self):
        work = in_dir(self)
        (work / "limit-id-lookup.dat").write_text("left by the limit before\n")
        said = []
        config = BenchConfig("disk", False, work, write_limits=WRITE_LIMITS)
        part = durable_part(config, Sink("disk", False, work), Children(), said.append)
        self.assertEqual(part, ({"durable": NOT_ASKED}, {}))
        # A null setup of a batch with --durable says why it has none.
        config = BenchConfig("null", False, work, write_limits=WRITE_LIMITS, durable_seconds=0.01)
        part = durable_part(config, Sink("null", False, work), Children(), said.append)
        self.assertEqual(
            part[0]["durable"]["reason"], "not measured: the null sink's writes reach no disk"
        )
        self.assertEqual(said, [])
        config = BenchConfig("disk", False, work, write_limits=WRITE_LIMITS, durable_seconds=0.01)
        figures, wall = durable_part(config, Sink("disk", False, work), Children(), said.append)
        self.assertEqual(wall, {})
        self.assertEqual(sorted(figures), sorted(DURABLE + ("durable",)))
        self.assertEqual(figures["durable"]["seconds"], 0.01)
        self.assertTrue(all(figures[key] > 0 for key in DURABLE), figures)
        self.assertEqual(len(said), 1)
        self.assertTrue(said[0].startswith("  durable limits, µs a line: fdatasync_1 "), said)
        self.assertEqual(list(work.iterdir()), [])  # the other limit's file removed first

    def test_a_file_that_refuses_the_sync_calls_leaves_their_figures_absent(self):
        """A character device takes writes and refuses fdatasync and fsync (EINVAL)."""
        work = in_dir(self)
        (work / "limit-durable.dat").symlink_to("/dev/null")
        result = run_durable(work, 0.01)
        self.assertEqual(result.returncode, 0, result.stderr)
        figures, block = durable_points(result.stdout, 0.01)
        for key in DURABLE[:-1]:
            self.assertIsNone(figures[key], key)
            method = key.split("_")[1]
            reason = f"the file system refused {method}: Invalid argument"
            self.assertEqual(block["points"][key]["reason"], reason)
        self.assertGreater(figures["durable_dsync_1_us"], 0)  # O_DSYNC writes measured
        self.assertIsNone(block["points"]["durable_dsync_1_us"]["reason"])

    def test_a_point_the_disk_fills_stops_counts_its_lines_and_removes_its_file(self):
        """On a 2 MiB tmpfs of the test's own mount namespace: every point fills it long
        before its 30 s are up, and leaves it as empty as it found it."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("not root, or no unshare: no file system of the test's own to fill")
        work = in_dir(self)
        script = (
            'dir=$1; shift; mount -t tmpfs -o size=2m idbench-test "$dir" || exit 99; '
            '"$@"; status=$?; ls -A "$dir"; stat -f -c "free=%a of=%b" "$dir"; exit $status'
        )
        result = subprocess.run(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", str(work)]
            + [WRITE_LIMITS, str(work), "durable", "30"],
            capture_output=True,
            text=True,
            check=False,
        )
        if result.returncode == 99 or "unshare:" in result.stderr:
            self.skipTest(f"no tmpfs could be mounted here: {result.stderr.strip()}")
        self.assertEqual(result.returncode, 0, result.stderr)
        # Each point stopped when the disk was full, not when its time was up: by its
        # own clock, whatever else the machine runs.
        elapsed = re.findall(r"^durable-\S+ .*\bns=(\d+)", result.stdout, re.M)
        self.assertEqual(len(elapsed), 11, result.stdout)
        self.assertLess(max(int(ns) for ns in elapsed), 30e9)
        figures, block = durable_points(result.stdout, 30)
        for key in DURABLE:
            point = block["points"][key]
            self.assertEqual(
                point["reason"],
                f"stopped after {point['lines']} lines: No space left on device; the file removed",
            )
            # 2 MiB of lines of 2 to 8 bytes, all but the last page's.
            self.assertGreater(point["lines"], 2 * 2**20 // 8 - 1024, key)
            self.assertGreater(figures[key], 0)
        free = result.stdout.splitlines()[-1]
        total = free.split("of=")[1]
        self.assertEqual(free, f"free={total} of={total}")  # every file removed
        self.assertEqual(list(work.iterdir()), [])  # and the tmpfs gone with its namespace


class Resuming(unittest.TestCase):
    def test_a_stopped_batch_is_resumed_with_the_durable_points_it_measured(self):
        def batch_of(*durables):
            records = []
            for sink, durable in durables:
                record = sample_record(batch={"seed": 7, "interleave": "setup"})
                record["context"]["sink"] = sink
                record["repeats"][0]["durable"] = durable
                records.append(record)
            return Resumed(Path("r.json"), records)

        timed = {"seconds": 0.5, "points": {}, "reason": None}
        cases = (
            ((("disk", timed),), (True, 0.5)),
            ((("disk", NOT_ASKED),), (False, None)),
            # A null setup first, its disk setup's points later: still --durable.
            ((("null", NO_DISK), ("disk", timed)), (True, 0.5)),
        )
        for durables, expected in cases:
            with self.subTest(durables=durables):
                options = recorded_options(batch_of(*durables))
                self.assertEqual((options["durable"], options["durable_seconds"]), expected)


if __name__ == "__main__":
    unittest.main()
