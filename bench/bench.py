#!/usr/bin/env python3
"""Runs idbench beside write_limits on the same data and shows what idbench's figures
mean against the machine's own limits: a context block and a Markdown table, and on
request a JSON record (--json) and a chart (--plot). bench/run.sh is the entry point;
bench/compare sets two records side by side. Python 3's standard library only."""

import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RECORD_FORMAT = "idbench-bench-record"
RECORD_VERSION = 1

# Each repeat's figures, and so the median, minimum and maximum.
FIGURES = ("raw_ms", "id_ms", "raw_limit_ms", "id_write_limit_ms", "id_lookup_limit_ms",
           "peak_rss_kib")
CONTEXT_KEYS = ("date", "host", "cpu_model", "cpus", "kernel", "filesystem", "free_bytes",
                "load_average", "compiler", "standard_library", "build_type", "sink", "repeats")
RATIOS = ("raw_vs_raw_limit", "id_vs_id_write_limit", "id_vs_id_lookup_limit",
          "id_file_smaller", "id_run_longer")

PROMPT = b"Press any key to continue..."
# Before the pause idbench writes 1000 strings, the RAW report, an empty line and the
# prompt, each flushed: one write call apiece into a regular file. After it, one more:
# the ID report.
CONSOLE_WRITES_BEFORE_PAUSE = 1003
CONSOLE_WRITES_AFTER_PAUSE = 1
OUTPUTS = ("test-raw.dat", "test-id.dat", "limit-raw.dat", "limit-id-write.dat",
           "limit-id-lookup.dat")
MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")


class BenchError(Exception):
    """A failure that ends the bench with a message and exit status 1."""


# ----------------------------------------------------------------------------
# Command line


def _positive_int(text):
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not '{text}'")
    return int(text)


def _output_file(text):
    """A file that can be made: its directory exists and is writable."""
    if not text or text.startswith("-"):
        raise argparse.ArgumentTypeError(f"needs a file name, not '{text}'")
    path = Path(text).expanduser().absolute()
    if path.is_dir():
        raise argparse.ArgumentTypeError(f"{text} is a directory, not a file")
    if not path.parent.is_dir():
        raise argparse.ArgumentTypeError(f"{text}: no such directory: {path.parent}")
    if not os.access(path.parent, os.W_OK) or (path.exists() and not os.access(path, os.W_OK)):
        raise argparse.ArgumentTypeError(f"{text} cannot be written")
    return path


def _work_parent(text):
    path = Path(text).expanduser().absolute()
    if not path.is_dir():
        raise argparse.ArgumentTypeError(f"no such directory: {text}")
    if not os.access(path, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"{text} cannot be written")
    return path


