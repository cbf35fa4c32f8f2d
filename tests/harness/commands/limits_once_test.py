"""Tests of bench/run.sh --until-clear --limits once (the default): the rounds run
idbench alone until the ID run's verdict is clear or the budget is spent, then one round
of the limits alone; a batch stopped in that round keeps its answer and --resume runs
that round only; and the stopping rule's plan with several pairs a round."""

import json
import os
import sys
import unittest
from unittest import mock

import numpy as np

from fixtures import UntilClearBuilds, run_main, sample_record
from harness.basics import sequential
from harness import ROOT
from harness.commands import compare as compare_cli
from harness.commands import simulate
from harness.recorded.record import load
from harness.measuring import batch
from harness.measuring.repeats import repeat_of
from harness.recorded.programs import BY_NAME
from harness.recorded.record import check_record
from harness.worked_out.simulation import sequential as simulate_sequential
from harness.worked_out.until_clear import UntilClear

LIMITS = ("raw_limit", "id_write_limit", "id_lookup_limit")


def scattered(number):
    """3 % up and down by repeat: an A/A batch unclear to the look at 8 repeats."""
    return (1.0, 1.03, 0.97)[number % 3]


class Rules(unittest.TestCase):
    def test_under_once_no_round_of_idbench_runs_the_limits_and_one_comes_after(self):
        ran = [n for n in range(1, 21) if sequential.runs_limits(n, 20, "once")]
        self.assertEqual(ran, [])
        cases = [
            # first, last round, budget: rounds of the limits counted (once's one after 20)
            (1, 20, 20, 1),
            (21, 20, 20, 1),  # after the last round of idbench, it is still to come
            (22, 20, 20, 0),  # in it: none after
            (1, 19, 20, 0),  # a span short of idbench's end
        ]
        for first, last, budget, expected in cases:
            with self.subTest(first=first, last=last):
                self.assertEqual(sequential.limits_rounds(first, last, budget, "once"), expected)

    def test_a_repeat_says_why_a_side_did_not_run_by_the_rule(self):
        idbench, limits = part(("idbench",), 2), part(LIMITS, 3)
        cases = [
            # rule, the part run: the order, what is absent and the reason's words
            ("looks", idbench, "idbench alone", list(LIMITS), "(--limits looks)"),
            (None, idbench, "idbench alone", list(LIMITS), "(--limits looks)"),
            ("once", idbench, "idbench alone", list(LIMITS), "(--limits once), as the verdict"),
            ("once", limits, "limits alone", ["idbench"], "this round ran the limits alone"),
        ]
        for rule, ran, order, absent, words in cases:
            with self.subTest(rule=rule, order=order):
                repeat = repeat_of(3, [ran], limits=rule)
                self.assertEqual(repeat["order"], order)
                self.assertEqual(repeat["absent"]["programs"], absent)
                self.assertIn(words, repeat["absent"]["reason"])
                self.assertEqual(repeat["id_ms"] is None, order == "limits alone")
                self.assertEqual(repeat["raw_limit_ms"] is None, order == "idbench alone")

    def test_the_simulated_minutes_count_the_round_of_the_limits(self):
        self.assertEqual(simulate_sequential.limits_rounds(20, 20, "once"), [])
        taken = simulate_sequential.Sequential(
            0.0, 0.0, np.array([5, 20]), np.array([0, 0]), np.array([1, 1])
        )
        # 5 × 2 min + the limits' 300 − 120 s; 20 × 2 min + 3 min.
        self.assertEqual(taken.minutes((300, 120)).tolist(), [13.0, 43.0])
        machine = simulate.machine_of(
            [tuple(load(ROOT / name) for name in pair) for pair in simulate.DEFAULT_BATCHES]
        )
        run = simulate_sequential.until_clear(machine, 0.1, 20, 1, 0.05, limits="once")
        self.assertEqual(run.limits_after.tolist(), [1] * 20)
        self.assertEqual(run.with_limits.tolist(), [0] * 20)


