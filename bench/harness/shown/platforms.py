"""The platforms table of docs/platforms.md, from a platform runs record: each build's
medians of idbench's two figures."""

import statistics

from harness.basics.text import markdown
from harness.recorded.figures.table import BY_KEY
from harness.recorded.programs import IDBENCH


def platforms_table(record):
    """The platforms' figures: each build's medians, in the order measured."""
    count = max(len(build["runs"]) for build in record["builds"])
    rows = [
        [
            build["platform"],
            f"`{build['build']}`",
            build["toolchain"],
            *(
                str(round(statistics.median(run[key] for run in build["runs"])))
                for key in IDBENCH.times
            ),
        ]
        for build in record["builds"]
    ]
    head = ["platform", "build (preset)", "compiler and standard library"]
    head += [BY_KEY[key].label for key in IDBENCH.times]
    return [
        f"Null sink, median of {count} single run{'s' if count > 1 else ''} of each "
        f"build, in ms; measured {record['date'][:10]} on {record['cpu_model']} "
        f"({record['cpus']} CPUs, {record['virtualization']}): {record['how']}.",
        "",
        *markdown(head, rows, ["l", "l", "l", "r", "r"]),
    ]
