"""A batch's records written as it goes: after every finished repeat of the batch, each
setup's record, marked incomplete, written whole and validated (so that kill -9 loses
at most the repeat in progress); when the run stops (a signal, a failed repeat), the
records of the repeats that finished, saying why it stopped."""

import contextlib
import shutil
import signal
import tempfile
from pathlib import Path

from harness.basics.atomic import is_standard_output, kept_elsewhere, special_kind
from harness.basics.text import letter
from harness.recorded.record import RecordError, record_json, write_record
from harness.measuring.setups import numbered_file
from harness.recorded.warnings.kinds import warning

STILL_GOING = "the run was still going when this was written, or was killed"
# The signals that stop a run, and what each is called in its record.
STOPPING = {
    signal.SIGINT: "interrupted",
    signal.SIGTERM: "terminated",
    signal.SIGHUP: "hung up",
}


class Stopped(BaseException):
    """SIGTERM or SIGHUP, raised where the run is, as Ctrl-C raises KeyboardInterrupt."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _raise_stopped(signum, frame):
    raise Stopped(signum)


def stop_on_signals():
    for signum in STOPPING:
        if signum != signal.SIGINT:
            signal.signal(signum, _raise_stopped)


@contextlib.contextmanager
def signals_held():
    """No second signal breaks off the writing of the last records."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, set(STOPPING))
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def stop_reason(signum, done):
    """Why a run stopped by a signal stopped, in the words of its record."""
    return f"{STOPPING[signum]} ({signal.Signals(signum).name}) during repeat {done + 1}"


class Checkpoints:
    """Where each setup's record goes as the batch runs (the --json files, else, or for
    standard output or a FIFO, files in a new directory of the system's temporary
    directory, removed once the batch is complete), and the last results the batch
    gave. planned(): the repeats the batch plans (run until clear, its plan); make(results,
    blocks, complete, warnings) makes the records."""

    def __init__(self, json_path, count, planned, make, say, before=0):
        self.scratch = None
        # Standard output and a FIFO get the complete record alone, once.
        if not json_path or is_standard_output(json_path) or special_kind(json_path):
            self.scratch = Path(tempfile.mkdtemp(prefix="idbench-records."))
            json_path = self.scratch / "record.json"
        self.paths = [numbered_file(Path(json_path), n, count) for n in range(1, count + 1)]
        self.planned, self.make, self.say = planned, make, say
        self.results = self.blocks = None
        self.before = before  # resumed: the repeats its records already hold

    @property
    def repeats(self):
        return self.planned()

    def done(self):
        return len(self.results[0]["repeats"]) if self.results else self.before

    def finished(self, results, blocks):
        """After each finished repeat of a setup: the records so far, unless they are
        complete (written at the end, with the table) or no repeat is yet in every
        setup's. Results whose records cannot be made are not kept: the run stops with
        those before."""
        done = len(results[0]["repeats"])
        if not done:
            return
        records = self._records(results, blocks, done, STILL_GOING)
        # After a setup's repeat within a round, only its record has changed.
        fresh = self.results is None or done != self.done()
        before = [None] * len(blocks) if fresh else self.blocks
        self.results, self.blocks = results, blocks
        if done < self.repeats:
            changed = [index for index, block in enumerate(blocks) if block != before[index]]
            for line in self._write(records, changed):
                self.say(f"bench/run.sh: {line}; measuring goes on")

    def stopped(self, why):
        """The records of the finished repeats, saying why the run stopped; the lines
        that say where they are (the last names them and how to go on), or that nothing
        had finished."""
        done = self.done()
        plural = "s" if done > 1 else ""
        written = [str(path) for path in self.paths]
        resume = f"(bench/run.sh --resume {written[0]} measures the rest)"
        if self.results is None and done:  # resumed, and stopped before a record changed
            return [
                f"{why}: the {done} finished repeat{plural} still in {', '.join(written)} "
                f"{resume}"
            ]
        if not done:
            return [
                f"{why}: no repeat had finished in every setup, so there is no record to resume: "
                "the same command starts the batch anew"
            ]
        with signals_held():
            failed = self._write(self._records(self.results, self.blocks, done, why))
        held = [letter(block["setup"] - 1) for block in self.blocks if block.get("unpaired")]
        kept = f" and setup {', '.join(held)}'s repeat {done + 1}" if held else ""
        return failed + [
            f"{why}: the {done} finished repeat{plural}{kept} in {', '.join(written)} {resume}"
        ]

    def _records(self, results, blocks, done, why):
        """The records of results, marked incomplete (why, in words)."""
        found = [warning("incomplete", done=done, repeats=self.repeats, why=why)]
        return self.make(results, blocks, False, found)

    def _write(self, records, only=None):
        """Writes every record (only: those of these setups); the lines that say what
        failed."""
        return write_records(self.paths, records, only)

    def completed(self):
        """The batch is complete: files nobody asked for go."""
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)


def write_records(paths, records, only=None):
    """Writes each record to its path (only: those of these indexes), whatever became of
    the others; the lines that say what failed (a record that cannot be written kept
    elsewhere, one that does not match its schema named)."""
    failed = []
    for index, (path, record) in enumerate(zip(paths, records)):
        if only is not None and index not in only:
            continue
        try:
            write_record(path, record)
        except OSError as error:
            failed.append(kept_elsewhere(path, record_json(record), error))
        except RecordError as error:
            failed.append(str(error))
    return failed
