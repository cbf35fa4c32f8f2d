"""Tests of the comparison (harness.worked_out.verdicts, harness.shown.comparison.printed):
records side by side, and files that are not records."""

import copy
import json
import re
from datetime import datetime, timedelta
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import anchors, docs_text, run_main, sample_record
from harness import ROOT
from harness.worked_out import comparison as comparison_data
from harness.worked_out.verdicts import figure_rows
from harness.shown.comparison import printed
from harness.shown import report
from harness.shown import views
from harness.commands import compare as compare_cli
from harness.commands import report as report_cli
from harness.recorded.figures.table import BY_KEY, DURABLE
from harness.basics.text import number, verdict_text
from harness.recorded.counters.samples import absent_run
from harness.recorded.figures.table import summarize
from harness.recorded.programs import LIMITS, PROGRAMS
from harness.recorded.record import check_record, inconsistencies, load


def changed(change):
    """The sample record, changed."""
    record = sample_record()
    change(record)
    return record


class Compare(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, record):
        path = self.dir / name
        path.write_text(json.dumps(record) if not isinstance(record, str) else record)
        return str(path)

    def test_the_note_names_the_page_that_tells_how_it_judges(self):
        a = self.write("a.json", sample_record())
        b = self.write("b.json", changed(lambda r: r["repeats"][0].update(id_ms=1)))
        status, out, err = run_main(compare_cli.main, [a, b])
        self.assertEqual(status, 0, err)
        page, anchor = re.search(r" See (\S+)#(\S+)\.$", out, re.M).groups()
        # The page itself, not the index of the pages.
        self.assertEqual(page, "docs/bench/comparing.md")
        self.assertIn(anchor, anchors(ROOT / page))

    def test_a_record_compared_with_itself_is_warned_of(self):
        a = sample_record()
        path = self.write("a.json", a)
        copy_of_a = self.write("copy.json", json.dumps(a, indent=4))  # other bytes, same record
        b = copy.deepcopy(a)
        b["repeats"][0]["id_ms"] += 1
        cases = [
            ([path, path], "A and B are the same record"),
            ([path, copy_of_a, self.write("b.json", b)], "A and B are the same record"),
            ([path, self.write("b.json", b), path], "A and C are the same record"),
            ([path, path, copy_of_a, path], "A, B, C and D are the same record"),
            ([path, self.write("b.json", b)], None),
        ]
        for names, expected in cases:
            with self.subTest(names=[Path(n).name for n in names]):
                status, out, err = run_main(compare_cli.main, names)
                self.assertEqual(status, 0, err)
                found = [line for line in out.splitlines() if "(same-record)" in line]
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])
                    self.assertRegex(
                        found[0], r"SHA-256 of their content, keys sorted, is [0-9a-f]{64}"
                    )

    def test_differences_and_quotients(self):
        a = sample_record()
        b = copy.deepcopy(a)
        b["context"]["standard_library"] = "libc++ 14.0.0"
        b["repeats"][0]["id_ms"] = 66000
        status, out, err = run_main(
            compare_cli.main, [self.write("a.json", a), self.write("b.json", b)]
        )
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
        empty = self.dir / "empty"
        empty.mkdir()
        cases = [
            ("missing", [str(self.dir / "none.json"), record], "none.json: no such file"),
            ("not JSON", [self.write("bad.json", "{oops"), record], "bad.json: not JSON"),
            (
                "not a record",
                [record, self.write("fio.json", {"jobs": []})],
                "not an idbench bench record",
            ),
            ("incomplete", [record, self.write("part.json", broken)], "lacks median"),
            (
                "a figure that is not a number",
                [
                    record,
                    self.write("fast.json", changed(lambda r: r["median"].update(raw_ms="fast"))),
                ],
                "median/raw_ms: 'fast' is not of type 'number', 'null'",
            ),
            (
                "a version from the future",
                [self.write("v99.json", changed(lambda r: r.update(version=99))), record],
                "v99.json: not a valid bench record: record version 99 is newer than version ",
            ),
            (
                "one file",
                [record],
                "usage: bench/compare [options] A.json B.json",
            ),
            # A directory stands for the records in it; with none, one record is left.
            (
                "a directory with no record",
                [record, str(empty)],
                "needs at least two records, found 1",
            ),
            (
                "a directory as the baseline",
                ["--baseline", str(empty), record, record],
                f"{empty}: a directory, not a record",
            ),
            (
                "a chart under /proc",
                ["--plot", "/proc/x.svg", record, record],
                "argument --plot: /proc/x.svg is under /proc, which the kernel fills",
            ),
            (
                "a chart where a directory is",
                ["--plot", str(self.dir), record, record],
                f"argument --plot: {self.dir} is a directory, not a file",
            ),
        ]
        for name, argv, message in cases:
            with self.subTest(name):
                status, out, err = run_main(compare_cli.main, argv)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(out, "")


def repeats_of(count, id_factor=1.0, step=0.0):
    """`count` repeats whose figures vary by `step` (a share) from one to the next; every
    ID figure (idbench's and the limits') times id_factor."""
    return [
        {
            "raw_ms": round(1600 * (1 + step * i)),
            "id_ms": round(33000 * (1 + step * i) * id_factor),
            "raw_limit_ms": round(900 * (1 + step * (i % 3))),
            "id_write_limit_ms": round(16500 * (1 + step * i) * id_factor),
            "id_lookup_limit_ms": round(27000 * (1 + step * i) * id_factor),
            "peak_rss_kib": 40000 + i,
            "order": "idbench first" if i % 2 == 0 else "limits first",
        }
        for i in range(count)
    ]


