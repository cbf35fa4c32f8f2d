"""Tests of a batch's progress (harness.measuring.progress): the time left that each
line says, setup by setup at its own pace, against what then happens on a made-up
clock."""

import re
import unittest

from fixtures import Clock, Config, FakeBench
from harness.measuring import batch
from harness.measuring.duet import run_duet

LEFT = re.compile(r": (?:(\d+) min )?(\d+) s elapsed(?:, about (?:(\d+) min )?(\d+) s left)?$")


def said_times(benches):
    """Every progress line's (elapsed, left) seconds, left None where it says none."""
    found = []
    for bench in benches:
        for line in bench.log:
            match = LEFT.search(line)
            if match and line.startswith(("repeat ", "round ")):
                minutes, seconds, left_minutes, left_seconds = match.groups()
                elapsed = int(minutes or 0) * 60 + int(seconds)
                left = None
                if left_seconds is not None:
                    left = int(left_minutes or 0) * 60 + int(left_seconds)
                found.append((elapsed, left, line))
    return found


class TimeLeft(unittest.TestCase):
    def batch(self, interleave, warm_ups, seconds=(40, 400), repeats=3):
        """A batch of two setups whose repeats take `seconds` each on a made-up clock
        (a tenfold difference), their warm-ups `warm_ups` seconds; its benches and the
        clock at its end."""
        clock = Clock()
        benches = []
        for taken, warm in zip(seconds, warm_ups):
            bench = FakeBench(Config(), clock, seconds=taken)
            bench.wall_ms = taken * 1000 / 4  # each program's own clock: a quarter
            bench.warm_seconds = warm
            benches.append(bench)
        run = run_duet if interleave == "duet" else batch.run_batch
        if interleave == "duet":
            for bench in benches:
                bench.config = type("Pinned", (Config,), {"cpus": (0, 1)})()
        run(benches, ["fast", "slow"], repeats, seed=7, clock=clock, interleave=interleave)
        return benches, clock()

    def test_the_time_left_is_what_the_batch_then_takes_at_each_setups_own_pace(self):
        cases = [
            # interleave, warm-ups: whether the slow setup's warm-up tells its pace
            ("setup", (1, 10)),
            ("program", (1, 10)),
            ("setup", (0, 0)),
            ("program", (0, 0)),
        ]
        for interleave, warm_ups in cases:
            with self.subTest(interleave=interleave, warm_ups=warm_ups):
                benches, end = self.batch(interleave, warm_ups)
                said = said_times(benches)
                slow_ran = min(
                    elapsed for elapsed, _, line in said if "setup B" in line
                )  # the first line of the slow setup: what ran before it is all it knows
                checked = 0
                for elapsed, left, line in said:
                    if left is None:
                        continue
                    # Known from the warm-ups, or once each setup has run a program.
                    if warm_ups[0] or elapsed > slow_ran:
                        # Within 1 s: the lines give whole seconds.
                        self.assertAlmostEqual(elapsed + left, end, delta=1.0, msg=line)
                        checked += 1
                self.assertGreater(checked, len(said) // 2)

    def test_in_duet_the_round_takes_its_slower_setups_time(self):
        benches, end = self.batch("duet", (1, 10))
        said = [(e, left, line) for e, left, line in said_times(benches[:1]) if left is not None]
        self.assertTrue(said)
        for elapsed, left, line in said:
            self.assertAlmostEqual(elapsed + left, end, delta=1.0, msg=line)


if __name__ == "__main__":
    unittest.main()
