"""Tests of harness.recorded.warnings.checks and the table of warning kinds: what triggers each kind
of warning, and what does not."""

import re
import unittest

from fixtures import sample_record
from harness.basics import cpu_load
from harness.recorded.warnings import checks as warning_checks
from harness.recorded.warnings import kinds as warning_kinds
from harness.recorded.figures.table import summarize
from harness.recorded.warnings.checks import contention
from recorded.counters.checks_test import repeat_of

GIB = 2**30
RAW_BYTES = 6_854_989_100


def calm_context(**changes):
    """A context that warrants no warning: a disk sink on ext4, the RAW file above the
    dirty limit (20 % of 24 GiB), no governor, no load, bare metal, 5 repeats."""
    context = dict(
        sample_record()["context"],
        sink="disk",
        repeats=5,
        load_average=[0.5, 0.5, 0.5],
        virtualization="none",
        cpu_governor=None,
    )
    context.update(changes)
    return context


def kinds(found):
    return [warning["kind"] for warning in found]


def stat(*cpus):
    """/proc/stat's text with each CPU's user, system, idle, iowait and steal ticks."""
    lines = ["cpu  0 0 0 0 0 0 0 0 0 0"]
    for number, (user, system, idle, iowait, steal) in enumerate(cpus):
        lines.append(f"cpu{number} {user} 3 {system} {idle} {iowait} 0 0 {steal} 7 1")
    return "\n".join(lines + ["intr 1 2 3", "ctxt 99", "procs_running 20"]) + "\n"


def reading(text, own=0):
    return cpu_load.CpuReading(cpu_load.cpu_times(text), own)


class DuringTheRun(unittest.TestCase):
    """The load warning, from made-up /proc/stat readings at the start and the end."""

    START = stat(*[(1000, 500, 8000, 100, 0)] * 4)

    def found(self, end, cpus=(1, 2), own=0):
        return warning_checks.during_run(reading(self.START), reading(end, own), list(cpus))

    def test_the_busy_share_of_the_run_s_cpus_by_others(self):
        quiet = (1000, 500, 9000, 100, 0)  # 1000 ticks, all idle
        cases = [
            # (what, CPU 0 .. 3 at the end, this process's ticks, the share or None)
            ("quiet", [quiet] * 4, 0, None),
            # Of CPUs 1 and 2's 2000 ticks, one tick (0.05 %) either side of 10 %: 199 busy
            # is within it, 201 over it.
            ("just within", [quiet, (1099, 500, 8901, 100, 0), (1100, 500, 8900, 100, 0)], 0, None),
            ("just over", [quiet, (1101, 500, 8899, 100, 0), (1100, 500, 8900, 100, 0)], 0, 0.1005),
            # The run's own ticks are not others': 600 busy, 400 of them its own.
            ("its own", [quiet, (1300, 500, 8700, 100, 0), (1300, 500, 8700, 100, 0)], 400, None),
            ("its own, others too", [quiet] + [(1300, 600, 8600, 100, 0)] * 2, 300, 0.25),
            # Waiting for the disk is idle; the host taking the CPU (steal) is busy.
            ("iowait", [quiet, (1000, 500, 8000, 1100, 0), (1000, 500, 8000, 1100, 0)], 0, None),
            ("steal", [quiet, (1000, 500, 8700, 100, 300), (1000, 500, 8700, 100, 300)], 0, 0.3),
            # Others on CPUs 0 and 3, outside the run's: nothing to the run.
            (
                "elsewhere",
                [(2000, 500, 8000, 100, 0), quiet, quiet, (2000, 500, 8000, 100, 0)],
                0,
                None,
            ),
        ]
        for what, end, own, share in cases:
            with self.subTest(what):
                found = self.found(stat(*(end + [quiet] * (4 - len(end)))), own=own)
                if share is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(kinds(found), ["load"])
                    self.assertIn(f"CPUs (1-2) busy {share:.1%} of their time", found[0]["message"])

    def test_every_cpu_when_the_run_was_not_pinned(self):
        end = stat(*[(1100, 500, 8900, 100, 0)] * 3, (1500, 500, 8500, 100, 0))
        start = reading(self.START)
        found = warning_checks.during_run(start, reading(end), None)
        self.assertIn("CPUs (0-3) busy 20.0% of their time", found[0]["message"])

    def test_no_warning_when_proc_stat_could_not_be_read(self):
        missing = cpu_load.CpuReading(None, 0)
        end = reading(stat(*[(9000, 500, 8000, 100, 0)] * 4))
        for start, finish in ((missing, end), (reading(self.START), missing)):
            self.assertEqual(warning_checks.during_run(start, finish, [1, 2]), [])
        self.assertEqual(cpu_load.CpuReading.now("/nonexistent/stat").cpus, None)

    def test_a_reading_of_this_machine(self):
        now = cpu_load.CpuReading.now()
        if now.cpus is None:
            self.skipTest("/proc/stat cannot be read here")
        self.assertGreater(len(now.cpus), 0)
        self.assertTrue(all(0 <= busy <= whole for busy, whole in now.cpus.values()))
        self.assertGreater(now.own, 0)


