"""bench/export: each tracker's format, checked against a JSON Schema written from that
tracker's documentation, carrying every figure's median, minimum and maximum exactly
as the record holds them; and bad input refused."""

import contextlib
import dataclasses
import json
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import jsonschema

from fixtures import run_main, sample_record
from harness import ROOT
from harness.commands import export
from harness.worked_out import tracker_formats
from harness.recorded.figures.table import FIGURES
from harness.recorded.record import RECORD_VERSION, load, record_json

SCHEMAS = ROOT / "bench" / "harness" / "recorded" / "schemas"
SCHEMA = {
    "bencher": "bencher-metric-format.schema.json",
    "github": "github-action-benchmark-custom.schema.json",
}
RECORDS = (
    ["docs/bench-null.json"],
    ["docs/batch-builds-1.json", "docs/batch-builds-2.json"],
    ["docs/batch-aa-1.json", "docs/batch-aa-2.json"],
)


def exported(format_, names):
    with contextlib.chdir(ROOT):
        status, out, err = run_main(export.main, ["--format", format_, *names])
    assert status == 0, err
    return json.loads(out), err


def validate(format_, document):
    schema = json.loads((SCHEMAS / SCHEMA[format_]).read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.Draft202012Validator(schema).validate(document)


def summaries(name):
    """Every figure the record measured: its key, label and (median, min, max)."""
    record = load(ROOT / name)
    return [
        (f.key, f.label, tuple(record[part][f.key] for part in ("median", "min", "max")))
        for f in FIGURES
        if record["median"][f.key] is not None
    ]


class Formats(unittest.TestCase):
    def test_bencher_one_benchmark_per_record_every_figure_a_measure(self):
        for names in RECORDS:
            with self.subTest(records=names):
                document, _ = exported("bencher", names)
                validate("bencher", document)
                self.assertEqual(len(document), len(names))
                for measures, name in zip(document.values(), names):
                    self.assertEqual(
                        {
                            slug: (m["value"], m["lower_value"], m["upper_value"])
                            for slug, m in measures.items()
                        },
                        {key.replace("_", "-"): found for key, _, found in summaries(name)},
                    )

    def test_github_an_entry_per_figure_with_its_range_and_the_run(self):
        for names in RECORDS:
            with self.subTest(records=names):
                document, err = exported("github", names)
                validate("github", document)
                self.assertEqual(err, "")
                expected = []
                for benchmark, name in zip(
                    tracker_formats.benchmark_names([load(ROOT / n) for n in names]), names
                ):
                    for _, label, found in summaries(name):
                        # Memory, KiB in the record, in the MiB its name says.
                        in_mib = label.endswith(" MiB")
                        median, low, high = (v / 1024 if in_mib else v for v in found)
                        expected.append((f"{benchmark}: {label}", median, f"{low}–{high}"))
                self.assertEqual([(e["name"], e["value"], e["range"]) for e in document], expected)
                for entry in document:  # the unit its name says: "… ms", "… MiB", "a ÷ b"
                    said = "ratio" if " ÷ " in entry["name"] else entry["name"].split()[-1]
                    self.assertEqual(said, entry["unit"], entry)

    def test_the_first_figures_as_the_records_hold_them(self):
        bencher, _ = exported("bencher", ["docs/bench-null.json"])
        self.assertEqual(
            bencher["idbench release, null sink"]["raw-ms"],
            {"value": 2565, "lower_value": 2123, "upper_value": 3545},
        )
        self.assertEqual(
            bencher["idbench release, null sink"]["peak-rss-kib"]["value"],
            load(ROOT / "docs/bench-null.json")["median"]["peak_rss_kib"],
        )
        github, _ = exported("github", ["docs/bench-null.json"])
        self.assertEqual(
            github[0],
            {
                "name": "idbench release, null sink: RAW ms",
                "unit": "ms",
                "value": 2565,
                "range": "2123–3545",
                "extra": "repeats: 5\nhost: vm\nmachine: vm (29c51c570407a62f)\n"
                "project version: 67adc9b",
            },
        )
        self.assertEqual({e["unit"] for e in github}, {"ms", "MiB", "ratio"})
        memory = [e for e in github if e["name"].endswith("peak memory MiB")]
        kib = load(ROOT / "docs/bench-null.json")["median"]["peak_rss_kib"]
        self.assertEqual([e["value"] for e in memory], [kib / 1024])

    def test_benchmarks_are_named_by_setup_and_by_letter_only_where_they_would_collide(self):
        for names, expected in (
            (RECORDS[1], ["idbench release, null sink", "idbench libcxx, null sink"]),
            (RECORDS[2], ["idbench release, null sink (A)", "idbench release, null sink (B)"]),
        ):
            with self.subTest(records=names):
                document, _ = exported("bencher", names)
                self.assertEqual(list(document), expected)

    def test_a_figure_better_when_higher_is_left_out_of_smaller_is_better_and_said(self):
        higher = tuple(
            dataclasses.replace(f, better="higher") if f.key == "id_ms" else f for f in FIGURES
        )
        with mock.patch.object(tracker_formats, "FIGURES", higher):
            document, err = exported("github", ["docs/bench-null.json"])
        self.assertNotIn("idbench release, null sink: ID ms", [e["name"] for e in document])
        self.assertEqual(len(document), len(summaries("docs/bench-null.json")) - 1)
        self.assertIn("left out idbench release, null sink: id_ms (better when higher)", err)


def partial_record(done, asked):
    """A record of a run asked for `asked` repeats that stopped after `done`."""
    first = sample_record()["repeats"][0]
    record = sample_record([dict(first, raw_ms=1600 + n) for n in range(done)])
    record["context"]["repeats"] = asked
    record["complete"] = done == asked
    return record


class Partial(unittest.TestCase):
    def setUp(self):
        self.directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.directory)

    def exported(self, format_, record):
        path = self.directory / "record.json"
        path.write_text(record_json(record), encoding="utf-8")
        return run_main(export.main, ["--format", format_, str(path)]), str(path)

    def test_a_partial_record_is_marked_where_the_format_can_and_always_on_stderr(self):
        complete = {f: self.exported(f, partial_record(2, 2))[0] for f in SCHEMA}
        for status, out, err in complete.values():
            self.assertEqual((status, err), (0, ""))
        # github: in its own field (extra), exit 0.
        (status, out, err), path = self.exported("github", partial_record(2, 5))
        self.assertEqual(status, 0)
        self.assertEqual(
            err,
            f"bench/export: {path} is partial: 2 of the 5 repeats asked for; marked in each "
            "of its entries' extra\n",
        )
        document = json.loads(out)
        validate("github", document)
        for entry, whole in zip(document, json.loads(complete["github"][1])):
            self.assertEqual(
                entry["extra"], whole["extra"] + "\npartial: 2 of the 5 repeats asked for"
            )
            self.assertEqual(dict(entry, extra=None), dict(whole, extra=None))
        # bencher: no field for it, so written all the same, and exit status 3.
        (status, out, err), path = self.exported("bencher", partial_record(2, 5))
        self.assertEqual(status, 3)
        self.assertEqual(
            err,
            f"bench/export: {path} is partial: 2 of the 5 repeats asked for; Bencher's "
            "metric format has no field to mark it, so the exit status is 3\n",
        )
        self.assertEqual(out, complete["bencher"][1])
        validate("bencher", json.loads(out))

    def test_a_stopped_batch_run_until_clear_is_partial_against_its_plan(self):
        # Its context counts the repeats it came to: the plan says how many it may take.
        record = partial_record(2, 2)
        record["complete"] = False
        record["batch"] = dict(
            record["batch"],
            setups=["release", "libcxx"],
            until_clear={
                "budget": 42,
                "budget_seconds": 3600,
                "look": None,
                "looks": 4,
                "repeats": 2,
                "stopped": "interrupted",
                "alpha": 0.05,
                "spending_power": 3.0,
                "limits": "looks",
            },
        )
        (status, _, err), path = self.exported("github", record)
        self.assertEqual(status, 0)
        self.assertIn(f"{path} is partial: 2 of the 42 repeats its plan allows;", err)

    def test_each_format_gives_its_figures_in_the_units_its_help_lists(self):
        status, helped, _ = run_main(export.main, ["--help"])
        self.assertEqual(status, 0)
        listed = dict(re.findall(r"(?m)^(\w+) \(by [^)]*\): (.*)\.$", helped))
        self.assertEqual(set(listed), set(SCHEMA))
        units = {name: set(found.split(", ")) for name, found in listed.items()}
        # Memory: KiB, as Bencher's measure (peak-rss-kib) says; MiB in github's label.
        self.assertIn("KiB", units["bencher"])
        self.assertNotIn("MiB", units["bencher"])
        self.assertIn("MiB", units["github"])
        self.assertNotIn("KiB", units["github"])
        github, _ = exported("github", ["docs/bench-null.json"])
        self.assertLessEqual({entry["unit"] for entry in github}, units["github"])
        bencher, _ = exported("bencher", ["docs/bench-null.json"])
        for slug in bencher["idbench release, null sink"]:
            if slug.endswith(("-ms", "-kib")):
                self.assertIn({"ms": "ms", "kib": "KiB"}[slug.rsplit("-", 1)[1]], units["bencher"])
        self.assertEqual(
            bencher["idbench release, null sink"]["peak-rss-kib"]["value"],
            load(ROOT / "docs/bench-null.json")["median"]["peak_rss_kib"],
        )


