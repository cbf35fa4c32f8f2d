"""Tests of harness.cli and its entry point: bad input ends at once, named."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from fixtures import run_main
from harness import ROOT, cli

RUN = ROOT / "bench" / "run.sh"


class CommandLine(unittest.TestCase):
    """Bad input ends at once, with exit status 2 and a message that names it."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def refused(self, argv, message):
        status, _, err = run_main(cli.parse_args, argv)
        self.assertEqual(status, 2, err)
        self.assertIn(message, err)

    def test_bad_arguments_are_named(self):
        cases = [
            (["--bogus"], "unrecognized arguments: --bogus"),
            (["--repeat", "0"], "argument --repeat: must be a whole number of at least 1, not '0'"),
            (["--repeat", "two"], "not 'two'"),
            (["--repeat"], "argument --repeat: expected one argument"),
            (["--sink", "tape"], "argument --sink: invalid choice: 'tape'"),
            (["--json"], "argument --json: expected one argument"),
            (["--plot"], "argument --plot: expected one argument"),
            (["--json", "--plot", "x.svg"], "argument --json: expected one argument"),
            (["--json", str(self.dir / "missing" / "r.json")], "no such directory"),
            (["--plot", str(self.dir / "missing" / "r.svg")], "no such directory"),
            (["--json", str(self.dir)], "is a directory, not a file"),
            (["--preset", "windows"], "argument --preset: unknown preset 'windows'"),
            ([str(self.dir / "missing")], "argument DIR: no such directory"),
            ([str(self.dir), "b"], "unrecognized arguments: b"),
            (
                ["--plot", str(self.dir / "chart.png")],
                "argument --plot: the chart is SVG, so its name must end in .svg, not 'chart.png'",
            ),
            (["--sink", "null", "--sync"], "argument --sync: only with --sink disk"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                self.refused(argv, message)

    @unittest.skipIf(
        hasattr(os, "geteuid") and os.geteuid() == 0, "root may write into a read-only directory"
    )
    def test_a_directory_that_cannot_be_written_is_refused(self):
        locked = self.dir / "locked"
        locked.mkdir(mode=0o500)
        self.refused(["--json", str(locked / "r.json")], "cannot be written")
        self.refused([str(locked)], "cannot be written")

    def test_plot_without_gnuplot_says_how_to_install_it(self):
        path = os.environ["PATH"]
        os.environ["PATH"] = str(self.dir)  # no gnuplot here
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        self.refused(["--plot", str(self.dir / "r.svg")], "apt-get install gnuplot-nox")

    def test_defaults_and_a_relative_directory(self):
        os.chdir(self.dir)
        self.addCleanup(os.chdir, ROOT)
        (self.dir / "rel").mkdir()
        args = cli.parse_args(["rel", "--json", "r.json"])
        self.assertEqual(args.dir, self.dir / "rel")  # absolute, whatever the cwd later
        self.assertEqual(args.json, self.dir / "r.json")
        self.assertEqual(
            (args.repeat, args.sink, args.preset, args.sync), (5, "disk", "release", False)
        )
        self.assertTrue(cli.parse_args(["--sync"]).sync)  # the disk sink by default
        self.assertEqual(cli.parse_args([]).dir, self.dir)  # the current directory

    def test_help_explains_every_option(self):
        result = subprocess.run([str(RUN), "--help"], capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0)
        for option in (
            "--repeat N",
            "--sink",
            "--sync",
            "no writeback pending",
            "--json FILE",
            "--plot FILE.svg",
            "--preset",
            "DIR",
            "disk:",
            "null:",
            "Exit status",
        ):
            self.assertIn(option, result.stdout)

    def test_the_entry_point_refuses_before_building(self):
        # An unknown option comes back at once: no build, no measurement.
        result = subprocess.run(
            [str(RUN), "--sink", "null", "--frobnicate"],
            capture_output=True,
            text=True,
            check=False,
            timeout=10,
        )
        self.assertEqual(result.returncode, 2)
        self.assertIn("--frobnicate", result.stderr)


if __name__ == "__main__":
    unittest.main()
