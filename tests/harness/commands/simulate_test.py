"""Tests of harness.commands.simulate (bench/simulate): what a comparison can see, measured by
simulation from given records."""

import dataclasses
import json
import math
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import run_main, sample_record
import numpy as np
from scipy import stats as scipy_stats

from harness import ROOT
from harness.worked_out.verdicts import figure_rows
from harness.commands import simulate
from harness.worked_out.simulation import model as simulate_model
from harness.worked_out.simulation import sequential as simulate_sequential
from harness.shown.simulation import table as simulate_table
from harness.basics import stats
from harness.recorded.record import load

LIMIT_NAMES = ("raw_limit", "id_write_limit", "id_lookup_limit")
HEAD = (
    "| comparison | repeats | A/A: any verdict | A/A: beyond the drift | finds 5% | finds 10% "
    "| finds 20% | repeats taken |"
)


def batch_of(baseline, other):
    """Two records of one batch of the same setup twice, from their ID figures."""
    block = {
        "id": "00000000000000aa",
        "seed": 1,
        "setups": ["release", "release"],
        "setup": 1,
        "interleave": "setup",
        "repeats": [
            {"order": [1, 2], "place": 1, "started": "2026-12-20T12:00:00Z"} for _ in baseline
        ],
    }
    records = []
    for number, values in enumerate((baseline, other), 1):
        repeats = [
            {
                "raw_ms": 1600,
                "id_ms": value,
                "raw_limit_ms": 900,
                "id_write_limit_ms": 16500,
                "id_lookup_limit_ms": 27000,
                "peak_rss_kib": 40000,
                "order": "idbench first",
            }
            for value in values
        ]
        records.append(sample_record(repeats, batch=dict(block, setup=number)))
    return records


def table(out):
    """The rows of the table of shares, split into cells."""
    lines = out.splitlines()
    start = lines.index(HEAD)
    return [
        [c.strip() for c in line.strip("|").split("|")] for line in lines[start + 2 : start + 9]
    ]


