"""Tests of a batch's records written as it goes (harness.measuring.checkpoint) and of a stopped
batch taken up again (harness.measuring.resume), through bench/run.sh's main with made-up
benches: what a signal, a failed repeat or kill -9 leaves, what --resume completes
and what it refuses."""

import json
import os
import re
import shutil
import signal
import tempfile
import unittest
from unittest import mock

from fixtures import Clock, Config, FakeBench, MadeUpBuilds, run_main
from shown.html.html_test import NEEDS_GNUPLOT
from harness import BenchError
from harness.measuring import batch
from harness.commands import compare as compare_cli
from harness.commands import report as report_cli
from harness.recorded.record import check_record, load
from harness.measuring.resume import Resumed, resumed_results

ARGV = ["--sink", "null", "--preset", "release,libcxx", "--repeat", "3", "--seed", "11"]


class ThroughMain(MadeUpBuilds):
    def setUp(self):
        super().setUp()
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))
        # Ctrl-C as Python has it by default, whatever a test before left.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        self.json = self.dir / "r.json"
        self.files = [self.dir / "r-1.json", self.dir / "r-2.json"]

    def main(self, argv, at=None):
        """main with two made-up setups; at: what to do at the start of a repeat (of
        the first bench that reaches it), by its number."""
        made, hooks = [], dict(at or {})

        def bench(config, progress=None):
            fake = FakeBench(config, self.clock, scale=1.0 + 0.2 * len(made))
            fake.at = hooks  # shared: each hook runs once, in whichever setup comes first
            made.append(fake)
            return fake

        status, out, err = self.run_with(argv, bench)
        self.made = made
        return status, out, err

    def once(self, action):
        """A hook that acts the first time only (every setup of a repeat calls it)."""
        state = {"done": False}

        def hook():
            if not state["done"]:
                state["done"] = True
                action()

        return hook

    def stopped_run(self, action, number=2):
        return self.main(ARGV + ["--json", str(self.json)], at={number: self.once(action)})


