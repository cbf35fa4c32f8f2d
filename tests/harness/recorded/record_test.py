"""Tests of harness.recorded.record: making a record, checking it against its schema, writing it."""

import copy
import dataclasses
import json
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from fixtures import run_main, sample_record
from harness import ROOT
from harness.basics import machine
from harness.recorded import schema
from harness.commands import report as report_cli
from harness.recorded import record as records
from harness.basics.atomic import write_atomically
from harness.recorded.warnings.kinds import RECORDED
from harness.recorded.figures.table import DURABLE, FIGURES, MEASURED


class Record(unittest.TestCase):
    def test_medians_minima_and_maxima(self):
        repeats = [
            {
                "raw_ms": 10,
                "id_ms": 100,
                "raw_limit_ms": 5,
                "id_write_limit_ms": 50,
                "id_lookup_limit_ms": 80,
                "peak_rss_kib": 4000,
                "order": "idbench first",
            },
            {
                "raw_ms": 30,
                "id_ms": 300,
                "raw_limit_ms": 6,
                "id_write_limit_ms": 60,
                "id_lookup_limit_ms": 90,
                "peak_rss_kib": 4100,
                "order": "limits first",
            },
            {
                "raw_ms": 20,
                "id_ms": 200,
                "raw_limit_ms": 4,
                "id_write_limit_ms": 70,
                "id_lookup_limit_ms": 70,
                "peak_rss_kib": None,
                "order": "idbench first",
            },
        ]
        record = sample_record(repeats)
        self.assertEqual(record["median"]["raw_ms"], 20)
        self.assertEqual((record["min"]["id_ms"], record["max"]["id_ms"]), (100, 300))
        self.assertEqual(record["median"]["raw_limit_ms"], 5)
        # An unmeasured figure is left out, not taken for 0.
        self.assertEqual(record["median"]["peak_rss_kib"], 4050)
        # A ratio is the median of its per-repeat values (10/5, 30/6, 20/4), not the
        # quotient of the medians (20/5).
        self.assertEqual(record["median"]["raw_vs_raw_limit"], 5.0)
        self.assertEqual(
            (record["min"]["raw_vs_raw_limit"], record["max"]["raw_vs_raw_limit"]), (2.0, 5.0)
        )
        self.assertEqual(record["median"]["id_vs_id_lookup_limit"], 2.8571)  # 200 / 70
        self.assertEqual(record["median"]["id_run_longer"], 10.0)
        self.assertEqual(record["repeats"], repeats)
        self.assertEqual(records.check_record(record), [])

    def test_ratios_and_rates_of_the_sample(self):
        record = sample_record()
        ratios = {
            key: record["median"][key]
            for key in (
                "raw_vs_raw_limit",
                "id_vs_id_write_limit",
                "id_vs_id_lookup_limit",
                "id_run_longer",
            )
        }
        self.assertEqual(
            ratios,
            {
                "raw_vs_raw_limit": 1.7778,
                "id_vs_id_write_limit": 2.0,
                "id_vs_id_lookup_limit": 1.2222,
                "id_run_longer": 20.625,
            },
        )
        # Without --sync, nothing of the syncs.
        self.assertIsNone(record["median"]["raw_until_on_disk_vs_limit"])
        self.assertEqual(
            record["rates"],
            {
                "raw_mb_per_s": 4284,
                "raw_limit_mb_per_s": 7617,
                "id_ns_per_line": 330,
                "id_write_limit_ns_per_line": 165,
                "id_lookup_limit_ns_per_line": 270,
            },
        )

    def test_an_unmeasured_figure_is_null_in_the_record(self):
        repeats = [dict(sample_record()["repeats"][0], peak_rss_kib=None)]
        record = json.loads(records.record_json(sample_record(repeats)))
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
                self.assertIn(problem, " ".join(records.check_record(broken)))

    def test_a_record_is_written_whole_or_not_at_all(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        path = directory / "r.json"
        records.write_record(path, sample_record())
        self.assertEqual(json.loads(path.read_text())["format"], "idbench-bench-record")

        # A failure half-way leaves the old file as it was and no temporary behind.
        with self.assertRaises(TypeError):
            write_atomically(path, None)
        self.assertEqual(json.loads(path.read_text())["format"], "idbench-bench-record")
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["r.json"])

        # An invalid record is not written at all.
        broken = sample_record()
        broken["median"]["raw_ms"] = "fast"
        with self.assertRaises(records.RecordError):
            records.write_record(directory / "broken.json", broken)
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["r.json"])

    def test_a_timed_figure_beyond_the_wall_clock_is_named(self):
        wall = {"idbench": 35000.0, "raw_limit": 1000.0, "id_write_limit": 17000.0}
        cases = [
            ("within", dict(wall, id_lookup_limit=27000.0), []),
            (
                "a limit past its clock",
                dict(wall, id_lookup_limit=26999.0),
                [
                    "repeat 1: id_lookup_limit_ms is 27000 ms, more than the 26999 ms the "
                    "harness's clock saw around id_lookup_limit"
                ],
            ),
            (
                "both runs of idbench together",
                dict(wall, idbench=34599.0, id_lookup_limit=27000.0),
                [
                    "repeat 1: raw_ms + id_ms is 34600 ms, more than the 34599 ms the "
                    "harness's clock saw around idbench"
                ],
            ),
        ]
        for name, wall_ms, expected in cases:
            with self.subTest(name):
                repeats = [dict(sample_record()["repeats"][0], wall_ms=wall_ms)]
                record = sample_record(repeats)
                self.assertEqual(records.check_record(record), [])
                self.assertEqual(records.inconsistencies(record), expected)

    def test_a_repeat_that_starts_before_the_last_could_end_is_named(self):
        # The programs of repeat 1 took 80.0 s by the harness's clock; the start times
        # are whole seconds, so a gap may read 1 s short of it, not 2.
        wall = {"idbench": 35000.0, "raw_limit": 1000.0, "id_write_limit": 17000.0}
        wall["id_lookup_limit"] = 27000.0
        cases = [
            ("80 s after", "12:01:20", []),
            ("79 s after", "12:01:19", []),
            (
                "78 s after",
                "12:01:18",
                [
                    "repeat 2 started 78 s after repeat 1, whose programs took 80.0 s by "
                    "the harness's clock"
                ],
            ),
        ]
        for name, second_start, expected in cases:
            with self.subTest(name):
                repeats = [dict(sample_record()["repeats"][0], wall_ms=wall) for _ in range(2)]
                starts = ["2026-12-20T12:00:00Z", f"2026-12-20T{second_start}Z"]
                block = {
                    "id": "0123456789abcdef",
                    "seed": 1,
                    "setups": ["release"],
                    "setup": 1,
                    "interleave": "setup",
                    "repeats": [
                        {"order": [1], "place": 1, "started": started} for started in starts
                    ],
                }
                record = sample_record(repeats, batch=block)
                self.assertEqual(records.check_record(record), [])
                self.assertEqual(records.inconsistencies(record), expected)


