"""The records of a batch: each setup's made from its bench result and block, with the
context and warnings gathered before measuring and those of the run, complete or not
(harness.measuring.checkpoint writes them as the batch runs); and one setup's alone, as
a batch run until clear judges each round."""

from harness.basics.cpu_load import CpuReading
from harness.basics.machine import machine_block
from harness.measuring.resume import resumed_results
from harness.recorded.record import make_record
from harness.recorded.warnings.checks import during_run


class BatchRecords:
    """Makes the batch's records. contexts and warnings: each setup's, before measuring;
    way: how the batch interleaves its setups (harness.measuring.ways), whose warnings
    of the rounds join the records'; resumed: the records of a stopped batch taken up
    again, whose repeats come first;
    machine: the machine's name (--machine); until_clear: whether the batch runs until
    clear, so that each context's repeats are those it came to."""

    def __init__(self, contexts, warnings, sizes, way, machine, resumed, until_clear):
        self.contexts, self.warnings, self.sizes = contexts, warnings, sizes
        self.way, self.machine = way, machine
        self.resumed, self.until_clear = resumed, until_clear
        # The load the run's CPUs carried from others, from here to each record made.
        self.start = CpuReading.now()

    def of(self, results, blocks, complete=True, stopped=(), until=None):
        """Every setup's record of the batch's results (complete or not; stopped: the
        warnings that say why it is not; until: the stopping rule of a batch run until
        clear, whose plan a stopped batch's blocks keep)."""
        blocks = stopped_until_clear(until, results, blocks)
        found = during_run(self.start, CpuReading.now(), self.contexts[0]["pinned_cpus"])
        found += self.way.round_warnings(blocks, results)
        return self.made(
            self.contexts, self.warnings, results, blocks, complete, found + list(stopped)
        )

    def judged(self, index, result, block):
        """Setup `index`'s record alone, complete, as the stopping rule judges a round."""
        one = slice(index, index + 1)
        return self.made(
            self.contexts[one], self.warnings[one], [result], [block], True, setups=[index]
        )[0]

    def made(self, contexts, warnings, results, blocks, complete, stopped=(), setups=None):
        """The records; setups: the indices of the setups they are of, when not all."""
        if self.resumed:
            results = resumed_results(self.resumed, results, setups)
        if self.until_clear:  # no --repeat: the repeats it came to
            contexts = [
                dict(context, repeats=len(result["repeats"]))
                for context, result in zip(contexts, results)
            ]
        return [
            make_record(
                context,
                found + list(stopped),
                self.sizes,
                result,
                block,
                machine_block(context, self.machine),
                complete,
            )
            for context, found, result, block in zip(contexts, warnings, results, blocks)
        ]


def stopped_until_clear(until, results, blocks):
    """A batch run until clear, stopped before its verdict or budget: each block says so,
    with the plan a resume goes on with, and that it is judged at the alpha its looks
    left over."""
    if until is None:
        return blocks
    done = len(results[0]["repeats"]) if results else 0
    stopped = until.block("interrupted", done)
    return [
        block if block.get("until_clear") else dict(block, until_clear=stopped) for block in blocks
    ]