class Stopping(ThroughMain):
    def test_a_run_stopped_keeps_every_finished_repeat_and_says_why(self):
        def fail():
            raise BenchError("idbench ended with status 1")

        cases = [
            (
                "Ctrl-C",
                lambda: (_ for _ in ()).throw(KeyboardInterrupt()),
                130,
                "interrupted (SIGINT)",
            ),
            ("SIGTERM", lambda: os.kill(os.getpid(), signal.SIGTERM), 143, "terminated (SIGTERM)"),
            ("SIGHUP", lambda: os.kill(os.getpid(), signal.SIGHUP), 129, "hung up (SIGHUP)"),
            ("a failed repeat", fail, 1, "repeat 2 failed: idbench ended with status 1"),
        ]
        for name, action, status, why in cases:
            with self.subTest(name):
                for path in self.files:
                    path.unlink(missing_ok=True)
                got, out, err = self.stopped_run(action)
                self.assertEqual(got, status, err)
                self.assertNotIn("Traceback", err)
                if name != "a failed repeat":
                    why += " during repeat 2"
                for path in self.files:
                    record = json.loads(path.read_text())
                    self.assertEqual(check_record(record), [])
                    self.assertIs(record["complete"], False)
                    self.assertEqual(len(record["repeats"]), 1)
                    self.assertEqual(len(record["batch"]["repeats"]), 1)
                    self.assertIn(
                        {"kind": "incomplete", "message": f"1 of 3 repeats measured: {why}"},
                        record["warnings"],
                    )
                last = err.splitlines()[-1]
                self.assertIn(f"{self.files[0]}, {self.files[1]}", last)
                self.assertIn(f"--resume {self.files[0]}", last)
                self.assertEqual(self.made[0].calls[-1][0], "repeat")
                for fake in self.made:  # every work directory removed
                    self.assertFalse(fake.config.work.exists())

    def test_each_finished_repeat_is_on_disk_before_the_next_begins(self):
        # What kill -9 during repeat 3 leaves, at the start of each setup's: the records
        # of repeats 1 and 2, and once the first setup has finished its repeat 3, that
        # one in its record, kept apart from the pairs.
        seen = []

        def look():
            seen.append([json.loads(path.read_text()) for path in self.files])

        status, _, err = self.main(ARGV + ["--json", str(self.json)], at={3: look})
        self.assertEqual(status, 0, err)
        self.assertEqual(len(seen), 2)
        for records in seen:
            for record in records:
                self.assertEqual(check_record(record), [])
                self.assertIs(record["complete"], False)
                self.assertEqual(len(record["repeats"]), 2)
                self.assertIn(
                    "2 of 3 repeats measured: the run was still going", json.dumps(record)
                )
        first = batch.repeat_orders(2, 3, 11)[2][0]  # the setup that runs first in repeat 3
        held = [["unpaired" in record["batch"] for record in records] for records in seen]
        self.assertEqual(held, [[False, False], [index == first for index in range(2)]])
        self.assertEqual(
            seen[1][first]["batch"]["unpaired"]["repeat"]["id_ms"], 33000 + 6600 * first
        )
        for path in self.files:  # and once complete, the whole record
            record = json.loads(path.read_text())
            self.assertIs(record["complete"], True)
            self.assertNotIn("incomplete", [w["kind"] for w in record["warnings"]])
            self.assertEqual(len(record["repeats"]), 3)

    def test_report_and_compare_read_a_stopped_record_with_its_warning(self):
        self.stopped_run(lambda: os.kill(os.getpid(), signal.SIGTERM))
        status, out, err = run_main(report_cli.main, [str(self.files[0])])
        self.assertEqual(status, 0, err)
        self.assertIn(
            "Warning (incomplete): 1 of 3 repeats measured: terminated (SIGTERM) during "
            "repeat 2 (bench/run.sh --resume RECORD",
            out,
        )
        self.assertIs(load(self.files[0])["complete"], False)
        status, out, err = run_main(compare_cli.main, [str(p) for p in self.files])
        self.assertEqual(status, 0, err)
        self.assertIn("1 of 3 repeats measured: terminated (SIGTERM)", out + err)

    def test_without_json_a_stopped_run_keeps_its_records_in_the_temporary_directory(self):
        scratch = self.dir / "tmp"
        scratch.mkdir()
        with mock.patch.object(tempfile, "tempdir", str(scratch)):
            status, _, err = self.main(ARGV, at={2: self.once(lambda: os.kill(os.getpid(), 15))})
            self.assertEqual(status, 143)
            kept = sorted(scratch.glob("idbench-records.*/record-*.json"))
            self.assertEqual(len(kept), 2)
            self.assertIn(f"{kept[0]}, {kept[1]}", err.splitlines()[-1])
            self.assertEqual(len(load(kept[1])["repeats"]), 1)
            shutil.rmtree(kept[0].parent)
            status, _, err = self.main(ARGV)  # complete: nothing left behind
            self.assertEqual(status, 0, err)
            self.assertEqual(list(scratch.iterdir()), [])

    def test_stopped_before_any_repeat_finished_leaves_no_record(self):
        status, _, err = self.stopped_run(lambda: os.kill(os.getpid(), signal.SIGINT), 1)
        self.assertEqual(status, 130)
        self.assertEqual(
            err.splitlines()[-1],
            "bench/run.sh: interrupted (SIGINT) during repeat 1: no repeat had finished in every "
            "setup, so there is no record to resume: the same command starts the batch anew",
        )
        self.assertFalse(any(path.exists() for path in self.files))