class Schema(unittest.TestCase):
    """The published schema: what it refuses, and that it tells what every key is."""

    def test_every_committed_record_validates(self):
        """Every record JSON under docs/ and tests/, each against its own version's schema,
        but those the fuzzer kept because they were refused (fuzz-found/)."""
        committed = {}
        for path in sorted([*(ROOT / "docs").rglob("*.json"), *(ROOT / "tests").rglob("*.json")]):
            document = json.loads(path.read_text(encoding="utf-8"))
            kept_refused = path.parent.name == "fuzz-found"
            if document.get("format") == records.RECORD_FORMAT and not kept_refused:
                committed[path.relative_to(ROOT)] = document
        self.assertIn(Path("docs/bench-null.json"), committed)
        self.assertIn(Path("tests/harness/record-v1.json"), committed)
        for path, record in committed.items():
            with self.subTest(str(path), version=record["version"]):
                self.assertEqual(records.check_record(record), [])
        # Each version's schema is held to a record of its own.
        versions = {record["version"] for record in committed.values()}
        self.assertEqual(versions, set(range(1, records.RECORD_VERSION + 1)))

    def test_the_committed_load_batches_are_what_their_names_say(self):
        """docs/aa-load-WAY-rROUND-N.json: A/A batches under a planted load, each way of
        taking load out (pinned, interleaved by program, both, or neither) as named."""
        ways = {
            "setup": ("setup", False),
            "pinned": ("setup", True),
            "pinned-elsewhere": ("setup", True),
            "program": ("program", False),
            "both": ("program", True),
        }
        committed = sorted((ROOT / "docs").glob("aa-load-*.json"))
        self.assertTrue(committed)
        for path in committed:
            with self.subTest(path.name):
                way = re.fullmatch(r"aa-load-([a-z-]+)-r[0-9]+-[12]\.json", path.name).group(1)
                self.assertEqual(records.check_record(json.loads(path.read_text())), [])
                record = records.load(path)
                self.assertEqual(records.inconsistencies(record), [])
                interleave, pinned = ways[way]
                self.assertEqual(record["batch"]["interleave"], interleave)
                self.assertEqual(record["context"]["pinned_cpus"] is not None, pinned)
                self.assertEqual(record["context"]["preset"], "release")
                self.assertEqual(len(record["repeats"]), 5)

    def test_what_it_refuses_is_named(self):
        cases = [
            (
                "a word for a figure",
                lambda r: r["median"].update(raw_ms="fast"),
                "median/raw_ms: 'fast' is not of type 'number', 'null'",
            ),
            (
                "a figure in a repeat",
                lambda r: r["repeats"][0].update(id_ms=1.5),
                "repeats/0/id_ms: 1.5 is not of type 'integer', 'null'",
            ),
            (
                "a derived figure in a repeat",
                lambda r: r["repeats"][0].update(id_run_longer=20.6),
                "Additional properties are not allowed ('id_run_longer' was unexpected)",
            ),
            (
                "an unknown kind of warning",
                lambda r: r["warnings"].append({"kind": "mood", "message": "gloomy"}),
                "warnings/0/kind: 'mood' is not one of",
            ),
            (
                "an unknown sink",
                lambda r: r["context"].update(sink="tape"),
                "context/sink: 'tape' is not one of ['disk', 'null']",
            ),
            (
                "a negative size",
                lambda r: r.update(raw_bytes=-1),
                "raw_bytes: -1 is less than the minimum of 0",
            ),
            (
                "a negative time in a repeat",
                lambda r: r["repeats"][0].update(id_ms=-1),
                "repeats/0/id_ms: -1 is less than the minimum of 0",
            ),
            (
                "a negative median",
                lambda r: r["median"].update(id_ms=-0.5),
                "median/id_ms: -0.5 is less than the minimum of 0",
            ),
            (
                "a negative memory figure",
                lambda r: r["repeats"][0].update(peak_rss_kib=-1),
                "repeats/0/peak_rss_kib: -1 is less than the minimum of 0",
            ),
            (
                "a negative rate",
                lambda r: r["rates"].update(id_ns_per_line=-330),
                "rates/id_ns_per_line: -330 is less than the minimum of 0",
            ),
            (
                "a negative dirty limit",
                lambda r: r["context"]["writeback"].update(dirty_bytes=-1),
                "context/writeback/dirty_bytes: -1 is less than the minimum of 0",
            ),
            (
                "an unknown key",
                lambda r: r.update(extra=1),
                "Additional properties are not allowed ('extra' was unexpected)",
            ),
            (
                "a version 6 record said to be version 2",
                lambda r: r.update(version=2),
                "lacks ratios",
            ),
            (
                "a version 6 record said to be version 3",
                lambda r: r.update(version=3),
                "('batch', 'complete', 'machine' were unexpected)",
            ),
            (
                "a version 6 record said to be version 4",
                lambda r: r.update(version=4),
                "('complete', 'machine' were unexpected)",
            ),
            (
                "a version 6 record said to be version 5",
                lambda r: r.update(version=5),
                "repeats/0: Additional properties are not allowed ('counters', 'durable', ",
            ),
            (
                "a version 7 record said to be version 6",
                lambda r: r.update(version=6),
                "('audit_rules', 'cpu_mitigations', 'transparent_hugepage', 'write_cache' were "
                "unexpected)",
            ),
            (
                "a write path field without its reason",
                lambda r: r["context"].update(transparent_hugepage={"value": "always"}),
                "context/transparent_hugepage lacks reason",
            ),
            (
                "a write path field that could not be read, without the reason",
                lambda r: r["context"].update(write_cache={"value": None, "reason": None}),
                "context/write_cache/reason: None is not of type 'string'",
            ),
            (
                "a negative count of audit rules",
                lambda r: r["context"].update(audit_rules={"value": -1, "reason": None}),
                "context/audit_rules/value: -1 is less than the minimum of 0",
            ),
            ("no word on whether it is complete", lambda r: r.pop("complete"), "lacks complete"),
            (
                "complete as a word",
                lambda r: r.update(complete="false"),
                "complete: 'false' is not of type 'boolean'",
            ),
            (
                "a batch run until clear that stopped for no known reason",
                lambda r: r["batch"].update(
                    until_clear={
                        "budget": 20,
                        "budget_seconds": None,
                        "look": 2,
                        "looks": 4,
                        "repeats": 8,
                        "stopped": "tired",
                        "alpha": 0.0024,
                        "spending_power": 3.0,
                    }
                ),
                "'tired' is not one of ['clear', 'budget', 'time', 'interrupted']",
            ),
            (
                "a batch interleaved by program without what ran when",
                lambda r: r["batch"].update(interleave="program"),
                "batch/repeats/0 lacks programs",
            ),
            (
                "a batch interleaved by setup with programs",
                lambda r: r["batch"]["repeats"][0].update(programs=[]),
                "should not be valid under {'anyOf': [{'required': ['programs']}",
            ),
            (
                "a batch interleaved by setup with a pair's round",
                lambda r: r["batch"]["repeats"][0].update(round=1),
                "{'required': ['round']}",
            ),
            (
                "a batch interleaved by setup with pairs at once",
                lambda r: r["batch"].update(pairs=3),
                "should not be valid under {'type': 'object', 'required': ['pairs']}",
            ),
            (
                "a batch interleaved by program missing a program",
                lambda r: r["batch"].update(
                    interleave="program",
                    repeats=[
                        dict(
                            placed,
                            programs=[
                                {
                                    "program": p,
                                    "order": [1],
                                    "place": 1,
                                    "started": placed["started"],
                                }
                                for p in ("idbench", "raw_limit", "id_write_limit")
                            ],
                        )
                        for placed in r["batch"]["repeats"]
                    ],
                ),
                "is not valid under any of the given schemas",
            ),
            (
                "a newer version",
                lambda r: r.update(version=99),
                "record version 99 is newer than version 7, the newest this tool reads",
            ),
            (
                "a version that is no number",
                lambda r: r.update(version="1"),
                'version: "1" is not a record version',
            ),
        ]
        for name, change, problem in cases:
            with self.subTest(name):
                broken = sample_record()
                change(broken)
                problems = records.check_record(broken)
                self.assertTrue(problems)
                self.assertIn(problem, " ".join(problems))

    def test_every_version_refuses_a_negative_time_count_or_size(self):
        files = {
            1: ROOT / "tests" / "harness" / "record-v1.json",
            2: ROOT / "tests" / "harness" / "record-v2.json",
            3: ROOT / "docs" / "bench-null.json",
            4: ROOT / "docs" / "batch-aa-1.json",
        }
        for version, path in files.items():
            record = json.loads(path.read_text())
            self.assertEqual(record["version"], version)
            for where, change in (
                ("repeats/0/id_ms", lambda r: r["repeats"][0].update(id_ms=-1)),
                ("median/raw_ms", lambda r: r["median"].update(raw_ms=-1)),
                ("rates/raw_mb_per_s", lambda r: r["rates"].update(raw_mb_per_s=-1)),
                ("id_write_calls", lambda r: r.update(id_write_calls=-1)),
            ):
                with self.subTest(version=version, where=where):
                    broken = copy.deepcopy(record)
                    change(broken)
                    self.assertIn(
                        f"{where}: -1 is less than the minimum of 0",
                        " ".join(records.check_record(broken)),
                    )

    def test_every_key_says_what_it_is(self):
        """Each property has a description (with its unit where it has one) and a type."""
        schema = json.loads(records.schema_path(records.RECORD_VERSION).read_text())

        def walk(node, where):
            for key, child in node.get("properties", {}).items():
                with self.subTest(f"{where}/{key}"):
                    self.assertTrue(child.get("description"))
                    self.assertTrue({"type", "const", "enum", "$ref"} & set(child))
                walk(child, f"{where}/{key}")
            if isinstance(node.get("items"), dict):
                walk(node["items"], f"{where}/*")

        walk(schema, "")
        for name, definition in schema["$defs"].items():
            walk(definition, f"$defs/{name}")
        self.assertEqual(schema["$schema"], "https://json-schema.org/draft/2020-12/schema")