class BeforeMeasuring(unittest.TestCase):
    def test_each_kind_and_its_trigger(self):
        writeback = calm_context()["writeback"]
        cases = [
            ("calm", {}, 24 * GIB, []),
            (
                "tmpfs",
                {"filesystem": {"type": "tmpfs", "source": "tmpfs", "path": "/tmp"}},
                24 * GIB,
                ["memory-fs"],
            ),
            (
                "ramfs, null sink",
                {"sink": "null", "filesystem": {"type": "ramfs", "source": "r", "path": "/r"}},
                24 * GIB,
                [],
            ),
            # 20 % of 48 GiB is 10.3 GB, more than the RAW file's 6.9 GB.
            ("dirty ratio of much memory", {}, 48 * GIB, ["page-cache"]),
            (
                "dirty bytes",
                {"writeback": dict(writeback, dirty_bytes=8_000_000_000)},
                4 * GIB,
                ["page-cache"],
            ),
            (
                "dirty bytes below the file",
                {"writeback": dict(writeback, dirty_bytes=10**9)},
                48 * GIB,
                [],
            ),
            ("page cache, null sink", {"sink": "null"}, 48 * GIB, []),
            ("powersave", {"cpu_governor": ["performance", "powersave"]}, 24 * GIB, ["governor"]),
            ("performance", {"cpu_governor": ["performance"]}, 24 * GIB, []),
            # The machine's load average is context; the load warning weighs the run's CPUs.
            ("load average", {"load_average": [19.27, 12.0, 8.0]}, 24 * GIB, []),
            ("container", {"virtualization": "docker"}, 24 * GIB, ["virtualization"]),
            ("virtualization unknown", {"virtualization": "unknown"}, 24 * GIB, []),
            ("4 repeats", {"repeats": 4}, 24 * GIB, ["few-repeats"]),
        ]
        for name, changes, available, expected in cases:
            with self.subTest(name):
                found = warning_checks.before_measuring(
                    calm_context(**changes), RAW_BYTES, available
                )
                self.assertEqual(kinds(found), expected, found)

    def test_messages_say_what_to_do(self):
        found = warning_checks.before_measuring(calm_context(), RAW_BYTES, 48 * GIB)
        self.assertIn("fits below the kernel's dirty limit (10.3 GB)", found[0]["message"])
        self.assertIn("run with --sync", warning_kinds.warning_line(found[0]))
        found = warning_checks.before_measuring(calm_context(repeats=1), RAW_BYTES, 24 * GIB)
        self.assertEqual(
            found[0]["message"],
            "1 repeat: a comparison needs at least 5 on " "each side for a verdict",
        )