class Resuming(ThroughMain):
    def uninterrupted(self):
        """The records of the same batch, run through without a stop."""
        whole = self.dir / "whole"
        whole.mkdir()
        status, _, err = self.main(ARGV + ["--json", str(whole / "w.json")])
        self.assertEqual(status, 0, err)
        return [load(whole / f"w-{n}.json") for n in (1, 2)]

    def test_resume_completes_the_batch_in_the_orders_of_an_uninterrupted_run(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum):
                self.stopped_run(lambda: os.kill(os.getpid(), signum))
                first = json.loads(self.files[0].read_text())
                status, out, err = self.main(["--resume", str(self.files[1])])
                self.assertEqual(status, 0, err)
                # The repeats left, from repeat 2, and nothing else.
                numbers = [call[1] for call in self.made[0].calls if call[0] == "repeat"]
                self.assertEqual(numbers, [2, 3])
                records = [load(path) for path in self.files]
                whole = self.uninterrupted()
                shutil.rmtree(self.dir / "whole")
                self.assertEqual(records[0]["repeats"][0], first["repeats"][0])
                self.assertEqual(records[0]["context"], first["context"])
                for record, other in zip(records, whole):
                    self.assertEqual(check_record(json.loads(json.dumps(record))), [])
                    self.assertIs(record["complete"], True)
                    self.assertEqual(len(record["repeats"]), 3)
                    self.assertNotIn("incomplete", [w["kind"] for w in record["warnings"]])
                    orders = [placed["order"] for placed in record["batch"]["repeats"]]
                    self.assertEqual(orders, [p["order"] for p in other["batch"]["repeats"]])
                    self.assertEqual(record["batch"]["id"], first["batch"]["id"])
                self.assertEqual(
                    [p["order"] for p in records[0]["batch"]["repeats"]],
                    [[i + 1 for i in order] for order in batch.repeat_orders(2, 3, 11)],
                )

    def test_resume_works_in_the_dirs_the_batch_worked_in(self):
        where = self.dir / "where"
        where.mkdir()
        argv = ARGV + ["--json", str(self.json), str(where)]
        self.main(argv, at={2: self.once(lambda: os.kill(os.getpid(), signal.SIGTERM))})
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 0, err)
        self.assertEqual({fake.config.work.parent for fake in self.made}, {where})
        self.main(argv, at={2: self.once(lambda: os.kill(os.getpid(), signal.SIGTERM))})
        where.rename(self.dir / "moved")
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 2)
        self.assertIn(f"was measured in {where}, which is gone: give DIRs", err)
        status, _, err = self.main(["--resume", str(self.files[0]), str(self.dir / "moved")])
        self.assertEqual(status, 0, err)

    def test_resume_refuses_what_it_cannot_continue(self):
        self.stopped_run(lambda: os.kill(os.getpid(), signal.SIGTERM))
        stopped = json.loads(self.files[0].read_text())
        other_commit = dict(stopped, context=dict(stopped["context"], project_version="0abc123"))
        cases = [
            (["--repeat", "5"], None, "was made with --repeat 3, not 5: give the same options"),
            (["--seed", "12"], None, "was made with --seed 11, not 12"),
            (["--sink", "disk"], None, "was made with --sink null, not disk"),
            (["--preset", "release"], None, "was made with --preset release,libcxx, not release"),
            ([], other_commit, "made by the commit 0abc123, but this checkout gives"),
        ]
        for extra, changed, problem in cases:
            with self.subTest(extra=extra, changed=bool(changed)):
                if changed:
                    self.files[0].write_text(json.dumps(changed))
                status, out, err = self.main(["--resume", str(self.files[0])] + extra)
                self.assertEqual(status, 2, err)
                self.assertIn(problem, err)
                self.assertEqual(json.loads(self.files[1].read_text())["complete"], False)
        self.files[0].write_text(json.dumps(stopped))
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 0, err)
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 2)
        self.assertIn("is complete: there is nothing left to measure", err)

    def test_a_resume_stopped_before_its_first_repeat_ends_leaves_the_records_to_resume(self):
        self.stopped_run(lambda: os.kill(os.getpid(), signal.SIGTERM))
        stopped = [path.read_text() for path in self.files]
        hook = self.once(lambda: os.kill(os.getpid(), signal.SIGTERM))
        status, _, err = self.main(["--resume", str(self.files[0])], at={2: hook})
        self.assertEqual(status, 143, err)
        self.assertEqual(
            err.splitlines()[-1],
            f"bench/run.sh: terminated (SIGTERM) during repeat 2: the 1 finished repeat still "
            f"in {self.files[0]}, {self.files[1]} (bench/run.sh --resume {self.files[0]} "
            "measures the rest)",
        )
        self.assertEqual([path.read_text() for path in self.files], stopped)
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 0, err)

    def test_interleaved_by_program_a_stopped_rounds_finished_repeat_is_kept(self):
        # Ctrl-C as the second setup begins the last program of repeat 2: the first has
        # finished its repeat 2, which its record keeps, valid, and the resume does not
        # measure again; the second's programs of it, no whole repeat, are measured anew.
        programs = batch.program_orders(2, 3, 11)
        last, order = list(programs)[1][-1]
        measure = FakeBench.measure_program
        seen = []

        def stopping(bench, program):
            seen.append(program)
            # Repeat 1's eight, repeat 2's first three programs of both, then two.
            if len(seen) == 2 * 4 + 2 * 3 + 2:
                raise KeyboardInterrupt
            return measure(bench, program)

        argv = ARGV + ["--interleave", "program", "--json", str(self.json)]
        with mock.patch.object(FakeBench, "measure_program", stopping):
            status, _, err = self.main(argv)
        self.assertEqual(status, 130, err)
        records = [load(path) for path in self.files]
        held = [record["batch"].get("unpaired") for record in records]
        self.assertEqual([one is not None for one in held], [i == order[0] for i in range(2)])
        self.assertEqual([p["program"] for p in held[order[0]]["place"]["programs"]][-1], last)
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 0, err)
        ran = [
            [c[1] for c in fake.calls if c[0] == "program" and c[2] is fake] for fake in self.made
        ]
        self.assertEqual(
            [len(programs) for programs in ran], [4 + 4 * (order[0] != i) for i in range(2)]
        )
        for record in (load(path) for path in self.files):
            self.assertEqual((record["complete"], len(record["repeats"])), (True, 3))
            self.assertNotIn("unpaired", record["batch"])

    def test_a_resumed_setups_write_calls_are_checked_against_its_records(self):
        self.stopped_run(lambda: os.kill(os.getpid(), signal.SIGTERM))
        resumed = Resumed(self.json, [load(path) for path in self.files])
        held = {"raw": 205, "id": 100_000_000, "limits": {"raw": 205, "id": 100_000_000}}
        unknown = {"raw": None, "id": None, "limits": {"raw": None, "id": None}}
        alone = dict(held, limits={"raw": None, "id": None})  # idbench alone: no limit ran
        for calls in (held, unknown, alone):
            with self.subTest(calls=calls):
                results = [{"repeats": [], "write_calls": calls, "log": []}] * 2
                joined = resumed_results(resumed, results)
                self.assertEqual([result["write_calls"] for result in joined], [held, held])
        for calls in (dict(held, id=99_999_999), dict(alone, limits={"raw": 206, "id": None})):
            with self.subTest(calls=calls), self.assertRaisesRegex(BenchError, "is unsound"):
                resumed_results(resumed, [{"repeats": [], "write_calls": calls, "log": []}] * 2)

    @NEEDS_GNUPLOT
    def test_resume_draws_the_chart_the_stopped_run_asked_for(self):
        chart = self.dir / "charts" / "c.svg"
        chart.parent.mkdir()
        stop = self.once(lambda: os.kill(os.getpid(), signal.SIGINT))
        self.main(ARGV + ["--json", str(self.json), "--plot", str(chart)], at={2: stop})
        self.assertFalse(chart.exists())
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 0, err)
        self.assertTrue(chart.read_text().rstrip().endswith("</svg>"))
        # Where it can no longer be drawn, the resume says so before measuring.
        stop = self.once(lambda: os.kill(os.getpid(), signal.SIGINT))
        self.main(ARGV + ["--json", str(self.json), "--plot", str(chart)], at={2: stop})
        shutil.rmtree(chart.parent)
        status, _, err = self.main(["--resume", str(self.files[0])])
        self.assertEqual(status, 2)
        self.assertIn(
            f"argument --resume: the chart it was asked for cannot be drawn: no such "
            f"directory: {chart.parent} (--plot FILE.svg draws it elsewhere)",
            err,
        )
        self.assertEqual(self.made, [])
        elsewhere = self.dir / "elsewhere.svg"
        status, _, err = self.main(["--resume", str(self.files[0]), "--plot", str(elsewhere)])
        self.assertEqual(status, 0, err)
        self.assertTrue(elsewhere.read_text().rstrip().endswith("</svg>"))