class OnceThroughMain(UntilClearBuilds):
    def compared(self, name="r"):
        status, out, err = run_main(
            compare_cli.main, [str(self.dir / f"{name}-{n}.json") for n in (1, 2)]
        )
        self.assertEqual(status, 0, err)
        return out

    def test_idbench_alone_until_the_answer_then_one_round_of_the_limits(self):
        mirrored = (scattered, lambda number: 2 - scattered(number))
        cases = [
            # scales, jitters, budget: idbench's rounds, why they ended, the look, its
            # line, and the lines compare prints as the look judged
            (
                (1.0, 1.2),
                (None, None),
                8,
                5,
                ("clear", 1, 0.05 * 125 / 512),
                "look 1 of 4 (5 repeats, alpha 0.012): B ID ms 1.20× (1.20–1.20; 98.78 %) slower",
                [
                    "| 1.20× (1.20–1.20; 98.78 %) | slower (paired t, p < 0.001",
                    "held to 0.012,",
                    "| RAW limit ms | 900 | 1080 | 1.20 | 1.20× | too few repeats |",
                ],
            ),
            (
                (1.0, 1.0),
                mirrored,
                6,
                6,
                ("budget", 2, 0.05 * (1 - (5 / 6) ** 3)),
                "look 2 of 2 (6 repeats, alpha 0.021): B ID ms 1.00× (0.93–1.08; 97.89 %) no clear",
                [
                    "| 1.00× (0.93–1.08; 97.89 %) | no clear difference",
                    "held to 0.021,",
                    "| RAW limit ms | 927 | 873 | 0.94 | 0.94× | too few repeats |",
                ],
            ),
        ]
        for scales, jitters, budget, rounds, (why, look, alpha), said, lines in cases:
            over = {"clear": "the verdict on the ID run time is clear"}.get(
                why, "its budget of repeats is spent"
            )
            with self.subTest(why=why):
                self.made = []
                argv = ["--sink", "null", "--preset", "release,libcxx", "--until-clear"]
                argv += ["--budget", str(budget), "--seed", "5", "--json", str(self.dir / "r.json")]
                seen = []  # the progress as the round of the limits begins
                at = {rounds + 1: lambda: seen.append(sys.stderr.getvalue())}
                status, out, err = self.main(argv, scales, jitters, at=at)
                self.assertEqual(status, 0, err)
                for made in self.made:
                    self.assertEqual(
                        made.rounds,
                        {n: ("idbench",) for n in range(1, rounds + 1)} | {rounds + 1: LIMITS},
                    )
                # The answer, and that the limits now run once, before their round begins.
                said_then = seen[0].splitlines()
                look_at = said_then.index(next(line for line in said_then if line.startswith(said)))
                self.assertEqual(
                    said_then[look_at + 1],
                    f"until clear: idbench's rounds are over ({over}); the limits now run "
                    "once, in a round of their own, for the record's other figures",
                )
                for record in self.records():
                    self.assertEqual(check_record(record), [])
                    self.assertIs(record["complete"], True)
                    block = record["batch"]["until_clear"]
                    self.assertEqual(
                        (block["stopped"], block["look"], block["repeats"], block["limits"]),
                        (why, look, rounds, "once"),
                    )
                    self.assertAlmostEqual(block["alpha"], alpha)
                    self.assertNotIn("limits_owed", block)
                    last = record["repeats"][-1]
                    self.assertEqual(len(record["repeats"]), rounds + 1)
                    self.assertEqual(
                        (last["order"], last["absent"]["programs"]), ("limits alone", ["idbench"])
                    )
                    self.assertIsNone(last["id_ms"])
                    self.assertIsNotNone(last["raw_limit_ms"])
                    for repeat in record["repeats"][:-1]:
                        self.assertEqual(repeat["order"], "idbench alone")
                        self.assertIsNone(repeat["raw_limit_ms"])
                compared = self.compared()
                for line in lines:
                    self.assertIn(line, compared)
                self.assertIn(
                    f"judged on 1 of {rounds + 1} rounds: the limits ran once, in a round of "
                    f"their own after idbench's; idbench's on {rounds} of {rounds + 1} rounds.",
                    compared,
                )

    def test_interleaved_by_program_or_in_duet_the_round_of_the_limits_runs_them_alone(self):
        allowed = sorted(os.sched_getaffinity(0))
        for interleave in ("program", "duet"):
            with self.subTest(interleave=interleave):
                if interleave == "duet" and len(allowed) < 2:
                    self.skipTest("a duet needs two CPUs, and this process may run on one")
                self.made = []
                argv = ["--sink", "null", "--preset", "release,libcxx", "--until-clear"]
                argv += ["--budget", "8", "--interleave", interleave, "--seed", "5"]
                argv += ["--json", str(self.dir / "r.json")]
                if interleave == "duet":
                    argv += ["--cpus", ",".join(map(str, allowed[-2:]))]
                status, out, err = self.main(argv, (1.0, 1.2))
                self.assertEqual(status, 0, err)
                for made, record in zip(self.made, self.records()):
                    ran = [call[1] for call in made.calls if call[0] == "program"]
                    self.assertEqual(ran, ["idbench"] * 5 + list(LIMITS))
                    self.assertEqual(check_record(record), [])
                    programs = [
                        entry["program"] for entry in record["batch"]["repeats"][5]["programs"]
                    ]
                    self.assertEqual(programs, list(LIMITS))
                    self.assertEqual(record["repeats"][5]["order"], "limits alone")
                compared = self.compared()
                self.assertIn(
                    "| 1.20× (1.20–1.20; 98.78 %) | slower (paired t, p < 0.001", compared
                )
                self.assertIn(
                    "| RAW limit ms | 900 | 1080 | 1.20 | 1.20× | too few repeats |", compared
                )

    def test_stopped_in_the_round_of_the_limits_it_keeps_the_answer_and_resumes_that_round(self):
        order = batch.repeat_orders(2, 6, 3)[5]  # the setups' order in round 6
        for stopped in (0, 1):  # the first of round 6 stopped, or the second
            with self.subTest(stopped=stopped):
                argv = ["--sink", "null", "--preset", "release,libcxx", "--until-clear"]
                argv += ["--budget", "8", "--seed", "3"]
                stop_at = tuple(6 if index == order[stopped] else None for index in range(2))
                self.made, self.clock.now = [], 0.0
                json_of = ["--json", str(self.dir / "r.json")]
                status, _, err = self.main(argv + json_of, (1.0, 1.2), stop_at=stop_at)
                self.assertEqual(status, 130, err)
                for index, record in enumerate(self.records()):
                    self.assertEqual(check_record(record), [])
                    self.assertIs(record["complete"], False)
                    self.assertEqual(len(record["repeats"]), 5)
                    block = record["batch"]["until_clear"]
                    self.assertEqual(
                        (block["stopped"], block["look"], block["repeats"], block["limits_owed"]),
                        ("clear", 1, 5, True),
                    )
                    self.assertAlmostEqual(block["alpha"], 0.05 * 125 / 512)
                    held = stopped == 1 and index == order[0]
                    self.assertEqual("unpaired" in record["batch"], held)
                # The stopped records hold the answer, judged as the look judged it.
                compared = self.compared()
                self.assertIn(
                    "| 1.20× (1.20–1.20; 98.78 %) | slower (paired t, p < 0.001", compared
                )
                self.assertIn("held to 0.012,", compared)
                self.made, self.clock.now = [], 0.0
                status, _, err = self.main(["--resume", str(self.dir / "r-1.json")], (1.0, 1.2))
                self.assertEqual(status, 0, err)
                # The round of the limits only, by the setups that had not finished it.
                for index, made in enumerate(self.made):
                    held = stopped == 1 and index == order[0]
                    self.assertEqual(made.rounds, {} if held else {6: LIMITS})
                self.assertNotIn("\nlook ", "\n" + err)  # no round of idbench, so no look
                self.assertIn(
                    "until clear: stopped after 5 repeats, on look 1 of 4: the verdict", err
                )
                self.made, self.clock.now = [], 0.0
                status, _, err = self.main(argv + ["--json", str(self.dir / "w.json")], (1.0, 1.2))
                self.assertEqual(status, 0, err)
                for made, whole in zip(self.records(), self.records("w")):
                    self.assertEqual(check_record(made), [])
                    self.assertIs(made["complete"], True)
                    self.assertEqual(made["repeats"], whole["repeats"])
                    self.assertNotIn("unpaired", made["batch"])
                    for record in (made, whole):
                        record["batch"]["until_clear"].pop("seconds_spent")
                    self.assertEqual(made["batch"]["until_clear"], whole["batch"]["until_clear"])

    def test_a_record_written_as_its_last_round_ended_resumes_to_its_end_measuring_nothing(self):
        # As a checkpoint after the last round leaves it, killed before the records were
        # written complete: its block says why the batch ended, nothing owed.
        argv = ["--sink", "null", "--preset", "release,libcxx", "--until-clear", "--budget", "8"]
        status, _, err = self.main(argv + ["--json", str(self.dir / "r.json")], (1.0, 1.2))
        self.assertEqual(status, 0, err)
        whole = self.records()
        for n, record in enumerate(whole, 1):
            (self.dir / f"r-{n}.json").write_text(json.dumps(dict(record, complete=False)))
        self.made = []
        status, _, err = self.main(["--resume", str(self.dir / "r-1.json")], (1.0, 1.2))
        self.assertEqual(status, 0, err)
        self.assertEqual([made.rounds for made in self.made], [{}, {}])
        for made, before in zip(self.records(), whole):
            self.assertIs(made["complete"], True)
            self.assertEqual(made["repeats"], before["repeats"])
            self.assertEqual(made["batch"]["until_clear"]["stopped"], "clear")


