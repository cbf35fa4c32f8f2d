"""bench/run.sh: build every preset, gather each setup's context, measure the batch,
then print the table (or, for several setups, their comparison) and write the records
and the chart."""

import functools
import shutil
import signal
import sys
import tempfile
from pathlib import Path

from harness import BenchError, Refused
from harness.basics.atomic import printed
from harness.basics.output_paths import is_standard_output
from harness.measuring.batch import Begun, run_batch
from harness.measuring.batch_records import BatchRecords
from harness.measuring.ways import WAYS
from harness.measuring.checkpoint import (
    STOPPING,
    Checkpoints,
    Stopped,
    stop_on_signals,
    stop_reason,
    write_records,
)
from harness.measuring.resume import begun_of, chart_line, resumed_contexts
from harness.recorded.warnings.checks import before_measuring
from harness.recorded.warnings.kinds import warning_line
from harness.shown.chart import draw_comparison_plot, draw_plot
from harness.commands.cli import parse_args
from harness.shown.comparison.printed import comparison
from harness.worked_out.verdicts import figure_rows
from harness.recorded.context import context_lines, gather_context, meminfo
from harness.measuring.repeats import Bench, BenchConfig
from harness.measuring.setups import built, check_space, numbered_file
from harness.recorded.record import RecordError
from harness.shown.report import report_lines
from harness.basics.text import letter
from harness.commands.until_clear_options import until_clear_of
from harness.shown.until_clear import stopped_line
from harness.worked_out.until_clear import planned


def progress(line):
    """A bench's progress, as it goes, on standard error."""
    print(line, file=sys.stderr, flush=True)


def human_output(args):
    """Where the context and the table go: standard output, unless the record or the
    chart does."""
    dashed = is_standard_output(args.json) or is_standard_output(args.plot)
    return sys.stderr if dashed else sys.stdout


def print_contexts(setups, contexts, warnings, file):
    for index, (setup, context) in enumerate(zip(setups, contexts)):
        heading = "Context" if len(setups) == 1 else f"Context of {letter(index)}: {setup.name}"
        print(heading, file=file, flush=True)
        for line in context_lines(context):
            print(line, file=file, flush=True)
        for warning in warnings[index]:
            print(warning_line(warning), file=file, flush=True)
        print(file=file, flush=True)


def measured_batch(args, benches, names, begun, until):
    """The batch's bench results and blocks: --repeat repeats, or with --until-clear
    until its verdicts are clear or its budget is spent, which its blocks then say."""
    repeats = until.most_repeats() if until else args.repeat
    results, blocks = run_batch(
        benches,
        names,
        repeats,
        args.seed,
        interleave=args.interleave,
        begun=begun,
        until=until,
        pairs=args.pairs,
    )
    if not until:
        return results, blocks
    progress(stopped_line(until.block()))
    return results, [dict(block, until_clear=until.block()) for block in blocks]


def write_outputs(args, names, records):
    """Writes every record and the chart asked for, each whatever became of the
    others; the lines that say what failed (none when all were written)."""
    failed = []
    if args.json:
        paths = [numbered_file(args.json, n, len(records)) for n in range(1, len(records) + 1)]
        failed += write_records(paths, records)
    if args.plot:
        try:
            if len(records) == 1:
                draw_plot(records[0], args.plot)
            else:
                draw_comparison_plot(names, records, args.plot, figure_rows(records))
        except BenchError as error:
            failed.append(str(error))
    for line in failed:
        print(f"bench/run.sh: {line}", file=sys.stderr, flush=True)
    return failed


def gathered_contexts(args, way, builds, sizes):
    """Each setup's context and the warnings known before measuring (a resumed batch's
    from its records)."""
    contexts, warnings = [], []
    for setup, setups in zip(args.setups, way.sharing(args.setups)):
        idbench, _, facts = builds[setup.preset]
        context = gather_context(args, setup, facts, idbench)
        if setup.sink == "disk":
            check_space(context, setup, sizes, setups)
        contexts.append(context)
        warnings.append(
            before_measuring(context, sizes["raw_bytes"], meminfo().get("MemAvailable"))
        )
    if args.resumed:
        return resumed_contexts(args.resumed, contexts)
    return contexts, [found + way.warnings_before(contexts) for found in warnings]


