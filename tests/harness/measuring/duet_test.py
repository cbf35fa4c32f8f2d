"""Tests of a batch in duet (harness.measuring.batch.run_batch, interleave "duet") and
through bench/run.sh's main: its setups' programs run at the same moment, each on its
own CPU, rotated from round to round; what the records keep of it, and what is refused.
The made-up programs here are real processes, pinned as the bench pins its own, that
note when they ran and on which CPUs."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from fixtures import Clock, Config, FakeBench, MadeUpBuilds
from harness import BenchError
from harness.measuring import duet, durable, runner
from harness.measuring.batch import run_batch
from harness.measuring.repeats import Bench, BenchConfig, PROGRAMS, side_order
from harness.measuring.launching import Children, launch, launch_report, launched_pid
from harness.measuring.program_runs import ProgramRun
from harness.recorded.figures.table import DURABLE
from harness.recorded.record import check_record, load
from harness.recorded.warnings.checks import _moment, duet_apart

# A made-up program: it notes when it started, the CPUs it may run on, and when it
# ended, after sleeping the seconds given. Given a directory, its run's number and how
# many runs meet (2: the other setup's), it first leaves its mark there and waits (10 s
# at most) for the other runs of that number to leave theirs: runs that meet were running
# at once, however late the machine started any (a test on a busy machine must not hang
# on its speed); it says whether.
NOTING = (
    "import os, sys, time\n"
    "start = time.time()\n"
    "met = 1\n"
    "if len(sys.argv) > 2:\n"
    "    meet, number, count = sys.argv[2], sys.argv[3], int(sys.argv[4])\n"
    "    open(os.path.join(meet, f'{number}.{os.getpid()}'), 'w').close()\n"
    "    mine = lambda: [n for n in os.listdir(meet) if n.split('.')[0] == number]\n"
    "    while len(mine()) < count and time.time() < start + 10:\n"
    "        time.sleep(0.01)\n"
    "    met = int(len(mine()) >= count)\n"
    "time.sleep(float(sys.argv[1]))\n"
    "cpus = ','.join(map(str, sorted(os.sched_getaffinity(0))))\n"
    "print(start, time.time(), cpus, met)\n"
)


class DuetConfig(Config):
    def __init__(self, cpus):
        self.cpus = cpus


class NotingBench(FakeBench):
    """A fake bench whose every program is a made-up program launched pinned to the
    CPUs the batch last gave it, as the bench launches idbench and the limits."""

    def __init__(
        self, config, clock, seconds=0.3, fail=None, at=None, meet=None, count=2, **kwargs
    ):
        super().__init__(config, clock, **kwargs)
        self.meet, self.count = meet, count  # where and how many of its runs meet (NOTING)
        self.pinned, self.noted, self.tags, self.fail = None, [], [], fail
        self.running = seconds
        self.programs_at = at or {}  # something to do as its program number N starts
        self.started = 0
        self.children = Children()

    def stop_child(self):
        self.children.stop_all()

    def pin(self, cpus, tag=""):
        self.pinned = tuple(cpus)
        self.tags.append(tag)

    def measure_program(self, program):
        self.started += 1
        if self.started in self.programs_at:
            self.programs_at[self.started]()
        if program == self.fail:
            time.sleep(self.running)
            raise BenchError(f"{program} failed")
        meeting = [str(self.meet), str(self.started), str(self.count)] if self.meet else []
        child, report = launch(
            [sys.executable, "-c", NOTING, str(self.running), *meeting],
            self.pinned,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.children.watch(child, launched_pid(report))
        out, _ = child.communicate()
        self.children.ended()
        launch_report(report)
        if child.returncode != 0:
            raise BenchError(f"{program} was stopped")
        start, end, cpus, met = out.split()
        cpus = [int(c) for c in cpus.split(",")]
        self.noted.append((program, float(start), float(end), cpus, met == "1"))
        return super().measure_program(program)


def last_cpus(count, needs):
    """The last count of the CPUs this process may run on; the test skipped, saying it
    needs them (needs), where it may run on fewer."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < count:
        raise unittest.SkipTest(f"{needs}, and this process may run on fewer")
    return allowed[-count:]


def two_cpus():
    """Two CPUs this process may run on, or the test skipped."""
    return last_cpus(2, "a duet needs two CPUs")


