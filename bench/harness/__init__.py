"""The bench harness behind bench/run.sh and bench/compare: idbench beside
write_limits on the same data, the record of what was measured, its report, chart
and comparison. One module per concern, in the folder of its layer (their order:
basics/layers.py); nothing runs at import time."""

from pathlib import Path

# The project's root: the presets and the builds are found from it.
ROOT = Path(__file__).resolve().parents[2]


class BenchError(Exception):
    """A failure that ends the bench with a message and exit status 1."""


class Refused(BenchError):
    """A setup refused before anything is measured (a DIR without the space it needs):
    exit status 2, as for bad arguments."""