def verdicts(*records, min_change=None):
    """Each figure's verdict on the second record against the first, by figure key."""
    return {
        row["figure"].key: row["others"][0]["verdict"] for row in figure_rows(records, min_change)
    }


class Verdicts(unittest.TestCase):
    """Whether a difference is real and large enough, on small made-up records."""

    def test_the_same_figures_are_alike(self):
        found = verdicts(
            sample_record(repeats_of(5, step=0.01)), sample_record(repeats_of(5, step=0.01))
        )
        self.assertEqual(len(found), 10)  # no sync figures measured
        for key, result in found.items():
            with self.subTest(key):
                # The ID run, asked about first, is alike; the rest, tested only once it
                # has changed, are estimates.
                primary = key == "id_ms"
                self.assertEqual(result["verdict"], "alike" if primary else "not tested")
                self.assertEqual(result["p"], 1.0)
                self.assertEqual(result["ratio"], 1.0)

    def test_a_real_change_is_called_only_from_the_minimum_change_on(self):
        # Eight repeats within 0.2 % of each other: every repeat of the other record
        # higher. The minimum change is 5 %; separate records have drifted by up to 35 %,
        # which a change within it carries as a caveat, never "alike".
        baseline = sample_record(repeats_of(8, step=0.00025))
        for factor, expected, drift in (
            (1.01, "alike", None),  # clear, but the whole interval within ±5 %
            (1.049, "alike", None),
            (1.051, "higher", 0.35),
            (1.349, "higher", 0.35),
            (1.351, "higher", None),  # beyond what separate runs drifted by
            (0.9, "lower", 0.35),
            (0.649, "lower", None),
        ):
            with self.subTest(factor=factor):
                found = verdicts(baseline, sample_record(repeats_of(8, factor, step=0.00025)))
                self.assertEqual(found["id_ms"]["verdict"], expected)
                self.assertEqual(found["id_ms"].get("drift"), drift)
                self.assertEqual(found["id_ms"]["test"], "Welch t")
                self.assertLess(found["id_ms"]["p"], 1e-9)
                # Eight against eight, all higher: the exact rank test's smallest p.
                self.assertAlmostEqual(found["id_ms"]["rank_p"], 2 / 12870)
                # The other figures are tested once the ID run changed, else estimates:
                # the RAW run as it was, the ID limits changed with the ID run, their
                # ratios as they were.
                changed = expected in ("higher", "lower")
                for key, verdict in (
                    ("raw_ms", "alike"),
                    ("id_lookup_limit_ms", expected),
                    ("id_vs_id_lookup_limit", "alike"),
                ):
                    self.assertEqual(found[key]["verdict"], verdict if changed else "not tested")

    def test_the_minimum_change_at_its_edge(self):
        baseline = sample_record(repeats_of(8, step=0.00025))
        for factor, min_change, expected in (
            (1.049, 0.05, "alike"),
            (1.051, 0.05, "higher"),
            (1.049, 0.04, "higher"),
            (0.951, 0.05, "alike"),
            (0.949, 0.05, "lower"),
        ):
            with self.subTest(factor=factor, min_change=min_change):
                other = sample_record(repeats_of(8, factor, step=0.00025))
                found = verdicts(baseline, other, min_change=min_change)
                self.assertEqual(found["id_ms"]["verdict"], expected)

    def test_five_unpaired_repeats_decide(self):
        # Five against five, every ID time doubled: slower, though the exact rank
        # test's smallest p with 5 and 5 is 2/252; with four, no verdict at all.
        for count, expected in ((4, "too few repeats"), (5, "higher")):
            with self.subTest(count=count):
                found = verdicts(
                    sample_record(repeats_of(count, step=0.001)),
                    sample_record(repeats_of(count, 2, step=0.001)),
                )
                self.assertEqual(found["id_ms"]["verdict"], expected)
        self.assertAlmostEqual(found["id_ms"]["rank_p"], 2 / 252)

    def test_halved_is_faster_and_ratios_say_higher_or_lower(self):
        faster = repeats_of(8, id_factor=0.5, step=0.001)
        for repeat in faster:
            repeat["id_lookup_limit_ms"] *= 2  # the limit as before: idbench gains on it
            repeat["raw_ms"] //= 2  # both run times changed: the other figures are tested
        found = verdicts(sample_record(repeats_of(8, step=0.001)), sample_record(faster))
        self.assertEqual(found["id_ms"]["verdict"], "lower")
        self.assertEqual(found["raw_vs_raw_limit"]["verdict"], "lower")
        self.assertEqual(found["id_vs_id_write_limit"]["confidence"], 1 - 0.05 / 9)
        self.assertEqual(found["id_vs_id_write_limit"]["verdict"], "alike")
        self.assertEqual(found["id_vs_id_lookup_limit"]["verdict"], "lower")

    def test_the_words_of_each_kind_of_figure(self):
        higher = {
            "verdict": "higher",
            "p": 0.0004,
            "adjusted_p": 0.0008,
            "rank_p": 2 / 252,
            "ratio": 1.2,
            "low": 1.1,
            "high": 1.3,
            "test": "Welch t",
            "min_change": 0.05,
        }
        paired = dict(higher, test="paired t", rank_p=None, p=0.0123, adjusted_p=0.0246)
        unclear = dict(paired, verdict="no clear difference", p=0.31, adjusted_p=0.62, low=0.9)
        cases = [
            (
                "id_ms",
                higher,
                "slower (Welch t, p < 0.001, family p < 0.001; rank check p = 0.008)",
            ),
            ("peak_rss_kib", paired, "more memory (paired t, p = 0.012, family p = 0.025)"),
            ("id_run_longer", paired, "higher (paired t, p = 0.012, family p = 0.025)"),
            # p either side of the edge of what prints as a number (0.001), by 1 %.
            (
                "id_ms",
                dict(paired, p=0.00101, adjusted_p=0.00099),
                "slower (paired t, p = 0.001, family p < 0.001)",
            ),
            (
                "id_ms",
                dict(paired, verdict="lower"),
                "faster (paired t, p = 0.012, family p = 0.025)",
            ),
            (
                "id_ms",
                dict(paired, verdict="alike", min_change=0.03),
                "alike within ±3% (paired t, p = 0.012, family p = 0.025)",
            ),
            (
                "id_ms",
                dict(paired, verdict="alike", min_change=0.025),
                "alike within ±2.5% (paired t, p = 0.012, family p = 0.025)",
            ),
            (
                "id_ms",
                dict(paired, verdict="higher, below the minimum", min_change=0.25),
                "slower by less than the minimum change of 25% (paired t, p = 0.012, family "
                "p = 0.025)",
            ),
            (
                "peak_rss_kib",
                dict(paired, verdict="lower, below the minimum", low=0.97, high=0.99),
                "less memory by less than the minimum change of 5% (paired t, p = 0.012, "
                "family p = 0.025)",
            ),
            # Separate records: a change within their drift carries it as a caveat.
            (
                "id_ms",
                dict(higher, drift=0.35),
                "slower; separate runs here have drifted by up to 35%: confirm in one batch "
                "with `bench/run.sh --preset A,B` (Welch t, p < 0.001, family p < 0.001; rank "
                "check p = 0.008)",
            ),
            # The far end of an interval that holds 1.00: what the data could hide.
            (
                "id_ms",
                unclear,
                "no clear difference, could hide 30% slower (paired t, p = 0.310, family "
                "p = 0.620)",
            ),
            (
                "peak_rss_kib",
                dict(unclear, low=0.96, high=1.02),
                "no clear difference, could hide 4% less memory (paired t, p = 0.310, family "
                "p = 0.620)",
            ),
            (
                "raw_limit_ms",
                dict(unclear, verdict="not tested"),
                "an estimate, not tested: the figures asked about first have not all changed",
            ),
            (
                "id_ms",
                {"verdict": "too few repeats", "p": None, "ratio": 1.2, "test": "paired t"},
                "too few repeats",
            ),
        ]
        for key, found, text in cases:
            with self.subTest(key=key, text=text):
                self.assertEqual(verdict_text(found, BY_KEY[key].words), text)

    def test_fewer_than_five_repeats_give_no_verdict(self):
        for counts in ((4, 5), (5, 4), (1, 1)):
            with self.subTest(counts=counts):
                found = verdicts(
                    sample_record(repeats_of(counts[0], step=0.01)),
                    sample_record(repeats_of(counts[1], 2, step=0.01)),
                )
                for result in found.values():
                    self.assertEqual(result["verdict"], "too few repeats")

    def test_report_and_compare_give_every_ratio_the_same_value(self):
        first = sample_record()["repeats"][0]
        repeats = [
            dict(first, raw_ms=1000, raw_limit_ms=500, id_ms=30000, id_write_limit_ms=10000),
            dict(first, raw_ms=3000, raw_limit_ms=1000, id_ms=33000, id_write_limit_ms=20000),
            dict(first, raw_ms=2000, raw_limit_ms=2000, id_ms=36000, id_write_limit_ms=15000),
        ]
        record = sample_record(repeats)
        rows = {row["figure"].key: row for row in figure_rows([record, record])}
        for row in views.REPORT_ROWS:
            key = row.ratio
            if record["median"][key] is None:
                continue
            with self.subTest(key):
                self.assertEqual(
                    number(rows[key]["summaries"][0][0], "ratio"),
                    number(record["median"][key], "ratio"),
                )
        self.assertEqual(rows["raw_vs_raw_limit"]["summaries"][0], (2.0, 1.0, 3.0))
        # 30000 / 1000, 33000 / 3000, 36000 / 2000: not 33000 / 2000 = 16.5 of the medians.
        self.assertEqual(rows["id_run_longer"]["summaries"][0][0], 18.0)
        self.assertEqual(report.headline(record)["id_run_longer"], 18.0)