def bench_presets():
    """The configure presets that build the bench: every visible one but Windows's."""
    presets = json.loads((ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
    return [preset["name"] for preset in presets["configurePresets"]
            if not preset.get("hidden") and "toolchainFile" not in preset]


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="bench/run.sh",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Runs idbench and write_limits side by side on the same data, interleaved, and\n"
            "prints a context block (machine, file system, build) and a Markdown table of\n"
            "idbench's figures beside the machine's own limits: the RAW limit (bare writes\n"
            "of a 32 MiB buffer), the ID write limit (one bare write per prepared line) and\n"
            "the ID lookup limit (the dictionary lookup, std::to_chars and one bare write)."),
        epilog=(
            "Progress goes to standard error; the context block and the table to standard\n"
            "output. Exit status: 0 done, 1 a run or the build failed, 2 bad arguments\n"
            "(refused before anything is built or measured), 130 interrupted."))
    parser.add_argument(
        "--repeat", type=_positive_int, default=3, metavar="N",
        help="runs of each, interleaved; the table shows medians, and with more than one "
             "repeat the minimum and maximum too (default: 3)")
    parser.add_argument(
        "--sink", choices=("disk", "null"), default="disk",
        help="disk: real files in DIR, which needs about 7.3 GB free (default); null: every "
             "output file is a link to /dev/null, which leaves the system calls and the "
             "programs' own cost")
    parser.add_argument(
        "--json", type=_output_file, metavar="FILE",
        help="also write the whole record (context, every repeat, medians, minima, maxima, "
             "ratios and the progress lines) as JSON to FILE; written only once complete")
    parser.add_argument(
        "--plot", type=_output_file, metavar="FILE.svg",
        help="also draw where each run's time goes as an SVG chart with gnuplot "
             "(Debian: gnuplot-nox)")
    parser.add_argument(
        "--preset", default="release", metavar="NAME",
        help="the CMake preset to build and measure, for example libcxx for clang++ with "
             "libc++ (default: release)")
    parser.add_argument(
        "dir", nargs="?", type=_work_parent, default=None, metavar="DIR",
        help="where to work (default: the current directory, as idbench itself writes); "
             "the files are made in a new directory inside it and removed at the end")
    args = parser.parse_args(argv)
    presets = bench_presets()
    if args.preset not in presets:
        parser.error(f"argument --preset: unknown preset '{args.preset}' "
                     f"(choose from {', '.join(presets)})")
    if args.plot and not shutil.which("gnuplot"):
        parser.error("argument --plot: gnuplot is not installed; on Debian: "
                     "apt-get install gnuplot-nox (or tools/install-deps bench)")
    if args.json and args.plot and args.json == args.plot:
        parser.error("--json and --plot name the same file")
    if args.dir is None:
        args.dir = Path.cwd()
    return args


# ----------------------------------------------------------------------------
# Context


def parse_key_values(text):
    """write_limits's output: "name a=1 b=2" lines, or one "key=value with spaces" a line."""
    values = {}
    for line in text.splitlines():
        if re.match(r"[a-z_]+=", line) and line.count("=") == 1:
            key, value = line.split("=", 1)
            values[key] = value.strip()
        else:
            values.update(re.findall(r"([a-z_]+)=(\S+)", line))
    return values


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Model", "Hardware", "cpu model"):
                    return " ".join(value.split())
    except OSError:
        pass
    return os.uname().machine


def file_system(path):
    """The type and source device of the file system that holds path."""
    try:
        out = subprocess.run(["df", "--output=fstype,source", str(path)], check=True,
                             capture_output=True, text=True).stdout.split("\n")[1].split()
        return {"type": out[0], "source": out[1], "path": str(path)}
    except (OSError, subprocess.CalledProcessError, IndexError):
        return {"type": "unknown", "source": "unknown", "path": str(path)}


def memory_warning(filesystem):
    if filesystem["type"] in MEMORY_FILE_SYSTEMS:
        return (f"{filesystem['path']} is on {filesystem['type']}: its files live in memory, "
                "so the disk sink measures memory, not a disk")
    return None


def gather_context(args, build_facts):
    free_bytes = shutil.disk_usage(args.dir).free
    filesystem = file_system(args.dir)
    uname = os.uname()
    return {
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "host": socket.gethostname(),
        "cpu_model": cpu_model(),
        "cpus": os.cpu_count(),
        "kernel": f"{uname.sysname} {uname.release}",
        "filesystem": filesystem,
        "free_bytes": free_bytes,
        "load_average": [round(load, 2) for load in os.getloadavg()],
        "compiler": build_facts.get("compiler", "unknown"),
        "standard_library": build_facts.get("standard_library", "unknown"),
        "build_type": build_facts.get("build_type", "unknown"),
        "preset": args.preset,
        "sink": args.sink,
        "repeats": args.repeat,
    }


def context_value(key, value):
    if key == "filesystem":
        return f"{value['type']} on {value['source']} ({value['path']})"
    if key == "free_bytes":
        return f"{value} ({value / 1e9:.1f} GB)"
    if key == "load_average":
        return " ".join(f"{load:.2f}" for load in value)
    return str(value)


def context_lines(context):
    width = max(len(key) for key in context)
    return [f"  {key:<{width}}  {context_value(key, value)}" for key, value in context.items()]


