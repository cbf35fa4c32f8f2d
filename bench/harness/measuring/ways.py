"""The table of the ways of interleaving a batch's setups, each chosen by its name
(bench/run.sh --interleave): one object of harness.measuring.interleaving's interface
for each entry of the record's table (harness.recorded.batch_block.INTERLEAVINGS), in
its order."""

from harness.measuring.duet import Duet
from harness.measuring.in_turn import ByProgram, BySetup
from harness.recorded.batch_block import INTERLEAVINGS

WAYS = {way.name: way for way in (BySetup(), ByProgram(), Duet())}

assert list(WAYS) == [way.name for way in INTERLEAVINGS], "a way of interleaving lacks its entry"