class Printed(unittest.TestCase):
    """The comparison as printed."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def compare(self, *records, options=()):
        paths = []
        for index, record in enumerate(records):
            path = self.dir / f"r{index}.json"
            path.write_text(json.dumps(record))
            paths.append(str(path))
        return run_main(compare_cli.main, [*options, *paths])

    def rows(self, out):
        """Each figure's row, split into its cells, by its label."""
        return {
            cells[0]: cells
            for cells in (
                [c.strip() for c in line.strip("|").split("|")]
                for line in out.splitlines()
                if line.startswith("| ")
            )
        }

    def test_more_records_each_against_the_first(self):
        status, out, _ = self.compare(
            sample_record(repeats_of(8, step=0.01)),
            sample_record(repeats_of(8, step=0.01)),
            sample_record(repeats_of(8, 2, step=0.01)),
        )
        self.assertEqual(status, 0)
        self.assertIn(
            "| figure | A | B | B ÷ A | B: change (interval) | B: verdict "
            "| C | C ÷ A | C: change (interval) | C: verdict |",
            out,
        )
        cells = self.rows(out)["ID ms"]
        # Each record against A gets half the 5 % for its ID run: its interval at
        # 1 − 0.05 / 2.
        self.assertEqual(cells[4], "1.00× (0.97–1.03; 97.5 %)")
        self.assertTrue(cells[5].startswith("alike within ±5% (Welch t, p = 1.000"))
        self.assertEqual(
            cells[7:10],
            [
                "2.00",
                "2.00× (1.94–2.06; 97.5 %)",
                "slower (Welch t, p < 0.001, family p < 0.001; rank check p < 0.001)",
            ],
        )
        self.assertEqual(self.rows(out)["peak memory MiB"][1], "39.1 (39.1–39.1)")

    def test_the_minimum_change_is_an_option(self):
        a, b = sample_record(repeats_of(8, step=0.001)), sample_record(
            repeats_of(8, 1.03, step=0.001)
        )
        status, out, err = self.compare(a, b)
        self.assertEqual(status, 0, err)
        self.assertEqual(
            self.rows(out)["ID ms"][5],
            "alike within ±5% (Welch t, p < 0.001, family p < 0.001; rank check p < 0.001)",
        )
        self.assertIn("the minimum change (5%)", out)
        status, out, err = self.compare(a, b, options=("--min-change", "2.5"))
        self.assertEqual(status, 0, err)
        self.assertEqual(
            self.rows(out)["ID ms"][5],
            "slower; separate runs here have drifted by up to 35%: confirm in one batch with "
            "`bench/run.sh --preset A,B` (Welch t, p < 0.001, family p < 0.001; rank check "
            "p < 0.001)",
        )
        self.assertIn("the minimum change (2%)", out)
        for bad in ("-1", "100", "five"):
            with self.subTest(bad=bad):
                status, out, err = self.compare(a, b, options=("--min-change", bad))
                self.assertEqual((status, out), (2, ""))
                self.assertIn("must be a percentage from 0 to 100", err)

    def test_the_spread_warned_of_follows_the_minimum_change(self):
        # raw_ms 1600 to 2240 over 5 repeats (10 % a step): 33.3 % of its median 1920,
        # under twice the default 33 %, over twice 16 % (32 %), under twice 17 % (34 %).
        a, b = sample_record(repeats_of(5)), sample_record(repeats_of(5, step=0.1))
        spreads = {}
        for options in ((), ("--min-change", "16"), ("--min-change", "17")):
            status, out, err = self.compare(a, b, options=options)
            self.assertEqual(status, 0, err)
            spreads[options] = [line for line in out.splitlines() if "(spread): raw_ms" in line]
        self.assertEqual(spreads[()], [])
        self.assertEqual(spreads[("--min-change", "17")], [])
        self.assertEqual(
            [line.split(" (run more")[0] for line in spreads[("--min-change", "16")]],
            [
                "- B: Warning (spread): raw_ms spreads from 1600 to 2240, 33.3% of its "
                "median 1920 (over 32%)"
            ],
        )

    def test_the_warnings_each_record_carries_are_shown(self):
        a, b = sample_record(repeats_of(5)), sample_record(repeats_of(5))
        b["warnings"] = [{"kind": "load", "message": "the load was 3.00"}]
        status, out, _ = self.compare(a, b)
        self.assertEqual(status, 0)
        self.assertIn("- B: Warning (load): the load was 3.00 (run on a quieter machine", out)

    def test_conditions_that_differ_are_warned_of(self):
        other = sample_record(repeats_of(5), sink="disk")
        other["context"].update(
            build_type="Debug",
            virtualization="kvm",
            sync=True,
            filesystem={"type": "tmpfs", "source": "tmpfs", "path": "/t"},
        )
        status, out, _ = self.compare(sample_record(repeats_of(5)), other)
        self.assertEqual(status, 0)
        warnings = [line for line in out.splitlines() if line.startswith("- Warning")]
        self.assertEqual(
            [w.split(" differs")[0] for w in warnings],
            [
                "- Warning (sink-differs): the sink",
                "- Warning (build-type-differs): the build type",
                "- Warning (filesystem-differs): the file system type",
                "- Warning (virtualization-differs): the virtualization",
                "- Warning (sync-differs): the --sync",
            ],
        )
        self.assertIn("(null in A, disk in B)", warnings[0])
        self.assertIn(
            "the --sync differs (no in A, yes in B): the figures measure different things "
            "(compare records made both with --sync or both without)",
            warnings[4],
        )
        _, out, _ = self.compare(sample_record(repeats_of(5)), sample_record(repeats_of(5)))
        self.assertNotIn("Warning", out)

    def test_the_first_line_names_what_separate_records_differ_in_beside_the_answer(self):
        def made(sink="null", filesystem="ext4", interleave="setup", batch=None):
            record = sample_record(repeats_of(5), sink=sink, batch=batch)
            record["context"]["filesystem"] = {"type": filesystem, "source": "x", "path": "/t"}
            record["batch"]["interleave"] = interleave
            for block in record["batch"]["repeats"] if interleave == "program" else ():
                # Interleaved by program, each repeat's block says where each ran.
                ran = dict(order=[1], place=1, started=block["started"])
                block["programs"] = [dict(ran, program=p.name) for p in PROGRAMS]
            return record

        head = "B (release) against A (release)"
        cases = [
            (made(), made(), f"{head}: ID run"),
            (
                made(),
                made(sink="disk"),
                f"{head}, records that differ in sink (null in A, disk in B): ",
            ),
            (
                made(filesystem="tmpfs"),
                made(interleave="program"),
                f"{head}, records that differ in file system type (tmpfs in A, ext4 in B) and "
                "interleave (setup in A, program in B): ID run",
            ),
        ]
        for base, other, first in cases:
            with self.subTest(first=first):
                status, out, _ = self.compare(base, other)
                self.assertEqual(status, 0)
                lines = out.splitlines()
                self.assertTrue(lines[0].startswith(first), lines[0])
                # The warnings still say it, from the same conditions.
                for kind in ("sink", "file system type", "interleave"):
                    warned = any(f"the {kind} differs (" in line for line in lines[1:])
                    self.assertEqual(warned, f" {kind} (" in first, kind)
        # Setups of one batch that differ in the sink as asked: no such words, no warning.
        batch = made()["batch"]
        status, out, _ = self.compare(made(batch=batch), made(sink="disk", batch=dict(batch)))
        self.assertEqual(status, 0)
        self.assertNotIn("records that differ", out)
        self.assertNotIn("sink-differs", out)

    def test_report_and_compare_print_one_value_for_a_hand_edited_record(self):
        made = sample_record(repeats_of(5, step=0.02))
        edited = copy.deepcopy(made)
        edited["median"]["id_ms"] = 1
        edited["max"]["id_ms"] = 4639100
        paths = []
        for name, record in (("made.json", made), ("edited.json", edited)):
            paths.append(self.dir / name)
            paths[-1].write_text(json.dumps(record))
        status, out, err = run_main(report_cli.main, [str(paths[1])])
        self.assertEqual(status, 0, err)
        # 33000 ms a repeat, 2 % more each: the median is the third, 34320.
        self.assertIn("| ID vs ID write limit | 388968800 | 100000000 | 34320 (33000–35640) |", out)
        self.assertIn("| 343 / 172 ns per line |", out)
        status, out, err = run_main(compare_cli.main, [str(paths[1]), str(paths[0])])
        self.assertEqual(status, 0, err)
        self.assertIn("| ID ms | 34320 (33000–35640) | 34320 (33000–35640) | 1.00 |", out)

    def test_records_measured_far_apart_are_warned_of(self):
        def made_at(date):
            # 5 repeats of 2 minutes each by the harness's clock, one after another.
            repeats = repeats_of(5)
            for repeat in repeats:
                repeat["wall_ms"] = {"idbench": 60000, "raw_limit": 20000}
                repeat["wall_ms"].update(id_write_limit=20000, id_lookup_limit=20000)
            record = sample_record(repeats)
            record["context"]["date"] = date
            start = datetime.strptime(date, "%Y-%m-%dT%H:%M:%SZ")
            for index, placed in enumerate(record["batch"]["repeats"]):
                placed["started"] = f"{start + timedelta(minutes=2 * index):%Y-%m-%dT%H:%M:%SZ}"
            return record

        # A's last repeat starts at 12:08 and ends at 12:10.
        a = made_at("2026-12-20T12:00:00Z")
        cases = [
            ("2026-12-20T13:10:00Z", None),  # an hour after A ended: not far
            ("2026-12-20T13:10:01Z", "1.0 hours apart"),
            ("2026-12-20T10:49:59Z", "1.0 hours apart"),  # B before A, B ended 10:59:59
            ("2026-12-20T10:50:00Z", None),
            ("2026-12-20T16:00:00Z", "3.8 hours apart"),
        ]
        for date, words in cases:
            with self.subTest(date):
                status, out, err = self.compare(a, made_at(date))
                self.assertEqual(status, 0, err)
                found = [line for line in out.splitlines() if "(far-apart)" in line]
                if words is None:
                    self.assertEqual(found, [])
                    continue
                self.assertEqual(len(found), 1)
                self.assertIn(
                    f"A and B were measured {words} (A from 2026-12-20T12:00:00Z, ", found[0]
                )
                self.assertIn("the machine's state may differ", found[0])
        # Setups of one batch are never far apart: their repeats pair.
        b = made_at("2026-12-20T16:00:00Z")
        b["batch"] = dict(a["batch"], setup=2)
        self.assertNotIn("far-apart", self.compare(a, b)[1])

    def test_the_committed_records_made_hours_apart_are_warned_of(self):
        names = ["docs/bench-null.json", "docs/batch-aa-1.json"]
        status, out, err = run_main(compare_cli.main, [str(ROOT / name) for name in names])
        self.assertEqual(status, 0, err)
        self.assertIn("Warning (far-apart): A and B were measured 3.6 hours apart", out)

    def test_another_benchmark_is_refused(self):
        for key in ("raw_bytes", "id_bytes"):
            with self.subTest(key):
                other = sample_record(repeats_of(5))
                other[key] += 1
                status, out, err = self.compare(sample_record(repeats_of(5)), other)
                self.assertEqual(status, 2)
                self.assertIn(f"measures another benchmark: {key} is", err)
                self.assertEqual(out, "")

    def test_an_earlier_version_is_read_and_what_it_lacks_is_na(self):
        # A record that bench/run.sh wrote before the record's version 2.
        earlier = json.loads((ROOT / "tests" / "harness" / "record-v1.json").read_text())
        later = sample_record(repeats_of(5))
        # Named as the earlier record's machine, its host, so that a verdict is given.
        later["machine"]["name"] = earlier["context"]["host"]
        status, out, err = self.compare(earlier, later)
        self.assertEqual(status, 0, err)
        self.assertIn("| project_version | n/a | some project_version |", out)
        self.assertIn(
            "| RAW ms | 2386 (2238–3936) | 1600 (1600–1600) | 0.67 | 0.58× | too few repeats |",
            out,
        )
        # Its memory figure was the harness's, so it is not shown as idbench's.
        self.assertIn("| peak memory MiB | n/a | 39.1 (39.1–39.1) |", out)

    def test_the_write_path_that_differs_is_named_above_the_table(self):
        def version_6(record):
            for key in ("transparent_hugepage", "cpu_mitigations", "audit_rules", "write_cache"):
                del record["context"][key]
            for repeat in record["repeats"]:
                for key in DURABLE + ("durable",):
                    del repeat[key]
            for part in ("median", "min", "max"):
                for key in DURABLE:
                    del record[part][key]
            record["version"] = 6

        lead = "Small writes are known to change cost with the kernel"
        differ, unknown = "These differ between the records:", "Not known in every record"
        cases = [
            ("none differs", lambda r: None, None, []),
            (
                "transparent huge pages",
                lambda r: r["context"]["transparent_hugepage"].update(value="always"),
                differ,
                ["- transparent huge pages: madvise in A, always in B"],
            ),
            (
                "the kernel",
                lambda r: r["context"].update(kernel="Linux 6.19.0"),
                differ,
                ["- kernel: some kernel in A, Linux 6.19.0 in B"],
            ),
            (
                "one mitigation",
                lambda r: r["context"]["cpu_mitigations"]["value"].update(spectre_v2="Vulnerable"),
                differ,
                ["- CPU vulnerability spectre_v2: Mitigation: Retpolines in A, Vulnerable in B"],
            ),
            (
                "audit rules read in one record only",
                lambda r: r["context"].update(audit_rules={"value": 3, "reason": None}),
                unknown,
                ["- audit rules: n/a (auditctl is not installed) in A, 3 in B"],
            ),
            ("both records of version 6", version_6, None, []),
        ]
        for name, change, heading, named in cases:
            with self.subTest(name):
                a, b = sample_record(), sample_record()
                change(b)
                if name == "both records of version 6":
                    version_6(a)
                status, out, err = self.compare(a, b)
                self.assertEqual(status, 0, err)
                block = out[: out.index("## Figures")]
                if heading is None:
                    self.assertNotIn("Write path", block)
                    self.assertNotIn("Write path", out)
                    continue
                self.assertIn(f"## Write path\n\n{lead}", block)
                self.assertIn(heading, block)
                self.assertEqual([line for line in block.splitlines() if line[:2] == "- "], named)

        # A record of version 6 against one of version 7: not recorded, and no difference.
        old, new = sample_record(), sample_record()
        version_6(old)
        status, out, err = self.compare(old, new)
        self.assertEqual(status, 0, err)
        block = out[: out.index("## Figures")]
        self.assertNotIn(differ, block)
        self.assertIn("Not known in every record, so not compared:", block)
        not_recorded = "n/a (not recorded before record version 7) in A"
        self.assertIn(f"- transparent huge pages: {not_recorded}, madvise in B", block)
        self.assertIn(
            f"- write cache: {not_recorded}, n/a (the null sink writes to no device)", block
        )

    def test_help_lists_the_options_and_the_docs_explain_the_verdicts(self):
        status, out, _ = run_main(compare_cli.main, ["--help"])
        self.assertEqual(status, 0)
        for words in (
            "--baseline FILE",
            "--across-machines",
            "--min-change PERCENT  the smallest change that matters (default: 5%)",
            "--json FILE",
            "--html FILE.html",
            "The full story: docs/bench/comparing.md#comparing.",
        ):
            self.assertIn(words, out)
        docs = docs_text()
        for words in (
            "Welch t",
            "Mann-Whitney U",
            "alike within ±N %",
            "geometric mean of the pair",
            "Bonferroni",
            "ID run",
            "not tested",
            "--until-clear",
            "no clear difference",
            "too few repeats",
            "higher means",
            "exit status 1",
        ):
            self.assertIn(words, docs)


