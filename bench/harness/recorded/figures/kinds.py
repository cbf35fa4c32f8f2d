"""What a figure is (Figure), its verdict words, and how a derived figure is made of
the measured ones of its repeat; the table itself is harness.recorded.figures.table."""

from dataclasses import dataclass
from typing import Callable, Optional


# The verdict words, for a higher value and for a lower one.
TIME_WORDS = ("slower", "faster")
MEMORY_WORDS = ("more memory", "less memory")
RATIO_WORDS = ("higher", "lower")
INSTRUCTION_WORDS = ("more instructions", "fewer instructions")
CYCLE_WORDS = ("more cycles", "fewer cycles")
WAIT_WORDS = ("waited longer", "waited less")


@dataclass(frozen=True)
class Figure:
    key: str
    label: str
    unit: str  # "ms", "µs" (a line), "KiB", "ratio", "share" (of 1) or "count" (per line or call)
    better: str  # "lower": every figure here is better when lower
    words: tuple  # the verdict's words for higher and for lower
    description: str
    of: Optional[Callable] = None  # a derived figure's value in one repeat
    run: Optional[str] = None  # a time's run, "raw" or "id": its rate is of that file
    rate: Optional[str] = None  # its rate's key in the record's rates
    short: Optional[str] = None  # its name below a chart's bar
    step: Optional[str] = None  # what it adds to the step below it in the ID panel
    durable: Optional[tuple] = None  # a durable line's (sync method, lines per sync)

    @property
    def measured(self):
        return self.of is None

    def value(self, repeat):
        """The figure's value in one repeat; None when it was not measured there."""
        return repeat.get(self.key) if self.of is None else self.of(repeat)

    def values(self, repeats):
        return [v for v in (self.value(repeat) for repeat in repeats) if v is not None]


def _reader(part):
    """A repeat's value of part: a measured figure's key, or a derived figure's `of`."""
    return part if callable(part) else lambda repeat: repeat.get(part)


def _quotient(top, bottom):
    top, bottom = _reader(top), _reader(bottom)

    def of(repeat):
        a, b = top(repeat), bottom(repeat)
        return a / b if a is not None and b else None

    return of


def _sum(first, second):
    first, second = _reader(first), _reader(second)

    def of(repeat):
        a, b = first(repeat), second(repeat)
        return a + b if a is not None and b is not None else None

    return of


def counter(run, key):
    """A repeat's count of one run (see harness.recorded.counters.samples), None where not
    counted."""

    def of(repeat):
        counters = repeat.get("counters") or {}
        return (counters.get("runs", {}).get(run) or {}).get(key)

    return of