class ResumingSinks(ThroughMain):
    """A stopped batch of both sinks, taken up again from its records."""

    ARGV = ["--sink", "null,disk", "--sync", "--repeat", "3", "--seed", "11"]
    SMALL = {"raw_bytes": 1000, "id_bytes": 100}

    def main(self, argv, at=None):
        made, hooks = [], dict(at or {})

        def bench(config, progress=None):
            fake = FakeBench(config, self.clock, scale=1.0 + 0.2 * len(made))
            fake.at = hooks
            made.append(fake)
            return fake

        status, out, err = self.run_with(argv, bench, self.SMALL)
        self.made = made
        return status, out, err

    def test_resume_knows_the_sinks_from_the_records(self):
        stop = {2: self.once(lambda: os.kill(os.getpid(), signal.SIGTERM))}
        self.main(self.ARGV + ["--json", str(self.json)], at=stop)
        stopped = [load(path) for path in self.files]
        self.assertEqual([r["complete"] for r in stopped], [False, False])
        cases = [
            (["--sink", "disk"], "was made with --sink null,disk, not disk"),
            (["--sink", "disk,null"], "was made with --sink null,disk, not disk,null"),
            (["--sink", "null,disk", "--sync"], None),
        ]
        for extra, problem in cases:
            with self.subTest(extra=extra):
                status, _, err = self.main(["--resume", str(self.files[0])] + extra)
                if problem:
                    self.assertEqual(status, 2, err)
                    self.assertIn(problem, err)
                    continue
                self.assertEqual(status, 0, err)
                # Each setup goes on with its own sink, --sync on the disk's alone.
                configs = [(fake.config.sink, fake.config.sync) for fake in self.made]
                self.assertEqual(configs, [("null", False), ("disk", True)])
                numbers = [call[1] for call in self.made[1].calls if call[0] == "repeat"]
                self.assertEqual(numbers, [2, 3])
                records = [load(path) for path in self.files]
                self.assertEqual([r["complete"] for r in records], [True, True])
                self.assertEqual([r["context"]["sink"] for r in records], ["null", "disk"])
                self.assertEqual(records[0]["batch"]["setups"], stopped[0]["batch"]["setups"])
                self.assertEqual(records[1]["batch"]["setups"][0], "null")


