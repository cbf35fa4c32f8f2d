"""Tests of bench/run.sh --until-clear: the alpha spent on each look, the budget it
takes, and batches through bench/run.sh's main with made-up benches that stop when
the verdicts are clear or spend their budget, and records that bench/compare judges
as the batch did."""

import json
import re
import os
import shutil
import unittest

from fixtures import UntilClearBuilds, run_main
from shown.html.html_test import NEEDS_GNUPLOT
from harness.commands import compare as compare_cli
from harness.basics import sequential
from harness.measuring import batch
from harness.commands.option_values import budget
from harness.recorded.record import check_record


class Spending(unittest.TestCase):
    def test_the_looks_spend_alpha_and_no_more(self):
        cases = [
            (5, [5]),
            (6, [5, 6]),
            (8, [5, 6, 7, 8]),
            (20, [5, 8, 13, 20]),  # 5 × 4^(k/3): 5, 7.9, 12.6, 20
            (60, [5, 11, 26, 60]),
        ]
        for planned, expected in cases:
            with self.subTest(budget=planned):
                self.assertEqual(sequential.looks(planned), expected)
                shares = sequential.spending(planned)
                self.assertAlmostEqual(sum(shares), 0.05, places=15)
                self.assertTrue(all(share > 0 for share in shares))
        # Budget 20, power 3: the first look (5 of 20) spends (5/20)³ of 0.05, the last
        # 1 − (13/20)³ of it; a round that is no look, nothing.
        self.assertAlmostEqual(sequential.spent(5, 20), 0.05 / 64)
        self.assertAlmostEqual(sequential.spent(20, 20), 0.05 * (1 - 0.65**3))
        for repeats in (4, 6, 19, 21):
            self.assertEqual(sequential.spent(repeats, 20), 0.0)
        self.assertEqual(
            [sequential.next_look(n, 20) for n in (1, 5, 6, 13, 14, 21)], [5, 5, 8, 13, 20, None]
        )

    def test_with_pairs_at_once_each_look_falls_at_the_end_of_the_round_that_reaches_it(self):
        cases = [
            # pairs a round, planned pairs (whole rounds), the looks in pairs
            (7, 21, [7, 14, 21]),  # 5, 8, 13, 21 rounded up to whole rounds of 7
            (3, 21, [6, 9, 15, 21]),
            (7, 7, [7]),  # a budget of one round: one look, at its end
            (2, 6, [6]),  # no look before 5 pairs: the fewest whole rounds that hold them
        ]
        for pairs, planned, expected in cases:
            with self.subTest(pairs=pairs, budget=planned):
                self.assertEqual(sequential.looks(planned, pairs), expected)
                shares = sequential.spending(planned, step=pairs)
                self.assertAlmostEqual(sum(shares), 0.05, places=15)
        # The look at 14 of 21 pairs spends (14/21)³ − (7/21)³ of 0.05; the record says
        # its pairs, and compare judges it at that share.
        block = sequential.until_clear_block(21, 14, "clear", step=7)
        self.assertEqual((block["look"], block["looks"], block["pairs"]), (2, 3, 7))
        self.assertAlmostEqual(block["alpha"], 0.05 * ((2 / 3) ** 3 - (1 / 3) ** 3))
        stopped = sequential.until_clear_block(21, 14, "time", step=7)
        record = {"batch": {"until_clear": stopped}}
        self.assertAlmostEqual(sequential.record_alpha([record]), 0.05 * (1 - (1 / 3) ** 3))
        self.assertEqual(sequential.whole_rounds(20, 7), 21)

    def test_a_batch_stopped_by_its_budget_or_time_spends_what_the_looks_left_over(self):
        first = 0.05 * (5 / 20) ** 3
        second = 0.05 * ((8 / 20) ** 3 - (5 / 20) ** 3)
        cases = [
            # repeats, why it stopped: the look, the share its last round is judged at
            (8, "clear", 2, second),  # stopped on what it saw: the look's own share
            (8, "time", 2, 0.05 - first),  # stopped by the clock: all that is left
            (7, "time", None, 0.05 - first),  # on a round that is no look
            (20, "budget", 4, 0.05 * (1 - (13 / 20) ** 3)),
        ]
        for repeats, stopped, look, alpha in cases:
            with self.subTest(repeats=repeats, stopped=stopped):
                block = sequential.until_clear_block(20, repeats, stopped)
                self.assertEqual((block["look"], block["looks"]), (look, 4))
                self.assertAlmostEqual(block["alpha"], alpha, places=15)

    def test_a_comparison_is_judged_at_the_share_of_the_look_its_batch_stopped_on(self):
        block = sequential.until_clear_block(20, 8, "clear")
        record = {"batch": {"until_clear": dict(block, alpha=0.001)}}
        self.assertEqual(sequential.record_alpha([record, record]), 0.001)
        self.assertEqual(sequential.record_alpha([{"batch": None}, {"batch": {}}]), 0.05)
        # Stopped by its time on round 12 of 13 (no look), as the first --until-clear
        # stored it: judged at what the looks at 5, 7 and 9 left over.
        block = sequential.until_clear_block(13, 12, "time")
        record = {"batch": {"until_clear": dict(block, alpha=0.0)}}
        left = 0.05 * (1 - (9 / 13) ** 3)
        self.assertAlmostEqual(sequential.record_alpha([record, record]), left, places=15)
        self.assertAlmostEqual(block["alpha"], left, places=15)

    def test_the_rounds_that_run_the_limits(self):
        cases = [
            # rule, planned repeats: the rounds (of 1 to 20) that run the limits
            ("looks", 20, [1, 5, 8, 13, 20]),
            ("looks", 8, [1, 5, 6, 7, 8]),
            ("looks", 5, [1, 5]),
            ("looks", 60, [1, 5, 11]),  # 26 and 60 lie beyond round 20
            ("every", 8, list(range(1, 21))),
        ]
        for rule, planned, expected in cases:
            with self.subTest(rule=rule, planned=planned):
                ran = [n for n in range(1, 21) if sequential.runs_limits(n, planned, rule)]
                self.assertEqual(ran, expected)

    def test_the_budget_is_repeats_or_a_time(self):
        cases = [
            ("5", ("repeats", 5)),
            ("20", ("repeats", 20)),
            ("1000", ("repeats", 1000)),
            ("90s", ("seconds", 90)),
            ("40min", ("seconds", 2400)),
            ("2h", ("seconds", 7200)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(budget(text), expected)
        for text in ("4", "1001", "0", "40m", "-5", "1.5h", ""):
            with self.subTest(text=text), self.assertRaises(Exception):
                budget(text)


def seconds_of(text):
    """The seconds of a duration as the progress says it (12 min 5 s)."""
    units = {"h": 3600, "min": 60, "s": 1}
    parts = text.split()
    return sum(int(n) * units[unit] for n, unit in zip(parts[::2], parts[1::2]))


def scattered(number):
    """A setup's repeats 3 % up and down: the ID run unclear to the look at 8 repeats."""
    return (1.0, 1.03, 0.97)[number % 3]


# Two setups scattered in mirror: an A/A batch that stays unclear past round 7.
SCATTERED = (scattered, lambda number: 2 - scattered(number))


class UntilClearThroughMain(UntilClearBuilds):
    def test_a_clear_change_stops_on_the_first_look_and_compare_agrees(self):
        argv = ["--sink", "null", "--preset", "release,libcxx", "--until-clear"]
        argv += ["--budget", "8", "--json", str(self.dir / "r.json"), "--limits", "looks"]
        status, out, err = self.main(argv, (1.0, 1.2))
        self.assertEqual(status, 0, err)
        self.assertEqual([len(m.calls) for m in self.made], [11, 11])  # warm-up, 5 × 2
        # Budget 8: looks at 5, 6, 7, 8; the first spends (5/8)³ of 0.05.
        self.assertIn(
            "look 1 of 4 (5 repeats, alpha 0.012): B ID ms 1.20× (1.20–1.20; 98.78 %) slower\n", err
        )
        self.assertIn(
            "until clear: stopped after 5 repeats, on look 1 of 4: the verdict on the ID run "
            "time is clear",
            err,
        )
        for record in self.records():
            self.assertEqual(check_record(record), [])
            self.assertEqual(record["complete"], True)
            self.assertEqual((record["context"]["repeats"], len(record["repeats"])), (5, 5))
            block = record["batch"]["until_clear"]
            self.assertEqual((block["stopped"], block["look"], block["repeats"]), ("clear", 1, 5))
            self.assertAlmostEqual(block["alpha"], 0.05 * 125 / 512)
        # bench/compare judges the records at the look's share, as the batch did.
        names = [str(self.dir / f"r-{n}.json") for n in (1, 2)]
        status, compared, err = run_main(compare_cli.main, names)
        self.assertEqual(status, 0, err)
        self.assertIn("| 1.20× (1.20–1.20; 98.78 %) | slower (paired t, p < 0.001", compared)
        self.assertIn("held to 0.012,", compared)

    def test_an_aa_batch_with_scatter_spends_its_budget_with_no_change_called(self):
        # Each setup's repeats 3 % up and down in a pattern the other does not share.
        first = {1: 1.03, 2: 0.97, 3: 1.0, 4: 1.03, 5: 0.97, 6: 1.0}
        second = {1: 0.97, 2: 1.0, 3: 1.03, 4: 1.0, 5: 1.03, 6: 0.97}
        argv = ["--sink", "null", "--preset", "release,release", "--until-clear"]
        argv += ["--budget", "6", "--json", str(self.dir / "r.json"), "--limits", "looks"]
        status, out, err = self.main(argv, (1.0, 1.0), (first.get, second.get))
        self.assertEqual(status, 0, err)
        self.assertIn("look 2 of 2 (6 repeats", err)
        self.assertIn(
            "stopped after 6 repeats, on look 2 of 2: its budget of repeats is spent", err
        )
        self.assertIn("B ID ms 1.00× (0.94–1.06; 97.89 %) no clear difference", err)
        for record in self.records():
            self.assertEqual(record["batch"]["until_clear"]["stopped"], "budget")
            self.assertEqual(len(record["repeats"]), 6)
            self.assertEqual(record["context"]["repeats"], 6)  # not --repeat's default
        table = out.split("| figure |")[1]
        self.assertIn(
            "| 1.00× (0.94–1.06; 97.89 %) | no clear difference, could hide 6.5% slower", table
        )
        self.assertNotIn("| slower", table)
        self.assertNotIn("| faster", table)

    def stopped_and_resumed(self, argv, jitters, seconds=10, plot=()):
        """The batch of argv (with --seed 3) stopped by Ctrl-C as the second setup of
        round 7 begins its repeat, then resumed, and the same batch uninterrupted into
        w-N.json: the outputs of the three runs, the stopped records and the second
        run's fake benches."""
        argv = argv + ["--seed", "3"]
        second = batch.repeat_orders(2, 7, 3)[6][1]  # the setup that runs second in round 7
        stop_at = tuple(7 if index == second else None for index in range(2))
        json_of = ["--json", str(self.dir / "r.json")]
        stopped = self.main(argv + json_of + list(plot), (1.0, 1.0), jitters, stop_at, seconds)
        kept = self.records()
        for n in (1, 2):  # as they stopped, for bench/compare
            shutil.copy(self.dir / f"r-{n}.json", self.dir / f"s-{n}.json")
        self.made, self.clock.now = [], 0.0
        resumed = self.main(
            ["--resume", str(self.dir / "r-1.json")], (1.0, 1.0), jitters, seconds=seconds
        )
        benches = self.made
        self.made, self.clock.now = [], 0.0
        whole = self.main(
            argv + ["--json", str(self.dir / "w.json")], (1.0, 1.0), jitters, seconds=seconds
        )
        self.made = benches
        return (stopped, resumed, whole), kept, 1 - second

    def test_a_batch_stopped_early_is_judged_at_what_its_looks_left_and_resumes_its_plan(self):
        argv = ["--sink", "null", "--preset", "release,release", "--until-clear"]
        argv += ["--limits", "looks"]
        runs, kept, finished = self.stopped_and_resumed(argv, SCATTERED)
        (status, _, err), (resumed, _, resumed_err), (whole, _, whole_err) = runs
        self.assertEqual((status, resumed, whole), (130, 0, 0), resumed_err)
        stopped_err = err
        # Stopped in round 7, between the looks at 5 and 8 repeats: judged as it stopped,
        # at all that the look at 5, 0.05 × (5/20)³, left of 0.05; the setup that had
        # finished its repeat 7 keeps it apart, and the resume is offered.
        self.assertIn(f"the 6 finished repeats and setup {'AB'[finished]}'s repeat 7 in ", err)
        self.assertIn("(bench/run.sh --resume ", err.splitlines()[-1])
        for index, record in enumerate(kept):
            self.assertIs(record["complete"], False)
            self.assertEqual(len(record["repeats"]), 6)
            block = record["batch"]["until_clear"]
            self.assertEqual(
                (block["stopped"], block["look"], block["repeats"], block["budget"]),
                ("interrupted", None, 6, 20),
            )
            self.assertAlmostEqual(block["alpha"], 0.04921875)
            self.assertEqual("unpaired" in record["batch"], index == finished)
            self.assertIn("6 of 20 repeats measured: interrupted (SIGINT)", json.dumps(record))
        names = [str(self.dir / f"s-{n}.json") for n in (1, 2)]
        status, compared, err = run_main(compare_cli.main, names)
        self.assertEqual(status, 0, err)
        self.assertIn("held to 0.049,", compared)
        # The resume goes on with the plan: the kept repeat is not measured again, the
        # looks are on the same rounds at the same shares of alpha, and the records are
        # those of the batch run through without a stop.
        ran = [[call[1] for call in bench.calls if call[0] == "repeat"] for bench in self.made]
        self.assertEqual(ran[finished][0], 8)
        self.assertEqual(ran[1 - finished][0], 7)
        self.assertEqual(
            re.findall(r"^(?:look|\d+ repeats \(next).*$", stopped_err + resumed_err, re.M),
            re.findall(r"^(?:look|\d+ repeats \(next).*$", whole_err, re.M),
        )
        self.assertIn("look 2 of 4 (8 repeats, alpha 0.0024)", resumed_err)
        for made, other in zip(self.records(), self.records("w")):
            self.assertEqual(check_record(made), [])
            self.assertIs(made["complete"], True)
            self.assertEqual(made["repeats"], other["repeats"])
            self.assertNotIn("unpaired", made["batch"])
            spent = [made, other]
            for record in spent:
                record["batch"]["until_clear"].pop("seconds_spent")
            self.assertEqual(made["batch"]["until_clear"], other["batch"]["until_clear"])
            self.assertEqual(made["batch"]["until_clear"]["budget"], 20)

    def test_a_resume_refuses_a_plan_whose_shares_would_not_add_up(self):
        argv = ["--sink", "null", "--preset", "release,release", "--until-clear", "--seed", "3"]
        argv += ["--json", str(self.dir / "r.json")]
        status, _, err = self.main(argv, (1.0, 1.0), SCATTERED, (7, 7))
        self.assertEqual(status, 130, err)
        cases = [
            # what the records' plan says: what the refusal names
            ({"spending_power": 2.0}, "(4 looks, spending power 2)"),
            ({"looks": 3}, "(3 looks, spending power 3)"),
            ({}, None),
        ]
        kept = self.records()
        for changed, problem in cases:
            with self.subTest(changed=changed):
                for n, record in enumerate(kept, 1):
                    block = dict(record["batch"]["until_clear"], **changed)
                    record = dict(record, batch=dict(record["batch"], until_clear=block))
                    (self.dir / f"r-{n}.json").write_text(json.dumps(record))
                self.made = []
                status, _, err = self.main(["--resume", str(self.dir / "r-1.json")], (1.0, 1.0))
                if problem is None:
                    self.assertEqual(status, 0, err)
                    continue
                self.assertEqual(status, 2, err)
                self.assertIn(
                    f"is of a batch run until clear whose looks were planned by another rule "
                    f"{problem}: it is judged as it stopped; to measure more, run a new batch "
                    "with bench/run.sh --until-clear",
                    err,
                )
                self.assertEqual(self.made, [])

    @NEEDS_GNUPLOT
    def test_a_resumed_batch_run_until_clear_draws_the_chart_it_was_asked_for(self):
        chart = self.dir / "c.svg"
        argv = ["--sink", "null", "--preset", "release,libcxx", "--until-clear"]
        runs, _, _ = self.stopped_and_resumed(argv, SCATTERED, plot=["--plot", str(chart)])
        self.assertEqual([status for status, _, _ in runs], [130, 0, 0], runs[1][2])
        self.assertTrue(chart.read_text().rstrip().endswith("</svg>"))
        self.assertIn("until clear: stopped after", runs[1][2])

    def test_a_time_budget_keeps_its_plan_and_its_time_across_a_resume(self):
        # The batch of the test below at 400 times the pace (each setup's repeat 4000 s,
        # idbench alone 1000 s) and budget: 23 repeats planned after the first round,
        # which a stop in round 7 and a resume keep, as the time measured before it.
        def first(number):
            return (1.0, 1.03, 0.97)[number % 3]

        def second(number):
            return 2 - first(number)

        argv = ["--sink", "null", "--preset", "release,release", "--until-clear"]
        argv += ["--budget", "76000s", "--limits", "looks"]
        runs, kept, finished = self.stopped_and_resumed(argv, (first, second), seconds=4000)
        (status, _, stopped_err), (resumed, _, resumed_err), (whole, _, whole_err) = runs
        self.assertEqual((status, resumed, whole), (130, 0, 0), resumed_err)
        self.assertIn("until clear: 23 repeats fit in 21 h 6 min", stopped_err)
        self.assertNotIn("repeats fit", resumed_err)
        for record in kept:
            block = record["batch"]["until_clear"]
            self.assertEqual((block["budget"], block["budget_seconds"]), (23, 76000))
            # Rounds 1 and 5 with the limits (8000 s), four of idbench alone (2000 s) and
            # the finished setup's repeat 7 (1000 s).
            self.assertEqual(block["seconds_spent"], 25000)
            self.assertIn("6 of 23 repeats measured", json.dumps(record["warnings"]))
        lines = [line for bench in self.made for line in bench.log if " elapsed" in line]
        self.assertIn(f"repeat 7 of 23, setup {'AB'[1 - finished]} ", "\n".join(lines))
        for line in lines:
            # What was measured before, elapsed since the resume and left: the budget
            # planned, within the minute the lines round hours to.
            found = re.search(r": (.+) elapsed, about (.+) left$", line)
            self.assertTrue(found, line)
            total = 25000 + seconds_of(found.group(1)) + seconds_of(found.group(2))
            self.assertAlmostEqual(total, 76000, delta=61, msg=line)
        for err in (stopped_err, resumed_err, whole_err):
            self.assertNotIn(" of 1000", err)
        self.assertIn("look 3 of 4 (14 repeats, alpha 0.0092)", resumed_err)
        made, other = (
            records[0]["batch"]["until_clear"] for records in (self.records(), self.records("w"))
        )
        self.assertEqual(made, other)  # the seconds spent too: none measured twice
        self.assertEqual((made["stopped"], made["repeats"]), ("clear", 14))

    def test_a_time_budget_plans_its_looks_from_the_first_round(self):
        # Each setup's repeat takes 10 s on the made-up clock, idbench alone 2.5 s: the
        # first round (the limits) 20 s, a round of idbench alone 5 s, one on a look (the
        # limits again) 20 s. 190 s fits 23: 20 s, then the looks at 5, 8, 14 and 23 at
        # 20 s each and 18 rounds at 5 s (24 would be 195 s). At the first round's pace it
        # would be 9.
        def first(number):
            return (1.0, 1.03, 0.97)[number % 3]

        def second(number):
            return 2 - first(number)

        argv = ["--sink", "null", "--preset", "release,release", "--until-clear"]
        argv += ["--limits", "looks"]
        status, out, err = self.main(argv + ["--budget", "190s"], (1.0, 1.0), (first, second))
        self.assertEqual(status, 0, err)
        self.assertIn("until clear: 23 repeats fit in 3 min 10 s", err)
        self.assertIn("look 1 of 4 (5 repeats", err)
        # Between looks, the interval at the next look's level, as it narrows.
        self.assertIn("9 repeats (next: look 3 of 4 at 14 repeats, alpha 0.0092): B ID ms", err)
        # An A/A batch may stop on alike, never on a change.
        self.assertIn(
            "look 3 of 4 (14 repeats, alpha 0.0092): B ID ms 1.00× (0.96–1.04; 99.08 %) alike", err
        )
        self.assertIn(
            "stopped after 14 repeats, on look 3 of 4: the verdict on the ID run time is clear", err
        )
        # The progress counts to the planned repeats once they are known, before them to
        # as many as fit at the pace so far, and what is left from the runs to come, each
        # at its programs' pace: every line's time elapsed and left add up to the 190 s
        # planned (the first line knows no pace yet, and says the budget).
        lines = [line for bench in self.made for line in bench.log if "repeat " in line]
        self.assertRegex(
            "\n".join(lines),
            r"(^|\n)repeat 1 of those that fit in 3 min 10 s, setup [AB] \(release, null sink\): "
            r"0 s elapsed\n",
        )
        times = re.compile(r"^repeat (\d+) of (?:about )?23, .*: (.+) elapsed, about (.+) left$")
        for line in lines:
            self.assertNotIn("1000", line)
            if "those that fit" in line:
                continue
            found = times.match(line)
            self.assertTrue(found, line)
            self.assertAlmostEqual(
                seconds_of(found.group(2)) + seconds_of(found.group(3)), 190, delta=1, msg=line
            )
        self.assertEqual(len(lines), 2 * 14)

    def test_the_limits_run_in_the_first_round_and_at_the_looks_and_are_judged_there(self):
        # A 3 % scatter in each setup: the ID run stays unclear to the last look at 8.
        # (The fake bench's programs run one by one take no scatter: alike at once.)
        first = {1: 1.03, 2: 0.97, 3: 1.0, 4: 1.03, 5: 0.97, 6: 1.0, 7: 1.03, 8: 0.97}
        second = {n: 2 - scale for n, scale in first.items()}
        cases = [
            # --limits, interleave: the rounds run, those with the limits, what compare
            # says, and the seconds of the 8 rounds planned (a round 20 s with the limits,
            # 5 s of idbench alone), which each progress line's elapsed and left add up to
            (
                ["--limits", "looks"],
                "setup",
                8,
                [1, 5, 6, 7, 8],
                "judged on 5 of 8 rounds: the",
                115,
            ),
            (["--limits", "every"], "setup", 8, list(range(1, 9)), None, 160),
            (["--limits", "looks"], "program", 5, [1, 5], "judged on 2 of 5 rounds", 115),
            (["--limits", "looks"], "duet", 5, [1, 5], "judged on 2 of 5 rounds", 115),
        ]
        allowed = sorted(os.sched_getaffinity(0))
        for extra, interleave, rounds, with_limits, line, planned in cases:
            with self.subTest(extra=extra, interleave=interleave):
                if interleave == "duet" and len(allowed) < 2:
                    self.skipTest("a duet needs two CPUs, and this process may run on one")
                self.made = []
                argv = ["--sink", "null", "--preset", "release,release", "--until-clear"]
                argv += ["--budget", "8", "--interleave", interleave, "--seed", "5"]
                argv += ["--json", str(self.dir / "r.json")] + extra
                if interleave == "duet":
                    argv += ["--cpus", ",".join(map(str, allowed[-2:]))]
                status, out, err = self.main(argv, (1.0, 1.0), (first.get, second.get))
                self.assertEqual(status, 0, err)
                said = [line for made in self.made for line in made.log if "left" in line]
                self.assertTrue(said)
                for said_line in said:
                    found = re.search(r": ([^:]+) elapsed, about (.+) left$", said_line)
                    total = sum(seconds_of(found.group(n)) for n in (1, 2))
                    self.assertAlmostEqual(total, planned, delta=1, msg=said_line)
                for made, record in zip(self.made, self.records()):
                    self.assertEqual(check_record(record), [])
                    absent = [n for n, r in enumerate(record["repeats"], 1) if "absent" in r]
                    self.assertEqual(absent, sorted(set(range(1, rounds + 1)) - set(with_limits)))
                    rule = "every" if extra[1:] == ["every"] else "looks"
                    self.assertEqual(record["batch"]["until_clear"]["limits"], rule)
                    if interleave == "setup":
                        asked = [n for n, p in made.rounds.items() if "raw_limit" in p]
                        self.assertEqual(asked, with_limits)
                    else:
                        ran = [c for c in made.calls if c[:2] == ("program", "raw_limit")]
                        self.assertEqual(len(ran), len(with_limits))
                round_two = self.records()[0]["repeats"][1]
                if line is None:
                    self.assertNotIn("rounds: the limits", out)
                    self.assertEqual(round_two["raw_limit_ms"], 873)
                    continue
                self.assertEqual(
                    (round_two["raw_limit_ms"], round_two["wall_ms"]["raw_limit"]), (None, None)
                )
                self.assertEqual(round_two["order"], "idbench alone")
                self.assertEqual(round_two["absent"]["programs"][0], "raw_limit")
                # The records validate, and compare as the batch did, saying so.
                names = [str(self.dir / f"r-{n}.json") for n in (1, 2)]
                status, compared, err = run_main(compare_cli.main, names)
                self.assertEqual(status, 0, err)
                self.assertIn(line, compared)
                if interleave == "setup":
                    # Five pairs of the limits, of 0.97, 1.0, 1.03 and their mirrors.
                    self.assertIn(
                        "| RAW limit ms | 900 (873–927) | 900 (873–927) | 1.00 | "
                        "1.00× (0.82–1.22; 99.82 %) |",
                        compared,
                    )

    def test_what_it_refuses(self):
        cases = [
            (["--budget", "8"], "argument --budget: only with --until-clear"),
            (["--until-clear"], "argument --until-clear: needs two setups or more"),
            (
                ["--until-clear", "--preset", "release,libcxx", "--repeat", "7"],
                "takes its repeats from --budget, not --repeat",
            ),
            (["--until-clear", "--budget", "4"], "must be from 5 to 1000 repeats, not 4"),
            (
                ["--preset", "release,libcxx", "--limits", "looks"],
                "argument --limits: looks only with --until-clear",
            ),
            (
                ["--preset", "release,libcxx", "--limits", "once"],
                "argument --limits: once only with --until-clear",
            ),
            (["--until-clear", "--limits", "some"], "argument --limits: invalid choice: 'some'"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                status, out, err = self.main(["--sink", "null"] + argv, (1.0, 1.0))
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(self.made, [])


if __name__ == "__main__":
    unittest.main()