def batch_pair(baseline_repeats, other_repeats, same=True):
    """Two records of one batch (or, with same=False, of two batches)."""
    block = {
        "id": "00000000000000aa",
        "seed": 1,
        "setups": ["release", "libcxx"],
        "setup": 1,
        "interleave": "setup",
        "repeats": [
            {"order": [1, 2], "place": 1, "started": "2026-12-20T12:00:00Z"}
            for _ in baseline_repeats
        ],
    }
    other_block = dict(block, setup=2, id=block["id"] if same else "00000000000000bb")
    return sample_record(baseline_repeats, batch=block), sample_record(
        other_repeats, batch=other_block
    )


def drifting(count, factor=1.0, drift=0.30, noise=()):
    """Repeats that drift by `drift` from the first to the last, each figure times
    factor (and times 1 + noise[i] in repeat i)."""
    repeats = []
    for i in range(count):
        scale = (1 + drift * i / max(count - 1, 1)) * factor * (1 + (noise[i] if noise else 0))
        repeats.append(
            {
                "raw_ms": 1600 * scale,
                "id_ms": 33000 * scale,
                "raw_limit_ms": 900 * scale,
                "id_write_limit_ms": 16500 * scale,
                "id_lookup_limit_ms": 27000 * scale,
                "peak_rss_kib": 40000,
                "order": "idbench first",
            }
        )
    return repeats


