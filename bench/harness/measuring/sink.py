"""Where a repeat's programs write: the work directory's output files, made links to
/dev/null for the null sink; prepared before each program, synced and timed with
--sync, and cleared after a setup."""

import os
import time

from harness.recorded.programs import OUTPUTS, RAW_LIMIT


class Sink:
    def __init__(self, kind, sync, work):
        self.kind = kind  # "disk" or "null"
        self.sync = sync
        self.work = work

    def path(self, name):
        return self.work / name

    def prepare(self, run):
        """Before a RAW figure (idbench, whose RAW run comes first, or the RAW limit):
        remove every file and sync, so that each starts just after a RAW-sized file was
        removed. Before an ID limit: keep the RAW limit's file and do not sync, as
        idbench's ID run starts right after its own RAW run. At most idbench's two
        files, or the RAW limit's file and one ID limit's, exist at once."""
        for name in OUTPUTS:
            if not (run == "id" and name in RAW_LIMIT.outputs):
                self.path(name).unlink(missing_ok=True)
        if self.kind == "null":
            for name in OUTPUTS:
                if not self.path(name).is_symlink():
                    self.path(name).symlink_to("/dev/null")
        elif run == "raw":
            os.sync()

    def timed_sync(self, name):
        """With --sync, the milliseconds an fsync of the file takes (until its data is
        on the disk); None without."""
        if not self.sync:
            return None
        descriptor = os.open(self.path(name), os.O_RDONLY)
        try:
            start = time.perf_counter_ns()
            os.fsync(descriptor)
            return round((time.perf_counter_ns() - start) / 1e6, 1)
        finally:
            os.close(descriptor)

    def clear(self):
        """Removes every output file, so that the next setup of a batch, perhaps in the
        same DIR, starts with the space and the disk that this one found."""
        for name in OUTPUTS:
            self.path(name).unlink(missing_ok=True)
