"""Tests of the cross-checks of a repeat's counters (harness.recorded.counters.checks): each
at its edge, the hardware counts against what the machine offers, and the records measured
here."""

import copy
import errno
import subprocess
import sys
import time
import unittest

from recorded.counters.samples_test import said_for
from harness import ROOT
from harness.recorded.counters import checks as counter_checks
from harness.recorded.counters.samples import cpu_clock_ms
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.recorded.record import load
from harness.shown.report import report_lines
from harness.shown.chart import plot_script


def repeat_of(**changes):
    """A repeat whose counters agree: a process of 1000 ms of CPU time, its run 990 ms
    on a CPU and 10 ms waiting in a wall time of 1000 ms, and 460 kernel instructions
    per line of the ID runs, 1000 per call of the RAW limit; and idbench's RAW and ID
    runs, so timed and counted, in a process of 2000 ms."""
    run = {"cpu_ms": 990.0, "run_delay_ms": 10.0, "sampling_error_ms": 0.0}
    runs = {
        "raw": dict(run),
        "id": dict(run),
        "id_write_limit": dict(run, instructions_kernel=460_000, write_calls=1000),
        "id_lookup_limit": dict(run, instructions_kernel=460_000, write_calls=1000),
        "raw_limit": dict(run, instructions_kernel=100_000, write_calls=100),
    }
    repeat = {
        "raw_ms": 1000,
        "id_ms": 1000,
        "id_write_limit_ms": 1000,
        "id_lookup_limit_ms": 1000,
        "raw_limit_ms": 1000,
        "counters": {
            "runs": runs,
            "processes": {
                "idbench": {"user_ms": 1200.0, "kernel_ms": 800.0},
                **{name: {"user_ms": 600.0, "kernel_ms": 400.0} for name in LIMITS},
            },
        },
    }
    for path, value in changes.items():
        run_name, key = path.split("__")
        repeat["counters"]["runs"][run_name][key] = value
    return repeat


LIMITS = ("raw_limit", "id_write_limit", "id_lookup_limit")
# A sampling error that keeps the wall-clock check quiet.
LATE = {"id_write_limit__sampling_error_ms": 20.0}
ID_LATE = {"id__sampling_error_ms": 40.0}


class CounterChecks(unittest.TestCase):
    """Each cross-check at its edge: just inside passes, just outside is named."""

    def test_each_check_at_its_edge(self):
        cases = [
            ("agreeing", {}, None),
            # The runs within 2 ms over their process, and at most 5 % under it.
            ("cpu 2 ms over the process", {"id_write_limit__cpu_ms": 1002.0, **LATE}, None),
            ("cpu more over", {"id_write_limit__cpu_ms": 1002.1, **LATE}, "its whole process"),
            # idbench's runs a tick more, as its RAW run may count one from before it.
            ("idbench's runs a tick and 2 ms over", {"id__cpu_ms": 1022.0, **ID_LATE}, None),
            ("idbench's more", {"id__cpu_ms": 1022.1, **ID_LATE}, "took 2012.1 ms of CPU"),
            ("cpu 5 % under", {"id_write_limit__cpu_ms": 950.0}, None),
            ("cpu more under", {"id_write_limit__cpu_ms": 949.9}, "took 949.9 ms of CPU"),
            # The wall time against CPU time and waiting, 1 ms for the whole ms.
            ("waited up to the wall", {"raw_limit__run_delay_ms": 11.0}, None),
            ("waited past the wall", {"raw_limit__run_delay_ms": 11.1}, "less than its"),
            (
                "within the sampling error",
                {"raw_limit__run_delay_ms": 12.0, "raw_limit__sampling_error_ms": 1.0},
                None,
            ),
            # The RAW run, sampled first while idbench runs, may count a tick (10 ms) of
            # CPU time from before it, or a wait then in progress whole: only its CPU
            # time is held to the wall, with 1 ms for the whole ms and the tick.
            ("RAW on a CPU up to a tick over", {"raw__cpu_ms": 1011.0}, None),
            ("RAW on a CPU more", {"raw__cpu_ms": 1011.1}, "1011.1 ms on a CPU (less"),
            (
                "RAW within its sampling error",
                {"raw__cpu_ms": 1013.0, "raw__sampling_error_ms": 2.0},
                None,
            ),
            ("RAW waited past the wall", {"raw__run_delay_ms": 900.0}, None),
            # The same writes: the ID runs' kernel instructions per line within 2 %.
            ("2 % more per line", {"id_lookup_limit__instructions_kernel": 469_200}, None),
            ("more", {"id_lookup_limit__instructions_kernel": 469_300}, "469 kernel"),
            ("2 % fewer per line", {"id_lookup_limit__instructions_kernel": 450_800}, None),
            ("fewer", {"id_lookup_limit__instructions_kernel": 450_700}, "451 kernel"),
            # A write of the RAW limit's buffer costs no less than one of a line.
            ("RAW per call at the floor", {"raw_limit__instructions_kernel": 45_080}, None),
            ("RAW per call below", {"raw_limit__instructions_kernel": 45_070}, "451 kernel"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                found = counter_checks.counter_disagreements({"repeats": [repeat_of(**changes)]})
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])

    def test_a_repeat_without_counters_has_nothing_to_check(self):
        repeat = copy.deepcopy(repeat_of())
        repeat["counters"] = None
        self.assertEqual(counter_checks.counter_disagreements({"repeats": [repeat]}), [])


