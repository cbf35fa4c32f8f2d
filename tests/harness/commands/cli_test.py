"""Tests of harness.commands.cli and its entry point: bad input ends at once, named."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from fixtures import docs_text, mounted_tmpfs, reachable_directory, run_main
from harness import ROOT
from harness.commands import cli
from harness.commands import option_values
from harness.measuring import setups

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
            (["--sink", "tape"], "argument --sink: unknown sink 'tape' (choose from disk, null"),
            (["--sink", "null,tape"], "argument --sink: unknown sink 'tape'"),
            (["--sink", "null,"], "argument --sink: unknown sink ''"),
            (["--sink", "null,null"], "argument --sink: 'null' is given 2 times: each sink is"),
            (["--sink", "disk,null,disk"], "argument --sink: 'disk' is given 2 times"),
            (["--json"], "argument --json: expected one argument"),
            (["--plot"], "argument --plot: expected one argument"),
            (["--json", "--plot", "x.svg"], "argument --json: expected one argument"),
            (["--json", str(self.dir / "missing" / "r.json")], "no such directory"),
            (["--plot", str(self.dir / "missing" / "r.svg")], "no such directory"),
            (["--json", str(self.dir)], "is a directory, not a file"),
            (["--preset", "windows"], "argument --preset: unknown preset 'windows'"),
            ([str(self.dir / "missing")], "argument DIR: no such directory"),
            (["/etc/passwd"], "argument DIR: not a directory: /etc/passwd"),
            (["--repeat", "1000", "--repeat", "1001"], "argument --repeat: at most 1000"),
            (["--repeat", "99999999999"], "at most 1000 (60 hours of measuring"),
            (["--json", "/proc/x.json"], "/proc/x.json is under /proc, which the kernel fills"),
            (["--plot", "/proc/x.svg"], "/proc/x.svg is under /proc"),
            (["--json", "/sys/kernel/x.json"], "is under /sys"),
            (["--json", "/etc/passwd/r.json"], "not a directory: /etc/passwd"),
            ([str(self.dir), "b"], "argument DIR: no such directory: b"),
            (["--preset", "release,windows"], "argument --preset: unknown preset 'windows'"),
            (["--preset", "release,"], "argument --preset: unknown preset ''"),
            (
                ["--seed", "-1"],
                "argument --seed: must be a whole number from 0 to 4294967295, not '-1'",
            ),
            (
                ["--seed", "x"],
                "argument --seed: must be a whole number from 0 to 4294967295, not 'x'",
            ),
            (["--seed", "4294967296"], "not '4294967296'"),
            (
                ["--plot", str(self.dir / "chart.png")],
                "argument --plot: the chart is SVG, so its name must end in .svg, not 'chart.png'",
            ),
            (["--sink", "null", "--sync"], "argument --sync: only with --sink disk"),
            (
                ["--sink", "null", "--until-clear"],
                "argument --until-clear: needs two setups or more to compare",
            ),
            # An option bench/run.sh lacks is named first, not the value after it.
            (["--html", "a.html"], "unrecognized arguments: --html (see bench/run.sh --help)"),
            (["--repeat", "2", "--html=a.html"], "unrecognized arguments: --html=a.html"),
            (["--jsn", "r.json"], "unrecognized arguments: --jsn"),
            (["--json", "-", "--preset", "release,release"], "- is one record, and a batch"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                self.refused(argv, message)

    def test_durable_lines_are_of_the_disk_sink_for_a_time_of_a_few_minutes_at_most(self):
        self.refused(
            ["--sink", "null", "--durable"],
            "argument --durable: only with --sink disk (the null sink's writes reach no disk, "
            "so a sync makes nothing durable)",
        )
        self.refused(["--durable-seconds", "1"], "argument --durable-seconds: only with --durable")
        bad = "argument --durable-seconds: must be seconds above 0 and at most 60, not"
        for text in ("0", "60.001", "-1", "x", "nan", "inf"):
            with self.subTest(seconds=text):
                self.refused(["--durable", "--durable-seconds", text], f"{bad} '{text}'")
        for argv, seconds in (
            ([], None),
            (["--durable"], 5.0),
            (["--durable", "--durable-seconds", "0.001"], 0.001),
            (["--durable", "--durable-seconds", "60"], 60.0),
            (["--sink", "null,disk", "--durable"], 5.0),
        ):
            with self.subTest(argv=argv):
                self.assertEqual(cli.parse_args(argv).durable_seconds, seconds)

    def test_abbreviations_dash_and_values_are_no_unknown_options(self):
        args = cli.parse_args(["--rep", "2", "--json", "-", "--seed", "7", str(self.dir)])
        self.assertEqual((args.repeat, args.json, args.seed), (2, "-", 7))

    def test_a_machine_name_must_be_one_safe_file_name(self):
        cases = [
            ("", "cannot be empty"),
            ("/", "cannot contain '/'"),
            ("rack/db1", "cannot contain '/'"),
            ("..", "cannot be '..'"),
            (".", "cannot be '.'"),
            ("db1\n", "cannot contain control characters"),
            ("db\x1f1", "cannot contain control characters"),
            ("db\x7f", "cannot contain control characters"),
            ("x" * 256, "can have at most 255 bytes, not 256"),
            ("ü" * 128, "can have at most 255 bytes, not 256"),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                self.refused(["--machine", name], f"argument --machine: a machine name {message}")
        for name in ("db1", "...", "a..b", "x" * 255, "Maschine ü 2", "-dash"):
            with self.subTest(name=name):
                self.assertEqual(cli.parse_args([f"--machine={name}"]).machine, name)
        self.assertIsNone(cli.parse_args([]).machine)  # the host name, in the record

    def test_cpus_as_taskset_takes_them(self):
        cases = [("0", [0]), ("1,0", [0, 1]), ("0-2", [0, 1, 2]), ("3,0-1,1", [0, 1, 3])]
        cases += [("2-2", [2]), ("07", [7])]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(option_values.cpu_list(text), expected)
        self.assertIsNone(cli.parse_args([]).cpus)
        self.assertEqual(cli.parse_args([]).interleave, "setup")
        self.assertEqual(cli.parse_args(["--interleave", "program"]).interleave, "program")

    def test_cpus_that_are_no_list_are_refused(self):
        for text in ("", "x", "1,", ",1", "3-1", "1-", "-1", "1 2", "1.5", "0x1"):
            with self.subTest(text=text):
                self.refused(
                    [f"--cpus={text}"],
                    f"argument --cpus: must be CPU numbers and ranges separated by commas "
                    f"(3, 2,3 or 2-3), not '{text}'",
                )
        self.refused(["--interleave", "repeat"], "argument --interleave: invalid choice: 'repeat'")

    def test_a_cpu_that_does_not_exist_or_is_not_allowed_is_refused(self):
        # A machine of 4 CPUs where this process may run on CPUs 1 and 2.
        cases = [
            ([1, 2], None),
            ([2], None),
            ([3], "CPU 3 is not allowed here (allowed: 1,2)"),
            ([0, 1], "CPU 0 is not allowed here (allowed: 1,2)"),
            ([1, 4], "CPU 4 does not exist (this machine has CPUs 0-3)"),
            ([3, 4], "CPU 4 does not exist (this machine has CPUs 0-3)"),
        ]
        for cpus, problem in cases:
            with self.subTest(cpus=cpus):
                self.assertEqual(option_values.cpus_problem(cpus, 4, {1, 2}), problem)
        # Through the command line, before anything is built, on this machine.
        count = os.cpu_count()
        self.refused(["--cpus", str(count)], f"argument --cpus: CPU {count} does not exist")
        allowed = os.sched_getaffinity(0)
        with mock.patch.object(os, "sched_getaffinity", return_value={min(allowed)}):
            if len(allowed) > 1:
                self.refused(
                    ["--cpus", str(max(allowed))],
                    f"argument --cpus: CPU {max(allowed)} is not allowed here "
                    f"(allowed: {min(allowed)})",
                )
            self.assertEqual(cli.parse_args(["--cpus", str(min(allowed))]).cpus, [min(allowed)])

    @unittest.skipIf(
        hasattr(os, "geteuid") and os.geteuid() == 0, "root may write into a read-only directory"
    )
    def test_a_directory_that_cannot_be_written_is_refused(self):
        locked = self.dir / "locked"
        locked.mkdir(mode=0o500)
        self.refused(["--json", str(locked / "r.json")], "cannot be written")
        self.refused([str(locked)], "cannot be written")

    def test_the_numbered_files_of_a_batch_are_checked_too(self):
        (self.dir / "d-2.json").mkdir()
        argv = ["--preset", "release,release", "--json", str(self.dir / "d.json")]
        self.refused(argv, f"argument --json: {self.dir / 'd-2.json'} is a directory, not a file")
        # One setup writes d.json itself: its d-2.json does not matter.
        self.assertEqual(cli.parse_args(argv[2:]).json, self.dir / "d.json")

    def test_the_most_repeats_is_1000(self):
        self.assertEqual(cli.parse_args(["--repeat", "1000"]).repeat, 1000)
        self.refused(["--repeat", "1001"], "argument --repeat: at most 1000")

    def test_a_full_or_read_only_file_system_is_refused(self):
        small = self.dir / "small"
        small.mkdir()
        if not mounted_tmpfs(self, small, "size=1m"):
            return
        self.refused(["--json", str(small / "r.json")], f"{small} has 1.0 MiB free, needs 4 MiB")
        self.refused(["--plot", str(small / "r.svg")], "has 1.0 MiB free, needs 4 MiB")
        locked = self.dir / "locked"
        locked.mkdir()
        if not mounted_tmpfs(self, locked, "size=8m,ro"):
            return
        self.refused(["--json", str(locked / "r.json")], f"{locked} is on a read-only file system")
        roomy = self.dir / "roomy"
        roomy.mkdir()
        if mounted_tmpfs(self, roomy, "size=8m"):
            self.assertEqual(
                cli.parse_args(["--json", str(roomy / "r.json")]).json, roomy / "r.json"
            )

    def test_every_directory_it_writes_into_is_checked_before_the_build(self):
        locked = self.dir / "locked"
        locked.mkdir()
        if not mounted_tmpfs(self, locked, "size=1m,ro"):
            return
        os.chdir(locked)
        self.addCleanup(os.chdir, ROOT)
        read_only = f"{locked} cannot be written: it is on a read-only file system"
        self.refused(
            ["--sink", "null"],
            f"argument DIR: {read_only} (without a DIR it works in the current directory)",
        )
        writable = ["--sink", "null", str(self.dir)]
        self.assertEqual(cli.parse_args(writable).setups[0].dir, self.dir)
        with mock.patch.object(cli, "build_dir", return_value=locked / "build" / "release"):
            self.refused(
                writable,
                f"argument --preset: the release build goes in {locked / 'build' / 'release'}: "
                f"{read_only}",
            )
        # Without a --json file, a stopped run's records go to the temporary directory.
        with mock.patch.object(tempfile, "tempdir", str(locked)):
            self.refused(
                writable, f"the temporary directory keeps a stopped run's records: {read_only}"
            )
            record = self.dir / "r.json"
            self.assertEqual(cli.parse_args(writable + ["--json", str(record)]).json, record)
            self.refused(writable + ["--json", "-"], read_only)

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
        # Absolute, whatever the cwd later.
        self.assertEqual(args.setups, [setups.Setup(self.dir / "rel", "release", "release")])
        self.assertEqual(args.json, self.dir / "r.json")
        self.assertEqual((args.repeat, args.sink, args.sync), (5, ["disk"], False))
        self.assertTrue(cli.parse_args(["--sync"]).sync)  # the disk sink by default
        self.assertEqual(cli.parse_args([]).setups[0].dir, self.dir)  # the current directory
        # A seed of its own each run unless given, kept for the record.
        self.assertEqual(cli.parse_args(["--seed", "4294967295"]).seed, 4294967295)
        self.assertEqual(cli.parse_args(["--seed", "0"]).seed, 0)
        seeds = {cli.parse_args([]).seed for _ in range(5)}
        self.assertGreater(len(seeds), 1)
        self.assertTrue(all(0 <= seed < 2**32 for seed in seeds))

    def test_every_combination_is_a_setup_named_by_what_varies(self):
        os.chdir(self.dir)
        self.addCleanup(os.chdir, ROOT)
        a, b = self.dir / "a", self.dir / "b"
        a.mkdir()
        b.mkdir()
        cases = [
            ([], [(self.dir, "release", "release")]),
            (
                ["--preset", "release,libcxx"],
                [(self.dir, "release", "release"), (self.dir, "libcxx", "libcxx")],
            ),
            (
                ["--preset", "release,release"],
                [(self.dir, "release", "release"), (self.dir, "release", "release")],
            ),
            ([str(a), str(b)], [(a, "release", str(a)), (b, "release", str(b))]),
            (
                ["--preset", "release,libcxx", str(a), str(b)],
                [
                    (a, "release", f"release, {a}"),
                    (a, "libcxx", f"libcxx, {a}"),
                    (b, "release", f"release, {b}"),
                    (b, "libcxx", f"libcxx, {b}"),
                ],
            ),
        ]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                setups = cli.parse_args(argv).setups
                self.assertEqual([(s.dir, s.preset, s.name) for s in setups], expected)

    def test_the_files_of_several_setups(self):
        path = self.dir / "r.json"
        self.assertEqual(cli.numbered_file(path, 1, 1), path)
        self.assertEqual(cli.numbered_file(path, 2, 3), self.dir / "r-2.json")
        # The chart may not be one of the records, whichever it is.
        (self.dir / "r").mkdir()
        self.refused(
            [
                "--preset",
                "release,release",
                "--json",
                str(self.dir / "r/x.svg"),
                "--plot",
                str(self.dir / "r/x-2.svg"),
            ],
            "--json and --plot name the same file",
        )
        args = cli.parse_args(
            ["--json", str(self.dir / "x.svg"), "--plot", str(self.dir / "x-2.svg")]
        )
        self.assertEqual(args.plot, self.dir / "x-2.svg")  # one setup: x.svg alone

    def test_help_lists_every_option_and_the_docs_tell_the_rest(self):
        result = subprocess.run([str(RUN), "--help"], capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        for option in (
            "--repeat N",
            "--sink SINK[,SINK]",
            "--sync",
            "--json FILE",
            "--plot FILE.svg",
            "--preset P[,P...]",
            "--seed N",
            "--machine NAME",
            "--cpus LIST",
            "--interleave HOW",
            "DIR",
        ):
            # Each option on a line of its own, with its help beside it.
            found = [line for line in lines if line.startswith(f"  {option}  ")]
            self.assertEqual(len(found), 1, option)
        self.assertIn("Exit status: 0 done", result.stdout)
        self.assertIn("The full story: docs/bench/running.md#running.", result.stdout)
        # What the help no longer says, the docs do.
        docs = docs_text()
        for words in ("no writeback pending", "FILE-1.json", "the time left", "130 interrupted"):
            self.assertIn(words, docs)

    def test_the_entry_point_refuses_before_building(self):
        # An unknown option comes back before any build: a stand-in cmake says whether
        # one was started (a bound on time would fail on a busy machine).
        stand_ins = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, stand_ins)
        (stand_ins / "cmake").write_text(f"#!/bin/sh\ntouch '{stand_ins}/built'\nexit 1\n")
        (stand_ins / "cmake").chmod(0o755)
        result = subprocess.run(
            [str(RUN), "--sink", "null", "--frobnicate"],
            capture_output=True,
            text=True,
            check=False,
            env=dict(os.environ, PATH=f"{stand_ins}:{os.environ['PATH']}"),
            timeout=600,
        )
        self.assertEqual(result.returncode, 2)
        self.assertIn("--frobnicate", result.stderr)
        self.assertFalse((stand_ins / "built").exists(), "a build was started")

    def test_a_user_who_cannot_write_the_current_directory_is_refused_before_building(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run as another user")
        nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        # The bench copied where nobody may reach it: the checkout may be private.
        reachable = reachable_directory()
        self.addCleanup(shutil.rmtree, reachable)
        bench = reachable / "bench"
        shutil.copytree(ROOT / "bench", bench, ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(ROOT / "CMakePresets.json", reachable)  # the presets it knows
        work = reachable / "work"
        work.mkdir(mode=0o755)  # root's: nobody may enter it, not write it
        result = subprocess.run(
            nobody + [str(bench / "run.sh"), "--sink", "null"],
            cwd=work,
            capture_output=True,
            text=True,
            check=False,
            timeout=600,  # a bound for a hang, as the test above's: not a pace
        )
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(
            result.stderr.splitlines()[-1],
            f"bench/run.sh: error: argument DIR: {work} cannot be written: Permission "
            "denied (without a DIR it works in the current directory)",
        )


if __name__ == "__main__":
    unittest.main()