# ----------------------------------------------------------------------------
# Figures


def summarize(repeats):
    """Median, minimum and maximum of each figure over the repeats (None if unmeasured)."""
    summary = {"median": {}, "min": {}, "max": {}}
    for figure in FIGURES:
        values = [repeat[figure] for repeat in repeats if repeat.get(figure) is not None]
        summary["median"][figure] = statistics.median(values) if values else None
        summary["min"][figure] = min(values) if values else None
        summary["max"][figure] = max(values) if values else None
    return summary


def ratio(a, b):
    return round(a / b, 2) if a is not None and b else None


def ratios_of(median, raw_bytes, id_bytes):
    return {
        "raw_vs_raw_limit": ratio(median["raw_ms"], median["raw_limit_ms"]),
        "id_vs_id_write_limit": ratio(median["id_ms"], median["id_write_limit_ms"]),
        "id_vs_id_lookup_limit": ratio(median["id_ms"], median["id_lookup_limit_ms"]),
        "id_file_smaller": ratio(raw_bytes, id_bytes),
        "id_run_longer": ratio(median["id_ms"], median["raw_ms"]),
    }


def rates_of(median, raw_bytes, id_lines):
    def mb_per_s(ms):
        return round(raw_bytes / 1e6 / (ms / 1e3)) if ms else None

    def ns_per_line(ms):
        return round(ms * 1e6 / id_lines) if ms is not None and id_lines else None

    return {
        "raw_mb_per_s": mb_per_s(median["raw_ms"]),
        "raw_limit_mb_per_s": mb_per_s(median["raw_limit_ms"]),
        "id_ns_per_line": ns_per_line(median["id_ms"]),
        "id_write_limit_ns_per_line": ns_per_line(median["id_write_limit_ms"]),
        "id_lookup_limit_ns_per_line": ns_per_line(median["id_lookup_limit_ms"]),
    }


def make_record(context, warnings, sizes, write_calls, repeats, log):
    summary = summarize(repeats)
    return {
        "format": RECORD_FORMAT,
        "version": RECORD_VERSION,
        "context": context,
        "warnings": warnings,
        "raw_bytes": sizes["raw_bytes"],
        "id_bytes": sizes["id_bytes"],
        "raw_write_calls": write_calls["raw"],
        "id_write_calls": write_calls["id"],
        "limit_write_calls": write_calls["limits"],
        "repeats": repeats,
        **summary,
        "ratios": ratios_of(summary["median"], sizes["raw_bytes"], sizes["id_bytes"]),
        "rates": rates_of(summary["median"], sizes["raw_bytes"], write_calls["limits"]["id"]),
        "log": log,
    }


def check_record(record):
    """What keeps `record` from being a complete bench record; empty when it is one."""
    if not isinstance(record, dict) or record.get("format") != RECORD_FORMAT:
        return [f"not an idbench bench record (no \"format\": \"{RECORD_FORMAT}\")"]
    problems = []
    context = record.get("context")
    if not isinstance(context, dict):
        problems.append("no context")
    else:
        problems += [f"context lacks {key}" for key in CONTEXT_KEYS if key not in context]
    for key in ("raw_bytes", "id_bytes", "raw_write_calls", "id_write_calls"):
        if key not in record:
            problems.append(f"lacks {key}")
    for part in ("median", "min", "max"):
        if not isinstance(record.get(part), dict):
            problems.append(f"lacks {part}")
        else:
            problems += [f"{part} lacks {f}" for f in FIGURES if f not in record[part]]
    if not isinstance(record.get("repeats"), list) or not record["repeats"]:
        problems.append("lacks repeats")
    if not isinstance(record.get("ratios"), dict):
        problems.append("lacks ratios")
    return problems


def _number(value, digits=0):
    if value is None:
        return "n/a"
    return f"{value:.{digits}f}" if digits else f"{round(value)}"


