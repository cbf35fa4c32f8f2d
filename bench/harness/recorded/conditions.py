"""The conditions under which records measure different things: each where a record
holds it (a field of its context, or of its batch block), its name in words, whether
the setups of one batch may differ in it as asked, and what to do when records
differ in it. The comparison's warnings (their kinds in
harness.recorded.warnings.kinds) and its answer's first line are made from here."""

from dataclasses import dataclass

from harness.recorded.context import CONTEXT_KEYS


@dataclass(frozen=True)
class Condition:
    kind: str  # the kind of warning that says records differ in it
    label: str
    path: tuple  # where a record holds it: ("context", "sink")
    asked: bool  # a batch's setups may differ in it as asked
    action: str

    def value(self, record):
        """The record's value of the condition; None where it holds none."""
        found = record
        for part in self.path:
            found = (found or {}).get(part)
        return found


# --sink null,disk and several DIRs make setups of one batch that differ in the sink
# and the file system as asked, and --sync holds for the disk sink alone; a batch has
# one build type, machine and way of interleaving.
CONDITIONS = (
    Condition("sink-differs", "sink", ("context", "sink"), True, "compare records of one sink"),
    Condition(
        "build-type-differs",
        "build type",
        ("context", "build_type"),
        False,
        "compare records of one build type",
    ),
    Condition(
        "filesystem-differs",
        "file system type",
        ("context", "filesystem", "type"),
        True,
        "compare records made on one file system type, unless it is what you measure",
    ),
    Condition(
        "virtualization-differs",
        "virtualization",
        ("context", "virtualization"),
        False,
        "compare records made under the same virtualization, or on bare metal",
    ),
    Condition(
        "governor-differs",
        "CPU governor",
        ("context", "cpu_governor"),
        False,
        "compare records made with the same CPU frequency governor",
    ),
    Condition(
        "sync-differs",
        "--sync",
        ("context", "sync"),
        True,
        "compare records made both with --sync or both without",
    ),
    Condition(
        "interleave-differs",
        "interleave",
        ("batch", "interleave"),
        False,
        "compare records interleaved one way (--interleave), or measure the setups in one " "batch",
    ),
)
assert all(
    c.path[1] in CONTEXT_KEYS for c in CONDITIONS if c.path[0] == "context"
), "a condition reads a field the context does not hold"
