"""Numbers the committed records in docs/ gave before the harness was rebuilt around
its tables, pinned: loading, reporting and comparing them must give them still."""

import unittest

from fixtures import run_main
from harness import ROOT
from harness.commands import compare as compare_cli
from harness.commands import report as report_cli
from harness.recorded.record import load

DOCS = ROOT / "docs"


def row(out, name):
    """The cells of the printed table's row that starts with name."""
    for line in out.splitlines():
        if line.startswith(f"| {name} |"):
            return [cell.strip() for cell in line.strip("|").split("|")]
    raise AssertionError(f"no row {name}")


class Kept(unittest.TestCase):
    def test_a_report(self):
        status, out, _ = run_main(report_cli.main, [str(DOCS / "bench-null.json")])
        self.assertEqual(status, 0)
        self.assertEqual(
            row(out, "RAW vs RAW limit")[3:],
            ["2565 (2123–3545)", "1252 (1177–1494)", "2.05", "2673 / 5475 MB/s"],
        )
        self.assertEqual(
            row(out, "ID vs ID lookup limit")[3:],
            ["94430 (88190–100679)", "84218 (76701–85853)", "1.15", "944 / 842 ns per line"],
        )
        self.assertIn("idbench peak resident memory: 39.2 (39.1–39.3) MiB", out)
        self.assertIn("and its run took 36.7 (27.3–42.5) times longer.", out)

    def test_comparisons_paired_and_unpaired(self):
        cases = [
            (
                ("batch-builds-1.json", "batch-builds-2.json"),
                "ID ms",
                "1.47× (1.34–1.62; 95 %)",
                "slower (paired t, p < 0.001, family p < 0.001)",
            ),
            # The ID run changed, so the other nine figures are tested, simultaneous at
            # 1 − 0.05 / 9: the interval shown is the one the verdict used.
            (
                ("batch-builds-1.json", "batch-builds-2.json"),
                "RAW ÷ RAW limit",
                "1.23× (0.95–1.58; 99.44 %)",
                "no clear difference, could hide 58% higher (paired t, p = 0.012, "
                "family p = 0.105)",
            ),
            (
                ("batch-builds-1.json", "batch-builds-2.json"),
                "ID ÷ ID write limit",
                "1.54× (1.09–2.17; 99.44 %)",
                "higher (paired t, p = 0.002, family p = 0.022)",
            ),
            # A batch run until clear, judged at the share of alpha its look spent.
            (
                ("until-clear-builds-1.json", "until-clear-builds-2.json"),
                "ID ms",
                "1.43× (1.07–1.92; 99.53 %)",
                "slower (paired t, p = 0.002, family p = 0.002)",
            ),
            # An A/A batch run until clear that spent its budget: judged at all that its
            # looks left over, the last look's 3.3 %.
            (
                ("until-clear-aa-1.json", "until-clear-aa-2.json"),
                "ID ms",
                "1.01× (0.95–1.07; 96.66 %)",
                "no clear difference, could hide 7.2% slower (paired t, p = 0.727, family "
                "p = 0.727)",
            ),
            (
                ("bench-null.json", "bench-null-again.json"),
                "ID ms",
                "0.98× (0.87–1.12; 95 %)",
                "no clear difference, could hide 13% faster (Welch t, p = 0.771, family "
                "p = 0.771; rank check p = 0.841)",
            ),
        ]
        for records, figure, change, verdict in cases:
            with self.subTest(records=records, figure=figure):
                status, out, _ = run_main(compare_cli.main, [str(DOCS / r) for r in records])
                self.assertEqual(status, 0)
                self.assertEqual(row(out, figure)[4:6], [change, verdict])

    def test_loaded_summaries_and_rates(self):
        record = load(DOCS / "batch-aa-1.json")
        self.assertEqual(len(record["repeats"]), 5)
        self.assertEqual(
            {part: record[part]["id_vs_id_write_limit"] for part in ("median", "min", "max")},
            {"median": 1.8988, "min": 1.7671, "max": 2.1405},
        )
        self.assertEqual(
            record["rates"],
            {
                "raw_mb_per_s": 2934,
                "raw_limit_mb_per_s": 5679,
                "id_ns_per_line": 427,
                "id_write_limit_ns_per_line": 225,
                "id_lookup_limit_ns_per_line": 349,
            },
        )
        # Its spread, stored when it was made, is worked out anew under today's rule.
        self.assertEqual([w["kind"] for w in record["warnings"]], ["virtualization"])


if __name__ == "__main__":
    unittest.main()
