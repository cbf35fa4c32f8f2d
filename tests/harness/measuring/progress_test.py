"""Tests of a batch's progress (harness.measuring.progress): the time left that each
line says, setup by setup at its own pace, against what then happens on a made-up
clock."""

import re
import unittest

from fixtures import Clock, Config, FakeBench
from harness.measuring import batch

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
    def batch(self, interleave, seconds=(40, 400), repeats=3, begun=None):
        """A batch of two setups whose repeats take `seconds` each on a made-up clock
        (a tenfold difference), taken up from `begun` if given; its benches and the
        clock at its end."""
        clock = Clock()
        benches = []
        for taken in seconds:
            bench = FakeBench(Config(), clock, seconds=taken)
            # Each program's own clock: a quarter; in duet, where the made-up clock adds
            # up the setups' moves, the round's as that clock has it.
            bench.wall_ms = (sum(seconds) if interleave == "duet" else taken) * 1000 / 4
            benches.append(bench)
        if interleave == "duet":
            for bench in benches:
                bench.config = type("Pinned", (Config,), {"cpus": (0, 1)})()
        batch.run_batch(
            benches,
            ["fast", "slow"],
            repeats,
            seed=7,
            clock=clock,
            interleave=interleave,
            begun=begun,
        )
        return benches, clock()

    def test_the_time_left_is_what_the_batch_then_takes_at_each_setups_own_pace(self):
        for interleave in ("setup", "program", "duet"):
            with self.subTest(interleave=interleave):
                benches, end = self.batch(interleave)
                said = said_times(benches)
                # A time left is said once each setup (in duet, the round) has a pace for
                # what is to come, and then it is what the batch took, within 1 s (the
                # lines give whole seconds): before, another setup's pace would say
                # nothing of it, nor would another program's.
                first_run = {}
                for elapsed, left, line in sorted(said):
                    setup = line.split("setup ")[1][0] if interleave != "duet" else "both"
                    first_run.setdefault(setup, elapsed)
                known = max(first_run.values())
                for elapsed, left, line in said:
                    if left is not None:
                        self.assertGreater(elapsed, known, line)
                        self.assertAlmostEqual(elapsed + left, end, delta=1.0, msg=line)
                    elif interleave == "setup":  # a whole repeat is every program's pace
                        self.assertLessEqual(elapsed, known, line)
                # The second and third rounds' lines at least.
                self.assertGreaterEqual(
                    sum(1 for _, left, _ in said if left is not None), len(said) * 2 // 3
                )

    def test_taken_up_again_the_pace_is_the_recorded_repeats_own_from_the_first_line(self):
        for interleave in ("setup", "program", "duet"):
            with self.subTest(interleave=interleave):
                kept = []

                def stop(results, blocks):
                    if results[0]["repeats"]:  # after the first round
                        kept.append((results, blocks))
                        raise KeyboardInterrupt

                with self.assertRaises(KeyboardInterrupt):
                    self.batch(interleave, begun=batch.Begun(checkpoint=stop))
                results, blocks = kept[0]
                begun = batch.Begun(
                    batch_id=blocks[0]["id"],
                    measured=[result["repeats"] for result in results],
                    placed=[block["repeats"] for block in blocks],
                )
                benches, end = self.batch(interleave, begun=begun)
                said = said_times(benches[:1] if interleave == "duet" else benches)
                # Every line of the two rounds left, the first too, knows what is left.
                self.assertEqual(len(said), {"setup": 4, "program": 16, "duet": 8}[interleave])
                for elapsed, left, line in said:
                    self.assertIsNotNone(left, line)
                    self.assertAlmostEqual(elapsed + left, end, delta=1.0, msg=line)


if __name__ == "__main__":
    unittest.main()
