"""Tests of a batch through bench/run.sh's main: what it prints and writes, the records that
tie the setups, and the refusals, with made-up builds and benches in place of idbench."""

import contextlib
import json
import os
import re
import tempfile
import unittest
from unittest import mock

from fixtures import FakeBench, MadeUpBuilds, mounted_tmpfs, run_main
from harness.commands import compare as compare_cli
from harness.measuring import setups
from harness.basics import cpu_load
from harness.recorded import context
from harness.commands import run
from harness.shown.chart import draw_plot as draw
from harness.shown.chart import rendering_problem
from harness.recorded.record import check_record, load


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
