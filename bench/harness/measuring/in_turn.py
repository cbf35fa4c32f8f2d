"""The ways of interleaving that run one setup at a time: by setup, each setup's whole
repeat in an order shuffled for each round; by program, each program of every setup
back to back, in an order shuffled for each program, each setup's files cleared after
each of its programs, so that at most one setup's files exist at once either way."""

from harness.measuring.interleaving import Run, Way
from harness.measuring.repeats import PROGRAMS, side_order


class BySetup(Way):
    """A setup's batch entry for a repeat has its order, place and start."""

    name = "setup"

    def runs(self, number, setups, shuffled):
        order = tuple(shuffled())
        return [Run((index,), PROGRAMS, order, place) for place, index in enumerate(order, 1)]

    def measure(self, benches, round_, run):
        entry = self.entry(run)
        repeat = benches[run.setups[0]].run_repeat(round_.number, run.programs)
        return [(repeat, entry)], {p: repeat["wall_ms"].get(p) for p in run.programs}

    def repeat_of(self, bench, number, parts):
        return parts[0]  # run whole


class ByProgram(Way):
    """The programs come in a repeat's own order (idbench first in odd repeats, last in
    even ones), so that each figure's setups run back to back, one program apart. A
    setup's batch entry for a repeat has its first program's order, place and start,
    and every program's."""

    name = "program"

    def runs(self, number, setups, shuffled):
        runs = []
        for program in side_order(number, PROGRAMS):
            order = tuple(shuffled())
            runs += [Run((i,), (program,), order, place) for place, i in enumerate(order, 1)]
        return runs
