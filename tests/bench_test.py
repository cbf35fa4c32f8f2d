"""Tests of the bench's tools (bench/run.sh, bench/bench.py, bench/compare) that need
no measurement: the command line, the record, the table, the comparison, the chart.

    python3 -m unittest discover -s tests -p 'bench_test.py'

WRITE_LIMITS, when set, names a built write_limits to check as well.
"""

import contextlib
import copy
import importlib.machinery
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
import bench  # noqa: E402

COMPARE = ROOT / "bench" / "compare"
RUN = ROOT / "bench" / "run.sh"


def load_compare():
    """bench/compare as a module: a script without the .py that import looks for."""
    loader = importlib.machinery.SourceFileLoader("compare", str(COMPARE))
    module = types.ModuleType(loader.name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


compare = load_compare()


def sample_record(repeats=None, sink="null"):
    """A record as bench/run.sh makes it, from made-up figures."""
    repeats = repeats or [
        {"raw_ms": 1600, "id_ms": 33000, "raw_limit_ms": 900, "id_write_limit_ms": 16500,
         "id_lookup_limit_ms": 27000, "peak_rss_kib": 40000, "order": "idbench first"},
    ]
    context = {key: f"some {key}" for key in bench.CONTEXT_KEYS}
    context.update({"filesystem": {"type": "ext4", "source": "/dev/vda", "path": "/work"},
                    "free_bytes": 80_000_000_000, "load_average": [0.1, 0.2, 0.3],
                    "cpus": 2, "sink": sink, "repeats": len(repeats)})
    sizes = {"raw_bytes": 6_854_989_100, "id_bytes": 388_968_800}
    calls = {"raw": 205, "id": 100_000_000, "limits": {"raw": 205, "id": 100_000_000}}
    return bench.make_record(context, [], sizes, calls, repeats, ["repeat 1 of 1"])


def run_main(main, argv):
    """Runs a main function; its exit status, standard output and standard error."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = main(argv)
        except SystemExit as exit_:
            status = exit_.code
    return status, out.getvalue(), err.getvalue()


class CommandLine(unittest.TestCase):
    """Bad input ends at once, with exit status 2 and a message that names it."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def refused(self, argv, message):
        status, _, err = run_main(bench.parse_args, argv)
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
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                self.refused(argv, message)

    @unittest.skipIf(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "root may write into a read-only directory")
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
        args = bench.parse_args(["rel", "--json", "r.json"])
        self.assertEqual(args.dir, self.dir / "rel")  # absolute, whatever the cwd later
        self.assertEqual(args.json, self.dir / "r.json")
        self.assertEqual((args.repeat, args.sink, args.preset), (3, "disk", "release"))
        self.assertEqual(bench.parse_args([]).dir, self.dir)  # the current directory

    def test_help_explains_every_option(self):
        result = subprocess.run([str(RUN), "--help"], capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0)
        for option in ("--repeat N", "--sink", "--json FILE", "--plot FILE.svg", "--preset",
                       "DIR", "disk:", "null:", "Exit status"):
            self.assertIn(option, result.stdout)

    def test_the_entry_point_refuses_before_building(self):
        # An unknown option comes back at once: no build, no measurement.
        result = subprocess.run([str(RUN), "--sink", "null", "--frobnicate"],
                                capture_output=True, text=True, check=False, timeout=10)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--frobnicate", result.stderr)


class Record(unittest.TestCase):
    def test_medians_minima_and_maxima(self):
        repeats = [
            {"raw_ms": 10, "id_ms": 100, "raw_limit_ms": 5, "id_write_limit_ms": 50,
             "id_lookup_limit_ms": 80, "peak_rss_kib": 4000, "order": "idbench first"},
            {"raw_ms": 30, "id_ms": 300, "raw_limit_ms": 6, "id_write_limit_ms": 60,
             "id_lookup_limit_ms": 90, "peak_rss_kib": 4100, "order": "limits first"},
            {"raw_ms": 20, "id_ms": 200, "raw_limit_ms": 4, "id_write_limit_ms": 70,
             "id_lookup_limit_ms": 70, "peak_rss_kib": None, "order": "idbench first"},
        ]
        record = sample_record(repeats)
        self.assertEqual(record["median"]["raw_ms"], 20)
        self.assertEqual((record["min"]["id_ms"], record["max"]["id_ms"]), (100, 300))
        self.assertEqual(record["median"]["raw_limit_ms"], 5)
        # An unmeasured figure is left out, not taken for 0.
        self.assertEqual(record["median"]["peak_rss_kib"], 4050)
        self.assertEqual(record["ratios"]["raw_vs_raw_limit"], 4.0)
        self.assertEqual(record["ratios"]["id_vs_id_lookup_limit"], 2.5)
        self.assertEqual(record["ratios"]["id_run_longer"], 10.0)
        self.assertEqual(record["repeats"], repeats)
        self.assertEqual(bench.check_record(record), [])

    def test_ratios_and_rates_of_the_sample(self):
        record = sample_record()
        self.assertEqual(record["ratios"], {
            "raw_vs_raw_limit": 1.78, "id_vs_id_write_limit": 2.0,
            "id_vs_id_lookup_limit": 1.22, "id_file_smaller": 17.62, "id_run_longer": 20.62})
        self.assertEqual(record["rates"], {
            "raw_mb_per_s": 4284, "raw_limit_mb_per_s": 7617, "id_ns_per_line": 330,
            "id_write_limit_ns_per_line": 165, "id_lookup_limit_ns_per_line": 270})

    def test_an_unmeasured_figure_is_null_in_the_record(self):
        repeats = [dict(sample_record()["repeats"][0], peak_rss_kib=None)]
        record = json.loads(bench.record_json(sample_record(repeats)))
        self.assertIsNone(record["median"]["peak_rss_kib"])

    def test_incomplete_records_are_named(self):
        record = sample_record()
        cases = [
            ("a list", [], "not an idbench bench record"),
            ("another format", {"format": "fio"}, "not an idbench bench record"),
            ("no host", lambda r: r["context"].pop("host"), "context lacks host"),
            ("no median", lambda r: r.pop("median"), "lacks median"),
            ("no figure", lambda r: r["max"].pop("id_ms"), "max lacks id_ms"),
            ("no repeats", lambda r: r.update(repeats=[]), "lacks repeats"),
            ("no sizes", lambda r: r.pop("raw_bytes"), "lacks raw_bytes"),
        ]
        for name, change, problem in cases:
            with self.subTest(name):
                if callable(change):
                    broken = copy.deepcopy(record)
                    change(broken)
                else:
                    broken = change
                self.assertIn(problem, " ".join(bench.check_record(broken)))

    def test_a_record_is_written_whole_or_not_at_all(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        path = directory / "r.json"
        bench.write_atomically(path, bench.record_json(sample_record()))
        self.assertEqual(json.loads(path.read_text())["format"], "idbench-bench-record")

        # A failure half-way leaves the old file as it was and no temporary behind.
        with self.assertRaises(TypeError):
            bench.write_atomically(path, None)
        self.assertEqual(json.loads(path.read_text())["format"], "idbench-bench-record")
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["r.json"])


class Table(unittest.TestCase):
    def test_one_repeat_shows_medians_only(self):
        lines = bench.table_lines(sample_record())
        text = "\n".join(lines)
        self.assertIn("Sink: null; median of 1 interleaved repeat; times in ms.", text)
        self.assertIn("| RAW vs RAW limit | 6854989100 | 205 | 1600 | 900 | 1.78 "
                      "| 4284 / 7617 MB/s |", text)
        self.assertIn("| ID vs ID write limit | 388968800 | 100000000 | 33000 | 16500 | 2.00 "
                      "| 330 / 165 ns per line |", text)
        self.assertIn("| ID vs ID lookup limit | 388968800 | 100000000 | 33000 | 27000 | 1.22 "
                      "| 330 / 270 ns per line |", text)
        self.assertIn("idbench peak resident memory: 39.1 MiB", text)
        self.assertIn("Headline: test-id.dat is 17.6 times smaller than test-raw.dat, and its "
                      "run took 20.6 times longer.", text)
        self.assertNotIn("–", text)

    def test_several_repeats_show_the_spread(self):
        first = sample_record()["repeats"][0]
        second = dict(first, raw_ms=1800, id_ms=35000, peak_rss_kib=41000)
        text = "\n".join(bench.table_lines(sample_record([first, second])))
        self.assertIn("median of 2 interleaved repeats, minimum–maximum in brackets", text)
        self.assertIn("| 1700 (1600–1800) | 900 (900–900) |", text)
        self.assertIn("| 34000 (33000–35000) | 16500 (16500–16500) |", text)
        self.assertIn("39.6 MiB (39.1–40.0)", text)

    def test_write_calls_that_differ_from_the_limits_are_shown_beside_them(self):
        record = sample_record()
        record["raw_write_calls"] = 411  # libc++: a C FILE splits each buffer in two
        self.assertIn("| 411 (limit 205) |", "\n".join(bench.table_lines(record)))

    def test_a_memory_file_system_is_warned_of(self):
        warning = bench.memory_warning({"type": "tmpfs", "source": "tmpfs", "path": "/tmp"})
        self.assertIn("/tmp is on tmpfs", warning)
        self.assertIsNone(bench.memory_warning({"type": "ext4", "source": "/dev/vda",
                                                "path": "/work"}))
        record = sample_record(sink="disk")
        record["warnings"] = [warning]
        self.assertEqual(bench.table_lines(record)[-1], f"Warning: {warning}")


class Parsing(unittest.TestCase):
    def test_write_limits_lines(self):
        self.assertEqual(bench.parse_key_values("RAW-limit bytes=10 writes=2 ns=1500 ms=1\n"),
                         {"bytes": "10", "writes": "2", "ns": "1500", "ms": "1"})
        self.assertEqual(bench.parse_key_values("raw_bytes=6854989100 id_bytes=388968800\n"),
                         {"raw_bytes": "6854989100", "id_bytes": "388968800"})
        self.assertEqual(
            bench.parse_key_values("compiler=GCC 12.2.0\nstandard_library=libstdc++ 12 (1)\n"),
            {"compiler": "GCC 12.2.0", "standard_library": "libstdc++ 12 (1)"})

    def test_idbench_figures(self):
        output = b"abc\nRAW:1622ms\n\nPress any key to continue...ID :33167ms\n"
        self.assertEqual(bench.parse_idbench_output(output), (1622, 33167))
        self.assertEqual(bench.parse_idbench_output(b"abc\n\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1\n"),
                         (None, None))
        self.assertEqual(bench.parse_idbench_output(b"RAW:-3ms\nID :0ms\n"), (-3, 0))

    @unittest.skipUnless(os.environ.get("WRITE_LIMITS"), "WRITE_LIMITS names no build")
    def test_write_limits_tells_its_build_and_fails_without_standard_output(self):
        write_limits = os.environ["WRITE_LIMITS"]
        context = bench.run_tool([write_limits, "--context"])
        self.assertEqual(sorted(context), ["build_type", "compiler", "standard_library"])
        self.assertTrue(all(context.values()))
        with open("/dev/full", "w", encoding="ascii") as full:
            result = subprocess.run([write_limits, "--sizes"], stdout=full, stderr=subprocess.PIPE,
                                    text=True, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("standard output could not be written", result.stderr)


class Compare(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, record):
        path = self.dir / name
        path.write_text(json.dumps(record) if not isinstance(record, str) else record)
        return str(path)

    def test_differences_and_quotients(self):
        a = sample_record()
        b = copy.deepcopy(a)
        b["context"]["standard_library"] = "libc++ 14.0.0"
        b["median"]["id_ms"] = 66000
        status, out, err = run_main(compare.main,
                                    [self.write("a.json", a), self.write("b.json", b)])
        self.assertEqual(status, 0, err)
        self.assertIn("| standard_library | some standard_library | libc++ 14.0.0 |", out)
        self.assertIn("| date | some date | some date |", out)  # always shown
        self.assertIn("| host | some host | some host |", out)
        self.assertNotIn("| kernel |", out)  # the same in both
        self.assertIn("| ID ms | 33000 | 66000 | 2.00 |", out)
        self.assertIn("| RAW ms | 1600 | 1600 | 1.00 |", out)
        self.assertIn("| RAW ÷ RAW limit | 1.78 | 1.78 | 1.00 |", out)

    def test_files_that_are_not_records_are_refused(self):
        record = self.write("good.json", sample_record())
        broken = copy.deepcopy(sample_record())
        del broken["median"]
        cases = [
            ("missing", [str(self.dir / "none.json"), record], "none.json: no such file"),
            ("not JSON", [self.write("bad.json", "{oops"), record], "bad.json: not JSON"),
            ("not a record", [record, self.write("fio.json", {"jobs": []})],
             "not an idbench bench record"),
            ("incomplete", [record, self.write("part.json", broken)], "lacks median"),
            ("one file", [record], "usage: bench/compare A.json B.json"),
        ]
        for name, argv, message in cases:
            with self.subTest(name):
                status, out, err = run_main(compare.main, argv)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(out, "")


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
class Plot(unittest.TestCase):
    def test_the_chart_is_well_formed_svg_with_its_parts(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        record = sample_record()
        record["context"]["cpu_model"] = "Some CPU_with_underscores @ 2.0GHz"
        path = directory / "chart.svg"
        bench.draw_plot(record, path)
        text = path.read_text(encoding="utf-8")
        ElementTree.fromstring(text)  # well-formed XML
        for part in ("ns per line", "elapsed time (ms)", "null sink",
                     "Some CPU_with_underscores @ 2.0GHz", "bare write call: ID write limit, 165 ns",
                     "lookup and formatting: ID lookup limit, 270 ns", "the stream: idbench, 330 ns",
                     "RAW limit", "900 ms", "1600 ms"):
            self.assertIn(part, text)
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["chart.svg"])


if __name__ == "__main__":
    unittest.main()