def checkpoints(args, until, records_of, begun):
    """Where the records go as the batch runs, counting the repeats it plans and, resumed,
    those its records hold."""
    done = begun.ready(len(args.setups))
    repeats = functools.partial(planned, until, args.repeat)  # known once a time budget's plan is
    return Checkpoints(args.json, len(args.setups), repeats, records_of, progress, done)


def main(argv):
    args = parse_args(argv)
    stop_on_signals()
    benches, works, keeper = [], [], None
    setups = args.setups
    try:
        builds, sizes = built(args.presets)
        way = WAYS[args.interleave].made(args.pairs)  # how the batch interleaves its setups
        if args.interleave_line:
            progress(args.interleave_line)
        contexts, warnings = gathered_contexts(args, way, builds, sizes)
        print_contexts(setups, contexts, warnings, human_output(args))

        batch_records = BatchRecords(
            contexts,
            warnings,
            sizes,
            way,
            args.machine,
            args.resumed,
            args.until_clear,
        )
        until = until_clear_of(args, batch_records.judged, progress)
        for setup in setups:
            idbench, write_limits, _ = builds[setup.preset]
            works.append(Path(tempfile.mkdtemp(prefix="idbench-bench.", dir=setup.dir)))
            config = BenchConfig(
                sink=setup.sink,
                sync=args.sync and setup.sink == "disk",
                work=works[-1],
                idbench=idbench,
                write_limits=write_limits,
                sizes=sizes,
                cpus=way.bench_cpus(args.cpus),
                durable_seconds=args.durable_seconds,
                limits=until.limits if until else None,  # why a round leaves programs out
            )
            benches.append(Bench(config, progress=progress))
        if args.plot:  # in the first record's log, for --resume
            benches[0].say(chart_line(args.plot))
        names = [setup.name for setup in setups]

        records_of = functools.partial(batch_records.of, until=until)
        begun = begun_of(args.resumed) if args.resumed else Begun()
        keeper = checkpoints(args, until, records_of, begun)
        begun.checkpoint = keeper.finished
        results, blocks = measured_batch(args, benches, names, begun, until)
        records = records_of(results, blocks)
        if len(records) == 1:
            lines = report_lines(records[0], before_table=False)
        else:
            lines = comparison(names, records)
        printed("bench/run.sh", "\n".join(lines), human_output(args))
        failed = write_outputs(args, names, records)
        keeper.completed()
        return 1 if failed else 0
    except Refused as error:
        print(f"bench/run.sh: {error}", file=sys.stderr)
        return 2
    except (BenchError, RecordError, OSError) as error:
        # The machine's refusal (a full disk, a vanished DIR) in one line, not a traceback.
        if keeper and keeper.done() < keeper.repeats:
            stopped(keeper, f"repeat {keeper.done() + 1} failed: {said(error)}")
        else:
            stopped(None, said(error))
        return 1
    except (KeyboardInterrupt, Stopped) as stop:
        signum = getattr(stop, "signum", signal.SIGINT)
        stopped(keeper, stop_reason(signum, keeper.done()) if keeper else STOPPING[signum])
        return 128 + signum
    finally:
        for bench in benches:
            bench.stop_child()
        for work in works:
            shutil.rmtree(work, ignore_errors=True)


def said(error):
    """An error in one line: an OSError as the machine words it, with its file."""
    if isinstance(error, OSError):
        where = f"{error.filename}: " if error.filename else ""
        return f"{where}{error.strerror or error}"
    return str(error)


def stopped(keeper, why):
    """The run stopped before its end: the records of the repeats that finished, and
    the lines that say so, the last naming the files (before measuring: why alone)."""
    lines = keeper.stopped(why) if keeper else [why]
    for line in lines:
        print(f"bench/run.sh: {line}", file=sys.stderr, flush=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