def _with_spread(record, figure):
    text = _number(record["median"][figure])
    if len(record["repeats"]) > 1 and record["min"][figure] is not None:
        text += f" ({_number(record['min'][figure])}–{_number(record['max'][figure])})"
    return text


def _calls(record, run):
    calls = record[f"{run}_write_calls"]
    limit = record["limit_write_calls"][run]
    if calls is None:
        return f"n/a (limit {limit})"
    return str(calls) if calls == limit else f"{calls} (limit {limit})"


def table_lines(record):
    """The Markdown table, the memory line and the headline."""
    ratios, rates = record["ratios"], record["rates"]
    repeats = len(record["repeats"])
    spread = ", minimum–maximum in brackets" if repeats > 1 else ""
    plural = "s" if repeats > 1 else ""
    lines = [
        f"Sink: {record['context']['sink']}; median of {repeats} interleaved repeat{plural}"
        f"{spread}; times in ms.",
        "",
        "| run | bytes written | write calls | idbench ms | limit ms | idbench ÷ limit "
        "| idbench / limit |",
        "|---|---:|---:|---:|---:|---:|---:|",
        f"| RAW vs RAW limit | {record['raw_bytes']} | {_calls(record, 'raw')} "
        f"| {_with_spread(record, 'raw_ms')} | {_with_spread(record, 'raw_limit_ms')} "
        f"| {_number(ratios['raw_vs_raw_limit'], 2)} "
        f"| {_number(rates['raw_mb_per_s'])} / {_number(rates['raw_limit_mb_per_s'])} MB/s |",
        f"| ID vs ID write limit | {record['id_bytes']} | {_calls(record, 'id')} "
        f"| {_with_spread(record, 'id_ms')} | {_with_spread(record, 'id_write_limit_ms')} "
        f"| {_number(ratios['id_vs_id_write_limit'], 2)} "
        f"| {_number(rates['id_ns_per_line'])} / {_number(rates['id_write_limit_ns_per_line'])}"
        " ns per line |",
        f"| ID vs ID lookup limit | {record['id_bytes']} | {_calls(record, 'id')} "
        f"| {_with_spread(record, 'id_ms')} | {_with_spread(record, 'id_lookup_limit_ms')} "
        f"| {_number(ratios['id_vs_id_lookup_limit'], 2)} "
        f"| {_number(rates['id_ns_per_line'])} / {_number(rates['id_lookup_limit_ns_per_line'])}"
        " ns per line |",
        "",
    ]
    rss = record["median"]["peak_rss_kib"]
    if rss is None:
        lines.append("idbench peak resident memory: not measured")
    else:
        line = f"idbench peak resident memory: {rss / 1024:.1f} MiB"
        if repeats > 1:
            line += (f" ({record['min']['peak_rss_kib'] / 1024:.1f}–"
                     f"{record['max']['peak_rss_kib'] / 1024:.1f})")
        lines.append(line)
    raw_ms, id_ms = record["median"]["raw_ms"], record["median"]["id_ms"]
    headline = (f"Headline: test-id.dat is {record['raw_bytes'] / record['id_bytes']:.1f} times "
                "smaller than test-raw.dat, and its run took ")
    if not raw_ms or not id_ms or raw_ms <= 0 or id_ms <= 0:
        headline += "an unmeasurably different time."
    elif id_ms >= raw_ms:
        headline += f"{id_ms / raw_ms:.1f} times longer."
    else:
        headline += f"{raw_ms / id_ms:.1f} times shorter."
    lines.append(headline)
    lines += [f"Warning: {warning}" for warning in record["warnings"]]
    return lines


# ----------------------------------------------------------------------------
# Files


@contextlib.contextmanager
def replaced_atomically(path):
    """Yields a temporary file beside path for the caller to fill; once the block ends
    well, the file becomes path in one rename (with the mode a new file would get), so
    that path either does not exist or is complete. On any failure it is removed."""
    path = Path(path)
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", suffix=path.suffix,
                                         dir=path.parent)
    os.close(handle)
    try:
        yield temporary
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_atomically(path, text):
    with replaced_atomically(path) as temporary:
        Path(temporary).write_text(text, encoding="utf-8")


