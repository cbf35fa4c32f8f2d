"""A way of interleaving a batch's setups: what the batch loop (harness.measuring.batch)
asks of each way, with what one setup at a time needs as the default. A way is one
object of this interface and one entry of the record's table of them
(harness.recorded.batch_block.INTERLEAVINGS), which says what its repeats carry."""

import itertools
from dataclasses import dataclass, replace
from datetime import datetime, timezone

from harness.recorded.batch_block import INTERLEAVINGS


def utc_now():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


@dataclass(frozen=True)
class Round:
    """A round as its runs see it: its number from 1, each setup's CPU (None: the CPUs
    each was given) and what the way keeps for the batch (Way.kept)."""

    number: int
    cpus: list = None
    kept: object = None


@dataclass(frozen=True)
class Run:
    """One run of a round: the setups (indices from 0) that make it, at once when
    several, and the programs; alone, the order of the setups it takes its place in
    (indices from 0) and its place there, from 1."""

    setups: tuple
    programs: tuple
    order: tuple = None
    place: int = None

    def of(self, programs):
        """The run as a round of those programs makes it (no programs: not made)."""
        return replace(self, programs=tuple(p for p in self.programs if p in programs))

    def without(self, finished):
        """The run without the setups that finished their repeat of the round before."""
        return replace(self, setups=tuple(i for i in self.setups if not finished[i]))


class Way:
    """A way of interleaving, by its name (bench/run.sh --interleave, the record's
    batch.interleave). Its record: its entry of INTERLEAVINGS, which says the fields its
    repeats carry (a way not yet in the table, as a test's, carries its own). The
    defaults are those of a way that runs one setup at a time on the CPUs it was given,
    its files alone on their file system."""

    name = None
    pairs = 1  # pairs of the setups a round runs at once: one setup at a time, one

    def made(self, pairs=None):
        """The way for a batch of `pairs` pairs at once a round (None: its default)."""
        return self

    def rounds(self, repeats):
        """The rounds that make `repeats` repeats of each setup."""
        return -(-repeats // self.pairs)

    def block(self):
        """What the batch block says of the way beside its name."""
        return {}

    @property
    def record(self):
        return next(way for way in INTERLEAVINGS if way.name == self.name)

    def runs(self, number, setups, shuffled):
        """The runs of round `number` of every program by `setups` setups, in the order
        they run; shuffled(): a new order of the setups (indices from 0) each call."""
        raise NotImplementedError

    def cpus(self, setups, benches, rounds, seed):
        """For each round, the CPU of each setup's bench (None: each keeps the CPUs it
        was given)."""
        return itertools.repeat(None, rounds)

    def kept(self):
        """What the way keeps from a batch's start to its end (Round.kept)."""
        return None

    def announce(self, progress, benches, round_, run):
        """The run's progress line, as it begins."""
        index = run.setups[0]
        named = run.programs[0] if "programs" in self.record.placed else None
        progress.begin(benches[index], round_.number, index, named)

    def measure(self, benches, round_, run):
        """The run measured: for each of its setups, its part of the setup's repeat and
        its entry (where and when it ran); and its programs' own wall clocks for the
        progress ({name: ms})."""
        entry = self.entry(run)
        part = benches[run.setups[0]].measure_program(run.programs[0])
        return [(part, entry)], part[1]

    def entry(self, run):
        """Where and when a setup's run of one at a time takes its place, as it begins."""
        named = {"program": run.programs[0]} if "programs" in self.record.placed else {}
        return named | {
            "order": [i + 1 for i in run.order],
            "place": run.place,
            "started": utc_now(),
        }

    def pin(self, benches, round_):
        """Each setup's bench moved to its CPU of the round, where the way gives one
        (cpus): one at a time, each keeps the CPUs it was given."""

    def clear(self, benches, round_, run):
        """Each of the run's setups' files cleared after the run."""
        for index in run.setups:
            benches[index].clear()

    def repeats_of(self, bench, round_, parts, entries):
        """A setup's repeats of the round, each with its place: made of its parts of the
        round, and placed by their entries (one repeat a round, one setup at a time)."""
        return [(self.repeat_of(bench, round_.number, parts), self.placed(entries))]

    def repeat_of(self, bench, number, parts):
        """A setup's repeat of round `number`, made of its parts of the round."""
        return bench.repeat_of(number, parts)

    def placed(self, entries):
        """A setup's place of a repeat, from the entries of its runs of the round: the
        first's, and every run's where the record keeps each program's."""
        first = entries[0]
        if "programs" not in self.record.placed:
            return first
        made = {key: first[key] for key in self.record.placed if key != "programs"}
        made["started"] = first["started"][:19] + "Z"  # to the second, as a repeat's start
        return made | {"programs": list(entries)}

    def bench_cpus(self, cpus):
        """The CPUs a setup's bench is given from --cpus (None: any)."""
        return cpus

    def problem(self, setups, cpus):
        """Why a batch of `setups` setups cannot be interleaved so on --cpus (None: the
        inherited affinity); None when it can."""
        return None

    def sharing(self, setups):
        """For each setup, how many setups' files are on its file system at once."""
        return [1] * len(setups)

    def warnings_before(self, contexts):
        """The warnings known before measuring, from the setups' contexts."""
        return []

    def round_warnings(self, blocks, results):
        """The warnings of its rounds, from the setups' batch blocks and results."""
        return []