class TheSchedulersLag(unittest.TestCase):
    """The lag the RAW run's check allows: another process's CPU time, read from outside,
    runs ahead of the wall clock between two reads by no more than a tick, 10 ms at the
    slowest (4 ms measured here)."""

    def test_a_busy_process_read_from_outside_gains_at_most_a_tick_on_the_wall(self):
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        self.addCleanup(busy.wait)
        self.addCleanup(busy.kill)
        if cpu_clock_ms(busy.pid) is None:
            self.skipTest("no CPU-time clock of another process here")
        reads = []
        # Some 25 ticks of the slowest, each CPU time between two readings of the wall.
        while len(reads) < 2 or reads[-1][2] - reads[0][0] < 250:
            before = time.perf_counter_ns() / 1e6
            cpu = cpu_clock_ms(busy.pid)
            reads.append((before, cpu, time.perf_counter_ns() / 1e6))
        # The most the CPU time gains from any read to any later one on the longest wall
        # time between them, so that the time the reads take is no part of it.
        most_behind, gained = float("-inf"), 0.0
        for before, cpu, after in reads:
            gained = max(gained, most_behind - (after - cpu))
            most_behind = max(most_behind, before - cpu)
        self.assertLessEqual(gained, 10, len(reads))


# The figures of the hardware counters.
HARDWARE_FIGURES = (
    "id_user_instructions_per_line",
    "id_kernel_instructions_per_line",
    "id_kernel_cycles_per_line",
    "id_write_limit_kernel_instructions_per_line",
    "raw_limit_kernel_instructions_per_call",
)


def counted_nowhere(record, reason):
    """record as made where the hardware counters are absent for reason."""
    record = copy.deepcopy(record)
    for repeat in record["repeats"]:
        repeat["counters"]["hardware_absent"] = reason
    for part in ("median", "min", "max"):
        record[part].update(dict.fromkeys(HARDWARE_FIGURES))
    return record


class AsTheMachineAllows(unittest.TestCase):
    """The hardware counts demanded where the machine counts them, and null for the
    reason it gives where it does not; the record has 5 repeats."""

    def test_the_counts_against_what_the_machine_offers(self):
        counted = load(ROOT / "docs" / "aa-counters-setup-r1-1.json")
        refused = said_for(errno.EACCES)
        one_short = copy.deepcopy(counted)
        one_short["max"]["id_kernel_cycles_per_line"] = None
        one_said = counted_nowhere(counted, NO_COUNTERS)
        one_said["min"]["raw_limit_kernel_instructions_per_call"] = 5.0
        cases = [
            ("counted where it counts", counted, None, 0, None),
            ("one figure short", one_short, None, 1, "max id_kernel_cycles_per_line is None"),
            ("absent where it counts", counted_nowhere(counted, NO_COUNTERS), None, 5 + 15, None),
            (
                "absent where it has none",
                counted_nowhere(counted, NO_COUNTERS),
                NO_COUNTERS,
                0,
                None,
            ),
            ("absent where refused", counted_nowhere(counted, refused), refused, 0, None),
            ("another reason", counted_nowhere(counted, refused), NO_COUNTERS, 5, "refuses"),
            ("counted where it has none", counted, NO_COUNTERS, 5 + 15, "are counted, but"),
            ("a figure where it has none", one_said, NO_COUNTERS, 1, "is 5.0, though here"),
        ]
        for name, record, absent, problems, said in cases:
            with self.subTest(name):
                found = counter_checks.counted_as_the_machine_allows(record, absent)
                self.assertEqual(len(found), problems, found)
                if said:
                    self.assertIn(said, found[0])