class AfterMeasuring(unittest.TestCase):
    def warnings_of(self, values, figure="id_ms"):
        repeats = [dict(sample_record()["repeats"][0], **{figure: value}) for value in values]
        return [w for w in sample_record(repeats)["warnings"] if figure in w["message"]]

    def test_a_spread_over_twice_the_unpaired_minimum_change(self):
        # Twice 35 %: a spread that could move a median by the minimum change.
        cases = [
            ([7000, 10500, 14360], ["spread"]),  # 70.1 % of the median
            ([7000, 10500, 14340], []),  # 69.9 %
            ([10000, 10400, 10800], []),  # a quiet machine's few percent
            ([10000], []),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                self.assertEqual(kinds(self.warnings_of(values)), expected)

    def test_an_outlier_is_a_repeat_off_by_more_than_the_minimum_change(self):
        calm = [33000, 33010, 32990, 33005]
        cases = [
            (round(33000 * 1.03), []),  # 3 %: 80 modified Z-scores, but nothing to act on
            (round(33000 * 1.349), []),  # the unpaired minimum change is 35 %
            (round(33000 * 1.351), ["outlier"]),
            (round(33000 * 0.649), ["outlier"]),
            (round(33000 * 1.70), ["spread", "outlier"]),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(kinds(self.warnings_of(calm + [value])), expected)

    def test_an_outlier_also_needs_the_modified_z_score(self):
        # Repeats spread evenly 6000 apart: the outer ones 37.5 % off the median, but
        # no further than the others lie from each other: no outlier.
        found = self.warnings_of([20000, 26000, 32000, 38000, 44000])
        self.assertEqual(kinds(found), ["spread"])

    def test_an_outlier_is_named_by_its_repeat(self):
        found = self.warnings_of([33000, 33010, 32990, 33000, 46200])
        self.assertEqual(kinds(found), ["outlier"])
        # The median absolute deviation is 10: 0.6745 x 13200 / 10 = 890.3.
        self.assertEqual(
            found[0]["message"],
            "repeat 5: id_ms 46200 is +890.3 modified Z-scores, 40.0% off its median 33000",
        )
        same = self.warnings_of([33000, 33000, 33000, 33000, 46200])
        self.assertEqual(same[0]["message"], "repeat 5: id_ms 46200 is 40.0% off its median 33000")

    def test_numbers_are_printed_as_in_the_table(self):
        repeats = [
            {"id_ms": v, "raw_ms": 2151.7} for v in (52567.5, 62567.5, 62567.5, 62568, 90000)
        ]
        repeats[0]["raw_ms"], repeats[4]["raw_ms"] = 99.94, 2812.9
        found = [w["message"] for w in warning_checks.after_measuring(repeats, summarize(repeats))]
        self.assertIn(
            "raw_ms spreads from 99.9 to 2813, 126.1% of its median 2152 (over 70%)", found
        )
        self.assertIn(
            "repeat 5: id_ms 90000 is +37006.4 modified Z-scores, 43.8% off its median 62568",
            found,
        )

    def test_each_warning_line_says_what_to_do(self):
        for kind in warning_kinds.KINDS:
            with self.subTest(kind.name):
                line = warning_kinds.warning_line({"kind": kind.name, "message": "something"})
                self.assertEqual(line, f"Warning ({kind.name}): something ({kind.action})")
                self.assertTrue(kind.means and kind.action)
        known_before = [k.name for k in warning_kinds.KINDS if k.known == "before"]
        self.assertEqual(
            known_before,
            [
                "memory-fs",
                "page-cache",
                "governor",
                "virtualization",
                "few-repeats",
                "unclassified",
                "shared-device",
            ],
        )
        # A kind not in the table (a newer record's, say) is still shown.
        line = warning_kinds.warning_line({"kind": "newer-kind", "message": "on tmpfs"})
        self.assertEqual(line, "Warning (newer-kind): on tmpfs")

    def test_a_message_is_its_kinds_template_filled_with_values(self):
        cases = [
            (
                "load",
                {"cpus": "2-5", "share": 0.371, "limit": 0.1},
                "other work kept the run's CPUs (2-5) busy 37.1% of their time during the run "
                "(over 10%): it competed with the run",
            ),
            ("unclassified", {"message": "on tmpfs"}, "on tmpfs"),
            (
                "sink-differs",
                {"shown": "null in A, disk in B"},
                "the sink differs (null in A, " "disk in B): the figures measure different things",
            ),
        ]
        for kind, values, message in cases:
            with self.subTest(kind):
                self.assertEqual(warning_kinds.warning(kind, **values)["message"], message)
        with self.assertRaises(KeyError):
            warning_kinds.warning("load")  # a value the template needs is missing

    def test_the_thresholds_follow_the_minimum_change_in_use(self):
        def found(values, min_change):
            repeats = [dict(sample_record()["repeats"][0], id_ms=value) for value in values]
            summary = summarize(repeats)
            return kinds(
                w
                for w in warning_checks.after_measuring(repeats, summary, min_change)
                if "id_ms" in w["message"]
            )

        calm = [33000, 33010, 32990, 33005]
        cases = [
            ([9000, 10000, 11010], 0.10, ["spread"]),  # 20.1 %: over twice 10 %
            ([9000, 10000, 10990], 0.10, []),  # 19.9 %
            ([9000, 10000, 11010], None, []),  # under twice the default 33 %
            (calm + [round(33000 * 1.101)], 0.10, ["outlier"]),
            (calm + [round(33000 * 1.099)], 0.10, []),
            (calm + [round(33000 * 1.101)], None, []),
        ]
        for values, min_change, expected in cases:
            with self.subTest(values=values, min_change=min_change):
                self.assertEqual(found(values, min_change), expected)


def duet_blocks(*spans, cpus=(5, 6)):
    """Two setups' duet blocks of one round whose idbench runs span the (started, ended)
    stamps given, one pair per setup, and whose limits ran together whole."""

    def programs(span, cpu):
        together = ("2026-12-21T12:10:00.000Z", "2026-12-21T12:11:00.000Z")
        made = [{"program": "idbench", "cpu": cpu, "started": span[0], "ended": span[1]}]
        for program in ("raw_limit", "id_write_limit", "id_lookup_limit"):
            made.append(dict(program=program, cpu=cpu, started=together[0], ended=together[1]))
        return made

    return [
        {
            "interleave": "duet",
            "repeats": [{"started": span[0][:19] + "Z", "programs": programs(span, cpu)}],
        }
        for span, cpu in zip(spans, cpus)
    ]


def waited(id_ms, wait_ms):
    """A setup's result of one repeat whose ID run took id_ms, waiting wait_ms for a CPU."""
    counters = {"runs": {"id": {"run_delay_ms": wait_ms}}}
    return {"repeats": [{"id_ms": id_ms, "counters": counters}]}


class DuetRounds(unittest.TestCase):
    """A duet's round warned of when its runs did not run at the same time, or waited
    for a CPU unevenly."""

    def test_runs_that_overlapped_for_less_than_95_percent_of_the_shorter_are_warned_of(self):
        a = ("2026-12-21T12:00:00.000Z", "2026-12-21T12:01:40.000Z")  # 100 s
        cases = [
            # B started 5 s late and ran as long: 95 s together, 95 % of the shorter.
            (("2026-12-21T12:00:05.000Z", "2026-12-21T12:01:45.000Z"), []),
            # 1 ms later: 94.999 %.
            (("2026-12-21T12:00:05.001Z", "2026-12-21T12:01:45.001Z"), ["95.0%"]),
            # B 50 s long, wholly inside A: the shorter one overlapped whole.
            (("2026-12-21T12:00:10.000Z", "2026-12-21T12:01:00.000Z"), []),
            # 47.5 s of B's 50 s inside A (95 %), then 47.499 s (94.998 %).
            (("2026-12-21T12:00:52.500Z", "2026-12-21T12:01:42.500Z"), []),
            (("2026-12-21T12:00:52.501Z", "2026-12-21T12:01:42.501Z"), ["95.0%"]),
            # One after the other: no overlap at all.
            (("2026-12-21T12:01:40.000Z", "2026-12-21T12:03:20.000Z"), ["0.0%"]),
        ]
        for b, shares in cases:
            with self.subTest(b=b):
                found = warning_checks.duet_apart(duet_blocks(a, b))
                self.assertEqual(kinds(found), ["duet-apart"] * len(shares))
                shown = [re.search(r"for (\S+) of", w["message"]).group(1) for w in found]
                self.assertEqual(shown, shares)

    def test_the_share_printed_is_the_overlap_s(self):
        a = ("2026-12-21T12:00:00.000Z", "2026-12-21T12:01:40.000Z")
        b = ("2026-12-21T12:00:10.000Z", "2026-12-21T12:01:50.000Z")
        found = warning_checks.duet_apart(duet_blocks(a, b))
        self.assertEqual(
            [warning["message"] for warning in found],
            [
                "repeat 1: the runs of idbench overlapped for 90.0% of the shorter one "
                "(under 95%): they did not run at the same time"
            ],
        )

    def test_a_wait_for_a_cpu_uneven_by_more_than_2_percent_of_the_shorter_run_is_warned_of(
        self,
    ):
        a = ("2026-12-21T12:00:00.000Z", "2026-12-21T12:01:40.000Z")
        blocks = duet_blocks(a, a)
        cases = [
            # The ID run 10 s and 12 s: a gap of 200 ms is 2 % of the shorter.
            ((waited(10000, 300), waited(12000, 100)), []),
            ((waited(10000, 301), waited(12000, 100)), ["2.0%"]),
            # Both waited long, alike: each busy, but the load fell on both.
            ((waited(10000, 3000), waited(10000, 2900)), []),
            # B waited, A did not.
            ((waited(10000, 0), waited(10000, 1000)), ["10.0%"]),
            # Not counted on one side: nothing to weigh.
            ((waited(10000, 0), {"repeats": [{"id_ms": 10000, "counters": None}]}), []),
        ]
        for results, gaps in cases:
            with self.subTest(results=results):
                found = warning_checks.duet_uneven_wait(blocks, list(results))
                self.assertEqual(kinds(found), ["duet-uneven-wait"] * len(gaps))
        found = warning_checks.duet_uneven_wait(blocks, [waited(10000, 0), waited(10000, 1000)])
        self.assertEqual(
            found[0]["message"],
            "repeat 1: idbench's ID run waited for a CPU 1000 ms in B (CPU 6) and 0 ms in A "
            "(CPU 5), 10.0% of the shorter run apart (over 2%): the load fell on one CPU",
        )

    def test_setups_on_one_device_in_a_duet_on_the_disk_are_warned_of(self):
        on = [("disk", "vda", "/dev/vda1"), ("disk", "vda", "/dev/vda2"), ("disk", None, "tmpfs")]
        contexts = [
            dict(calm_context(sink=sink), block_device={"name": name} if name else None)
            for sink, name, _ in on
        ]
        for context, (_, _, source) in zip(contexts, on):
            context["filesystem"] = dict(context["filesystem"], source=source)
        found = warning_checks.shared_devices(contexts)
        self.assertEqual(
            [warning["message"] for warning in found],
            [
                "setups A and B work on one device (vda) at the same time: each one's writes "
                "compete with the other's for it"
            ],
        )
        self.assertEqual(warning_checks.shared_devices(contexts[1:]), [])
        nulls = [dict(context, sink="null") for context in contexts]
        self.assertEqual(warning_checks.shared_devices(nulls), [])


class Contention(unittest.TestCase):
    def test_a_run_that_waited_over_2_percent_of_its_wall_time_is_warned_of(self):
        within = repeat_of(raw_limit__run_delay_ms=20.0)
        beyond = repeat_of(raw_limit__run_delay_ms=20.1)
        self.assertEqual(contention([within]), [])
        self.assertEqual(
            contention([within, beyond]),
            [
                {
                    "kind": "contention",
                    "message": "repeat 2: the RAW limit waited for a CPU 20 ms of its 1000 ms, "
                    "2.0% (over 2%): it was taken on a busy CPU",
                }
            ],
        )


if __name__ == "__main__":
    unittest.main()
