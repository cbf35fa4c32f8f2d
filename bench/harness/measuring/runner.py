"""A setup's programs run one at a time in its sink (harness.measuring.program_runs),
pinned to its CPUs: idbench, each limit with the lead-in an ID limit needs, the durable
limits after the ID lookup limit, and the warm-up. Each run's line goes to `say`, led by
the setup's tag in a duet; its write calls and counters to `ran`."""

import dataclasses

from harness.measuring.durable import durable_after
from harness.measuring.launching import Children
from harness.measuring.program_runs import run_idbench, run_limit
from harness.measuring.sink import Sink
from harness.recorded.programs import ID_LOOKUP_LIMIT, ID_WRITE_LIMIT, IDBENCH, RAW_LIMIT


class ProgramRunner:
    """Runs a setup's programs in its sink and children, each as a (figures, wall clock)
    part of a repeat."""

    def __init__(self, config, say, ran):
        """config: the setup's BenchConfig; say(line): its progress; ran(run, side):
        each program run, with its side (idbench's or "limits")."""
        self.config, self.say, self.ran = config, say, ran
        self.sink = Sink(config.sink, config.sync, config.work)
        self.children = Children()
        self.tag = ""  # leads each run's line: a duet's setups run at once
        self.led_in = False  # the next ID limit's lead-in run already (lead_in_of)

    def pin(self, cpus, tag=""):
        """The programs moved to these CPUs (a duet's, from round to round), their lines
        led by tag."""
        self.config = dataclasses.replace(self.config, cpus=tuple(cpus))
        self.tag = tag

    def _ran(self, run, line, side):
        self.ran(run, side)
        self.say(f"  {self.tag}{line}")
        return run.figures, run.wall

    def measure_idbench(self):
        self.sink.prepare("raw")
        run = run_idbench(self.config, self.sink, self.children)
        raw_ms, id_ms = (run.figures[key] for key in IDBENCH.times)
        syncs = [run.figures[key] for key in IDBENCH.syncs]
        synced = f"; syncs {syncs[0]} ms and {syncs[1]} ms" if self.config.sync else ""
        return self._ran(run, f"idbench: RAW {raw_ms} ms, ID {id_ms} ms{synced}", IDBENCH.name)

    def measure_limit(self, limit):
        run = run_limit(self.config, self.sink, self.children, limit)
        sync = [run.figures[key] for key in limit.syncs]
        synced = f"; sync {sync[0]} ms" if self.config.sync and sync else ""
        line = f"{limit.label}: {run.figures[limit.times[0]]} ms{synced}"
        return self._ran(run, line, "limits")

    def measure_raw_limit(self):
        self.sink.prepare("raw")
        return self.measure_limit(RAW_LIMIT)

    def lead_in(self):
        """On the disk sink, an ID limit starts right after a RAW-sized write, as
        idbench's ID run does: a RAW limit whose figure is not counted."""
        if self.config.sink == "disk":
            self.sink.prepare("raw")
            run_limit(self.config, self.sink, self.children, RAW_LIMIT)

    def lead_in_of(self, program):
        """What a duet's program needs before it starts with the other setups': an ID
        limit's lead-in, so that their measured runs, not a lead-in, run at once."""
        if program in (ID_WRITE_LIMIT.name, ID_LOOKUP_LIMIT.name):
            self.lead_in()
            self.led_in = True

    def measure_id_limit(self, limit, after_raw_limit=False):
        """An ID limit; no lead-in right after this setup's RAW limit, or led in already."""
        if not (after_raw_limit or self.led_in):
            self.lead_in()
        self.led_in = False
        self.sink.prepare("id")
        return durable_after(limit, self.measure_limit(limit), self)

    def measure_limits(self):
        parts = [
            self.measure_raw_limit(),
            self.measure_id_limit(ID_WRITE_LIMIT, after_raw_limit=True),
            self.measure_id_limit(ID_LOOKUP_LIMIT),
        ]
        return merged(parts)

    def measure_program(self, program):
        """One program of a repeat interleaved by program, on its own: each ID limit
        with its own lead-in, so that it starts as it would after the RAW limit of its
        own setup, whatever ran just before."""
        measures = {
            IDBENCH.name: self.measure_idbench,
            RAW_LIMIT.name: self.measure_raw_limit,
            ID_WRITE_LIMIT.name: lambda: self.measure_id_limit(ID_WRITE_LIMIT),
            ID_LOOKUP_LIMIT.name: lambda: self.measure_id_limit(ID_LOOKUP_LIMIT),
        }
        return measures[program]()

    def warm_up(self, setup=None):
        """The first large write after a pause is much slower on some disks, whoever
        makes it; one RAW limit run, discarded, takes that cost before anything counts.
        setup names it in the progress, as the repeats' lines do."""
        self.say(f"warm-up, {setup or f'{self.config.sink} sink'}...")
        self.sink.prepare("raw")
        run_limit(self.config, self.sink, self.children, RAW_LIMIT, synced=False)


def merged(parts):
    """Programs' (figures, wall clock) parts as one."""
    figures, wall = {}, {}
    for part_figures, part_wall in parts:
        figures.update(part_figures)
        wall.update(part_wall)
    return figures, wall