# And one ID run whose last sample came after idbench had been reaped, before the launcher
# kept it until then: no CPU time, waiting or switches (its hardware counters remain).
MISSED = {("aa-counters-quiet-pinned-r1-2.json", 2, "id")}


SCHEDULER = ("user_ms", "kernel_ms", "cpu_ms", "run_delay_ms", "voluntary_switches")


# What the processor counts, absent together where it counts nothing.
HARDWARE_KEYS = (
    "instructions_user",
    "instructions_kernel",
    "cycles_user",
    "cycles_kernel",
    "sampling_error_instructions",
)


NO_COUNTERS = "this machine's processor exposes no hardware counters, as on many virtual machines"


def counted_records():
    """The committed records whose repeats hold counters, by name."""
    for path in sorted((ROOT / "docs").glob("*.json")):
        if path.name != "platforms.json":
            record = load(path)
            if any(repeat.get("counters") for repeat in record["repeats"]):
                yield path.name, record


class MeasuredHere(unittest.TestCase):
    """The records measured on this machine hold every counter of every run, agree with
    the cross-checks, and sample idbench's ID run within 0.1 % of its instructions."""

    def test_every_run_is_counted_and_the_cross_checks_agree(self):
        names = []
        for name, record in counted_records():
            names.append(name)
            with self.subTest(name):
                found = counter_checks.counter_disagreements(record)
                self.assertEqual(found, [])
                for number, repeat in enumerate(record["repeats"], 1):
                    # Measured where the processor counts, or where it does not (a virtual
                    # machine's): then every hardware count is absent for that stated reason.
                    absent = repeat["counters"]["hardware_absent"]
                    self.assertIn(absent, (None, NO_COUNTERS))
                    absent_programs = (repeat.get("absent") or {}).get("programs", [])
                    # A round of idbench alone, or of the limits alone: the runs not made.
                    not_run = {r for p in absent_programs for r in PROGRAM_BY_NAME[p].counted_runs}
                    for run_name, run in repeat["counters"]["runs"].items():
                        if run_name in not_run:
                            self.assertEqual(set(run.values()), {None})
                            continue
                        if (name, number, run_name) in MISSED:
                            self.assertEqual([run[key] for key in SCHEDULER], [None] * 5)
                            continue
                        hardware = [key for key in run if key in HARDWARE_KEYS]
                        counted = [key for key in run if key not in HARDWARE_KEYS]
                        self.assertNotIn(None, [run[key] for key in counted])
                        expected = [None] * len(hardware) if absent else []
                        self.assertEqual(
                            [run[key] for key in hardware if absent or run[key] is None], expected
                        )
                    ids = repeat["counters"]["runs"]["id"]
                    if (name, number, "id") not in MISSED and not absent:
                        counted = ids["instructions_user"] + ids["instructions_kernel"]
                        self.assertLess(ids["sampling_error_instructions"], 0.001 * counted)
        self.assertIn("aa-counters-setup-r1-1.json", names)

    def test_the_report_and_the_chart_say_where_the_time_goes(self):
        record = load(ROOT / "docs" / "aa-counters-setup-r1-1.json")
        said = (
            "each flushed line costs 463 kernel instructions (the write itself) and 1021 in "
            "idbench itself; 43% of the ID run's CPU time is in the kernel"
        )
        # The chart's title has the medians (its whiskers the spread); the report's
        # sentence each figure's range too, and uncertain where it spreads too far.
        self.assertIn(f"Where the time goes: {said}", plot_script(record, "chart.svg"))
        ranged = (
            "each flushed line costs 463 (463–464) kernel instructions (the write itself) and "
            "1021 (1021–1021) in idbench itself; 43% (41%–43%) of the ID run's CPU time is in "
            "the kernel"
        )
        self.assertIn(f"Where the time goes: {ranged}.", report_lines(record))
        record["min"]["id_kernel_share"], record["max"]["id_kernel_share"] = 0.2, 0.6
        self.assertIn(
            "43% (20%–60%) of the ID run's CPU time is in the kernel, uncertain: the kernel "
            "share's repeats spread over 93% of their median (over 70%).",
            "\n".join(report_lines(record)),
        )


if __name__ == "__main__":
    unittest.main()