class Paired(unittest.TestCase):
    """Records of one batch compared repeat by repeat."""

    # Small differences from pair to pair, as two setups measured minutes apart show.
    NOISE = (0.004, -0.003, 0.002, -0.004, 0.001, 0.003, -0.002)

    def test_a_consistent_difference_is_found_through_a_drift(self):
        # Both setups drift by 30 % over the batch; B is 8 % slower in every pair.
        a, b = batch_pair(drifting(5), drifting(5, 1.08, noise=self.NOISE))
        found = verdicts(a, b)
        self.assertEqual(found["id_ms"]["test"], "paired t")
        self.assertLess(found["id_ms"]["p"], 0.05)
        self.assertEqual(found["id_ms"]["verdict"], "higher")  # 8 % over the 5 % minimum
        self.assertAlmostEqual(found["id_ms"]["ratio"], 1.08, delta=0.002)
        self.assertLess(found["id_ms"]["low"], 1.08)
        self.assertGreater(found["id_ms"]["high"], 1.08)
        self.assertEqual(verdicts(a, b, min_change=0.09)["id_ms"]["verdict"], "alike")
        # The same repeats as two samples: the drift hides the difference.
        a, b = batch_pair(drifting(5), drifting(5, 1.08, noise=self.NOISE), same=False)
        found = verdicts(a, b, min_change=0.04)
        self.assertEqual(found["id_ms"]["test"], "Welch t")
        self.assertEqual(found["id_ms"]["verdict"], "no clear difference")

    def test_the_minimum_change_at_its_edge(self):
        # The minimum change of a batch is 5 %.
        for factor, min_change, expected in (
            (1.049, None, "alike"),
            (1.051, None, "higher"),
            (0.949, None, "lower"),
            (0.951, None, "alike"),
            (1.099, 0.10, "alike"),
            (1.101, 0.10, "higher"),
        ):
            with self.subTest(factor=factor, min_change=min_change):
                a, b = batch_pair(drifting(5), drifting(5, factor, noise=(0, 1e-4, 0, -1e-4, 0)))
                self.assertEqual(
                    verdicts(a, b, min_change=min_change)["id_ms"]["verdict"], expected
                )

    def test_five_pairs_decide_and_four_do_not(self):
        for count, expected in ((4, "too few repeats"), (5, "higher")):
            with self.subTest(count=count):
                a, b = batch_pair(drifting(count), drifting(count, 1.2, noise=self.NOISE))
                self.assertEqual(verdicts(a, b)["id_ms"]["verdict"], expected)

    def test_noise_alone_gives_no_verdict_of_a_difference(self):
        # An A/A batch: pair ratios within ±3 %, in no direction.
        noise = (0.03, -0.025, 0.01, -0.03, 0.02)
        a, b = batch_pair(drifting(5), drifting(5, noise=noise))
        for key, found in verdicts(a, b).items():
            with self.subTest(key=key):
                self.assertNotIn(found["verdict"], ("higher", "lower"))

    def test_records_of_one_batch_with_other_repeat_counts_are_not_paired(self):
        a, b = batch_pair(drifting(5), drifting(6, 1.2))
        self.assertEqual(verdicts(a, b)["id_ms"]["test"], "Welch t")

    def test_every_pair_alike_decides_without_a_t_statistic(self):
        for factor, expected in ((1.0, "alike"), (1.2, "higher")):
            with self.subTest(factor=factor):
                a, b = batch_pair(drifting(5, drift=0), drifting(5, factor, drift=0))
                self.assertEqual(verdicts(a, b)["id_ms"]["verdict"], expected)

    def test_the_table_says_which_test_gave_each_verdict(self):
        a, b = batch_pair(drifting(7, drift=0.01), drifting(7, 1.4, 0.01, self.NOISE))
        c = sample_record(drifting(7, 1.4, drift=0.01))
        lines = printed.comparison(["a", "b", "c"], [a, b, c])
        row = next(line for line in lines if line.startswith("| ID ms |"))
        self.assertIn(
            "| 1.40× (1.40–1.41; 97.5 %) | slower (paired t, p < 0.001, family p < 0.001)", row
        )
        self.assertIn("slower (Welch t, p < 0.001, family p < 0.001; rank check p < 0.001)", row)