class RunDuet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cpus = two_cpus()
        cls.clock = Clock()
        cls.meet = Path(tempfile.mkdtemp())
        cls.benches = [
            NotingBench(DuetConfig(tuple(cls.cpus)), cls.clock, seconds=0.6, meet=cls.meet)
            for _ in range(2)
        ]
        cls.names = ["release", "libcxx"]
        cls.results, cls.blocks = run_batch(
            cls.benches, cls.names, 3, seed=7, clock=cls.clock, interleave="duet"
        )

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.meet)

    def test_every_program_of_both_setups_ran_at_once_each_on_its_cpu_of_the_round(self):
        rounds = list(duet.duet_cpus(2, self.cpus, 3, seed=7))
        first, second = self.benches
        self.assertEqual(len(first.noted), 12)
        for number, (a, b) in enumerate(zip(first.noted, second.noted)):
            with self.subTest(run=number):
                self.assertEqual(a[0], b[0])
                # Each met the other while running, then both ran their 0.6 s together
                # (long beside the ends' skew, which the blocks' no duet-apart needs).
                self.assertEqual((a[4], b[4]), (True, True))
                self.assertGreater(min(a[2], b[2]) - max(a[1], b[1]), 0.6)
                cpus = rounds[number // 4]
                self.assertEqual([a[3], b[3]], [[cpus[0]], [cpus[1]]])
        self.assertEqual([len(result["repeats"]) for result in self.results], [3, 3])
        self.assertEqual(first.tags, ["A: "] * 3)
        self.assertEqual(second.tags, ["B: "] * 3)

    def test_the_blocks_say_each_program_s_cpu_start_and_end(self):
        rounds = list(duet.duet_cpus(2, self.cpus, 3, seed=7))
        stamp = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"
        for index, (block, bench) in enumerate(zip(self.blocks, self.benches)):
            self.assertEqual((block["interleave"], block["pairs"]), ("duet", 1))
            for number, placed in enumerate(block["repeats"]):
                self.assertEqual(set(placed), {"round", "pair", "started", "programs"})
                self.assertEqual((placed["round"], placed["pair"]), (number + 1, 1))
                programs = placed["programs"]
                self.assertEqual(
                    [p["program"] for p in programs],
                    side_order(number + 1, PROGRAMS),
                )
                self.assertEqual(placed["started"], programs[0]["started"][:19] + "Z")
                for entry, noted in zip(programs, bench.noted[4 * number : 4 * number + 4]):
                    self.assertEqual(entry["cpu"], rounds[number][index])
                    self.assertRegex(entry["started"], stamp)
                    self.assertRegex(entry["ended"], stamp)
                    self.assertLessEqual(entry["started"], entry["ended"])
        # The stamps of programs that ran at once overlap: no warning of it.
        self.assertEqual(duet_apart(self.blocks), [])

    def test_progress_names_the_round_the_program_and_every_setup_with_its_cpu(self):
        rounds = list(duet.duet_cpus(2, self.cpus, 3, seed=7))
        warm_up, *lines = self.benches[0].log
        self.assertEqual(warm_up, "warm-up, setup A (release, null sink)...")
        a, b = rounds[0]
        self.assertEqual(
            lines[0],
            f"round 1 of 3, idbench: setup A (release, null sink) on CPU {a}, "
            f"setup B (libcxx, null sink) on CPU {b}: 0 s elapsed",
        )
        programs = [re.search(r"of 3, ([^:]+):", line).group(1) for line in lines[4:8]]
        self.assertEqual(programs, ["RAW limit", "ID write limit", "ID lookup limit", "idbench"])
        self.assertEqual(self.benches[1].log[1:], lines)


class DuetCpus(unittest.TestCase):
    def test_each_setup_has_each_cpu_equally_often_never_two_on_one(self):
        for setups, cpus in ((2, [5, 6]), (2, [1, 2, 3]), (3, [0, 4, 8])):
            with self.subTest(setups=setups, cpus=cpus):
                rounds = list(duet.duet_cpus(setups, cpus, 4 * len(cpus), seed=11))
                for made in rounds:
                    self.assertEqual(len(set(made)), setups)
                    self.assertLessEqual(set(made), set(cpus))
                for index in range(setups):
                    had = [made[index] for made in rounds]
                    self.assertEqual(sorted(had), sorted(cpus * 4))

    def test_the_seed_gives_the_rotation_it_gave_before(self):
        self.assertEqual(
            list(duet.duet_cpus(2, [5, 6], 6, seed=7)),
            [[5, 6], [6, 5], [6, 5], [5, 6], [5, 6], [6, 5]],
        )
        self.assertEqual(
            list(duet.duet_cpus(2, [1, 2, 3], 6, seed=7)),
            [[3, 1], [1, 2], [2, 3], [3, 1], [1, 2], [2, 3]],
        )
        # Both setups have the first CPU first in some seeds, the second in others.
        firsts = {tuple(next(duet.duet_cpus(2, [5, 6], 1, seed=s))) for s in range(20)}
        self.assertEqual(firsts, {(5, 6), (6, 5)})


class DuetStamps(unittest.TestCase):
    def test_a_stamp_s_second_and_millisecond_are_of_one_moment(self):
        cases = [
            (1798200000.25, "2026-12-25T12:00:00.250Z"),
            # Less than a microsecond before the next second: still its last millisecond.
            (1798200000.9999996, "2026-12-25T12:00:00.999Z"),
        ]
        for wall, expected in cases:
            with self.subTest(wall=wall), mock.patch.object(duet.time, "monotonic", lambda: 7.0):
                stamps = duet.Stamps()
                stamps.wall = wall
                self.assertEqual(stamps.now(), expected)


class DuetFails(unittest.TestCase):
    def test_a_setup_that_fails_fails_the_batch_and_stops_the_other_s_program(self):
        cpus = two_cpus()
        clock = Clock()
        benches = [
            NotingBench(DuetConfig(tuple(cpus)), clock, seconds=300),
            NotingBench(DuetConfig(tuple(cpus)), clock, seconds=0.2, fail="idbench"),
        ]
        began = time.monotonic()
        with self.assertRaisesRegex(BenchError, "^idbench failed$"):
            run_batch(benches, ["a", "b"], 2, seed=7, clock=clock, interleave="duet")
        # Its 300 s program stopped as the other failed (well within, on a busy machine
        # too), and no other begun.
        self.assertLess(time.monotonic() - began, 120)
        self.assertEqual(benches[0].noted, [])
        self.assertEqual(benches[0].started, 1)


class TheBenchIsPinned(unittest.TestCase):
    def test_pin_moves_its_programs_and_leads_its_lines(self):
        config = BenchConfig("null", False, Path("/nonexistent"), cpus=(1, 2))
        bench = Bench(config)
        bench.pin((2,), "B: ")
        self.assertEqual(bench.config.cpus, (2,))
        self.assertEqual(bench.config.sink, "null")
        run = ProgramRun({}, {}, {}, {})
        bench.runner._ran(run, "RAW limit: 900 ms", "limits")
        self.assertEqual(bench.log, ["  B: RAW limit: 900 ms"])


class DuetThroughMain(MadeUpBuilds):
    def main(self, argv, sizes=None, at=None, seconds=0.05, meet=None):
        """main with a noting bench for each setup, its programs of `seconds` each; at:
        what the first setup's bench does as its program number N starts, by N; meet:
        where each run meets the other setup's (NOTING)."""

        def made(config, progress=None):
            first = not self.made
            bench = NotingBench(
                config, self.clock, seconds=seconds, at=at if first else None, meet=meet
            )
            self.made.append(bench)
            return bench

        return self.run_with(argv, made, sizes)

    def test_a_duet_writes_records_that_say_so(self):
        cpus = two_cpus()
        record = self.dir / "r.json"
        shown = ",".join(map(str, cpus))
        argv = ["--sink", "null", "--preset", "release,libcxx", "--repeat", "2"]
        # Each run meets the other setup's before its 0.2 s, however late either started.
        (self.dir / "meet").mkdir()
        status, out, err = self.main(
            argv + ["--interleave", "duet", "--cpus", shown, "--json", str(record)],
            seconds=0.2,
            meet=self.dir / "meet",
        )
        self.assertEqual(status, 0, err)
        spans = [
            [
                [_moment(entry[end]) for end in ("started", "ended")]
                for placed in load(self.dir / f"r-{number}.json")["batch"]["repeats"]
                for entry in placed["programs"]
            ]
            for number in (1, 2)
        ]
        for a, b in zip(*spans):  # each program of A ran while B's did
            self.assertLess(max(a[0], b[0]), min(a[1], b[1]), (a, b))
        for number in (1, 2):
            made = load(self.dir / f"r-{number}.json")
            self.assertRegex(
                made["log"][1],
                r"^round 1 of 2, idbench: setup A \(release, null sink\) on CPU \d+, "
                r"setup B \(libcxx, null sink\) on CPU \d+: ",
            )
            self.assertEqual(check_record(made), [])
            self.assertEqual(made["batch"]["interleave"], "duet")
            had = [p["cpu"] for placed in made["batch"]["repeats"] for p in placed["programs"]]
            self.assertEqual(len(had), 8)
            self.assertLessEqual(set(had), set(cpus))
        # A duet's program without its CPU or end, or with a place in an order, is not one.
        entry = made["batch"]["repeats"][0]["programs"][0]
        for change in ({"cpu": None}, {"ended": None}, {"place": 1}):
            with self.subTest(change=change):
                changed = {k: v for k, v in dict(entry, **change).items() if v is not None}
                made["batch"]["repeats"][0]["programs"][0] = changed
                self.assertNotEqual(check_record(made), [])

    def test_a_duet_stopped_keeps_its_rounds_and_resumes_on_the_cpus_of_its_seed(self):
        cpus = two_cpus()
        for signum in (signal.SIGINT, signal.SIGTERM):
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))
        signal.signal(signal.SIGINT, signal.default_int_handler)
        record = self.dir / "r.json"
        argv = ["--sink", "null", "--preset", "release,libcxx", "--repeat", "3", "--seed", "7"]
        argv += ["--interleave", "duet", "--cpus", ",".join(map(str, cpus))]
        # Terminated as round 2's second program starts, while the other setup's runs.
        stop = {6: lambda: os.kill(os.getpid(), signal.SIGTERM)}
        status, out, err = self.main(argv + ["--json", str(record)], at=stop)
        self.assertEqual(status, 143, err)
        files = [self.dir / f"r-{n}.json" for n in (1, 2)]
        stopped = [load(path) for path in files]
        self.assertEqual([len(made["repeats"]) for made in stopped], [1, 1])
        self.made = []
        status, out, err = self.main(["--resume", str(files[0])])
        self.assertEqual(status, 0, err)
        rounds = list(duet.duet_cpus(2, cpus, 3, seed=7))
        for index, path in enumerate(files):
            made = load(path)
            self.assertEqual(check_record(made), [])
            self.assertIs(made["complete"], True)
            had = [placed["programs"][0]["cpu"] for placed in made["batch"]["repeats"]]
            self.assertEqual(had, [cpus[index] for cpus in rounds])
        # The rounds left, whole: four programs of rounds 2 and 3.
        self.assertEqual(len(self.made[0].noted), 8)

    def test_a_duet_without_two_setups_or_a_cpu_for_each_is_refused(self):
        allowed = sorted(os.sched_getaffinity(0))
        self.addCleanup(os.sched_setaffinity, 0, allowed)
        duet = ["--sink", "null", "--interleave", "duet"]
        cases = [
            (
                duet + ["--preset", "release"],
                allowed,
                "argument --interleave: duet needs two setups or more, to run at once",
            ),
            (
                duet + ["--preset", "release,libcxx", "--cpus", str(allowed[0])],
                allowed,
                "argument --interleave: duet needs a CPU for each of the 2 setups, and "
                "--cpus gives 1",
            ),
            (
                duet + ["--preset", "release,release,libcxx"],
                allowed[:2],
                "argument --interleave: duet needs a CPU for each of the 3 setups, and this "
                "process may run on 2",
            ),
        ]
        for argv, affinity, message in cases:
            with self.subTest(argv=argv):
                if len(affinity) < 2 and "3 setups" in message:
                    continue  # one CPU here: the case needs two
                os.sched_setaffinity(0, affinity)
                status, out, err = self.main(argv)
                os.sched_setaffinity(0, allowed)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(self.made, [])

    def test_on_the_disk_setups_on_one_file_system_need_the_room_for_both(self):
        two_cpus()
        free = shutil.disk_usage(self.dir).free
        # Room for one setup's files, not for two.
        sizes = {"raw_bytes": int(free * 0.6), "id_bytes": 100}
        argv = ["--sink", "disk", "--preset", "release,libcxx", "--repeat", "1", str(self.dir)]
        status, out, err = self.main(argv + ["--interleave", "duet"], sizes=sizes)
        self.assertEqual(status, 2, err)
        self.assertIn(f"not enough space in {self.dir}", err)
        self.assertEqual(self.made, [])
        status, out, err = self.main(argv, sizes=sizes)  # by setup, one at a time: room
        self.assertEqual(status, 0, err)

    def test_on_the_disk_setups_sharing_a_device_are_warned_of(self):
        two_cpus()
        record = self.dir / "r.json"
        sizes = {"raw_bytes": 1000, "id_bytes": 100}
        argv = ["--sink", "disk", "--preset", "release,libcxx", "--repeat", "1", "--json"]
        argv += [str(record), "--interleave", "duet", str(self.dir)]
        status, out, err = self.main(argv, sizes=sizes)
        self.assertEqual(status, 0, err)
        for number in (1, 2):
            made = json.loads((self.dir / f"r-{number}.json").read_text())
            kinds = [w["kind"] for w in made["warnings"]]
            if made["context"]["block_device"] is None and "unknown" in str(
                made["context"]["filesystem"]
            ):
                self.skipTest("the device of the DIR cannot be read here")
            self.assertIn("shared-device", kinds)
        self.assertIn("Warning (shared-device): setups A and B work on one device", out)


