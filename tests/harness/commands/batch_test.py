"""Tests of harness.measuring.batch and of a batch through bench/run.sh's main: the shuffled
orders, the progress, the records that tie the setups, and the refusals, with made-up
benches in place of idbench."""

import contextlib
import inspect
import json
import os
import re
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from fixtures import Clock, Config, FakeBench, MadeUpBuilds, mounted_tmpfs, run_main
from harness import ROOT
from harness.commands import compare as compare_cli
from harness.measuring import setups
from harness.basics import cpu_load
from harness.measuring import batch
from harness.measuring import progress
from harness.recorded import context
from harness.measuring.repeats import Bench, BenchConfig, BenchInterface
from harness.commands import run
from harness.shown.chart import draw_plot as draw
from harness.shown.chart import rendering_problem
from harness.recorded.record import check_record, load


class Orders(unittest.TestCase):
    def test_every_setup_once_per_repeat_reproducible_from_the_seed(self):
        orders = batch.repeat_orders(3, 40, seed=5489)
        self.assertEqual(len(orders), 40)
        for order in orders:
            self.assertEqual(sorted(order), [0, 1, 2])
        self.assertEqual(batch.repeat_orders(3, 40, seed=5489), orders)
        self.assertNotEqual(batch.repeat_orders(3, 40, seed=5490), orders)
        # Shuffled anew for each repeat: every order of three comes up in 40 repeats.
        self.assertEqual(len({tuple(order) for order in orders}), 6)

    def test_both_orders_of_two_setups_occur(self):
        for seed in range(20):
            with self.subTest(seed=seed):
                orders = {tuple(order) for order in batch.repeat_orders(2, 10, seed)}
                self.assertEqual(orders, {(0, 1), (1, 0)})

    def test_the_seed_gives_the_orders_it_gave_before(self):
        # The records keep their seed: the same seed must give their orders.
        self.assertEqual(
            batch.repeat_orders(3, 4, seed=5489), [[1, 2, 0], [2, 1, 0], [2, 1, 0], [2, 1, 0]]
        )
        self.assertEqual(
            batch.repeat_orders(2, 5, seed=3), [[1, 0], [1, 0], [0, 1], [0, 1], [1, 0]]
        )
        committed = sorted((ROOT / "docs").glob("batch-*-1.json"))
        self.assertTrue(committed)
        for path in committed:
            with self.subTest(path.name):
                block = json.loads(path.read_text())["batch"]
                orders = [[i - 1 for i in placed["order"]] for placed in block["repeats"]]
                made = batch.repeat_orders(len(block["setups"]), len(orders), block["seed"])
                self.assertEqual(made, orders)

    def test_the_orders_are_made_as_the_batch_goes(self):
        # A batch of 10^11 repeats starts at once and stops when its bench does.
        clock = Clock()
        bench = FakeBench(Config(), clock, stop_after=3)
        with self.assertRaises(KeyboardInterrupt):
            batch.run_batch([bench], ["release"], 10**11, seed=1, clock=clock)
        self.assertEqual([call[1] for call in bench.calls if call[0] == "repeat"], [1, 2, 3])

    def test_one_setup_runs_alone(self):
        self.assertEqual(batch.repeat_orders(1, 3, seed=1), [[0], [0], [0]])

    def test_by_program_every_program_of_every_setup_once_per_repeat(self):
        orders = list(batch.program_orders(3, 40, seed=5489))
        self.assertEqual(len(orders), 40)
        odd = ["idbench", "raw_limit", "id_write_limit", "id_lookup_limit"]
        even = ["raw_limit", "id_write_limit", "id_lookup_limit", "idbench"]
        for number, repeat in enumerate(orders, 1):
            self.assertEqual([program for program, _ in repeat], odd if number % 2 else even)
            for _, order in repeat:
                self.assertEqual(sorted(order), [0, 1, 2])
        self.assertEqual(list(batch.program_orders(3, 40, seed=5489)), orders)
        self.assertNotEqual(list(batch.program_orders(3, 40, seed=5490)), orders)
        # Shuffled anew for each program: every order of three comes up for each program.
        for program in odd:
            with self.subTest(program=program):
                found = {tuple(o) for repeat in orders for p, o in repeat if p == program}
                self.assertEqual(len(found), 6)

    def test_by_program_both_orders_of_two_setups_occur(self):
        for seed in range(20):
            with self.subTest(seed=seed):
                orders = {
                    tuple(o) for repeat in batch.program_orders(2, 5, seed) for _, o in repeat
                }
                self.assertEqual(orders, {(0, 1), (1, 0)})

    def test_durations_as_a_person_reads_them(self):
        cases = [(0, "0 s"), (59.4, "59 s"), (60, "1 min 0 s"), (754, "12 min 34 s")]
        cases += [(3599, "59 min 59 s"), (3600, "1 h 0 min"), (7380, "2 h 3 min")]
        for seconds, text in cases:
            with self.subTest(seconds=seconds):
                self.assertEqual(progress.duration(seconds), text)