class SchemaAgainstTheTables(unittest.TestCase):
    """The schema spells out the table of figures and the table of warning kinds."""

    def setUp(self):
        self.schema = json.loads(records.schema_path(records.RECORD_VERSION).read_text())

    def test_every_figure_is_in_the_summaries_and_every_measured_one_in_a_repeat(self):
        figures = self.schema["$defs"]["figures"]
        self.assertEqual(list(figures["properties"]), [figure.key for figure in FIGURES])
        self.assertEqual(figures["required"], [figure.key for figure in FIGURES])
        for part in ("median", "min", "max"):
            self.assertEqual(self.schema["properties"][part]["$ref"], "#/$defs/figures")
        repeat = self.schema["$defs"]["repeat"]
        self.assertEqual(
            [
                key
                for key in repeat["properties"]
                if key not in ("order", "wall_ms", "counters", "durable", "absent")
            ],
            list(MEASURED),
        )
        self.assertEqual(self.schema["properties"]["repeats"]["items"]["$ref"], "#/$defs/repeat")

    def test_each_figure_says_its_unit(self):
        words = {
            "ms": "in milliseconds",
            "µs": "in microseconds a line",
            "KiB": "in KiB",
            "ratio": "a ratio, no unit",
            "share": "a share of 1",
            "count": "a count",
        }
        for figure in FIGURES:
            with self.subTest(figure.key):
                described = self.schema["$defs"]["figures"]["properties"][figure.key]
                self.assertIn(words[figure.unit], described["description"])

    def test_the_warning_kinds_are_the_tables(self):
        kind = self.schema["properties"]["warnings"]["items"]["properties"]["kind"]
        self.assertEqual(kind["enum"], list(RECORDED))

    def test_the_committed_schema_is_what_bench_report_schema_prints(self):
        status, out, err = run_main(report_cli.main, ["--schema"])
        self.assertEqual((status, err), (0, ""))
        committed = records.schema_path(records.RECORD_VERSION).read_text(encoding="utf-8")
        self.assertIsNone(schema.schema_mismatch(out, committed))
        self.assertEqual(out, committed)

    def test_a_released_version_is_history_and_an_unreleased_one_is_made_in_place(self):
        # At most the newest version is open: an older one's records are kept.
        newest = records.RECORD_VERSION
        self.assertIn(records.RELEASED_RECORD_VERSION, (newest - 1, newest))
        made = schema.schema_text(schema.record_schema())
        in_place = (
            "record version 3 is not released: make its schema anew in place, "
            "bench/report --schema > bench/harness/recorded/schemas/record-v3.schema.json"
        )
        new_version = (
            "record version 3 is released, so its schema stays as it is: the tables' change "
            "is a new record version, 4 (its upgrade step, then bench/report --schema > "
            "bench/harness/recorded/schemas/record-v4.schema.json)"
        )
        cases = [
            ("agrees, unreleased", made, 2, None),
            ("agrees, released", made, 3, None),
            ("differs by a space, unreleased", made + " ", 2, in_place),
            ("differs by a space, released", made + " ", 3, new_version),
        ]
        for name, committed, released, expected in cases:
            with self.subTest(name), mock.patch.object(schema, "RECORD_VERSION", 3):
                self.assertEqual(schema.schema_mismatch(made, committed, released), expected)

    def test_a_figure_described_anew_is_a_schema_made_anew(self):
        figure = FIGURES[0]
        changed = dataclasses.replace(figure, description="another description")
        with mock.patch.object(schema, "FIGURES", (changed,) + FIGURES[1:]):
            made = schema.record_schema()
        self.assertEqual(
            made["$defs"]["figures"]["properties"][figure.key]["description"],
            "another description, in milliseconds (null: not measured)",
        )
        self.assertEqual(
            made["$defs"]["repeat"]["properties"][figure.key]["description"],
            "another description, in milliseconds (null: not measured)",
        )
        self.assertNotEqual(schema.schema_text(made), schema.schema_text(self.schema))

    def test_the_tables_parts_of_the_schema(self):
        made = schema.record_schema()
        repeat = made["$defs"]["repeat"]["properties"]
        self.assertEqual(
            [repeat[key]["type"][0] for key in ("raw_ms", "raw_sync_ms", "peak_rss_kib")],
            ["integer", "number", "integer"],
        )
        self.assertEqual(
            list(repeat["wall_ms"]["properties"]),
            ["idbench", "raw_limit", "id_write_limit", "id_lookup_limit"],
        )
        self.assertEqual(
            repeat["wall_ms"]["properties"]["id_write_limit"]["description"],
            "the ID write limit's run of write_limits, in milliseconds (null: not run in this "
            "repeat)",
        )
        self.assertEqual(
            made["properties"]["rates"]["required"],
            [
                "raw_mb_per_s",
                "raw_limit_mb_per_s",
                "id_ns_per_line",
                "id_write_limit_ns_per_line",
                "id_lookup_limit_ns_per_line",
            ],
        )


