"""Tests of a duet of several pairs at once (harness.measuring.duet, pairs > 1): every
run of every pair started behind one barrier, each on its CPU of the round; each
setup's repeats its rounds' pairs, placed with their round and pair; a stopped batch
going on at the next round; what bench/run.sh chooses when no way is asked for, and
what it refuses. The made-up programs are real processes that meet one another."""

import os
import shutil
import signal
import tempfile
import unittest
from pathlib import Path
from types import SimpleNamespace

from fixtures import Clock, FakeBench, MadeUpBuilds
from harness.measuring import duet, ways
from harness.measuring.batch import Begun, run_batch
from harness.recorded.record import check_record, load
from measuring.duet_test import DuetConfig, NotingBench, last_cpus


def interrupt():
    raise KeyboardInterrupt


class MeetingBench(NotingBench):
    """A noting bench (each program a real process pinned as the batch pins it) whose
    runs meet every other run of their round's program; its other pairs are noting
    benches of their own, noted in `lanes`; stop_at: the program number that Ctrl-C
    interrupts as it starts."""

    def __init__(self, config, clock, meet, count, stop_at=None):
        at = {stop_at: interrupt} if stop_at else None
        super().__init__(config, clock, seconds=0.05, at=at, meet=meet, count=count)
        self.stop_at, self.lanes = stop_at, []

    def lane(self, pair):
        made = MeetingBench(self.config, self.clock, self.meet, self.count, self.stop_at)
        made.log = self.log
        self.lanes.append(made)
        return made


def four_cpus():
    return last_cpus(4, "two pairs at once need four CPUs")