class TheFakeBenchIsABench(unittest.TestCase):
    def test_both_declare_the_interface_with_the_same_signatures(self):
        interface = BenchInterface
        methods = [
            name
            for name, value in vars(interface).items()
            if callable(value) and not name.startswith("_")
        ]
        self.assertIn("measure_program", methods)
        for name in methods:
            expected = inspect.signature(getattr(interface, name))
            for bench in (Bench, FakeBench):
                with self.subTest(bench=bench.__name__, method=name):
                    self.assertEqual(inspect.signature(getattr(bench, name)), expected)
        self.assertIsInstance(FakeBench(Config(), Clock()), interface)
        config = BenchConfig("null", False, Path("/nonexistent"))
        self.assertIsInstance(Bench(config), interface)


class RunBatch(unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        self.calls = []
        self.benches = [FakeBench(Config(), self.clock, calls=self.calls) for _ in range(2)]
        self.results, self.blocks = batch.run_batch(
            self.benches, ["release", "libcxx"], 3, seed=7, clock=self.clock
        )

    def test_each_repeat_runs_every_setup_once_in_the_shuffled_order(self):
        orders = batch.repeat_orders(2, 3, seed=7)
        expected = [("warm-up", self.benches[0]), ("warm-up", self.benches[1])]
        for number, order in enumerate(orders, 1):
            for index in order:
                bench = self.benches[index]
                expected += [("repeat", number, bench), ("clear", bench)]
        self.assertEqual(self.calls, expected)
        self.assertEqual([len(result["repeats"]) for result in self.results], [3, 3])

    def test_the_batch_block_ties_the_setups(self):
        orders = batch.repeat_orders(2, 3, seed=7)
        first, second = self.blocks
        self.assertEqual(first["id"], second["id"])
        self.assertRegex(first["id"], "^[0-9a-f]{16}$")
        self.assertEqual((first["seed"], first["setups"]), (7, ["release", "libcxx"]))
        self.assertEqual([first["setup"], second["setup"]], [1, 2])
        for number, order in enumerate(orders):
            for index, block in enumerate(self.blocks):
                placed = block["repeats"][number]
                self.assertEqual(placed["order"], [i + 1 for i in order])
                self.assertEqual(placed["order"][placed["place"] - 1], index + 1)
                self.assertRegex(placed["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        other_batch = batch.run_batch(self.benches[:1], ["release"], 1, 7, self.clock)[1]
        self.assertNotEqual(other_batch[0]["id"], first["id"])

    def test_progress_names_the_repeat_the_setup_the_time_and_what_is_left(self):
        orders = batch.repeat_orders(2, 3, seed=7)
        names = ["release", "libcxx"]
        warm_ups = [bench.log[0] for bench in self.benches]
        self.assertEqual(
            warm_ups,
            ["warm-up, setup A (release, null sink)...", "warm-up, setup B (libcxx, null sink)..."],
        )
        lines = [line for bench in self.benches for line in bench.log[1:]]
        lines.sort(key=lambda line: int(re.search(r"(\d+) s elapsed", line).group(1)))
        # Six runs of 10 s each: no estimate before each setup has a pace of its own
        # (the first two runs, one of each), then 10 s a run for the runs not yet ended.
        expected = []
        for number, order in enumerate(orders, 1):
            for index in order:
                done = len(expected)
                left = f", about {(6 - done) * 10} s left" if done >= 2 else ""
                expected.append(
                    f"repeat {number} of 3, setup {'AB'[index]} ({names[index]}, null sink): "
                    f"{done * 10} s elapsed{left}"
                )
        self.assertEqual(lines, expected)


class RunBatchByProgram(unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        self.calls = []
        self.benches = [FakeBench(Config(), self.clock, calls=self.calls) for _ in range(2)]
        self.results, self.blocks = batch.run_batch(
            self.benches, ["release", "libcxx"], 3, seed=7, clock=self.clock, interleave="program"
        )

    def test_each_program_of_every_setup_runs_back_to_back_in_the_shuffled_order(self):
        expected = [("warm-up", self.benches[0]), ("warm-up", self.benches[1])]
        for repeat in batch.program_orders(2, 3, seed=7):
            for program, order in repeat:
                for index in order:
                    bench = self.benches[index]
                    expected += [("program", program, bench), ("clear", bench)]
        self.assertEqual(self.calls, expected)
        for result in self.results:
            self.assertEqual(len(result["repeats"]), 3)
            self.assertEqual(result["repeats"][0]["id_ms"], 33000)

    def test_the_batch_block_records_what_ran_when(self):
        orders = list(batch.program_orders(2, 3, seed=7))
        self.assertEqual([block["interleave"] for block in self.blocks], ["program"] * 2)
        for number, repeat in enumerate(orders):
            for index, block in enumerate(self.blocks):
                placed = block["repeats"][number]
                programs = placed["programs"]
                self.assertEqual([p["program"] for p in programs], [p for p, _ in repeat])
                for entry, (_, order) in zip(programs, repeat):
                    self.assertEqual(entry["order"], [i + 1 for i in order])
                    self.assertEqual(entry["order"][entry["place"] - 1], index + 1)
                    self.assertRegex(entry["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                first = programs[0]
                self.assertEqual(
                    (placed["order"], placed["place"], placed["started"]),
                    (first["order"], first["place"], first["started"]),
                )

    def test_progress_names_the_program(self):
        warm_up, *lines = self.benches[0].log
        self.assertEqual(warm_up, "warm-up, setup A (release, null sink)...")
        self.assertEqual(len(lines), 12)
        self.assertRegex(lines[0], r"^repeat 1 of 3, setup A \(release, null sink\), idbench: ")
        programs = [re.search(r"sink\), ([^:]+):", line).group(1) for line in lines[:4]]
        self.assertEqual(programs, ["idbench", "RAW limit", "ID write limit", "ID lookup limit"])


class BatchThroughMain(MadeUpBuilds):
    """bench/run.sh's main with made-up builds and benches: what a batch prints and
    writes, and what it refuses before measuring."""

    def main(self, argv, sizes=None, scales=(1.0, 1.2), bench=None):
        def scaled(config, progress=None):
            made = FakeBench(config, self.clock, scale=scales[len(self.made) % len(scales)])
            self.made.append(made)
            return made

        return self.run_with(argv, bench or scaled, sizes)

    def test_a_batch_writes_a_record_per_setup_prints_the_comparison_and_draws_it(self):
        record, chart = self.dir / "r.json", self.dir / "r.svg"
        argv = ["--sink", "null", "--preset", "release,libcxx", "--repeat", "5", "--seed", "3"]
        status, out, err = self.main(argv + ["--json", str(record), "--plot", str(chart)])
        self.assertEqual(status, 0, err)
        self.assertFalse(record.exists())
        first, second = (json.loads((self.dir / f"r-{n}.json").read_text()) for n in (1, 2))
        for number, made in enumerate((first, second), 1):
            self.assertEqual(check_record(made), [])
            self.assertEqual(made["batch"]["setup"], number)
            self.assertEqual(made["batch"]["seed"], 3)
        self.assertEqual(first["batch"]["id"], second["batch"]["id"])
        self.assertEqual(
            [first["context"]["preset"], second["context"]["preset"]], ["release", "libcxx"]
        )
        self.assertIn("Context of A: release", out)
        self.assertIn("Context of B: libcxx", out)
        # Every figure of B 20 % above A's in every pair: the paired test says so.
        self.assertIn(
            "| ID ms | 33000 (33000–33000) | 39600 (39600–39600) | 1.20 | 1.20× (1.20–1.20; "
            "95 %) | slower (paired t, p < 0.001, family p < 0.001) |",
            out,
        )
        self.assertEqual(rendering_problem(chart), None)
        svg = chart.read_text()
        self.assertIn("A: release", svg)
        self.assertIn("B: libcxx", svg)
        # Each setup's bench works in a directory of its own.
        self.assertEqual(len({made.config.work for made in self.made}), 2)

    def test_the_load_warning_weighs_the_run_s_cpus_during_the_run(self):
        cpus = sorted(os.sched_getaffinity(0))
        numbers = range(max(cpus) + 1)

        def reading(busy, whole=1000):
            # Each CPU's busy and whole ticks (those outside the run's idle).
            return cpu_load.CpuReading({n: (busy if n in cpus else 0, whole) for n in numbers}, 0)

        argv = ["--sink", "null", "--preset", "release,libcxx", "--repeat", "5", "--seed", "3"]
        argv += ["--json", str(self.dir / "r.json")]
        # A machine-wide load average of 19.27 is no warning on its own.
        for busy, expected in ((100, []), (101, ["load"])):
            readings = iter([reading(0, 0)])
            with self.subTest(busy=busy), mock.patch.object(
                cpu_load.CpuReading, "now", side_effect=lambda: next(readings, reading(busy))
            ), mock.patch.object(os, "getloadavg", return_value=(19.27, 12.0, 8.0)):
                status, out, err = self.main(argv)
                self.assertEqual(status, 0, err)
                for n in (1, 2):
                    record = load(self.dir / f"r-{n}.json")
                    found = [w for w in record["warnings"] if w["kind"] == "load"]
                    self.assertEqual([w["kind"] for w in found], expected)
                    self.assertEqual(record["context"]["load_average"], [19.27, 12.0, 8.0])
                context_part, table_part = out.split("| figure |", 1)
                self.assertNotIn("Warning (load)", context_part)
                if expected:
                    self.assertIn(
                        f"Warning (load): other work kept the run's CPUs "
                        f"({context.cpu_ranges(cpus)}) busy 10.1% of their time during the run",
                        table_part,
                    )

    def test_a_disk_that_fills_during_the_run_loses_nothing(self):
        full, fallback = self.dir / "full", self.dir / "tmp"
        full.mkdir()
        fallback.mkdir()
        if not mounted_tmpfs(self, full, "size=8m"):
            return
        old_chart = full / "old.svg"
        old_chart.write_text("<svg>an old chart</svg>\n")
        chart = self.dir / "r.svg"

        def fill():
            with contextlib.suppress(OSError), open(full / "filler", "ab", buffering=0) as filler:
                while True:
                    filler.write(b"x" * 65536)

        def filling(config, progress=None):
            made = FakeBench(config, self.clock)
            made.during = fill
            self.made.append(made)
            return made

        argv = ["--sink", "null", "--repeat", "1", "--json", str(full / "r.json")]
        with mock.patch.object(tempfile, "tempdir", str(fallback)):
            status, out, err = self.main(argv + ["--plot", str(chart)], bench=filling)
        self.assertEqual(status, 1, err)
        self.assertIn("| ID vs ID write limit |", out)  # the table was printed
        kept = list(fallback.glob("r.*.json"))
        self.assertEqual(len(kept), 1)
        self.assertEqual(
            err.splitlines()[-1],
            f"bench/run.sh: {full / 'r.json'} could not be written (No space left on device): "
            f"the record is in {kept[0]} instead",
        )
        self.assertNotIn("Traceback", err)
        self.assertEqual(check_record(json.loads(kept[0].read_text())), [])
        self.assertFalse((full / "r.json").exists())
        # The chart asked for is drawn all the same.
        self.assertIsNone(rendering_problem(chart))
        # A chart into a disk that fills: the old one stays as it was, and the run says why.
        (full / "filler").unlink()
        argv = ["--sink", "null", "--repeat", "1", "--plot", str(old_chart)]
        argv += ["--json", str(self.dir / "r.json")]
        with mock.patch.object(run, "draw_plot", side_effect=lambda *a: fill() or draw(*a)):
            status, _, err = self.main(argv)
        self.assertEqual(status, 1)
        self.assertEqual(load(self.dir / "r.json")["batch"]["setups"], ["release"])
        self.assertIn(f"so {old_chart} was left as it was", err.splitlines()[-1])
        self.assertEqual(old_chart.read_text(), "<svg>an old chart</svg>\n")
        self.assertEqual(sorted(p.name for p in full.iterdir()), ["filler", "old.svg"])

    def test_a_file_system_error_while_measuring_is_one_line(self):
        def failing(config, progress=None):
            made = FakeBench(config, self.clock)

            def fail():
                raise OSError(28, "No space left on device", str(config.work / "test-raw.dat"))

            made.during = fail
            self.made.append(made)
            return made

        status, out, err = self.main(["--sink", "null", "--repeat", "1"], bench=failing)
        self.assertEqual(status, 1)
        work = self.made[0].config.work
        self.assertEqual(
            err.splitlines()[-1],
            f"bench/run.sh: repeat 1 failed: {work}/test-raw.dat: No space left on device: "
            "no repeat had finished in every setup, so there is no record to resume: the same "
            "command starts the batch anew",
        )
        self.assertNotIn("Traceback", err)
        self.assertFalse(work.exists())  # the work directory is removed all the same

    def test_pinning_and_the_interleave_reach_the_benches_the_context_and_the_records(self):
        record = self.dir / "r.json"
        base = ["--sink", "null", "--preset", "release,libcxx", "--json", str(record)]
        allowed = sorted(os.sched_getaffinity(0))
        cpu = allowed[-1]
        self.addCleanup(os.sched_setaffinity, 0, allowed)
        cases = [
            # Without --cpus, the CPUs the run may use when it starts: all it inherits ...
            ([], None, allowed, allowed, "setup"),
            # ... or those a taskset (here, this process's own affinity) limits it to;
            (["--interleave", "program"], None, allowed[:1], allowed[:1], "program"),
            # --cpus narrows them.
            (["--cpus", str(cpu), "--interleave", "program"], [cpu], allowed, [cpu], "program"),
        ]
        for extra, pinned, affinity, kept, interleave in cases:
            with self.subTest(extra=extra, affinity=affinity):
                self.made = []
                os.sched_setaffinity(0, affinity)
                status, out, err = self.main(base + extra)
                os.sched_setaffinity(0, allowed)
                self.assertEqual(status, 0, err)
                self.assertEqual([made.config.cpus for made in self.made], [pinned] * 2)
                shown = context.cpu_ranges(kept)
                self.assertRegex(out, rf"\n  pinned_cpus +{re.escape(shown)}\n")
                for n in (1, 2):
                    made = json.loads((self.dir / f"r-{n}.json").read_text())
                    self.assertEqual(check_record(made), [])
                    self.assertEqual(made["context"]["pinned_cpus"], kept)
                    self.assertEqual(made["batch"]["interleave"], interleave)
                    programs = ["programs" in placed for placed in made["batch"]["repeats"]]
                    self.assertEqual(programs, [interleave == "program"] * 5)

    def test_a_single_setup_prints_its_table_and_writes_the_file_named(self):
        record = self.dir / "r.json"
        status, out, err = self.main(["--sink", "null", "--repeat", "1", "--json", str(record)])
        self.assertEqual(status, 0, err)
        self.assertIn("Context\n", out)
        self.assertNotIn("## Figures", out)  # the report's table, not a comparison
        self.assertEqual(load(record)["batch"]["setups"], ["release"])

    def test_a_memory_file_system_is_warned_of_for_its_setup_alone(self):
        # A tmpfs of the test's own: /dev/shm is a plain directory in a root entered by
        # chroot, as package builders enter theirs.
        memory = self.dir / "memory"
        memory.mkdir()
        if not mounted_tmpfs(self, memory, "size=256m"):
            return
        record = self.dir / "r.json"
        argv = ["--repeat", "1", "--json", str(record), str(self.dir), str(memory)]
        status, out, err = self.main(argv, sizes={"raw_bytes": 1000, "id_bytes": 100})
        self.assertEqual(status, 0, err)
        kinds = [[w["kind"] for w in load(self.dir / f"r-{n}.json")["warnings"]] for n in (1, 2)]
        if "memory-fs" in kinds[0]:
            self.skipTest(f"{self.dir} is itself on a memory file system")
        self.assertIn("memory-fs", kinds[1])
        self.assertIn("too few repeats", out)

    def test_a_dir_without_the_space_is_refused_before_anything_is_measured(self):
        huge = {"raw_bytes": 10**18, "id_bytes": 100}
        status, out, err = self.main(["--repeat", "1", str(self.dir)], sizes=huge)
        self.assertEqual(status, 2)
        self.assertIn(f"not enough space in {self.dir}: needs 1000000000.1 GB", err)
        self.assertEqual(self.made, [])
        self.assertEqual(out, "")


class SinksThroughMain(MadeUpBuilds):
    """--sink null,disk: one batch whose setups differ in sink, named by it, their
    comparison a comparison of setups."""

    SMALL = {"raw_bytes": 1000, "id_bytes": 100}
    EXT4 = {"type": "ext4", "source": "/dev/vda"}

    def setUp(self):
        super().setUp()

        # Every DIR on one made-up disk, whatever this machine's are.
        def on_disk(path):
            return dict(self.EXT4, path=str(path))

        for module in (context, setups):
            patched = mock.patch.object(module, "file_system", side_effect=on_disk)
            patched.start()
            self.addCleanup(patched.stop)

    main = BatchThroughMain.main

    def test_a_batch_of_both_sinks_asks_what_flushing_on_the_disk_costs(self):
        record, chart = self.dir / "r.json", self.dir / "r.svg"
        argv = ["--sink", "null,disk", "--sync", "--repeat", "5", "--seed", "3"]
        argv += ["--json", str(record), "--plot", str(chart)]
        status, out, err = self.main(argv, sizes=self.SMALL)
        self.assertEqual(status, 0, err)
        made = [load(self.dir / f"r-{n}.json") for n in (1, 2)]
        self.assertEqual([r["batch"]["setups"] for r in made], [["null", "disk ext4 /dev/vda"]] * 2)
        self.assertEqual(
            [(r["context"]["sink"], r["context"]["sync"]) for r in made],
            [("null", False), ("disk", True)],
        )
        # --sync times the disk's fsyncs alone: the null sink has nothing to sync.
        self.assertEqual(
            [(m.config.sink, m.config.sync) for m in self.made], [("null", False), ("disk", True)]
        )
        self.assertIn("Context of A: null\n", out)
        self.assertIn("Context of B: disk ext4 /dev/vda\n", out)
        answer = next(line for line in out.splitlines() if " against " in line)
        self.assertTrue(
            answer.startswith(
                "Per-line flushing on this disk against the null sink, B (disk ext4 /dev/vda) "
                "against A (null): ID run 1.20× slower (1.20–1.20)"
            ),
            answer,
        )
        self.assertNotIn("measure different things", out)
        self.assertNotIn("Warning (sink-differs)", out)
        self.assertNotIn("Warning (sync-differs)", out)
        # The progress names each setup by its sink, once.
        logs = [line for m in self.made for line in m.log]
        self.assertIn("warm-up, setup A (null)...", logs)
        self.assertIn("repeat 1 of 5, setup B (disk ext4 /dev/vda): 0 s elapsed", logs)
        self.assertFalse([line for line in logs if " sink)" in line])
        self.assertEqual(rendering_problem(chart), None)
        svg = chart.read_text()
        for words in ("A: null", "B: disk ext4 /dev/vda", "disk and null sinks"):
            self.assertIn(words, svg)
        # bench/compare of the batch's records: the same answer, no warning.
        files = [str(self.dir / f"r-{n}.json") for n in (1, 2)]
        status, compared, err = run_main(compare_cli.main, files)
        self.assertEqual(status, 0, err)
        self.assertIn(answer, compared.splitlines())
        self.assertNotIn("Warning (sink-differs)", compared)

    def test_separate_records_of_the_two_sinks_are_warned_of(self):
        paths = [self.dir / "null.json", self.dir / "disk.json"]
        for sink, path in zip(("null", "disk"), paths):
            argv = ["--sink", sink, "--repeat", "5", "--json", str(path)]
            status, _, err = self.main(argv, sizes=self.SMALL)
            self.assertEqual(status, 0, err)
        status, compared, err = run_main(compare_cli.main, [str(path) for path in paths])
        self.assertEqual(status, 0, err)
        self.assertIn(
            "- Warning (sink-differs): the sink differs (null in A, disk in B): the figures "
            "measure different things",
            compared,
        )
        # Two records made apart are no setups of one batch: no question asked of them.
        self.assertNotIn("Per-line flushing", compared)

    def test_two_file_systems_are_named_by_them(self):
        tmpfs = self.dir / "t"
        tmpfs.mkdir()

        def where(path):
            if path == tmpfs:
                return {"type": "tmpfs", "source": "tmpfs", "path": str(path)}
            return dict(self.EXT4, path=str(path))

        argv = ["--sink", "null,disk", "--repeat", "5", "--json", str(self.dir / "r.json")]
        with mock.patch.object(context, "file_system", side_effect=where), mock.patch.object(
            setups, "file_system", side_effect=where
        ):
            status, out, err = self.main(
                argv + [str(self.dir), str(tmpfs)], sizes=self.SMALL, scales=(1.0, 1.2, 1.1)
            )
        self.assertEqual(status, 0, err)
        names = load(self.dir / "r-1.json")["batch"]["setups"]
        self.assertEqual(names, ["null", "disk ext4 /dev/vda", "disk tmpfs"])
        self.assertEqual([m.config.work.parent for m in self.made], [self.dir, self.dir, tmpfs])
        lines = [line for line in out.splitlines() if " against A (null): " in line]
        self.assertEqual(
            [line.split(": ID run")[0] for line in lines],
            [
                "Per-line flushing on ext4 /dev/vda against the null sink, B (disk ext4 "
                "/dev/vda) against A (null)",
                "Per-line flushing on tmpfs against the null sink, C (disk tmpfs) against A (null)",
            ],
        )
        self.assertNotIn("Warning (filesystem-differs)", out)


if __name__ == "__main__":
    unittest.main()
