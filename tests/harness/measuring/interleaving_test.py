"""Tests of the ways of interleaving's interface (harness.measuring.interleaving): a
made-up way, one object of it and nothing else, runs through the batch loop, its
resume, its clearing and its round's end as the table's own ways do."""

import unittest
from unittest import mock

from fixtures import Clock, Config, FakeBench
from harness.measuring import batch
from harness.measuring.interleaving import Run, Way
from harness.measuring.ways import WAYS
from harness.recorded.batch_block import Interleaving


class Backwards(Way):
    """Each program of every setup back to back, the programs in the table's order and
    the setups always from the last to the first: no shuffling at all."""

    name = "backwards"
    record = Interleaving(
        "backwards", "each program of every setup, the last setup first", placed=("programs",)
    )

    def runs(self, number, setups, shuffled):
        order = tuple(reversed(range(setups)))
        return [
            Run((index,), (program,), order, place)
            for program in ("idbench", "raw_limit", "id_write_limit", "id_lookup_limit")
            for place, index in enumerate(order, 1)
        ]


PROGRAMS = ["idbench", "raw_limit", "id_write_limit", "id_lookup_limit"]


class MadeUpWay(unittest.TestCase):
    def setUp(self):
        patched = mock.patch.dict(WAYS, {"backwards": Backwards()})
        patched.start()
        self.addCleanup(patched.stop)

    def run_batch(self, begun=None, calls=None):
        clock = Clock()
        calls = [] if calls is None else calls
        benches = [FakeBench(Config(), clock, calls=calls) for _ in range(3)]
        made = batch.run_batch(
            benches, list("abc"), 2, seed=5, clock=clock, interleave="backwards", begun=begun
        )
        return benches, calls, made

    def test_its_runs_are_measured_in_its_order_each_setup_cleared_after_each(self):
        benches, calls, (results, blocks) = self.run_batch()
        ran = [
            (call[0], call[1] if call[0] == "program" else None, benches.index(call[-1]))
            for call in calls
            if call[0] != "warm-up"
        ]
        one_round = [
            step
            for program in PROGRAMS
            for index in (2, 1, 0)
            for step in (("program", program, index), ("clear", None, index))
        ]
        self.assertEqual(ran, one_round * 2)
        self.assertEqual([len(result["repeats"]) for result in results], [2, 2, 2])
        for index, block in enumerate(blocks):
            with self.subTest(setup=index):
                self.assertEqual(block["interleave"], "backwards")
                self.assertEqual(block["setup"], index + 1)
                for entry in block["repeats"]:
                    # Its record's fields: a repeat's start and its programs, each with
                    # its program, the setups' order (last first), its place and start.
                    self.assertEqual(list(entry), ["started", "programs"])
                    self.assertEqual([one["program"] for one in entry["programs"]], PROGRAMS)
                    for one in entry["programs"]:
                        self.assertEqual(one["order"], [3, 2, 1])
                        self.assertEqual(one["place"], 3 - index)
                        self.assertEqual(one["started"], entry["started"][:19] + "Z")
        # Each run's progress line names its program and its setup.
        lines = [line for line in benches[2].log if line.startswith("repeat ")]
        self.assertEqual(len(lines), 8)
        self.assertEqual(lines[1], "repeat 1 of 2, setup C (c, null sink), RAW limit: 8 s elapsed")

    def test_a_stopped_batch_goes_on_without_measuring_again_what_it_kept(self):
        whole = self.run_batch()[2]
        kept = []

        def stop(results, blocks):
            kept.append((results, blocks))
            held = [block for block in blocks if "unpaired" in block]
            if results[0]["repeats"] and len(held) == 2:  # two setups of round 2 done
                raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            self.run_batch(begun=batch.Begun(checkpoint=stop))
        results, blocks = kept[-1]
        held = [block.get("unpaired") for block in blocks]
        begun = batch.Begun(
            batch_id=blocks[0]["id"],
            measured=[result["repeats"] for result in results],
            placed=[block["repeats"] for block in blocks],
            unpaired=[[(one["repeat"], one["place"])] if one else None for one in held],
        )
        benches, calls, resumed = self.run_batch(begun=begun)
        # Setup A (run last) alone had not finished round 2: its four programs alone.
        measured = [(call[1], benches.index(call[-1])) for call in calls if call[0] == "program"]
        self.assertEqual(measured, [(program, 0) for program in PROGRAMS])
        self.assertEqual(
            [result["repeats"] for result in resumed[0]],
            [result["repeats"] for result in whole[0]],
        )
        self.assertFalse(any("unpaired" in block for block in resumed[1]))
        self.assertEqual(
            [[entry["programs"][0]["place"] for entry in b["repeats"]] for b in resumed[1]],
            [[3, 3], [2, 2], [1, 1]],
        )


if __name__ == "__main__":
    unittest.main()