class TwoPairsAtOnce(unittest.TestCase):
    def batch(self, cpus, repeats, begun=None, stop_at=None):
        meet = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, meet)
        clock = Clock()
        benches = [
            MeetingBench(DuetConfig(tuple(cpus)), clock, meet, 4, stop_at=stop_at) for _ in "AB"
        ]
        made = run_batch(
            benches,
            ["release", "libcxx"],
            repeats,
            seed=7,
            clock=clock,
            interleave="duet",
            pairs=2,
            begun=begun,
        )
        return benches, made

    def test_every_run_of_both_pairs_ran_at_once_each_on_its_cpu_of_the_round(self):
        cpus = four_cpus()
        benches, (results, blocks) = self.batch(cpus, 4)  # two rounds of two pairs
        rounds = list(duet.duet_cpus(4, cpus, 2, seed=7))
        lanes = [[bench, *bench.lanes] for bench in benches]
        for index, setup in enumerate(lanes):
            for pair, bench in enumerate(setup):
                # Round r's runs of pair p: setup s on the round's CPU p × 2 + s.
                expected = [[rounds[n // 4][pair * 2 + index]] for n in range(8)]
                self.assertEqual([noted[3] for noted in bench.noted], expected)
                self.assertTrue(all(noted[4] for noted in bench.noted), bench.noted)
                self.assertEqual(bench.tags, [f"{'AB'[index]}{pair + 1}: "] * 2)
        for index, (result, block) in enumerate(zip(results, blocks)):
            self.assertEqual(len(result["repeats"]), 4)
            self.assertEqual(block["pairs"], 2)
            placed = [(entry["round"], entry["pair"]) for entry in block["repeats"]]
            self.assertEqual(placed, [(1, 1), (1, 2), (2, 1), (2, 2)])
            ran = [{program["cpu"] for program in entry["programs"]} for entry in block["repeats"]]
            self.assertEqual(ran, [{rounds[r][p * 2 + index]} for r in range(2) for p in range(2)])
        # The progress names every pair's CPU of each setup.
        line = next(line for line in benches[0].log if line.startswith("round 1 of 2"))
        a, b = rounds[0][0::2], rounds[0][1::2]
        self.assertIn(
            f"round 1 of 2, idbench, 2 pairs at once: setup A (release, null sink) on CPUs "
            f"{a[0]} {a[1]}, setup B (libcxx, null sink) on CPUs {b[0]} {b[1]}:",
            line,
        )

    def test_repeats_that_do_not_fill_a_round_are_measured_as_a_whole_round(self):
        cpus = four_cpus()
        _, (results, _) = self.batch(cpus, 3)
        self.assertEqual([len(result["repeats"]) for result in results], [4, 4])

    def test_a_batch_stopped_in_its_second_round_goes_on_there(self):
        cpus = four_cpus()
        kept = []
        begun = Begun(checkpoint=lambda results, blocks: kept.append((results, blocks)))
        with self.assertRaises(KeyboardInterrupt):
            self.batch(cpus, 4, begun=begun, stop_at=6)  # round 2's second program
        results, blocks = kept[-1]
        self.assertEqual([len(result["repeats"]) for result in results], [2, 2])
        again = Begun(
            batch_id=begun.batch_id,
            measured=[list(result["repeats"]) for result in results],
            placed=[list(block["repeats"]) for block in blocks],
        )
        benches, (results, blocks) = self.batch(cpus, 4, begun=again)
        rounds = list(duet.duet_cpus(4, cpus, 2, seed=7))
        for index, block in enumerate(blocks):
            placed = [(entry["round"], entry["pair"]) for entry in block["repeats"]]
            self.assertEqual(placed, [(1, 1), (1, 2), (2, 1), (2, 2)])
            # Only round 2 was measured again, on its own CPUs.
            self.assertEqual(len(benches[index].noted), 4)
            self.assertEqual({noted[3][0] for noted in benches[index].noted}, {rounds[1][index]})


class TheDefaultWay(unittest.TestCase):
    def test_pairs_at_once_on_the_null_sink_one_at_a_time_on_the_disk_or_one_cpu(self):
        null, disk = SimpleNamespace(sink="null"), SimpleNamespace(sink="disk")
        cases = [
            # setups, CPUs, the way and its pairs, its line
            ([null], range(15), ("setup", None), None),
            (
                [null, null],
                range(15),
                ("duet", 7),
                "interleaved in duet, 7 pairs at once on 14 of the 15 CPUs: every setup on "
                "the null sink (--interleave setup runs one at a time)",
            ),
            (
                [null, null, null],
                range(15),
                ("duet", 5),
                "interleaved in duet, 5 pairs at once on 15 of the 15 CPUs: every setup on "
                "the null sink (--interleave setup runs one at a time)",
            ),
            (
                [null, null],
                (4, 9, 10),
                ("duet", 1),
                "interleaved in duet, one pair at once on 2 of the 3 CPUs: every setup on "
                "the null sink (--interleave setup runs one at a time)",
            ),
            (
                [null, null],
                (3,),
                ("setup", None),
                "interleaved by setup: 1 CPU to run on, and running at once needs one for "
                "each of the 2 setups",
            ),
            (
                [null, disk],
                range(15),
                ("setup", None),
                "interleaved by setup: on the disk sink runs at once would share its device "
                "(--interleave duet runs them at once)",
            ),
        ]
        for setups, cpus, way, line in cases:
            with self.subTest(setups=len(setups), cpus=cpus, sinks=[s.sink for s in setups]):
                self.assertEqual(ways.default_way(setups, tuple(cpus)), (*way, line))


class PairsThroughMain(MadeUpBuilds):
    default_way = True  # a batch that asks for no way takes the default here

    def main(self, argv):
        def made(config, progress=None):
            bench = FakeBench(config, self.clock, seconds=1)
            self.made.append(bench)
            return bench

        return self.run_with(argv, made)

    def test_the_first_line_says_the_way_and_the_records_its_pairs(self):
        cpus = four_cpus()
        for signum in (signal.SIGINT, signal.SIGTERM):
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))
        record = self.dir / "r.json"
        argv = ["--sink", "null", "--preset", "release,libcxx", "--repeat", "4"]
        argv += ["--cpus", ",".join(map(str, cpus)), "--json", str(record)]
        status, out, err = self.main(argv)
        self.assertEqual(status, 0, err)
        self.assertEqual(
            err.splitlines()[0],
            "interleaved in duet, 2 pairs at once on 4 of the 4 CPUs: every setup on the null "
            "sink (--interleave setup runs one at a time)",
        )
        for number in (1, 2):
            made = load(self.dir / f"r-{number}.json")
            self.assertEqual(check_record(made), [])
            self.assertEqual((made["batch"]["interleave"], made["batch"]["pairs"]), ("duet", 2))
            self.assertEqual(len(made["repeats"]), 4)

    def test_pairs_the_cpus_cannot_hold_or_without_a_duet_are_refused(self):
        cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("a duet needs two CPUs, and this process may run on one")
        base = ["--sink", "null", "--preset", "release,libcxx", "--cpus", cpus]
        cases = [
            (
                ["--interleave", "duet", "--pairs", "2"],
                "argument --interleave: duet needs a CPU for each of the 2 setups' 2 pairs "
                "(4), and --cpus gives 2",
            ),
            (
                ["--interleave", "setup", "--pairs", "2"],
                "argument --pairs: only in duet (--interleave duet), which runs setups at once",
            ),
            (["--pairs", "0"], "argument --pairs: must be a whole number from 1 to 512, not '0'"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                status, out, err = self.main(base + extra)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(self.made, [])


if __name__ == "__main__":
    unittest.main()
