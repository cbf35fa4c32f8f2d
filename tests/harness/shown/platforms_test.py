"""Tests of harness.shown.platforms: the table of a platform runs record."""

import unittest

from harness.shown.platforms import platforms_table


def record_of(runs):
    return {
        "format": "idbench-platform-runs",
        "version": 1,
        "date": "2026-12-20T08:00:00Z",
        "cpu_model": "Some CPU",
        "cpus": 15,
        "virtualization": "docker",
        "how": "by hand",
        "builds": [
            {
                "build": build,
                "platform": f"{build} platform",
                "toolchain": f"{build} compiler",
                "runs": build_runs,
            }
            for build, build_runs in runs.items()
        ],
    }


class Table(unittest.TestCase):
    def test_medians_of_each_builds_runs(self):
        record = record_of(
            {
                "release": [
                    {"raw_ms": 3000, "id_ms": 34000},
                    {"raw_ms": 2000, "id_ms": 36000},
                    {"raw_ms": 2500, "id_ms": 30000},
                ],
                "linux-s390x": [
                    {"raw_ms": 50001, "id_ms": 390000},
                    {"raw_ms": 50002, "id_ms": 400001},
                ],
            }
        )
        self.assertEqual(
            platforms_table(record),
            [
                "Null sink, median of 3 single runs of each build, in ms; measured 2026-12-20 on "
                "Some CPU (15 CPUs, docker): by hand.",
                "",
                "| platform | build (preset) | compiler and standard library | RAW ms | ID ms |",
                "|---|---|---|---:|---:|",
                "| release platform | `release` | release compiler | 2500 | 34000 |",
                "| linux-s390x platform | `linux-s390x` | linux-s390x compiler | 50002 | 395000 |",
            ],
        )


if __name__ == "__main__":
    unittest.main()