def committed_comparisons():
    """Every comparison of the committed records: each *-1.json with its *-2.json, the
    single records together, and each single with itself."""
    records = sorted(
        path for path in (ROOT / "docs").glob("*.json") if path.name != "platforms.json"
    )
    pairs = [
        (path, path.with_name(path.name.removesuffix("-1.json") + "-2.json"))
        for path in records
        if path.name.endswith("-1.json")
    ]
    paired = {path for pair in pairs for path in pair}
    singles = [path for path in records if path not in paired]
    return pairs + [tuple(singles)] + [(path, path) for path in singles]


class AsData(unittest.TestCase):
    """bench/compare --json: the comparison as data, checked against its schema."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def test_every_comparison_of_the_committed_records_is_written_and_valid(self):
        units = set()
        compared = committed_comparisons()
        for paths in compared:
            with self.subTest(" ".join(path.name for path in paths)):
                out_file = self.dir / "comparison.json"
                argv = ["--json", str(out_file), *map(str, paths)]
                status, _, err = run_main(compare_cli.main, argv)
                self.assertEqual(status, 0, err)
                document = json.loads(out_file.read_text(encoding="utf-8"))
                self.assertEqual(comparison_data.check_comparison(document), [])
                units.update(figure["unit"] for figure in document["figures"])
        names = [[path.name for path in paths] for paths in compared]
        self.assertIn(["aa-counters-setup-r1-1.json", "aa-counters-setup-r1-2.json"], names)
        self.assertIn(
            [
                "bench-disk.json",
                "bench-null-again.json",
                "bench-null.json",
                "durable-disk.json",
                "durable-tmpfs.json",
            ],
            names,
        )
        self.assertEqual(units, {"ms", "KiB", "ratio", "count", "share", "µs"})

    def test_the_committed_schema_is_what_bench_report_prints(self):
        status, out, err = run_main(report_cli.main, ["--comparison-schema"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(
            out,
            comparison_data.SCHEMA.read_text(encoding="utf-8"),
            "the table changed: bench/report --comparison-schema > the comparison's schema",
        )
        units = json.loads(out)["properties"]["figures"]["items"]["properties"]["unit"]["enum"]
        self.assertEqual(units, ["ms", "KiB", "ratio", "µs", "count", "share"])

    def test_the_comparison_is_written_as_data_that_matches_its_schema(self):
        whole = [
            [{k: round(v) if isinstance(v, float) else v for k, v in r.items()} for r in repeats]
            for repeats in (drifting(5, drift=0.01), drifting(5, 1.2, 0.01, Paired.NOISE))
        ]
        a, b = batch_pair(*whole)  # as a record holds them: whole milliseconds
        paths = []
        for name, record in (("a.json", a), ("b.json", b)):
            (self.dir / name).write_text(json.dumps(record))
            paths.append(str(self.dir / name))
        out_file = self.dir / "comparison.json"
        status, out, err = run_main(compare_cli.main, ["--json", str(out_file), *paths])
        self.assertEqual(status, 0, err)
        document = json.loads(out_file.read_text())
        self.assertEqual(comparison_data.check_comparison(document), [])
        self.assertEqual((document["min_change"], document["separate_drift"]), (0.05, 0.35))
        self.assertEqual((document["alpha"], document["family"]), (0.05, "gatekeeping"))
        self.assertEqual(document["records"], paths)
        figures = {figure["figure"]: figure for figure in document["figures"]}
        self.assertEqual(len(figures), 10)
        found = figures["id_ms"]["changes"][0]
        self.assertEqual(found["verdict"], "higher")
        self.assertEqual(found["test"], "paired t")
        self.assertEqual(found["min_change"], 0.05)
        self.assertAlmostEqual(found["estimate"], 1.2, delta=0.005)
        low, high = found["interval"]
        self.assertLess(low, found["estimate"])
        self.assertGreater(high, found["estimate"])
        self.assertAlmostEqual(found["adjusted_p"], found["p"])
        self.assertEqual((found["primary"], found["confidence"]), (True, 0.95))
        self.assertTrue(found["words"].startswith("slower (paired t"))
        # The same numbers as the table shows.
        row = next(line for line in out.splitlines() if line.startswith("| ID ms |"))
        self.assertIn(f"| {found['estimate']:.2f}× ({low:.2f}–{high:.2f}; 95 %) |", row)

    def test_the_counted_figures_are_written_as_data_too(self):
        # Committed records that hold the counters: counts per line and a share.
        paths = [str(ROOT / "docs" / f"batch-libcxx-counters-{n}.json") for n in (1, 2)]
        out_file = self.dir / "comparison.json"
        status, out, err = run_main(compare_cli.main, ["--json", str(out_file), *paths])
        self.assertEqual((status, err), (0, ""))
        units = {row["figure"]: row["unit"] for row in json.loads(out_file.read_text())["figures"]}
        self.assertEqual(units["id_user_instructions_per_line"], "count")
        self.assertEqual(units["id_kernel_share"], "share")

    def test_a_document_that_does_not_match_the_schema_is_not_written(self):
        a = sample_record(repeats_of(5))
        rows = figure_rows([a, a])
        document = comparison_data.comparison_data(["a", "b"], rows, 0.03, 0.05)
        self.assertEqual(comparison_data.check_comparison(document), [])
        document["figures"][0]["changes"][0]["verdict"] = "within"
        target = self.dir / "c.json"
        with self.assertRaisesRegex(comparison_data.ComparisonError, "is not one of"):
            comparison_data.write_comparison(target, document)
        self.assertFalse(target.exists())
        self.assertEqual(list(self.dir.iterdir()), [])

    def test_a_json_file_that_cannot_be_made_is_refused_at_once(self):
        record = self.dir / "a.json"
        record.write_text(json.dumps(sample_record(repeats_of(5))))
        cases = [
            ("a directory", str(self.dir), "is a directory"),
            ("no such directory", str(self.dir / "none" / "c.json"), "no such directory"),
            ("the chart's file", str(self.dir / "c.svg"), "name the same file"),
        ]
        for name, target, message in cases:
            with self.subTest(name):
                argv = ["--json", target, str(record), str(record)]
                if name == "the chart's file":
                    argv = ["--plot", target] + argv
                status, out, err = run_main(compare_cli.main, argv)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)


class RoundsOfIdbenchAlone(unittest.TestCase):
    """Records of a batch whose rounds 2 and 3 ran idbench alone (a batch run until clear
    runs the limits at its looks): they validate, and compare and report saying so."""

    def test_the_committed_batch_with_two_rounds_of_idbench_alone(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        names = []
        for n in (1, 2):
            record = load(ROOT / f"docs/aa-counters-setup-r1-{n}.json")
            before = inconsistencies(record)
            for repeat in record["repeats"][1:3]:
                for limit in LIMITS:
                    for key in limit.figures:
                        repeat[key] = None
                    repeat["wall_ms"][limit.name] = None
                    for run in limit.counted_runs:
                        repeat["counters"]["runs"][run] = absent_run()
                    repeat["counters"]["processes"][limit.name] = None
                repeat["order"] = "idbench alone"
                repeat["absent"] = {"programs": [p.name for p in LIMITS], "reason": "not asked"}
            record.update(summarize(record["repeats"]))
            self.assertEqual(check_record(record), [])
            # No disagreement the rounds of idbench alone bring.
            self.assertEqual(inconsistencies(record), before)
            names.append(str(directory / f"r-{n}.json"))
            Path(names[-1]).write_text(json.dumps(record))
        status, out, err = run_main(compare_cli.main, names)
        self.assertEqual(status, 0, err)
        said = "The limits' figures, and those made from them, are judged on 3 of 5 rounds"
        self.assertIn(said, out)
        # Three pairs of the limits: too few for a test, an estimate.
        self.assertIn(
            "| RAW limit ms | 1432 (1403–1527) | 1304 (1191–1461) | 0.91 | 0.90× | too few repeats",
            out,
        )
        status, out, err = run_main(report_cli.main, names[:1])
        self.assertEqual(status, 0, err)
        self.assertIn(said, out)
        # The whole batch, every round with its limits: no such line.
        status, out, _ = run_main(
            compare_cli.main, [str(ROOT / "docs/aa-counters-setup-r1-1.json")]
        )
        self.assertNotIn("are judged on", out)


if __name__ == "__main__":
    unittest.main()