def part(programs, value):
    """The (figures, wall clock) part of the programs, each figure `value`."""
    figures = {key: value for name in programs for key in BY_NAME[name].figures}
    return figures, dict.fromkeys(programs, 1000)


def pair_repeats(first, count, scale, jitter, limits_alone=False):
    """A setup's repeats first to first + count − 1 (from 1) of idbench alone, its ID run
    33 s times scale and jitter(number), or of the limits alone."""
    made = []
    for number in range(first, first + count):
        made_part = part(LIMITS, 900) if limits_alone else part(("idbench",), 1600)
        if not limits_alone:
            made_part[0]["id_ms"] = round(33000 * scale * jitter(number))
        made.append(repeat_of(number, [made_part], limits="once"))
    return made


class PairsAtOnce(unittest.TestCase):
    """The stopping rule of a batch that measures 3 pairs a round, fed each round's 3
    repeats a setup."""

    def until(self, budget, said):
        self.looked = []  # the blocks each look judges its records by

        def made(index, result, block):
            self.looked.append(block)
            placed = [{"order": [1, 2], "place": 1, "started": "2027-01-04T09:00:00Z"}]
            batch_block = {
                "id": "b",
                "seed": 1,
                "setups": ["a", "b"],
                "setup": index + 1,
                "interleave": "setup",
                "repeats": placed * len(result["repeats"]),
                "until_clear": block["until_clear"],
            }
            return sample_record([dict(r) for r in result["repeats"]], batch=batch_block)

        lines = []
        until = UntilClear(budget, made, lines.append, said, pairs=3)
        return until, lines

    def run_rounds(self, until, scales, jitter, rounds=20):
        """Round after round of 3 pairs until it stops; the rounds' programs."""
        repeats = [[], []]
        programs = []
        for number in range(1, rounds + 1):
            asked = until.programs(number)
            programs.append(asked)
            alone = "idbench" not in asked
            for index in (0, 1):
                side = jitter if index == 0 else (lambda n: 2 - jitter(n))
                repeats[index] += pair_repeats(
                    len(repeats[index]) + 1, 3, scales[index], side, limits_alone=alone
                )
            results = [{"repeats": list(r)} for r in repeats]
            if until(number, results, lambda n, p: 1.0):
                return programs
        self.fail("it did not stop")

    def test_the_looks_fall_at_the_end_of_the_round_that_reaches_each(self):
        wide = {0: 1.0, 1: 1.3, 2: 0.7}  # 30 % up and down: unclear to the last look

        def looked(rows, look, number):
            return f"{number} {look['repeats']} {look['look']}"

        until, lines = self.until(("repeats", 20), looked)
        self.assertEqual((until.planned, until.most_repeats()), (21, 24))
        programs = self.run_rounds(until, (1.0, 1.0), lambda n: wide[n % 3])
        said = [line.split() for line in lines if line[0].isdigit()]
        self.assertEqual(
            [int(number) for number, look, _ in said if number == look], [6, 9, 15, 21]
        )
        self.assertEqual(programs[:7], [("idbench",)] * 7)
        self.assertEqual(programs[7:], [LIMITS])  # the eighth round, the limits alone
        block = until.block()
        self.assertEqual(
            (block["stopped"], block["repeats"], block["look"], block["pairs"]),
            ("budget", 21, 4, 3),
        )

    def test_a_clear_change_stops_idbench_on_the_first_look_at_6_pairs(self):
        until, lines = self.until(("repeats", 20), lambda rows, look, number: str(number))
        programs = self.run_rounds(until, (1.0, 1.2), lambda n: 1.0)
        self.assertEqual(programs, [("idbench",), ("idbench",), LIMITS])
        block = until.block()
        self.assertEqual(
            (block["stopped"], block["repeats"], block["look"], block["looks"], block["pairs"]),
            ("clear", 6, 1, 4, 3),
        )
        self.assertAlmostEqual(block["alpha"], 0.05 * (6 / 21) ** 3)
        # The look judges its records by their rounds, as the records will be judged.
        look = self.looked[-1]
        self.assertEqual(look["pairs"], 3)
        self.assertEqual([place["round"] for place in look["repeats"]], [1, 1, 1, 2, 2, 2])

    def test_a_time_budget_keeps_a_round_of_the_limits_at_the_end(self):
        # Round 1 of idbench alone took 5 s of the clock; the limits, not yet run, are
        # planned at twice that, 10 s: 5 + 5 (r − 1) + 10 s for r rounds.
        cases = [
            # seconds of the budget, the limits' round's (None: not yet run): repeats
            (104, None, 18),  # 18 rounds: 100 s; 19: 105 s
            (106, None, 19),
            (106, 20.0, 17),  # its own pace known: 17 rounds, 105 s
        ]
        for seconds, limits, expected in cases:
            with self.subTest(seconds=seconds, limits=limits):
                clock = mock.Mock(side_effect=[0.0, 5.0, 5.0])

                def round_seconds(number, programs):
                    return 5.0 if "idbench" in programs else limits

                until = UntilClear(("seconds", seconds), None, lambda line: None, None, clock=clock)
                self.assertIs(until(1, [{"repeats": [{}]}] * 2, round_seconds), False)
                self.assertEqual(until.planned, expected)


if __name__ == "__main__":
    unittest.main()
