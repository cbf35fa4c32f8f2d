"""Tests of harness.shown.finding: the answer a comparison opens with, made from its rows, and
the order of what follows it."""

import re
import unittest

from fixtures import sample_record
from harness import ROOT
from harness.worked_out.verdicts import figure_rows
from harness.shown.comparison import printed
from harness.shown import finding
from harness.shown import until_clear
from harness.recorded.figures.table import BY_KEY, FIGURES
from harness.recorded.record import load


def change(verdict, ratio=1.0, low=0.9, high=1.1, min_change=0.05):
    return {"verdict": verdict, "ratio": ratio, "low": low, "high": high, "min_change": min_change}


def rows_of(*verdicts):
    """Rows of (figure key, its change for B)."""
    return [{"figure": BY_KEY[key], "others": [{"verdict": found}]} for key, found in verdicts]


def batch_setup(sink, preset="release", filesystem=("ext4", "/dev/vda"), batch_id="b1"):
    """A record of a setup of batch batch_id, its lines going to sink."""
    record = sample_record(sink=sink)
    record["batch"]["id"] = batch_id
    record["context"]["preset"] = preset
    record["context"]["filesystem"] = {"type": filesystem[0], "source": filesystem[1]}
    return record


class Question(unittest.TestCase):
    def test_what_a_pair_of_setups_asks(self):
        null, disk = batch_setup("null"), batch_setup("disk")
        tmpfs = batch_setup("disk", filesystem=("tmpfs", "tmpfs"))
        cases = [
            ((null, disk), [null, disk], "Per-line flushing on this disk against the null sink"),
            ((disk, null), [disk, null], "Per-line flushing into the null sink against this disk"),
            # A disk without a device is no disk; two disks are named by file system.
            ((null, tmpfs), [null, tmpfs], "Per-line flushing on tmpfs against the null sink"),
            (
                (null, disk),
                [null, disk, tmpfs],
                "Per-line flushing on ext4 /dev/vda against the null sink",
            ),
            ((disk, tmpfs), [disk, tmpfs], "Per-line flushing on tmpfs against ext4 /dev/vda"),
            # Presets differ too, or the records are no setups of one batch: no question.
            ((null, batch_setup("disk", preset="libcxx")), [null, disk], None),
            ((null, batch_setup("disk", batch_id="b2")), [null, disk], None),
            ((null, batch_setup("null", preset="libcxx")), [null, disk], None),
        ]
        for (base, other), records, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(finding.question(base, other, records), expected)


class ShownNames(unittest.TestCase):
    def test_files_are_headed_with_their_setups_where_those_differ(self):
        def of(*setups):
            records = [batch_setup("disk") for _ in setups]
            for number, record in enumerate(records, 1):
                record["batch"].update(setups=list(setups), setup=number)
            return records

        cases = [
            (
                ["a.json", "b.json"],
                of("null", "disk ext4 /dev/vda"),
                ["a.json (null)", "b.json (disk ext4 /dev/vda)"],
            ),
            # An A/A batch: the setup's name is one they share.
            (["a.json", "b.json"], of("release", "release"), ["a.json", "b.json"]),
            # bench/run.sh names them by their setups already.
            (["null", "disk"], of("null", "disk"), ["null", "disk"]),
            (["a.json"], of("null"), ["a.json"]),
        ]
        for names, records, expected in cases:
            with self.subTest(names=names):
                self.assertEqual(finding.shown_names(names, records), expected)


