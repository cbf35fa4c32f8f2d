"""Tests of records of several machines in bench/compare: grouped by machine, no
verdict across machines unless asked, a batch paired only on one machine, the flags of
names and fingerprints that disagree, records that cannot be who they say, and
directories of records."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import run_main, sample_record
from harness.commands import compare as compare_cli
from harness.basics.machine import machine_block

BATCH = {
    "id": "00000000000000aa",
    "seed": 1,
    "setups": ["release", "release"],
    "setup": 1,
    "interleave": "setup",
    "repeats": [{"order": [1, 2], "place": 1, "started": "2026-12-20T12:00:00Z"}] * 8,
}


# A minimum change that a 20 % change passes.
UNPAIRED_VERDICT = ["--min-change", "10"]
# Two separate records, 20 % apart: a change within the drift of separate runs.
SLOWER_SEPARATELY = (
    "slower; separate runs here have drifted by up to 35%: confirm in one batch with "
    "`bench/run.sh --preset A,B` (Welch t, p < 0.001, family p < 0.001; rank check p < 0.001)"
)


def repeats(factor=1.0, count=8):
    """Eight repeats a little apart, every time times factor."""
    return [
        {
            "raw_ms": round(1600 * factor * (1 + 0.01 * i)),
            "id_ms": round(33000 * factor * (1 + 0.01 * i)),
            "raw_limit_ms": 900,
            "id_write_limit_ms": 16500,
            "id_lookup_limit_ms": 27000,
            "peak_rss_kib": 40000,
            "order": "idbench first",
        }
        for i in range(count)
    ]


def on(name, factor=1.0, batch=None, kernel=None, **changes):
    """A sample record made on the machine named `name` (of another fingerprint when
    kernel is given)."""
    record = sample_record(repeats(factor), batch=batch and json.loads(json.dumps(batch)))
    if kernel:
        record["context"]["kernel"] = kernel
    record["machine"] = machine_block(record["context"], name)
    record.update(changes)
    return record


class Machines(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, document):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(document if isinstance(document, str) else json.dumps(document))
        return str(path)

    def compare(self, *records, options=()):
        paths = [self.write(f"r{i}.json", r) for i, r in enumerate(records)]
        return run_main(compare_cli.main, [*options, *paths])

    @staticmethod
    def row(out, label="ID ms"):
        line = next(line for line in out.splitlines() if line.startswith(f"| {label} |"))
        return [cell.strip() for cell in line.strip("|").split("|")]

    def test_two_machines_side_by_side_grouped_with_no_verdict(self):
        # Given A on db1, B on db2, C on db1: shown db1's two first, then db2's.
        data = self.dir / "comparison.json"
        status, out, err = self.compare(
            on("db1"),
            on("db2", 1.2),
            on("db1", 1.2),
            options=[*UNPAIRED_VERDICT, "--json", str(data)],
        )
        self.assertEqual(status, 0, err)
        # The data says so too, valid against its schema: db2's record, r1, no test.
        changes = {
            change["record"].rsplit("/", 1)[1]: (change["test"], change["verdict"])
            for figure in json.loads(data.read_text())["figures"]
            for change in figure["changes"]
            if figure["figure"] == "id_ms"
        }
        self.assertEqual(
            changes,
            {"r2.json": ("Welch t", "higher"), "r1.json": (None, "another machine")},
        )
        heads = next(line for line in out.splitlines() if line.startswith("|  | A: "))
        self.assertRegex(heads, r"A: \S+r0\.json on db1 \| B: \S+r2\.json on db1 \| C: \S+r1")
        self.assertEqual(
            self.row(out),
            [
                "ID ms",
                "34155 (33000–35310)",
                "40986 (39600–42372)",
                "1.20",
                "1.20× (1.17–1.23; 95 %)",
                SLOWER_SEPARATELY,
                "40986 (39600–42372)",
                "1.20",
                "n/a",
                "another machine",
            ],
        )
        self.assertIn("| db1 | 26da71b5092fd763 | vda | A, B |", out)
        self.assertIn("| db2 | 26da71b5092fd763 | vda | C |", out)
        self.assertIn("no verdict (--across-machines gives one)", out)
        # One machine's fingerprint under two names is flagged.
        self.assertIn(
            "- Warning (one-machine-two-names): db1 (A, B), db2 (C) have one fingerprint", out
        )
        self.assertNotIn("across-machines):", out)

    def test_across_machines_gives_verdicts_with_its_warning(self):
        status, out, err = self.compare(
            on("db1"),
            on("db2", 1.2, kernel="Linux 7"),
            options=["--across-machines", *UNPAIRED_VERDICT],
        )
        self.assertEqual(status, 0, err)
        self.assertEqual(self.row(out)[5], SLOWER_SEPARATELY)
        self.assertIn(
            "- Warning (across-machines): verdicts compare records of 2 machines, db1 (A); "
            "db2 (B): a difference may be the machines', not the setups'",
            out,
        )
        self.assertNotIn("one-machine-two-names", out)  # two fingerprints

    @unittest.skipUnless(shutil.which("gnuplot"), "the page's charts need gnuplot")
    def test_the_page_says_what_the_text_says(self):
        for options, shown in (
            ([], "another machine"),
            (["--across-machines"], "Warning (across-machines)"),
        ):
            with self.subTest(options=options):
                page = self.dir / "page.html"
                status, out, err = self.compare(
                    on("db1"), on("db2", 1.2), options=[*options, "--html", str(page)]
                )
                self.assertEqual(status, 0, err)
                self.assertIn(shown, out)
                text = page.read_text()
                self.assertIn(shown, text)
                self.assertIn("<h3>Machines</h3>", text)

    def test_one_machine_prints_as_before(self):
        status, out, err = self.compare(on("db1"), on("db1", 1.2), options=UNPAIRED_VERDICT)
        self.assertEqual(status, 0, err)
        self.assertNotIn("## Machines", out)
        self.assertNotIn(" on db1", out)
        self.assertEqual(self.row(out)[5], SLOWER_SEPARATELY)

    def test_one_name_with_two_fingerprints_is_flagged_and_compared(self):
        status, out, err = self.compare(
            on("db1"), on("db1", 1.2, kernel="Linux 7"), options=UNPAIRED_VERDICT
        )
        self.assertEqual(status, 0, err)
        self.assertRegex(
            out,
            r"- Warning \(machine-changed\): db1 has 2 fingerprints, 26da71b5092fd763 \(A\), "
            r"[0-9a-f]{16} \(B\): the machine changed",
        )
        self.assertIn("## Machines", out)
        self.assertEqual(self.row(out)[5], SLOWER_SEPARATELY)

    def test_a_batch_is_paired_only_on_one_machine(self):
        cases = [
            ("one machine", "db1", [], "paired t"),
            ("another name", "db2", ["--across-machines", *UNPAIRED_VERDICT], "Welch t"),
        ]
        for label, name, options, test in cases:
            with self.subTest(label):
                status, out, err = self.compare(
                    on("db1", batch=BATCH),
                    on(name, 1.2, batch=dict(BATCH, setup=2)),
                    options=options,
                )
                self.assertEqual(status, 0, err)
                self.assertIn(f"({test}, p < 0.001, ", self.row(out)[5])
                self.assertTrue(self.row(out)[5].startswith("slower"))

    def test_records_that_cannot_be_who_they_say_are_refused(self):
        forged = on("db1", batch=BATCH)
        forged["machine"]["fingerprint"] = "0123456789abcdef"
        cases = [
            (
                "one machine and batch, other identity fields",
                [on("db1", batch=BATCH), on("db1", batch=dict(BATCH, setup=2), kernel="Linux 7")],
                "r1.json and {dir}/r0.json claim machine db1 and batch 00000000000000aa, but "
                "differ in kernel: one batch runs on one machine",
            ),
            (
                "a fingerprint not of its fields",
                [on("db1"), forged],
                "r1.json: machine db1: fingerprint 0123456789abcdef is not that of its fields "
                "(26da71b5092fd763)",
            ),
            (
                "a name that is no file name",
                [on("db1"), on("../db1")],
                "r1.json: not a valid bench record: machine/name: '../db1' does not match",
            ),
        ]
        for label, records, message in cases:
            with self.subTest(label):
                status, out, err = self.compare(*records)
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(message.format(dir=self.dir), err)

    def test_a_directory_of_records(self):
        self.write("results/db2/2026-b.json", on("db2", 1.2))
        self.write("results/db1/2026-a.json", on("db1"))
        self.write("results/db1/2026-c.json", on("db1", 1.5))
        self.write("results/platforms.json", {"format": "idbench-platform-runs"})
        self.write("results/notes.txt", "not JSON, not a record")
        self.write("results/db2/notes.json", "not JSON, not a record")
        self.write("results/db2/empty.json", "")
        (self.dir / "results" / "db2" / "binary.json").write_bytes(b"\xff\xfe\x00")
        status, out, err = run_main(compare_cli.main, [str(self.dir / "results")])
        self.assertEqual(status, 0, err)
        not_json = 'not a bench record (not JSON, and no "format": "idbench-bench-record")'
        self.assertEqual(
            err.splitlines(),
            [
                f"bench/compare: skipped {self.dir}/results/db2/binary.json: {not_json}",
                f"bench/compare: skipped {self.dir}/results/db2/empty.json: {not_json}",
                f"bench/compare: skipped {self.dir}/results/db2/notes.json: {not_json}",
                f"bench/compare: skipped {self.dir}/results/platforms.json: not a bench record "
                '(JSON, but no "format": "idbench-bench-record")',
            ],
        )
        # Sorted by path: db1's two, then db2's; the first of them the baseline.
        self.assertIn("| db1 | 26da71b5092fd763 | vda | A, B |", out)
        self.assertEqual(self.row(out)[3], "1.50")
        self.assertEqual(self.row(out)[7], "1.20")

        baseline = str(self.dir / "results" / "db1" / "2026-c.json")
        status, out, err = run_main(
            compare_cli.main, ["--baseline", baseline, str(self.dir / "results")]
        )
        self.assertEqual(status, 0, err)
        heads = next(line for line in out.splitlines() if line.startswith("|  | A: "))
        self.assertEqual(heads.count("2026-c.json"), 1)
        self.assertIn("A: " + baseline, heads)
        self.assertEqual(self.row(out)[3], "0.67")

    def test_a_directory_with_what_cannot_be_compared_is_refused(self):
        other = on("db2")
        other["raw_bytes"] += 1
        cases = [
            ("another benchmark", other, "db2/x.json: measures another benchmark: raw_bytes is"),
            # Cut short: not JSON, but it claims to be a record.
            ("a damaged record", json.dumps(on("db2"), indent=2)[:300], "db2/x.json: not JSON"),
            ("a record with parts missing", {"format": "idbench-bench-record"}, "db2/x.json: "),
        ]
        for label, document, message in cases:
            with self.subTest(label):
                results = self.dir / label
                self.write(f"{label}/db1/a.json", on("db1"))
                self.write(f"{label}/db2/x.json", document)
                status, out, err = run_main(compare_cli.main, [str(results)])
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(message, err)
        self.write("alone/db1/a.json", on("db1"))
        status, _, err = run_main(compare_cli.main, [str(self.dir / "alone")])
        self.assertEqual(status, 2)
        self.assertIn("needs at least two records, found 1", err)


if __name__ == "__main__":
    unittest.main()
