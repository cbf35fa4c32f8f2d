"""Tests of harness.shown.rotation: how often each setup of a duet batch ran on each CPU,
in the line the report and the comparison show."""

import unittest

from harness.measuring.duet import duet_cpus
from harness.shown.rotation import rotation_line, setup_rotation_line


def record(setup, cpus, interleave="duet", batch_id="ab12", place=None):
    """A setup's record (its batch block alone) whose repeats ran on `cpus`, each entry
    with what `place` gives it (a round and a pair)."""
    place = place or (lambda index: {})
    repeats = [
        dict(
            place(index),
            started="2026-12-21T12:00:00Z",
            programs=[{"program": "idbench", "cpu": cpu}],
        )
        for index, cpu in enumerate(cpus)
    ]
    block = {"id": batch_id, "setups": ["release", "libcxx"], "setup": setup}
    return {"batch": dict(block, interleave=interleave, repeats=repeats)}


class Rotation(unittest.TestCase):
    def test_each_setup_s_repeats_are_counted_on_each_cpu(self):
        pairs = [(0, 2), (1, 3), (2, 0), (3, 1)]  # two pairs at once: CPUs 0 to 3 a round
        by_pair = {"place": lambda index: {"round": index // 2 + 1, "pair": index % 2 + 1}}
        cases = [
            (
                "two CPUs, 5 rounds",
                [record(1, [9, 10, 9, 10, 9]), record(2, [10, 9, 10, 9, 10])],
                "The duet's CPUs by setup, repeats on each: A: CPU 9 ×3, CPU 10 ×2; "
                "B: CPU 9 ×2, CPU 10 ×3.",
            ),
            (
                "two pairs at once",
                [
                    record(1, [a for a, _ in pairs], **by_pair),
                    record(2, [b for _, b in pairs], **by_pair),
                ],
                "The duet's CPUs by setup, repeats on each: A: CPU 0 ×1, CPU 1 ×1, CPU 2 ×1, "
                "CPU 3 ×1; B: CPU 0 ×1, CPU 1 ×1, CPU 2 ×1, CPU 3 ×1.",
            ),
            ("by setup", [record(1, [9]), record(2, [10], interleave="setup")], None),
            ("two batches", [record(1, [9]), record(2, [10], batch_id="cd34")], None),
        ]
        for label, records, expected in cases:
            with self.subTest(label):
                self.assertEqual(rotation_line(["A", "B"], records), expected)

    def test_a_rotation_gives_each_setup_each_cpu_equally_often(self):
        # 6 rounds on 3 CPUs: every offset twice, whatever the seed.
        rounds = list(duet_cpus(2, [4, 5, 6], 6, seed=7))
        records = [record(setup + 1, [cpus[setup] for cpus in rounds]) for setup in (0, 1)]
        self.assertEqual(
            rotation_line(["A", "B"], records),
            "The duet's CPUs by setup, repeats on each: A: CPU 4 ×2, CPU 5 ×2, CPU 6 ×2; "
            "B: CPU 4 ×2, CPU 5 ×2, CPU 6 ×2.",
        )

    def test_one_setup_s_record_names_its_setup(self):
        cases = [
            (
                record(2, [10, 9, 10]),
                "The duet's CPUs of B (libcxx), repeats on each: CPU 9 ×1, CPU 10 ×2.",
            ),
            (record(1, [9], interleave="program"), None),
            ({"batch": None}, None),
        ]
        for made, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(setup_rotation_line(made), expected)


if __name__ == "__main__":
    unittest.main()
