"""bench/run.sh: build, gather the context, measure, then print the table and write
the record and the chart."""

import shutil
import signal
import sys
import tempfile
from pathlib import Path

from harness import BenchError
from harness.chart import draw_plot
from harness.cli import parse_args
from harness.caveats import before_measuring, warning_line
from harness.context import context_lines, gather_context, meminfo
from harness.measure import Bench, BenchConfig, build, run_tool
from harness.record import RecordError, make_record, write_record
from harness.report import report_lines


def main(argv):
    args = parse_args(argv)

    def terminated(signum, frame):
        print("bench/run.sh: terminated", file=sys.stderr)
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, terminated)
    bench = None
    work = None
    try:
        idbench, write_limits = build(args.preset)
        sizes = {key: int(value) for key, value in run_tool([str(write_limits), "--sizes"]).items()}
        if set(sizes) != {"raw_bytes", "id_bytes"}:
            raise BenchError(f"write_limits --sizes gave no sizes: {sizes}")
        context = gather_context(args, run_tool([str(write_limits), "--context"]), idbench)
        warnings = before_measuring(context, sizes["raw_bytes"], meminfo().get("MemAvailable"))
        if args.sink == "disk":
            # idbench's two files at once (see prepare_sink).
            needed = sizes["raw_bytes"] + sizes["id_bytes"] + 64 * 1024 * 1024
            if context["free_bytes"] < needed:
                raise BenchError(
                    f"not enough space in {args.dir}: needs {needed / 1e9:.1f} GB, "
                    f"has {context['free_bytes'] / 1e9:.1f} GB free"
                )

        print("Context", flush=True)
        for line in context_lines(context):
            print(line, flush=True)
        for warning in warnings:
            print(warning_line(warning), flush=True)
        print(flush=True)

        work = Path(tempfile.mkdtemp(prefix="idbench-bench.", dir=args.dir))
        config = BenchConfig(
            sink=args.sink,
            sync=args.sync,
            repeat=args.repeat,
            work=work,
            idbench=idbench,
            write_limits=write_limits,
            sizes=sizes,
        )
        bench = Bench(config)
        record = make_record(context, warnings, sizes, bench.run())
        for line in report_lines(record, before_table=False):
            print(line)
        sys.stdout.flush()
        if args.json:
            write_record(args.json, record)
        if args.plot:
            draw_plot(record, args.plot)
        return 0
    except (BenchError, RecordError) as error:
        print(f"bench/run.sh: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("bench/run.sh: interrupted", file=sys.stderr)
        return 130
    finally:
        if bench is not None:
            bench.stop_child()
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