class ANullAndADiskSetup(unittest.TestCase):
    """A duet of the null sink and the disk sink, with the real benches: on the disk an
    ID limit is led in by a RAW limit whose figure is not counted, and the null setup's
    measured run must start with the disk's, not beside that lead-in."""

    def test_their_id_limits_start_together_after_the_disk_s_lead_in(self):
        runs = []

        # The lead-in 2 s, each measured run 0.4 s: a null run started beside the lead-in
        # starts 2 s from the disk's measured one and its stamps span 2.4 s, far beyond
        # the 1 s and 1.4 s allowed, which a busy machine's late starts keep.
        def run_limit(config, sink, children, limit, synced=True):
            began = time.monotonic()
            time.sleep(2 if limit.name == "raw_limit" else 0.4)
            runs.append((config.sink, limit.name, began, time.monotonic()))
            figures = {key: 1 for key in limit.times + limit.syncs}
            return ProgramRun(figures, {limit.name: 1})

        benches = []
        for sink in ("null", "disk"):
            work = Path(self.enterContext(tempfile.TemporaryDirectory()))
            benches.append(Bench(BenchConfig(sink, False, work)))
        with mock.patch.object(runner, "run_limit", side_effect=run_limit):
            with mock.patch("os.sync"):  # the disk sink's before a RAW-sized write
                parts, entries = duet.together(benches, "id_write_limit", duet.Stamps())
        measured = {sink: began for sink, name, began, _ in runs if name == "id_write_limit"}
        self.assertEqual([name for _, name, _, _ in runs].count("raw_limit"), 1)
        self.assertLess(abs(measured["null"] - measured["disk"]), 1, runs)
        # Their stamps are of the measured runs (0.4 s each), not of the lead-in.
        spans = [[_moment(entry[end]) for end in ("started", "ended")] for entry in entries]
        self.assertLess(abs(spans[0][0] - spans[1][0]), 1000, spans)
        self.assertEqual([end - start < 1400 for start, end in spans], [True, True], spans)
        self.assertEqual([part[1] for part in parts], [{"id_write_limit": 1}] * 2)

    def test_every_line_of_a_setup_s_runs_names_it_the_durable_limits_too(self):
        def run_limit(config, sink, children, limit, synced=True):
            return ProgramRun({key: 1 for key in limit.times + limit.syncs}, {limit.name: 1})

        work = Path(self.enterContext(tempfile.TemporaryDirectory()))
        config = BenchConfig("disk", False, work, cpus=(0, 1), durable_seconds=0.5)
        bench = Bench(config)
        bench.pin((1,), "B: ")
        points = {key: 2.5 for key in DURABLE}
        with mock.patch.object(runner, "run_limit", side_effect=run_limit):
            with mock.patch.object(durable, "run_durable", return_value=(points, {})):
                with mock.patch("os.sync"):
                    bench.measure_program("id_lookup_limit")
        self.assertEqual([line[:5] for line in bench.log], ["  B: "] * 2, bench.log)


if __name__ == "__main__":
    unittest.main()
