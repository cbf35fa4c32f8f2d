"""Tests of how idbench's write counts at its pause are read (harness.measuring.program_runs):
only once the process is seen asleep or ended."""

import unittest

from harness import BenchError
from harness.measuring.program_runs import io_once_settled


class SettledCounts(unittest.TestCase):
    """The pause's write counts, read only once the process is seen asleep or ended."""

    @staticmethod
    def scripted(states, counts):
        """Readers of a process's state and counts, each reading the next of its list (the
        last one again once at its end), and the log of what was read."""
        log = []

        def reader(kind, values):
            def read(pid):
                value = values[min(len([k for k, _ in log if k == kind]), len(values) - 1)]
                log.append((kind, value))
                return value

            return read

        return reader("state", states), reader("io", counts), log

    def test_counts_are_read_once_seen_waiting_until_two_agree(self):
        cases = [
            # Running at first (still inside its write): not read until asleep.
            ("asleep at last", ["R", "R", "S"], [(1003, 1028)], (1003, 1028)),
            ("asleep at once", ["S"], [(1003, 1028)], (1003, 1028)),
            # Read short while the last write returns: read again.
            ("short at first", ["S"], [(1002, 1000), (1003, 1028)], (1003, 1028)),
            ("ended", ["Z"], [(1004, 1050)], (1004, 1050)),
            ("gone", [None], [None], None),
        ]
        for name, states, counts, expected in cases:
            with self.subTest(name):
                state, io, log = self.scripted(states, counts)
                self.assertEqual(io_once_settled(7, io, state), expected)
                # Each reading of the counts right after a state in which every write is
                # counted.
                after = [log[i - 1] for i, (kind, _) in enumerate(log) if kind == "io"]
                self.assertLessEqual(set(after), {("state", "S"), ("state", "Z"), ("state", None)})
                self.assertGreaterEqual(len(after), 2)

    def test_a_process_never_seen_waiting_is_refused_with_its_state(self):
        for stuck in ("R", "D"):
            with self.subTest(stuck):
                state, io, log = self.scripted([stuck], [(1, 1)])
                with self.assertRaisesRegex(BenchError, f"within 0.05 s \\(its state: {stuck}\\)"):
                    io_once_settled(7, io, state, limit_s=0.05)
                self.assertNotIn("io", [kind for kind, _ in log])


if __name__ == "__main__":
    unittest.main()
