"""The table of the ways of interleaving a batch's setups, each chosen by its name
(bench/run.sh --interleave): one object of harness.measuring.interleaving's interface
for each entry of the record's table (harness.recorded.batch_block.INTERLEAVINGS), in
its order; and the way a batch takes when none is asked for."""

from harness.measuring.duet import Duet, duet_pool
from harness.measuring.in_turn import ByProgram, BySetup
from harness.recorded.batch_block import INTERLEAVINGS

WAYS = {way.name: way for way in (BySetup(), ByProgram(), Duet())}

assert list(WAYS) == [way.name for way in INTERLEAVINGS], "a way of interleaving lacks its entry"


def most_pairs(setups, cpus):
    """The most pairs of `setups` setups at once that the CPUs hold (--cpus, or the
    inherited affinity), each run on a CPU of its own."""
    return len(duet_pool(cpus)) // setups


def default_way(setups, cpus):
    """The way of a batch of the setups that asks for none, its pairs at once (None: one
    setup at a time) and the line that says which and why. Pairs at once where every
    setup writes to the null sink: a run there is one system call a line on a CPU of its
    own, which others beside it do not slow (docs/bench/pairs.md); one setup at a time on
    the disk sink, whose one device the runs would share (docs/bench/duet.md), and where
    there is no CPU for each setup."""
    count, pool = len(setups), len(duet_pool(cpus))
    if count < 2:
        return "setup", None, None
    if any(setup.sink == "disk" for setup in setups):
        return (
            "setup",
            None,
            (
                "interleaved by setup: on the disk sink runs at once would share its device "
                "(--interleave duet runs them at once)"
            ),
        )
    if pool < count:
        return (
            "setup",
            None,
            (
                f"interleaved by setup: {pool} CPU{'s' if pool != 1 else ''} to run on, and "
                f"running at once needs one for each of the {count} setups"
            ),
        )
    pairs = most_pairs(count, cpus)
    at_once = f"{pairs} pairs at once" if pairs > 1 else "one pair at once"
    return (
        "duet",
        pairs,
        (
            f"interleaved in duet, {at_once} on {pairs * count} of the {pool} CPUs: every setup "
            "on the null sink (--interleave setup runs one at a time)"
        ),
    )