class Simulate(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def test_the_table_keeps_its_shape_and_prints_the_same_each_time(self):
        status, out, err = run_main(simulate.main, ["--seeds", "20"])
        self.assertEqual(status, 0, err)
        rows = table(out)
        self.assertEqual(
            [row[:2] for row in rows],
            [
                ["paired batch", "5"],
                ["paired batch", "10"],
                ["paired batch", "20"],
                ["unpaired records", "5"],
                ["unpaired records", "10"],
                ["unpaired records", "20"],
                ["paired batch, until clear", "≤ 20"],
            ],
        )
        for row in rows:
            self.assertEqual(len(row), 8)
            self.assertRegex(row[2], r"^\d{1,3}\.\d% \(\d{1,3}\.\d%–\d{1,3}\.\d%\)$")
            for cell in row[4:7]:
                self.assertRegex(cell, r"^\d{1,3}\.\d%$")
        self.assertEqual([row[3] == "—" for row in rows], [True] * 3 + [False] * 3 + [True])
        self.assertRegex(rows[-1][7], r"^\d+, \d+$")
        for said in (
            "- Repeats to find 10% in 90% of seeds, paired batch: ",
            "- Repeats to find 10% in 90% of seeds, unpaired records: ",
            "- The change of id_ms in the given A/A batches (what the default minimum change, "
            "5%, is no smaller than): ",
            "- The drift of separate records: ",
        ):
            self.assertIn(said, out)
        self.assertEqual(run_main(simulate.main, ["--seeds", "20"])[1], out)

    def test_the_defaults_and_the_false_alarms_of_1000_seeds(self):
        # At 1000 seeds, with the committed quiet records: the A/A share of a batch at
        # most 5 % within its binomial margin (the tests hold 5 % exactly, so a share
        # scatters about it), and under the default budget of a batch run until clear,
        # every look counted, at most 5 %; a change of 20 % found at 5 repeats, of 10 %
        # until clear in 80 % of seeds at least; separate records beyond their drift
        # within 5 %. The batches under a planted load: docs/bench/statistics.md, which docs_test
        # checks.
        status, out, err = run_main(simulate.main, [])
        self.assertEqual(status, 0, err)
        rows = table(out)
        for row in rows:
            with self.subTest(row=row[:2]):
                if row[3] != "—":  # separate records: beyond their drift
                    self.assertLessEqual(float(row[3].rstrip("%")), 5.0)
                else:
                    low = float(row[2].split("(")[1].split("%")[0])
                    self.assertLessEqual(low, 5.0)
        self.assertLessEqual(float(rows[-1][2].split("%")[0]), 5.0)
        self.assertGreaterEqual(float(rows[0][6].rstrip("%")), 50.0)
        self.assertGreaterEqual(float(rows[-1][5].rstrip("%")), 80.0)
        self.assertEqual((stats.MIN_CHANGE, stats.SEPARATE_DRIFT), (0.05, 0.35))
        # The release,release batch of docs/ shows the ID run 2.2 % slower.
        self.assertIn("is no smaller than): +2.2%", out)
        self.assertRegex(out, r"The drift of separate records: .* repeats: 29%")

    def test_the_default_batches_are_batches_it_takes_when_given(self):
        # What the defaults model the machine from is named in the first paragraph; given
        # again by --batch, each must pass as an A/A batch, and model the same machine.
        status, out, err = run_main(simulate.main, ["--seeds", "10"])
        self.assertEqual(status, 0, err)
        named = re.search(r"its logarithms\) from (.*):$", out.splitlines()[0]).group(1)
        given = []
        for pair in named.split(", "):
            given += ["--batch", ",".join(pair.split(" and "))]
        self.assertIn("docs/batch-aa-1.json,docs/batch-aa-2.json", given)
        status, again, err = run_main(simulate.main, ["--seeds", "10", *given])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(again, out)

    def test_the_scatter_comes_from_the_given_records(self):
        # Pair ratios e^0.1, e^-0.1, e^0.1, e^-0.1, 1: a standard deviation of 0.1 in
        # their logarithms; the repeats of B the same, those of A none: pooled √(0.04/8).
        base = [30000] * 5
        other = [round(30000 * math.exp(x)) for x in (0.1, -0.1, 0.1, -0.1, 0)]
        a, b = batch_of(base, other)
        machine = simulate.machine_of([(a, b)])
        self.assertAlmostEqual(machine.pair_scatter["id_ms"], 0.1, places=4)
        self.assertAlmostEqual(machine.repeat_scatter["id_ms"], math.sqrt(0.005), places=4)
        self.assertEqual(machine.pair_scatter["raw_ms"], 0)
        paths = []
        for name, record in (("a.json", a), ("b.json", b)):
            (self.dir / name).write_text(json.dumps(record))
            paths.append(str(self.dir / name))
        status, out, err = run_main(simulate.main, ["--seeds", "10", "--batch", ",".join(paths)])
        self.assertEqual(status, 0, err)
        self.assertIn("| id_ms | 0.100 | 0.071 |", out)
        self.assertRegex(out, r"is no smaller than\): [+-]0\.0%\n")

    def test_a_batch_that_is_not_a_over_a_is_refused_with_its_reason(self):
        a, b = batch_of([30000] * 5, [30000] * 5)
        other_batch = dict(b, batch=dict(b["batch"], id="00000000000000bb"))
        builds = [dict(r, batch=dict(r["batch"], setups=["release", "libcxx"])) for r in (a, b)]
        # Three setups, the first two alike: those two are an A/A batch.
        three = [
            dict(r, batch=dict(r["batch"], setups=["release", "release", "libcxx"])) for r in (a, b)
        ]
        cases = [
            ((a, b), None),
            (three, None),
            (
                builds,
                "its setups differ (release, libcxx): an A/A batch measures one setup "
                "twice (bench/run.sh --preset release,release)",
            ),
            (
                (three[0], dict(three[1], batch=dict(three[1]["batch"], setup=3))),
                "its setups differ (release, libcxx)",
            ),
            (
                (a, other_batch),
                "the records are of two batches (00000000000000aa, 00000000000000bb)",
            ),
            ((a, a), "both records are setup 1 of the batch"),
            ((a, dict(b, batch=None)), "a record of no batch"),
        ]
        for pair, reason in cases:
            with self.subTest(reason=reason):
                paths = []
                for name, record in zip(("a.json", "b.json"), pair):
                    (self.dir / name).write_text(json.dumps(record))
                    paths.append(str(self.dir / name))
                given = ",".join(paths)
                status, out, err = run_main(simulate.main, ["--seeds", "10", "--batch", given])
                if reason is None:
                    self.assertEqual(status, 0, err)
                    continue
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(
                    err.startswith(f"bench/simulate: --batch {given}: not an A/A batch: {reason}"),
                    err,
                )

    def test_bad_arguments_are_refused_with_their_reason(self):
        record = self.dir / "a.json"
        record.write_text(json.dumps(sample_record()))
        cases = [
            (["--batch", str(record)], "needs two records, A.json,B.json"),
            (["--batch", f"{record},{self.dir / 'none.json'}"], "none.json: no such file"),
            (["--seeds", "9"], "must be a whole number from 10 to 100000"),
            (["--ramp", "x"], "must be a percentage from 0 to 100"),
            (["--round", "300"], "needs a round's seconds with the limits and without"),
            (["--round", "300,x"], "not '300,x'"),
            (["--round", "0,0"], "not '0,0'"),
            (["--round", "120,120.5"], "S2 at most S1"),
            (["--round", "86400.5,1"], "at most 86400"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                status, out, err = run_main(simulate.main, argv)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)


class Minutes(unittest.TestCase):
    """The minutes a batch run until clear takes, from a round's seconds with the limits
    and without, and its A/A false alarms with the limits at the looks only."""

    def test_a_seeds_minutes_from_its_rounds(self):
        # Rounds 1, 5, 8, 13 and 20 of a budget of 20 run the limits under --limits looks.
        self.assertEqual(simulate_sequential.limits_rounds(20, 20, "looks"), [0, 4, 7, 12, 19])
        self.assertEqual(simulate_sequential.limits_rounds(6, 20, "every"), [0, 1, 2, 3, 4, 5])
        taken = simulate_sequential.Sequential(0.0, 0.0, np.array([5, 8, 20]), np.array([2, 3, 5]))
        # 2 × 120 s + 3 × 60 s; 3 × 120 s + 5 × 60 s; 5 × 120 s + 15 × 60 s.
        self.assertEqual(taken.minutes((120, 60)).tolist(), [7.0, 11.0, 25.0])

    def test_a_rounds_seconds_from_the_records_wall_clock(self):
        walls = [(60000, 1000, 20000, 30000), (70000, 2000, 30000, 40000), (50000, 0, 0, 0)]
        pair = batch_of([33000] * 3, [33000] * 3)
        for record in pair:
            for repeat, wall in zip(record["repeats"], walls):
                repeat["wall_ms"] = dict(zip(("idbench", *LIMIT_NAMES), wall))
        # Both setups' programs: rounds of 222, 284 and 100 s; idbench's 120, 140, 100 s.
        self.assertEqual(simulate_model.round_seconds([pair]), (222.0, 120.0))
        # Round 3 of idbench alone (--limits looks): a round without limits, only.
        for record in pair:
            record["repeats"][2]["wall_ms"].update(dict.fromkeys(LIMIT_NAMES))
        self.assertEqual(simulate_model.round_seconds([pair]), (253.0, 120.0))
        # With --durable: 2 points of 5 s measured in setup A's round 1, one refused by
        # the file system, and none in B's: the round 10 s longer.
        points = {"a": {"reason": None}, "b": {"reason": None}, "c": {"reason": "refused"}}
        pair[0]["repeats"][0]["durable"] = {"seconds": 5.0, "points": points, "reason": None}
        self.assertEqual(simulate_model.round_seconds([pair]), (258.0, 120.0))
        pair[1]["repeats"][0]["wall_ms"]["idbench"] = None  # no wall clock of its own
        self.assertIsNone(simulate_model.round_seconds([pair]))

    def test_a_duet_round_takes_the_longer_setup_s_time_of_each_program(self):
        walls = [(60000, 1000, 20000, 30000), (70000, 2000, 30000, 40000), (50000, 0, 0, 0)]
        pair = batch_of([33000] * 3, [33000] * 3)
        for later, record in enumerate(pair):
            record["batch"]["interleave"] = "duet"
            for repeat, wall in zip(record["repeats"], walls):
                wall = (wall[0] + 10000 * later, *wall[1:])  # B's idbench 10 s longer
                repeat["wall_ms"] = dict(zip(("idbench", *LIMIT_NAMES), wall))
        # The setups' programs ran at once: rounds of 121, 152 and 60 s; idbench's 70,
        # 80 and 60 s.
        self.assertEqual(simulate_model.round_seconds([pair]), (121.0, 70.0))

    def test_the_limits_at_the_looks_cost_no_false_alarm_and_fewer_minutes(self):
        argv = ["--seeds", "20", "--round", "300,120"]
        status, out, err = run_main(simulate.main, argv)
        self.assertEqual(status, 0, err)
        self.assertIn("from rounds of 300 s with the limits and 120 s without:", out)
        lines = out.splitlines()
        start = lines.index(
            "| limits | A/A: any verdict | finds 10% | repeats taken | rounds with the limits "
            "| minutes |"
        )
        # Seeds stop at 13 or 20 repeats: with the limits in every round 13 × 5 min or
        # 100 min; at the looks 4 × 5 + 9 × 2 = 38 min or 5 × 5 + 15 × 2 = 55 min.
        self.assertEqual(
            lines[start + 2 : start + 4],
            [
                "| every | 0.0% (0.0%–16.1%) | 95.0% | 16, 20 | 16 | 82.5, 100.0 |",
                "| looks | 0.0% (0.0%–16.1%) | 95.0% | 16, 20 | 4 | 46.5, 55.0 |",
            ],
        )

    def test_without_round_times_no_minutes_and_batch_takes_the_records(self):
        status, out, _ = run_main(simulate.main, ["--seeds", "10"])
        self.assertEqual(status, 0)
        self.assertNotIn("| limits |", out)  # the simulation as it was
        status, out, _ = run_main(simulate.main, ["--seeds", "10", "--round", "batch"])
        self.assertEqual(status, 0)
        # The committed A/A batch's median round: both setups' four programs, and idbench.
        self.assertIn("from rounds of 208 s with the limits and 90 s without:", out)

    def test_the_second_family_is_judged_on_the_rounds_with_the_limits(self):
        machine = simulate.machine_of(
            [tuple(load(ROOT / name) for name in pair) for pair in simulate.DEFAULT_BATCHES]
        )
        logs = simulate_model.simulated_logs(machine, True, 8, 0.0, 50, 1)
        column = [f.key for f in simulate_model.SIMULATED].index("raw_limit_ms")
        # At 8 repeats the looks of a budget of 8 leave the limits 5 rounds: judged, at
        # 4 not; the ID run is judged on all 8 either way.
        for rounds, verdicts in (([0, 4, 5, 6, 7], None), ([0, 4, 5, 6], {"too few repeats"})):
            with self.subTest(rounds=rounds):
                names, _ = simulate_model.judged(logs, True, 0.05, 0.05, 8, rounds)
                found = set(names[:, column].tolist())
                if verdicts:
                    self.assertEqual(found, verdicts)
                else:
                    self.assertNotIn("too few repeats", found)
        whole, _ = simulate_model.judged(logs, True, 0.05, 0.05, 8)
        some, _ = simulate_model.judged(logs, True, 0.05, 0.05, 8, [0, 4, 5, 6])
        first = [f.key for f in simulate_model.SIMULATED].index("id_ms")
        self.assertEqual(whole[:, first].tolist(), some[:, first].tolist())


class CountedFigures(unittest.TestCase):
    """The counted figures, where the records hold them: modelled beside the measured,
    each one's smallest change found by its own paired t in the second family."""

    def machine(self, scatter):
        machine = simulate.machine_of(
            [tuple(load(ROOT / name) for name in pair) for pair in simulate.DEFAULT_BATCHES]
        )
        key = "id_kernel_share"
        return dataclasses.replace(
            machine,
            typical={**machine.typical, key: 0.3},
            pair_scatter={**machine.pair_scatter, key: scatter},
        )

    def test_records_without_counters_model_none(self):
        machine = simulate.machine_of(
            [tuple(load(ROOT / name) for name in pair) for pair in simulate.DEFAULT_BATCHES]
        )
        self.assertEqual(machine.counted, ())
        self.assertEqual(simulate_table._smallest_change_lines(machine, 10, 1, 0.05), [])

    def test_a_steady_count_is_found_just_beyond_the_minimum_change(self):
        # Without scatter, a change is found once it is at least the minimum: the search's
        # first step (of 0.1 %) at or above it. Each minimum lies half a step from the
        # steps either side (0.05 %, far beyond the last bit of a log and exp), so the
        # step below is clearly short of it and the one found clearly beyond.
        machine = self.machine(0.0)
        for minimum, found in ((0.0495, 0.050), (0.0505, 0.051)):
            with self.subTest(minimum=minimum):
                self.assertAlmostEqual(
                    simulate_table.smallest_found_change(
                        machine, "id_kernel_share", 50, 1, minimum
                    ),
                    found,
                    delta=0.0001,
                )

    def test_a_scattered_count_is_found_at_the_second_familys_level(self):
        # The change a paired t of 5 repeats finds in 90 % of seeds at 0.05 / 10 (the
        # 9 other figures and this count), two-sided, from the noncentral t.
        scatter, family = 0.02, 10
        critical = scipy_stats.t.ppf(1 - 0.05 / family / 2, 4)

        def power(change):
            return scipy_stats.nct.sf(critical, 4, math.log1p(change) * math.sqrt(5) / scatter)

        low, high = 0.0, 1.0
        for _ in range(40):
            middle = (low + high) / 2
            low, high = (low, middle) if power(middle) >= 0.9 else (middle, high)
        found = simulate_table.smallest_found_change(
            self.machine(scatter), "id_kernel_share", 2000, 1, 0.0
        )
        self.assertAlmostEqual(found, high, delta=0.004)


class SameJudge(unittest.TestCase):
    """The simulation judges as bench/compare does: its simulated records, compared by
    bench/compare, get the same changes and verdicts."""

    def test_simulated_records_get_the_same_verdicts_from_bench_compare(self):
        machine = simulate.machine_of(
            [tuple(load(ROOT / name) for name in pair) for pair in simulate.DEFAULT_BATCHES]
        )
        # Large typical values, so that the records' whole numbers change nothing.
        machine = dataclasses.replace(machine, typical={key: 1e9 for key in machine.typical})
        keys = [figure.key for figure in simulate_model.SIMULATED]
        for paired, repeats, change in ((True, 5, 0.2), (False, 8, 0.5), (False, 5, 0.0)):
            a, b = simulate_model.simulated_values(machine, paired, repeats, change, 12, 5)
            logs = simulate_model.simulated_logs(machine, paired, repeats, change, 12, 5)
            names, drift = simulate_model.judged(logs, paired, stats.MIN_CHANGE)
            for seed in range(12):
                records = [
                    self.record(values, seed, repeats, paired, n) for n, values in ((1, a), (2, b))
                ]
                rows = figure_rows(records)
                for row in rows:
                    column = keys.index(row["figure"].key)
                    found = row["others"][0]["verdict"]
                    with self.subTest(paired=paired, seed=seed, figure=row["figure"].key):
                        self.assertEqual(found["verdict"], names[seed, column])
                        self.assertEqual(found.get("drift") is not None, drift[seed, column])
                self.assertEqual([row["figure"].key for row in rows], keys)

    def record(self, values, seed, repeats, paired, number):
        measured = [
            {key: round(float(values[key][seed, i])) for key in simulate_model.MEASURED}
            for i in range(repeats)
        ]
        for repeat in measured:
            repeat["order"] = "idbench first"
        block = {
            "id": "00000000000000aa" if paired else f"00000000000000a{number}",
            "seed": 1,
            "setups": ["release", "release"],
            "setup": number,
            "interleave": "setup",
            "repeats": [
                {"order": [1, 2], "place": 1, "started": "2026-12-20T12:00:00Z"}
                for _ in range(repeats)
            ],
        }
        return sample_record(measured, batch=block)


if __name__ == "__main__":
    unittest.main()