def record_json(record):
    return json.dumps(record, indent=2, ensure_ascii=False) + "\n"


def gnuplot_text(text):
    return "'" + str(text).replace("'", "''") + "'"


def plot_script(record, output):
    """A gnuplot script that draws where each run's time goes."""
    rates, median = record["rates"], record["median"]
    write_ns = rates["id_write_limit_ns_per_line"] or 0
    lookup_ns = rates["id_lookup_limit_ns_per_line"] or 0
    idbench_ns = rates["id_ns_per_line"] or 0
    # Each part is what one step adds to the one below it; noise can make a step
    # look negative, which a stacked bar cannot show: it is drawn as 0.
    lookup_adds = max(lookup_ns - write_ns, 0)
    stream_adds = max(idbench_ns - max(lookup_ns, write_ns), 0)
    context = record["context"]
    title = (f"idbench, {context['sink']} sink: {context['cpu_model']}, "
             f"{context['compiler']}, {context['standard_library']}")
    raw_labels = [f"{median[key] or 0} ms, {rates[rate] or 0} MB/s"
                  for key, rate in (("raw_limit_ms", "raw_limit_mb_per_s"),
                                    ("raw_ms", "raw_mb_per_s"))]
    return f"""\
set terminal svg size 1000,560 dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set multiplot layout 1,2 title {gnuplot_text(title)}
set style fill solid 0.85 border -1
set boxwidth 0.5
set yrange [0:*]
set grid ytics
set key below left Left reverse noautotitle
# The same bottom margin in both panels keeps their axes level.
set bmargin 8

set title 'ID run: the time per line, step by step'
set ylabel 'ns per line'
set xrange [-0.75:0.75]
set xtics ('ID run' 0)
$id << EOD
0 {write_ns} {lookup_adds} {stream_adds}
EOD
plot $id using 1:($2+$3+$4) with boxes lc rgb '#d62728' \\
       title {gnuplot_text(f"+ the stream: idbench, {idbench_ns} ns")}, \\
     '' using 1:($2+$3) with boxes lc rgb '#ff7f0e' \\
       title {gnuplot_text(f"+ lookup and formatting: ID lookup limit, {lookup_ns} ns")}, \\
     '' using 1:2 with boxes lc rgb '#1f77b4' \\
       title {gnuplot_text(f"bare write call: ID write limit, {write_ns} ns")}

set title 'RAW run: the whole run'
set ylabel 'elapsed time (ms)'
set xrange [-0.75:1.75]
set xtics ("RAW limit:\\nbare writes of a 32 MiB buffer" 0, 'idbench' 1)
$raw << EOD
0 {median['raw_limit_ms'] or 0} "{raw_labels[0]}"
1 {median['raw_ms'] or 0} "{raw_labels[1]}"
EOD
plot $raw using 1:2 with boxes lc rgb '#1f77b4' notitle, \\
     '' using 1:2:3 with labels offset 0,1 notitle
unset multiplot
"""


def draw_plot(record, path):
    with replaced_atomically(path) as temporary:
        result = subprocess.run(["gnuplot"], input=plot_script(record, temporary), text=True,
                                capture_output=True, check=False)
        if result.returncode != 0:
            raise BenchError(f"gnuplot failed: {result.stderr.strip()}")


# ----------------------------------------------------------------------------
# Measuring


def process_io(pid):
    """The write calls and written bytes of process pid so far (a zombie too), or None."""
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as io:
            values = dict(line.split(": ") for line in io.read().splitlines())
        return int(values["syscw"]), int(values["wchar"])
    except (OSError, KeyError, ValueError):
        return None


def parse_idbench_output(text):
    raw = re.search(rb"RAW:(-?[0-9]+)ms", text)
    id_ = re.search(rb"ID :(-?[0-9]+)ms", text)
    return (int(raw.group(1)) if raw else None, int(id_.group(1)) if id_ else None)