class Answer(unittest.TestCase):
    def test_the_batch_of_two_builds(self):
        names = ["docs/batch-builds-1.json", "docs/batch-builds-2.json"]
        records = [load(ROOT / name) for name in names]
        lines = finding.answer_lines(names, records, figure_rows(records))
        self.assertEqual(
            lines,
            [
                "B (libcxx) against A (release): ID run 1.47× slower (1.34–1.62); 2 ratios "
                "higher; 6 figures no clear difference; 1 figure alike within ±5%"
            ],
        )

    def test_each_verdict_in_its_words_the_changes_first_the_largest_first(self):
        records = [sample_record(), sample_record()]
        for record in records:
            record["batch"] = None
        names = ["runs/a.json", "runs/b.json"]
        cases = [
            (
                rows_of(
                    ("raw_ms", change("no clear difference")),
                    ("id_ms", change("lower", 0.8, 0.7, 0.9)),
                    ("raw_limit_ms", change("higher", 1.2, 1.1, 1.3)),
                    ("id_write_limit_ms", change("higher", 1.2, 1.1, 1.3)),
                    ("peak_rss_kib", change("higher", 1.2, 1.1, 1.3)),
                    ("id_run_longer", change("lower", 0.8, 0.7, 0.9)),
                ),
                "ID run 0.80× faster (0.70–0.90); 2 times slower; 1 memory figure more "
                "memory; 1 ratio lower; 1 figure no clear difference",
            ),
            (
                rows_of(
                    ("id_ms", change("higher", 1.5, 1.4, 1.6)),
                    ("id_user_instructions_per_line", change("higher", 2.4, 2.4, 2.5)),
                    ("raw_limit_kernel_instructions_per_call", change("higher", 1.1, 1.05, 1.2)),
                    ("id_kernel_share", change("lower", 0.9, 0.8, 0.95)),
                ),
                "ID run 1.50× slower (1.40–1.60); 2 counts more instructions; 1 share lower",
            ),
            (
                rows_of(("id_ms", change("alike", 1.01, 0.98, 1.03, 0.05))),
                "ID run 1.01× alike within ±5% (0.98–1.03)",
            ),
            (
                rows_of(
                    ("id_ms", change("too few repeats", 1.3, None, None)),
                    ("raw_ms", change("too few repeats", 1.3, None, None)),
                ),
                "ID run 1.30×, too few repeats; 1 figure too few repeats",
            ),
            (
                rows_of(("id_ms", change("another machine", None, None, None))),
                "ID run another machine",
            ),
        ]
        for rows, expected in cases:
            with self.subTest(expected):
                self.assertEqual(
                    finding.answer_line(1, names, records, rows),
                    f"B (b.json) against A (a.json): {expected}",
                )

    def test_a_comparison_opens_with_its_answer_then_the_figures_warnings_and_context(self):
        records = [sample_record(), sample_record()]
        records[1]["warnings"] = [{"kind": "load", "message": "the load was 2.00"}]
        lines = printed.comparison(["a.json", "b.json"], records)
        self.assertTrue(lines[0].startswith("B (") and " against A (" in lines[0], lines[0])
        headings = [line for line in lines if line.startswith("## ")]
        self.assertEqual(headings, ["## Figures", "## Warnings", "## Context"])


class EveryWordsTableInEveryLine(unittest.TestCase):
    """The progress line of a batch run until clear and the comparison's answer say a
    change in its figure's words, as the verdict does, for every words table."""

    LOOK = {"look": 1, "looks": 4, "repeats": 5, "alpha": 0.0125}
    # Each verdict, the word of its figure's table it says (0 higher, 1 lower), its change.
    VERDICTS = (
        ("higher", 0, (1.5, 1.4, 1.6)),
        ("lower", 1, (0.7, 0.6, 0.8)),
        ("higher, below the minimum", 0, (1.03, 1.01, 1.05)),
        ("lower, below the minimum", 1, (0.97, 0.95, 0.99)),
    )

    def lines(self, figure, verdict, change):
        ratio, low, high = change
        found = {"verdict": verdict, "ratio": ratio, "low": low, "high": high}
        found.update(confidence=0.95, min_change=0.05, primary=True)
        rows = [{"figure": figure, "others": [{"verdict": found}]}]
        records = [{"batch": None}, {"batch": None}]
        return (
            until_clear.look_line(rows, self.LOOK, 5),
            finding.answer_line(1, ["a.json", "b.json"], records, rows),
        )

    def test_each_table_s_words_and_never_another_s(self):
        tables = {figure.words: figure for figure in FIGURES}
        self.assertGreater(len(tables), 5)
        for words, figure in tables.items():
            for verdict, said, change in self.VERDICTS:
                for line in self.lines(figure, verdict, change):
                    with self.subTest(figure=figure.key, verdict=verdict, line=line):
                        self.assertIn(words[said], line)
                        self.assertNotIn(words[1 - said], line)
                        # "higher" and "lower" only where they are the table's words.
                        if words[said] not in ("higher", "lower"):
                            self.assertIsNone(re.search(r"\b(higher|lower)\b", line))

    def test_the_look_line_of_a_slower_id_run(self):
        look, _ = self.lines(BY_KEY["id_ms"], "higher", (1.49, 1.44, 1.54))
        self.assertEqual(
            look, "look 1 of 4 (5 repeats, alpha 0.013): B ID ms 1.49× (1.44–1.54; 95 %) slower"
        )


if __name__ == "__main__":
    unittest.main()
