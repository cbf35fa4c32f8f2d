"""Tests of harness.recorded.warnings.busier_cpu and the duet's reading of where its runs
ran: a duet's CPU whose runs waited for a CPU, over the batch, well above the other CPUs'
median is named; others, and records without counters, are not."""

import unittest

from harness.measuring.duet import Duet
from harness.recorded.duet_placing import cpu_waits
from harness.recorded.warnings.busier_cpu import busier_cpus


def entry(cpu, **place):
    """A setup's batch entry of one duet repeat: idbench alone, on `cpu` (place: a
    round and pair, as a duet of several pairs at once writes them)."""
    stamps = {"started": "2026-12-21T12:00:00.000Z", "ended": "2026-12-21T12:00:10.000Z"}
    return dict(
        place, started="2026-12-21T12:00:00Z", programs=[dict(stamps, program="idbench", cpu=cpu)]
    )


def repeat(id_ms, wait_ms):
    """A repeat whose ID run took id_ms and waited wait_ms for a CPU (None: not counted)."""
    counters = None if wait_ms is None else {"runs": {"id": {"run_delay_ms": wait_ms}}}
    return {"id_ms": id_ms, "raw_ms": 1000, "counters": counters}


def duet(*setups):
    """Each setup's block and result from its repeats, each one (cpu, id_ms, wait_ms)
    or (cpu, id_ms, wait_ms, place)."""
    blocks, results = [], []
    for ran in setups:
        blocks.append(
            {"interleave": "duet", "repeats": [entry(r[0], **(r[3] if r[3:] else {})) for r in ran]}
        )
        results.append({"repeats": [repeat(r[1], r[2]) for r in ran]})
    return blocks, results


def rotated(waits, rounds=4):
    """Two setups over `rounds` rounds on CPUs 5 and 6 in turn, each ID run 10 s long and
    waiting the ms that waits gives for its CPU."""
    cpus = [(5, 6) if number % 2 else (6, 5) for number in range(rounds)]
    return duet(*([(pair[side], 10000, waits[pair[side]]) for pair in cpus] for side in (0, 1)))


def named(found):
    """The CPUs the warnings name, each with its share and the median as printed."""
    return [w["message"].split(" of their wall time")[0] for w in found]


class BusierCpu(unittest.TestCase):
    """A CPU is named when its runs' waiting share stands more than 5 points of their wall
    time above the other CPUs' median; the edge is pinned a tenth of a point either side."""

    def test_a_cpu_more_than_5_points_above_the_others_median_is_named(self):
        cases = [
            # CPU 5's runs waited 1 % of their time: 6.1 % is 5.1 points above it.
            ("just beyond", rotated({5: 100, 6: 610}), ["CPU 6: its runs waited for a CPU 6.1%"]),
            # 5.9 %: 4.9 points above, though over 5 % on its own.
            ("just within", rotated({5: 100, 6: 590}), []),
            # Both loaded alike, 4 points apart (as a planted load on both measured here).
            ("both busy", rotated({5: 2000, 6: 2400}), []),
            (
                "loaded beside idle",
                rotated({5: 2200, 6: 0}),
                ["CPU 5: its runs waited for a CPU 22.0%"],
            ),
            ("quiet", rotated({5: 0, 6: 0}), []),
            ("no counters", rotated({5: None, 6: None}), []),
            ("one CPU counted", rotated({5: 3000, 6: None}), []),
        ]
        for label, (blocks, results), expected in cases:
            with self.subTest(label):
                self.assertEqual(named(busier_cpus(blocks, results)), expected)

    def test_the_share_is_of_the_runs_wall_time_together(self):
        # CPU 6 waited 1.2 s in a 10 s run and not at all in a 30 s one: 3 % of its 40 s,
        # not the 6 % its two runs' shares average.
        blocks, results = duet([(5, 10000, 0), (6, 30000, 0)], [(6, 10000, 1200), (5, 30000, 0)])
        self.assertEqual(cpu_waits(blocks, results), {5: (0, 40000), 6: (1200, 40000)})
        self.assertEqual(busier_cpus(blocks, results), [])

    def test_several_pairs_at_once_are_read_by_their_repeats_cpus(self):
        # Two pairs on CPUs 0 to 3, two rounds; CPU 3 8 %, the others 1 %, 1 % and 2 %.
        waits = {0: 100, 1: 100, 2: 200, 3: 800}
        places = [(1, 1, 0, 1), (1, 2, 2, 3), (2, 1, 1, 0), (2, 2, 3, 2)]
        setups = [
            [
                (cpus[side], 10000, waits[cpus[side]], {"round": r, "pair": p})
                for r, p, *cpus in places
            ]
            for side in (0, 1)
        ]
        found = busier_cpus(*duet(*setups))
        self.assertEqual(
            [w["message"] for w in found],
            [
                "CPU 3: its runs waited for a CPU 8.0% of their wall time over the batch, the "
                "other CPUs' median 1.0%: 7.0 percentage points above it (over 5), a load of "
                "its own fell on it"
            ],
        )

    def test_the_duet_s_warnings_of_its_rounds_name_it(self):
        blocks, results = rotated({5: 0, 6: 1000})
        self.assertIn(
            "duet-busier-cpu", [w["kind"] for w in Duet().round_warnings(blocks, results)]
        )


if __name__ == "__main__":
    unittest.main()
