"""Tests of harness.caveats: what triggers each kind of warning, and what does not."""

import unittest

from fixtures import sample_record
from harness import caveats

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
            ("load", {"load_average": [1.5, 0.2, 0.1]}, 24 * GIB, ["load"]),
            ("load of exactly 1", {"load_average": [1.0, 1.0, 1.0]}, 24 * GIB, []),
            ("container", {"virtualization": "docker"}, 24 * GIB, ["virtualization"]),
            ("virtualization unknown", {"virtualization": "unknown"}, 24 * GIB, []),
            ("4 repeats", {"repeats": 4}, 24 * GIB, ["few-repeats"]),
        ]
        for name, changes, available, expected in cases:
            with self.subTest(name):
                found = caveats.before_measuring(calm_context(**changes), RAW_BYTES, available)
                self.assertEqual(kinds(found), expected, found)

    def test_messages_say_what_to_do(self):
        found = caveats.before_measuring(calm_context(), RAW_BYTES, 48 * GIB)
        self.assertIn("fits below the kernel's dirty limit (10.3 GB)", found[0]["message"])
        self.assertIn("--sync", found[0]["message"])
        found = caveats.before_measuring(calm_context(repeats=1), RAW_BYTES, 24 * GIB)
        self.assertEqual(
            found[0]["message"],
            "1 repeat: a comparison needs at least 5 on " "each side for a verdict",
        )


class AfterMeasuring(unittest.TestCase):
    def warnings_of(self, values):
        repeats = [dict(sample_record()["repeats"][0], raw_ms=value) for value in values]
        return [w for w in sample_record(repeats)["warnings"] if "raw_ms" in w["message"]]

    def test_a_spread_over_a_tenth_of_the_median(self):
        self.assertEqual(kinds(self.warnings_of([100, 100, 120])), ["spread"])
        self.assertEqual(kinds(self.warnings_of([100, 105, 108])), [])
        self.assertEqual(kinds(self.warnings_of([100])), [])

    def test_an_outlier_is_named_by_its_repeat(self):
        found = self.warnings_of([100, 101, 99, 100, 150])
        self.assertEqual(kinds(found), ["spread", "outlier"])
        # The median absolute deviation is 1: 0.6745 x 50 / 1 = 33.7.
        self.assertEqual(
            found[1]["message"],
            "repeat 5: raw_ms 150 is +33.7 modified Z-scores from its median 100",
        )
        self.assertEqual(kinds(self.warnings_of([100, 101, 99, 100, 102])), [])


if __name__ == "__main__":
    unittest.main()