class Bench:
    def __init__(self, args, idbench, write_limits, work, sizes):
        self.args = args
        self.idbench = idbench
        self.write_limits = write_limits
        self.work = work
        self.sizes = sizes
        self.log = []
        self.child = None
        self.write_calls = {"raw": None, "id": None, "limits": {"raw": None, "id": None}}

    def say(self, line):
        self.log.append(line)
        print(line, file=sys.stderr, flush=True)

    def prepare_sink(self, kind):
        """Before a RAW figure (idbench, whose RAW run comes first, or the RAW limit):
        remove every file and sync, so that each starts just after a RAW-sized file was
        removed. Before an ID limit: keep the RAW limit's file and do not sync, as
        idbench's ID run starts right after its own RAW run. At most idbench's two
        files, or the RAW limit's file and one ID limit's, exist at once."""
        for name in OUTPUTS:
            if not (kind == "id" and name == "limit-raw.dat"):
                (self.work / name).unlink(missing_ok=True)
        if self.args.sink == "null":
            for name in OUTPUTS:
                if not (self.work / name).is_symlink():
                    (self.work / name).symlink_to("/dev/null")
        elif kind == "raw":
            os.sync()

    def _start(self, command, **kwargs):
        self.child = subprocess.Popen(command, **kwargs)
        return self.child

    def measure_idbench(self):
        """Runs idbench, holding its pause open to count the RAW run's write calls."""
        self.prepare_sink("raw")
        out_path = self.work / "idbench.out"
        with open(out_path, "wb") as out:
            child = self._start([str(self.idbench)], cwd=self.work, stdin=subprocess.PIPE,
                                stdout=out)
        pid = child.pid
        while (os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
               and not out_path.read_bytes()[-len(PROMPT):] == PROMPT):
            time.sleep(0.02)
        at_pause = process_io(pid)
        console_at_pause = out_path.stat().st_size
        try:
            child.stdin.write(b"\n")
            child.stdin.close()
        except BrokenPipeError:
            pass
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        at_end = process_io(pid)
        _, status, usage = os.wait4(pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        self.child = None

        output = out_path.read_bytes()
        if child.returncode != 0:
            raise BenchError(f"idbench failed (exit {child.returncode}): "
                             f"{output[-200:].decode(errors='replace')}")
        raw_ms, id_ms = parse_idbench_output(output)
        if raw_ms is None or id_ms is None:
            raise BenchError(f"idbench printed no figure: {output[-200:].decode(errors='replace')}")
        written = {}
        if at_pause and at_end:
            console_after = len(output) - console_at_pause
            written = {"raw": at_pause[1] - console_at_pause,
                       "id": at_end[1] - at_pause[1] - console_after}
            self.write_calls["raw"] = at_pause[0] - CONSOLE_WRITES_BEFORE_PAUSE
            self.write_calls["id"] = at_end[0] - at_pause[0] - CONSOLE_WRITES_AFTER_PAUSE
        for run, name in (("raw", "test-raw.dat"), ("id", "test-id.dat")):
            expected = self.sizes[f"{run}_bytes"]
            if run in written and written[run] != expected:
                raise BenchError(f"idbench wrote {written[run]} bytes into {name}, not {expected}")
            if self.args.sink == "disk" and (self.work / name).stat().st_size != expected:
                raise BenchError(f"{name} holds {(self.work / name).stat().st_size} bytes, "
                                 f"not {expected}")
        self.say(f"  idbench: RAW {raw_ms} ms, ID {id_ms} ms")
        return {"raw_ms": raw_ms, "id_ms": id_ms, "peak_rss_kib": usage.ru_maxrss}

    def run_limit(self, limit):
        child = self._start([str(self.write_limits), str(self.work), limit],
                            stdout=subprocess.PIPE, text=True)
        out, _ = child.communicate()
        self.child = None
        if child.returncode != 0:
            raise BenchError(f"write_limits {limit} failed (exit {child.returncode})")
        values = parse_key_values(out)
        if "ms" not in values or "writes" not in values:
            raise BenchError(f"write_limits {limit} printed no figure: {out.strip()}")
        return int(values["ms"]), int(values["writes"])

    def measure_limits(self):
        figures = {}
        self.prepare_sink("raw")
        figures["raw_limit_ms"], self.write_calls["limits"]["raw"] = self.run_limit("raw")
        self.say(f"  RAW limit: {figures['raw_limit_ms']} ms")
        self.prepare_sink("id")
        figures["id_write_limit_ms"], self.write_calls["limits"]["id"] = self.run_limit("id-write")
        self.say(f"  ID write limit: {figures['id_write_limit_ms']} ms")
        if self.args.sink == "disk":
            # The ID lookup limit, too, starts right after a RAW-sized write, as
            # idbench's ID run does; this RAW limit's figure is not counted.
            self.prepare_sink("raw")
            self.run_limit("raw")
        self.prepare_sink("id")
        figures["id_lookup_limit_ms"], _ = self.run_limit("id-lookup")
        self.say(f"  ID lookup limit: {figures['id_lookup_limit_ms']} ms")
        return figures

    def run(self):
        # The first large write after a pause is much slower on some disks, whoever
        # makes it; one RAW limit run, discarded, takes that cost before anything counts.
        self.say(f"warm-up ({self.args.sink} sink)...")
        self.prepare_sink("raw")
        self.run_limit("raw")
        repeats = []
        # The order alternates, so that neither side always runs first on a disk that
        # is still busy with what came before.
        for number in range(1, self.args.repeat + 1):
            self.say(f"repeat {number} of {self.args.repeat} ({self.args.sink} sink)...")
            if number % 2:
                figures = self.measure_idbench()
                figures.update(self.measure_limits())
            else:
                figures = self.measure_limits()
                figures.update(self.measure_idbench())
            figures["order"] = "idbench first" if number % 2 else "limits first"
            repeats.append({key: figures[key] for key in FIGURES + ("order",)})
        return repeats

    def stop_child(self):
        if self.child is not None and self.child.returncode is None:
            self.child.kill()
            self.child.wait()


def build(preset):
    """Builds idbench and write_limits with the preset; their paths."""
    commands = [["cmake", "--preset", preset],
                ["cmake", "--build", "--preset", preset, "--target", "idbench", "write_limits"]]
    for command in commands:
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise BenchError(f"the {preset} build failed:\n{result.stdout[-2000:]}"
                             f"{result.stderr[-2000:]}")
    build_dir = ROOT / "build" / preset
    return build_dir / "idbench", build_dir / "bench" / "write_limits"


def run_tool(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise BenchError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return parse_key_values(result.stdout)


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
        context = gather_context(args, run_tool([str(write_limits), "--context"]))
        warnings = [w for w in [memory_warning(context["filesystem"])] if args.sink == "disk" and w]
        if args.sink == "disk":
            # idbench's two files at once (see prepare_sink).
            needed = sizes["raw_bytes"] + sizes["id_bytes"] + 64 * 1024 * 1024
            if context["free_bytes"] < needed:
                raise BenchError(f"not enough space in {args.dir}: needs {needed / 1e9:.1f} GB, "
                                 f"has {context['free_bytes'] / 1e9:.1f} GB free")

        print("Context", flush=True)
        for line in context_lines(context):
            print(line, flush=True)
        for warning in warnings:
            print(f"Warning: {warning}", flush=True)
        print(flush=True)

        work = Path(tempfile.mkdtemp(prefix="idbench-bench.", dir=args.dir))
        bench = Bench(args, idbench, write_limits, work, sizes)
        repeats = bench.run()
        record = make_record(context, warnings, sizes, bench.write_calls, repeats, bench.log)
        for line in table_lines(record):
            print(line)
        sys.stdout.flush()
        if args.json:
            write_atomically(args.json, record_json(record))
        if args.plot:
            draw_plot(record, args.plot)
        return 0
    except BenchError as error:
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
