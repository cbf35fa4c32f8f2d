"""Tests of harness.measuring.batch: the shuffled orders, the batch's runs and the records
that tie the setups, and the progress, with made-up benches in place of idbench."""

import json
import re
import unittest

from fixtures import Clock, Config, FakeBench
from harness import ROOT
from harness.measuring import batch
from harness.measuring import progress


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


if __name__ == "__main__":
    unittest.main()