class BatchGoesOn(unittest.TestCase):
    def test_a_batch_taken_up_after_its_first_repeat_runs_as_it_would_have(self):
        for interleave in ("setup", "program"):
            with self.subTest(interleave=interleave):
                clock = Clock()
                whole = batch.run_batch(
                    [FakeBench(Config(), clock) for _ in range(3)],
                    list("abc"),
                    4,
                    seed=5,
                    clock=clock,
                    interleave=interleave,
                )
                kept = []

                def stop(results, blocks):
                    kept.append((results, blocks))
                    if results[0]["repeats"]:  # told after each setup's repeat too
                        raise KeyboardInterrupt

                begun = batch.Begun(checkpoint=stop)
                with self.assertRaises(KeyboardInterrupt):
                    batch.run_batch(
                        [FakeBench(Config(), clock) for _ in range(3)],
                        list("abc"),
                        4,
                        seed=5,
                        clock=clock,
                        interleave=interleave,
                        begun=begun,
                    )
                results, blocks = kept[-1]
                self.assertEqual([len(r["repeats"]) for r in results], [1, 1, 1])
                begun = batch.Begun(
                    batch_id=blocks[0]["id"],
                    measured=[r["repeats"] for r in results],
                    placed=[b["repeats"] for b in blocks],
                )
                benches = [FakeBench(Config(), clock) for _ in range(3)]
                resumed = batch.run_batch(
                    benches, list("abc"), 4, seed=5, clock=clock, interleave=interleave, begun=begun
                )
                self.assertEqual(without_times(resumed[1]), without_times(whole[1]))
                repeats = [[result["repeats"] for result in made[0]] for made in (resumed, whole)]
                self.assertEqual(repeats[0], repeats[1])

    def test_a_repeat_finished_in_the_round_a_batch_stopped_in_is_kept_and_its_pair_made(self):
        for interleave in ("setup", "program"):
            with self.subTest(interleave=interleave):
                clock = Clock()
                whole = batch.run_batch(
                    [FakeBench(Config(), clock) for _ in range(3)],
                    list("abc"),
                    3,
                    seed=5,
                    clock=clock,
                    interleave=interleave,
                )
                kept = []

                def stop(results, blocks):
                    kept.append((results, blocks))
                    held = [block for block in blocks if "unpaired" in block]
                    if results[0]["repeats"] and len(held) == 2:  # two setups of 3 done
                        raise KeyboardInterrupt

                with self.assertRaises(KeyboardInterrupt):
                    batch.run_batch(
                        [FakeBench(Config(), clock) for _ in range(3)],
                        list("abc"),
                        3,
                        seed=5,
                        clock=clock,
                        interleave=interleave,
                        begun=batch.Begun(checkpoint=stop),
                    )
                results, blocks = kept[-1]
                self.assertEqual([len(r["repeats"]) for r in results], [1, 1, 1])
                held = [block.get("unpaired") for block in blocks]
                self.assertEqual(sum(1 for one in held if one), 2)
                begun = batch.Begun(
                    batch_id=blocks[0]["id"],
                    measured=[r["repeats"] for r in results],
                    placed=[b["repeats"] for b in blocks],
                    unpaired=[[(one["repeat"], one["place"])] if one else None for one in held],
                )
                calls = []
                benches = [FakeBench(Config(), clock, calls=calls) for _ in range(3)]
                resumed = batch.run_batch(
                    benches, list("abc"), 3, seed=5, clock=clock, interleave=interleave, begun=begun
                )
                # The two kept repeats of round 2 are not measured again: the third
                # setup's alone, then round 3.
                measured = [c for c in calls if c[0] in ("repeat", "program")]
                runs = 1 if interleave == "setup" else 4
                self.assertEqual(len(measured), runs * (1 + 3))
                self.assertTrue(all(c[2] is benches[held.index(None)] for c in measured[:runs]))
                self.assertEqual(without_times(resumed[1]), without_times(whole[1]))
                repeats = [[result["repeats"] for result in made[0]] for made in (resumed, whole)]
                self.assertEqual(repeats[0], repeats[1])
                self.assertFalse(any("unpaired" in block for block in resumed[1]))


def without_times(blocks):
    """What a batch block says ran where, without when (the start times)."""
    text = json.dumps([block["repeats"] for block in blocks])
    return json.loads(re.sub(r'"started": "[^"]*"', '"started": null', text))


if __name__ == "__main__":
    unittest.main()