class BadInput(unittest.TestCase):
    def setUp(self):
        self.directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.directory)

    def test_a_bad_record_or_output_is_refused_with_its_reason(self):
        record = self.directory / "record.json"
        good = self.directory / "good.json"
        good.write_text(record_json(sample_record()), encoding="utf-8")
        newer = json.dumps(dict(sample_record(), version=RECORD_VERSION + 1))
        for name, text, argv, reason in (
            ("missing", None, [str(record)], "record.json: no such file"),
            ("not JSON", "{", [str(record)], "record.json: not JSON"),
            ("newer", newer, [str(record)], f"record version {RECORD_VERSION + 1} is newer"),
            (
                "no such directory",
                None,
                ["--output", str(self.directory / "no" / "x.json"), str(good)],
                "no such directory",
            ),
            ("a directory", None, ["--output", str(self.directory), str(good)], "a directory"),
            ("a format", None, ["--format", "csv", str(good)], "invalid choice: 'csv'"),
        ):
            with self.subTest(case=name):
                record.unlink(missing_ok=True)
                if text is not None:
                    record.write_text(text, encoding="utf-8")
                format_ = [] if "--format" in argv else ["--format", "bencher"]
                status, out, err = run_main(export.main, format_ + argv)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(reason, err)
                left = {p.name for p in self.directory.iterdir()} - {"good.json", "record.json"}
                self.assertEqual(left, set())

    def test_output_is_what_standard_output_gets_and_a_failed_write_leaves_nothing(self):
        good = self.directory / "good.json"
        good.write_text(record_json(sample_record()), encoding="utf-8")
        output = self.directory / "bencher.json"
        argv = ["--format", "bencher", str(good)]
        self.assertEqual(run_main(export.main, argv + ["--output", str(output)])[:2], (0, ""))
        self.assertEqual(output.read_text(encoding="utf-8"), run_main(export.main, argv)[1])
        output.unlink()
        with mock.patch("harness.basics.atomic.os.replace", side_effect=OSError("disk full")):
            status, _, err = run_main(export.main, argv + ["--output", str(output)])
        self.assertEqual(status, 1)
        self.assertIn("cannot be written: disk full", err)
        self.assertEqual([p.name for p in self.directory.iterdir()], ["good.json"])


if __name__ == "__main__":
    unittest.main()