class Loaded(unittest.TestCase):
    """What the loader works out for itself, and what it refuses beyond the schema."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def load(self, record):
        path = self.dir / "r.json"
        path.write_text(json.dumps(record))
        return records.load(path)

    def test_every_summary_is_worked_out_from_the_repeats(self):
        first = sample_record()["repeats"][0]
        made = sample_record([first, dict(first, id_ms=36000), dict(first, id_ms=30000)])
        edited = copy.deepcopy(made)
        edited["median"].update(id_ms=1, id_vs_id_write_limit=9.0)
        edited["min"]["raw_ms"] = 0
        edited["rates"]["id_ns_per_line"] = 0
        loaded = self.load(edited)
        for part in ("median", "min", "max", "rates"):
            self.assertEqual(loaded[part], made[part])
        self.assertEqual(loaded["median"]["id_ms"], 33000)
        self.assertEqual(loaded["rates"]["id_ns_per_line"], 330)
        # For every version: a version 2 record's summaries are its repeats' too.
        earlier = json.loads((ROOT / "tests" / "harness" / "record-v2.json").read_text())
        earlier["median"]["id_ms"] = 1
        self.assertNotEqual(self.load(earlier)["median"]["id_ms"], 1)

    def test_start_times_that_go_backwards_are_refused(self):
        first = sample_record()["repeats"][0]
        record = sample_record([dict(first) for _ in range(3)])
        times = ["2026-12-20T12:00:00Z", "2026-12-20T12:04:00Z", "2026-12-20T12:03:59Z"]
        for placed, started in zip(record["batch"]["repeats"], times):
            placed["started"] = started
        with self.assertRaises(records.RecordError) as refused:
            self.load(record)
        self.assertIn(
            "batch/repeats/2/started: repeat 3 started at 2026-12-20T12:03:59Z, before "
            "repeat 2 (2026-12-20T12:04:00Z)",
            str(refused.exception),
        )
        # The same second twice is not backwards (the times are whole seconds).
        record["batch"]["repeats"][2]["started"] = "2026-12-20T12:04:00Z"
        self.assertEqual(len(self.load(record)["repeats"]), 3)

    def test_the_pairs_of_one_round_start_in_any_order_but_rounds_in_theirs(self):
        def placed(*rounds_and_starts):
            repeats = [{"round": r, "started": f"2027-01-04T09:{t}Z"} for r, t in rounds_and_starts]
            return {"batch": {"repeats": repeats}}

        # Pair 2 of round 1 a second before pair 1: they ran at once.
        self.assertEqual(records.backward_starts(placed((1, "24:17"), (1, "24:16"))), [])
        self.assertEqual(
            records.backward_starts(placed((1, "24:17"), (1, "24:16"), (2, "24:15"))),
            [
                "batch/repeats/2/started: repeat 3 started at 2027-01-04T09:24:15Z, before "
                "repeat 2 (2027-01-04T09:24:16Z)"
            ],
        )

    def test_what_cannot_be_read_is_said_in_words(self):
        cases = [
            (self.dir, "a directory, not a record"),
            (self.dir / "missing.json", "no such file"),
        ]
        binary = self.dir / "binary.json"
        binary.write_bytes(b"\xff\xfe")
        cases.append((binary, "not a record: not UTF-8 text (invalid start byte)"))
        for path, words in cases:
            with self.subTest(words):
                with self.assertRaises(records.RecordError) as refused:
                    records.load(path)
                self.assertEqual(str(refused.exception), f"{path}: {words}")


class Upgrade(unittest.TestCase):
    """Earlier versions, read in the current shape."""

    def test_a_version_1_record(self):
        path = ROOT / "tests" / "harness" / "record-v1.json"
        record = records.load(path)
        self.assertEqual(record["version"], records.RECORD_VERSION)
        self.assertIs(record["complete"], True)  # every record before version 6 was
        self.assertIsNone(record["context"]["project_version"])
        self.assertEqual(record["repeats"][0]["raw_sync_ms"], None)
        # Its memory was the harness's own: dropped, not carried on as idbench's.
        self.assertIsNone(record["median"]["peak_rss_kib"])
        self.assertNotIn("ratios", record)
        self.assertEqual(record["median"]["raw_ms"], 2386)

    def test_the_measured_figures_warnings_follow_todays_rule(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        record = sample_record()
        record["warnings"] = [
            {"kind": "load", "message": "the load was 2.00"},
            {"kind": "spread", "message": "raw_ms spreads (by an older rule)"},
        ]
        path = directory / "r.json"
        path.write_text(json.dumps(record))
        # One repeat: nothing spreads; the warning known before measuring stays.
        self.assertEqual(
            records.load(path)["warnings"], [{"kind": "load", "message": "the load was 2.00"}]
        )

    def test_a_version_2_record(self):
        path = ROOT / "tests" / "harness" / "record-v2.json"
        record = records.load(path)
        # Its ratios were quotients of the medians; now the median per repeat.
        self.assertEqual(record["median"]["id_vs_id_write_limit"], 1.3947)  # 1.30 before
        self.assertIsNone(record["repeats"][0]["peak_rss_kib"])
        self.assertEqual(record["warnings"][0]["kind"], "virtualization")
        # Its spread and outlier warnings, made by the rule of its day, are worked out
        # anew by today's.
        stored = json.loads(path.read_text())["warnings"]
        self.assertIn("(over 10 %)", stored[1]["message"])
        self.assertEqual(
            record["warnings"][1]["message"],
            "raw_ms spreads from 5295 to 9906, 75.7% of its median 6093 (over 70%)",
        )
        self.assertEqual(records.check_record(record), [])

    def test_a_version_4_record_gets_its_machine_from_its_context(self):
        path = ROOT / "docs" / "batch-aa-1.json"
        stored = json.loads(path.read_text())
        record = records.load(path)
        self.assertEqual(stored["version"], 4)
        self.assertEqual(records.check_record(record), [])
        self.assertEqual(record["machine"]["name"], "vm")
        self.assertEqual(record["machine"]["fields"]["cpus"], stored["context"]["cpus"])
        self.assertIsNone(record["context"]["pinned_cpus"])
        self.assertEqual(record["batch"]["interleave"], "setup")
        # One machine, one fingerprint: the other record of the batch has the same.
        other = records.load(ROOT / "docs" / "batch-aa-2.json")
        self.assertEqual(record["machine"]["fingerprint"], other["machine"]["fingerprint"])

    def test_a_version_5_record_was_complete_and_not_run_until_clear(self):
        path = ROOT / "docs" / "aa-load-setup-r1-1.json"
        stored = json.loads(path.read_text())
        self.assertEqual(stored["version"], 5)
        self.assertNotIn("complete", stored)
        record = records.load(path)
        self.assertEqual((record["version"], record["complete"]), (7, True))
        self.assertNotIn("until_clear", record["batch"])
        self.assertEqual(records.check_record(record), [])

    def test_a_version_6_record_did_not_record_the_write_path(self):
        path = ROOT / "docs" / "aa-counters-setup-r1-1.json"
        stored = json.loads(path.read_text())
        self.assertEqual(stored["version"], 6)
        record = records.load(path)
        self.assertEqual(records.check_record(record), [])
        keys = list(record["context"])
        self.assertEqual(
            keys[keys.index("writeback") : keys.index("free_bytes")],
            ["writeback", "transparent_hugepage", "cpu_mitigations", "audit_rules", "write_cache"],
        )
        for key in ("transparent_hugepage", "cpu_mitigations", "audit_rules", "write_cache"):
            with self.subTest(key):
                self.assertEqual(
                    record["context"][key],
                    {"value": None, "reason": "not recorded before record version 7"},
                )
        self.assertEqual(
            {key: value for key, value in record["context"].items() if key in stored["context"]},
            stored["context"],
        )

    def test_a_version_6_record_measured_no_durable_lines(self):
        stored = json.loads((ROOT / "docs" / "aa-counters-setup-r1-1.json").read_text())
        record = records.load(ROOT / "docs" / "aa-counters-setup-r1-1.json")
        self.assertEqual(len(record["repeats"]), len(stored["repeats"]))
        for repeat in record["repeats"]:
            self.assertEqual(
                repeat["durable"],
                {"seconds": None, "points": None, "reason": "not recorded before record version 7"},
            )
            self.assertEqual([repeat[key] for key in DURABLE], [None] * 11)
        self.assertEqual([record["median"][key] for key in DURABLE], [None] * 11)


class Fingerprint(unittest.TestCase):
    def test_stable_for_the_same_machine_and_different_when_a_field_differs(self):
        context = sample_record()["context"]
        first = machine.fingerprint(context)
        self.assertRegex(first, "^[0-9a-f]{16}$")
        # The disk, the date and the load are not the machine.
        other_disk = dict(context, block_device=None, date="2027-01-01T00:00:00Z", host="b")
        self.assertEqual(machine.fingerprint(other_disk), first)
        for field in machine.FINGERPRINT_FIELDS:
            with self.subTest(field):
                changed = dict(context, **{field: "something else"})
                self.assertNotEqual(machine.fingerprint(changed), first)

    def test_the_name_is_the_host_unless_given(self):
        context = sample_record()["context"]
        self.assertEqual(machine.machine_block(context)["name"], "some host")
        self.assertEqual(machine.machine_block(context, "rack-3")["name"], "rack-3")


if __name__ == "__main__":
    unittest.main()
