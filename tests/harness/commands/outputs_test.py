"""Outputs that are not regular files: "-" writes the record, the page, the export and
the comparison to standard output; a FIFO is written through, whole; a device node is
refused and never replaced. FIFOs and device nodes are made in a temporary directory
for the test, never the real /dev."""

import contextlib
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock

from measuring.checkpoint_test import ThroughMain
from fixtures import run_main, sample_record
from harness import ROOT
from shown.html.html_test import NEEDS_GNUPLOT
from harness.commands import compare as compare_cli
from harness.worked_out import comparison as comparison_data
from harness.commands import export
from harness.commands import platforms
from harness.commands import report as report_cli
from harness.basics.atomic import replaced_atomically, write_atomically
from harness.recorded.record import record_json


def device_node(test, directory):
    """A character device node like /dev/null (1, 3) made in directory; the test is
    skipped, with the reason, where one cannot be made."""
    path = Path(directory) / "null-device"
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except OSError as error:
        test.skipTest(f"cannot make a device node here: {error.strerror}")
    return path


class Reader(threading.Thread):
    """Reads a FIFO to its end, as the other side of a pipe would."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.data = path, None
        self.start()

    def run(self):
        with open(self.path, "rb") as fifo:
            self.data = fifo.read()


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)
        self.record = self.dir / "r.json"
        self.record.write_text(record_json(sample_record()))
        self.fifo = self.dir / "fifo"
        os.mkfifo(self.fifo)

    def tools(self, output):
        """Each tool that writes a file, writing to output: (name, main, argv)."""
        other = self.dir / "s.json"
        other.write_text(record_json(sample_record(sink="null")))
        return [
            (
                "export --output",
                export.main,
                ["--format", "bencher", "--output", output, str(self.record)],
            ),
            ("compare --json", compare_cli.main, ["--json", output, str(self.record), str(other)]),
        ]

    def test_a_fifo_is_written_through_whole_and_stays_a_fifo(self):
        for name, main, argv in self.tools(str(self.fifo)):
            with self.subTest(name):
                reader = Reader(self.fifo)
                status, _, err = run_main(main, argv)
                reader.join(10)
                self.assertEqual(status, 0, err)
                json.loads(reader.data)  # whole
                self.assertTrue(stat.S_ISFIFO(os.stat(self.fifo).st_mode))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["fifo", "r.json", "s.json"])

    def test_a_device_node_is_refused_and_never_replaced(self):
        device = device_node(self, self.dir)
        for name, main, argv in self.tools(str(device)):
            with self.subTest(name):
                status, _, err = run_main(main, argv)
                self.assertEqual(status, 2, err)
                self.assertIn(f"{device} is a character device, not a regular file", err)
                self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))

    def test_dash_is_standard_output(self):
        for name, main, argv in self.tools("-"):
            with self.subTest(name):
                status, out, err = run_main(main, argv)
                self.assertEqual(status, 0, err)
                if name.startswith("compare"):  # the table goes to standard error then
                    self.assertIn("| figure |", err)
                json.loads(out)
        self.assertFalse((self.dir / "-").exists())

    def test_a_device_that_appears_while_writing_is_not_replaced(self):
        target = self.dir / "late"
        with self.assertRaises(OSError) as raised:
            with replaced_atomically(target) as temporary:
                Path(temporary).write_text("x")
                os.mkfifo(target)
        self.assertIn("a FIFO, not a regular file", str(raised.exception))
        self.assertTrue(stat.S_ISFIFO(os.stat(target).st_mode))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["fifo", "late", "r.json"])

    def test_write_through_a_device_node_is_refused_below_the_command_lines(self):
        device = device_node(self, self.dir)
        with self.assertRaises(OSError):
            write_atomically(device, "text")
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))


@NEEDS_GNUPLOT
def closed_pipe(test):
    """The write end of a pipe whose reader has gone, as after `| head`."""
    read, write = os.pipe()
    os.close(read)
    test.addCleanup(os.close, write)
    return write


class ReaderGone(unittest.TestCase):
    """A table whose reader closed the pipe: no traceback, and the files asked for are
    written all the same."""

    def test_compare_writes_its_files_when_the_tables_reader_has_gone(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        records = []
        for name, sink in (("a.json", "disk"), ("b.json", "null")):
            records.append(directory / name)
            records[-1].write_text(record_json(sample_record(sink=sink)))
        out = directory / "c.json"
        done = subprocess.run(
            [str(ROOT / "bench" / "compare"), *map(str, records), "--json", str(out)],
            stdout=closed_pipe(self),
            stderr=subprocess.PIPE,
            text=True,
            check=False,
        )
        self.assertEqual(
            (done.returncode, done.stderr),
            (0, "bench/compare: the table was cut short: its reader closed the pipe\n"),
        )
        self.assertEqual(json.loads(out.read_text())["format"], "idbench-comparison")

    def test_the_commands_that_print_say_their_table_was_cut_short(self):
        cases = [
            ["bench/report", "docs/bench-null.json"],
            ["bench/report", "--figures"],
            ["bench/simulate", "--seeds", "10"],
            ["bench/platforms", "table", "docs/platforms.json"],
        ]
        for argv in cases:
            with self.subTest(argv=argv):
                done = subprocess.run(
                    [str(ROOT / argv[0]), *argv[1:]],
                    cwd=ROOT,
                    stdout=closed_pipe(self),
                    stderr=subprocess.PIPE,
                    text=True,
                    check=False,
                )
                said = f"{argv[0]}: the table was cut short: its reader closed the pipe\n"
                self.assertEqual((done.returncode, done.stderr), (0, said))

    def test_platforms_writes_its_measurement_when_the_tables_reader_has_gone(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        target = directory / "p.json"
        measured = {"release": [{"raw_ms": 1, "id_ms": 2}]}
        broken = open(closed_pipe(self), "w", closefd=False)
        self.addCleanup(broken.close)
        err = io.StringIO()
        with mock.patch.object(platforms, "measure", return_value=measured), mock.patch.object(
            platforms, "RUN_BUILD", "/bin/true"
        ), contextlib.redirect_stdout(broken), contextlib.redirect_stderr(err):
            status = platforms.main(["measure", "--json", str(target), "release"])
        self.assertEqual(
            (status, err.getvalue()),
            (0, "bench/platforms: the table was cut short: its reader closed the pipe\n"),
        )
        self.assertEqual(json.loads(target.read_text())["builds"][0]["runs"], measured["release"])


class Pages(unittest.TestCase):
    setUp = Files.setUp

    def test_the_page(self):
        device = device_node(self, self.dir)
        status, out, err = run_main(report_cli.main, ["--html", "-", str(self.record)])
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("<!DOCTYPE html>"), out[:40])
        status, _, err = run_main(report_cli.main, ["--html", str(device), str(self.record)])
        self.assertEqual(status, 2)
        self.assertIn("a character device, not a regular file", err)
        reader = Reader(self.fifo)
        status, _, err = run_main(report_cli.main, ["--html", str(self.fifo), str(self.record)])
        reader.join(10)
        self.assertEqual(status, 0, err)
        self.assertTrue(reader.data.startswith(b"<!DOCTYPE html>"))


@NEEDS_GNUPLOT
class Charts(unittest.TestCase):
    """--plot - puts the SVG alone on standard output, the text beside it on standard
    error, in each command that draws a chart."""

    setUp = Files.setUp

    def test_dash_writes_the_chart_to_standard_output(self):
        other = self.dir / "s.json"
        other.write_text(record_json(sample_record(sink="null")))
        tools = [
            ("report --plot", report_cli.main, ["--plot", "-", str(self.record)], None),
            (
                "report --plot of two",
                report_cli.main,
                ["--plot", "-", str(self.record), str(other)],
                None,
            ),
            (
                "compare --plot",
                compare_cli.main,
                ["--plot", "-", str(self.record), str(other)],
                "| figure |",
            ),
        ]
        for name, main, argv, text in tools:
            with self.subTest(name):
                status, out, err = run_main(main, argv)
                self.assertEqual(status, 0, err)
                self.assertTrue(out.startswith("<?xml") or out.startswith("<svg"), out[:40])
                self.assertTrue(out.rstrip().endswith("</svg>"), out[-40:])
                if text:
                    self.assertIn(text, err)
        self.assertFalse((self.dir / "-").exists())


@NEEDS_GNUPLOT
class EveryOutput(unittest.TestCase):
    """One output of bench/compare that fails takes none of the others with it, and is
    named, with exit status 1."""

    setUp = Files.setUp

    def test_the_others_are_written_and_the_failed_one_named(self):
        other = self.dir / "s.json"
        other.write_text(record_json(sample_record(sink="null")))
        outputs = {"--json": "c.json", "--plot": "c.svg", "--html": "c.html"}
        argv = [str(self.record), str(other)]
        for option, name in outputs.items():
            argv += [option, str(self.dir / name)]
        real_replace = os.replace
        for option, name in outputs.items():
            with self.subTest(option):
                for each in outputs.values():
                    (self.dir / each).unlink(missing_ok=True)

                def replace(source, target, name=name):
                    if Path(target).name == name:  # the disk fills as it is written
                        raise OSError(28, "No space left on device")
                    return real_replace(source, target)

                with mock.patch("harness.basics.atomic.os.replace", side_effect=replace):
                    status, out, err = run_main(compare_cli.main, argv)
                self.assertEqual(status, 1, err)
                self.assertIn("| figure |", out)
                failed = self.dir / outputs[option]
                self.assertFalse(failed.exists())
                written = [self.dir / n for o, n in outputs.items() if o != option]
                self.assertEqual([p for p in written if not p.exists()], [])
                self.assertIn(f"bench/compare: {option}: ", err)
                self.assertIn(str(failed), err.splitlines()[-1])
        # A comparison that does not match its schema is not written; the rest is.
        with mock.patch.object(comparison_data, "check_comparison", return_value=["bad"]):
            status, _, err = run_main(compare_cli.main, argv)
        self.assertEqual(status, 1)
        self.assertTrue((self.dir / "c.svg").exists() and (self.dir / "c.html").exists())
        self.assertIn("bench/compare: --json: the comparison is not valid", err)


class RunsRecord(ThroughMain):
    ONE = ["--sink", "null", "--repeat", "2", "--seed", "3"]

    def test_the_record_is_written_when_the_tables_reader_has_gone(self):
        # The reader takes the context block, then goes away during the run.
        broken = open(closed_pipe(self), "w", closefd=False)
        self.addCleanup(broken.close)

        def reader_gone():
            sys.stdout = broken  # the run's own standard output, restored after main

        status, _, err = self.main(self.ONE + ["--json", str(self.json)], at={2: reader_gone})
        self.assertEqual(status, 0, err)
        self.assertIn("bench/run.sh: the table was cut short: its reader closed the pipe\n", err)
        self.assertNotIn("Broken pipe", err)
        self.assertIs(json.loads(self.json.read_text())["complete"], True)

    def test_dash_writes_the_record_alone_to_standard_output(self):
        status, out, err = self.main(self.ONE + ["--json", "-"])
        self.assertEqual(status, 0, err)
        record = json.loads(out)
        self.assertIs(record["complete"], True)
        self.assertIn("Context\n", err)
        status, _, err = self.main(self.ONE + ["--preset", "release,libcxx", "--json", "-"])
        self.assertEqual(status, 2)
        self.assertIn("- is one record, and a batch of several setups has one each", err)

    @NEEDS_GNUPLOT
    def test_dash_writes_the_chart_alone_to_standard_output(self):
        status, out, err = self.main(self.ONE + ["--plot", "-", "--json", str(self.json)])
        self.assertEqual(status, 0, err)
        self.assertTrue(out.rstrip().endswith("</svg>"), out[-40:])
        self.assertNotIn("Context", out)
        self.assertIn("Context\n", err)
        status, _, err = self.main(self.ONE + ["--plot", "-", "--json", "-"])
        self.assertEqual(status, 2)
        self.assertIn("argument --plot: - is standard output, and so is --json", err)
        self.assertEqual(self.made, [])

    def test_a_fifo_gets_the_complete_record_once(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        reader = Reader(fifo)
        status, _, err = self.main(self.ONE + ["--json", str(fifo)])
        reader.join(10)
        self.assertEqual(status, 0, err)
        self.assertIs(json.loads(reader.data)["complete"], True)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_a_device_node_is_refused_before_anything_is_built(self):
        device = device_node(self, self.dir)
        status, _, err = self.main(self.ONE + ["--json", str(device)])
        self.assertEqual(status, 2)
        self.assertIn(f"argument --json: {device} is a character device", err)
        self.assertEqual(self.made, [])
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))


if __name__ == "__main__":
    unittest.main()
