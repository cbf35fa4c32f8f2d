"""The chart of a record: where each run's time goes, drawn by gnuplot as SVG."""

import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from harness import BenchError
from harness.atomic import replaced_atomically
from harness.figures import mb_per_s, ns_per_line
from harness.text import letter, number


# A whisker from the minimum (column 3) to the maximum (column 4), with flat ends: drawn
# as a vector, since error bars with points of size 0 write a scale(0) transform that
# librsvg refuses.
WHISKERS = "using 1:3:(0):($4-$3) with vectors heads size screen 0.008,90 lc rgb 'black' notitle"


# The RAW panel's bars, left to right: each figure and its label below the axis; the
# until-on-disk ones only where --sync measured them.
RAW_BARS = (
    ("raw_limit_ms", "RAW limit:\\nbare writes of a 32 MiB buffer"),
    ("raw_ms", "idbench"),
    ("raw_limit_until_on_disk_ms", "RAW limit,\\nuntil on disk"),
    ("raw_until_on_disk_ms", "idbench,\\nuntil on disk"),
)


def gnuplot_text(text):
    return "'" + str(text).replace("'", "''") + "'"


def _ns_per_line(record, part, figure):
    return ns_per_line(record[part][figure], record["limit_write_calls"]["id"]) or 0


def _two_panels(output, title, width):
    """The start of a chart of two panels side by side, as SVG into output: its title
    and the style both panels share."""
    return f"""\
set terminal svg size {width},560 dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set multiplot layout 1,2 title {gnuplot_text(title)}
set style fill solid 0.85 border -1
set grid ytics
set border 3
set xtics nomirror
set ytics nomirror
set key below left Left reverse noautotitle
# The same bottom margin in both panels keeps their axes level.
set bmargin 8
"""


def plot_script(record, output):
    """A gnuplot script that draws where each run's time goes, with each figure's
    minimum–maximum as whiskers when there is more than one repeat."""
    rates, median = record["rates"], record["median"]
    write_ns = rates["id_write_limit_ns_per_line"] or 0
    lookup_ns = rates["id_lookup_limit_ns_per_line"] or 0
    idbench_ns = rates["id_ns_per_line"] or 0
    # Each part is what one step adds to the one below it; noise can make a step
    # look negative, which a stacked bar cannot show: it is drawn as 0.
    lookup_adds = max(lookup_ns - write_ns, 0)
    stream_adds = max(idbench_ns - max(lookup_ns, write_ns), 0)
    repeats = len(record["repeats"])
    whiskers = repeats > 1
    ranges = {
        figure: [_ns_per_line(record, part, figure) for part in ("min", "max")]
        for figure in ("id_write_limit_ms", "id_lookup_limit_ms", "id_ms")
    }
    raw_bars = [
        (key, xtic)
        for key, xtic in RAW_BARS
        if record["median"][key] is not None or key in ("raw_limit_ms", "raw_ms")
    ]
    raw_ranges = {key: [record[part][key] or 0 for part in ("min", "max")] for key, _ in raw_bars}
    # Headroom above the highest bar or whisker keeps every label inside the frame.
    id_top = max([write_ns + lookup_adds + stream_adds] + [r[1] for r in ranges.values()]) or 1
    raw_top = max([median[key] or 0 for key, _ in raw_bars] + [r[1] for r in raw_ranges.values()])
    raw_top = raw_top or 1
    context = record["context"]
    how = f"median of {repeats} repeats, min–max whiskers" if whiskers else "1 repeat"
    synced = ", --sync" if context.get("sync") else ""
    title = (
        f"idbench, {context['sink']} sink{synced}, {context['date']}, {how}: "
        f"{context['cpu_model']}, preset {context.get('preset') or 'n/a'}, "
        f"{context['compiler']}, {context['standard_library']}"
    )
    raw_size = record["raw_bytes"]
    raw_rows, raw_range_rows = [], []
    for x, (key, _) in enumerate(raw_bars):
        ms = median[key] or 0
        label = f"{number(ms)} ms, {number(mb_per_s(raw_size, median[key]) or 0)} MB/s"
        low, high = raw_ranges[key]
        raw_rows.append(f'{x} {ms} "{label}" {high}')
        raw_range_rows.append(f"{x} {ms} {low} {high}")
    # Double-quoted, so that gnuplot reads the \n in a label as a line break.
    raw_xtics = ", ".join(f'"{xtic}" {x}' for x, (_, xtic) in enumerate(raw_bars))
    id_whiskers = raw_whiskers = ""
    if whiskers:
        id_whiskers = ", \\\n     $idrange " + WHISKERS
        raw_whiskers = ", \\\n     $rawrange " + WHISKERS
    w, k, i = ranges["id_write_limit_ms"], ranges["id_lookup_limit_ms"], ranges["id_ms"]
    raw_data, raw_range_data = "\n".join(raw_rows), "\n".join(raw_range_rows)
    return f"""\
{_two_panels(output, title, 1000)}set boxwidth 0.5

set title 'ID run: the time per line, step by step'
set ylabel 'ns per line'
set xrange [-0.75:0.75]
set yrange [0:{id_top * 1.15:.0f}]
set xtics ('ID run' 0)
$id << EOD
0 {write_ns} {lookup_adds} {stream_adds}
EOD
$idrange << EOD
-0.12 {write_ns} {w[0]} {w[1]}
0 {max(lookup_ns, write_ns)} {k[0]} {k[1]}
0.12 {idbench_ns} {i[0]} {i[1]}
EOD
plot $id using 1:($2+$3+$4) with boxes lc rgb '#d62728' \\
       title {gnuplot_text(f"+ the stream: idbench, {idbench_ns} ns")}, \\
     '' using 1:($2+$3) with boxes lc rgb '#ff7f0e' \\
       title {gnuplot_text(f"+ lookup and formatting: ID lookup limit, {lookup_ns} ns")}, \\
     '' using 1:2 with boxes lc rgb '#1f77b4' \\
       title {gnuplot_text(f"bare write call: ID write limit, {write_ns} ns")}{id_whiskers}

set title 'RAW run: the whole run'
set ylabel 'elapsed time (ms)'
set xrange [-0.75:{len(raw_bars) - 0.25}]
set yrange [0:{raw_top * 1.2:.0f}]
set xtics ({raw_xtics})
$raw << EOD
{raw_data}
EOD
$rawrange << EOD
{raw_range_data}
EOD
plot $raw using 1:2 with boxes lc rgb '#1f77b4' notitle, \\
     '' using 1:({"$4" if whiskers else "$2"}):3 with labels offset 0,1 notitle{raw_whiskers}
unset multiplot
"""


def draw_plot(record, path):
    _draw(lambda output: plot_script(record, output), path)


def rendering_problem(path):
    """What librsvg (rsvg-convert, Debian's librsvg2-bin) says of an SVG file, which it
    refuses where a browser might still show it; None when it renders."""
    result = subprocess.run(
        ["rsvg-convert", str(path)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        check=False,
    )
    return None if result.returncode == 0 else result.stderr.strip()


# The comparison chart's panels: each a title and its time figures, left to right.
COMPARISON_PANELS = (
    (
        "RAW run",
        (
            ("raw_limit_ms", "RAW limit"),
            ("raw_ms", "idbench"),
            ("raw_limit_until_on_disk_ms", "RAW limit,\\nuntil on disk"),
            ("raw_until_on_disk_ms", "idbench,\\nuntil on disk"),
        ),
    ),
    (
        "ID run",
        (
            ("id_write_limit_ms", "ID write limit"),
            ("id_lookup_limit_ms", "ID lookup limit"),
            ("id_ms", "idbench"),
        ),
    ),
)
SETUP_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b")


def _panel_script(title, bars, names, records, block):
    """One panel of the comparison: each figure a group of bars, one per record."""
    count = len(records)
    width = 0.8 / count
    lines, plots, top = [], [], 1
    for j, record in enumerate(records):
        rows = []
        for x, (key, _) in enumerate(bars):
            median, low, high = (record[part][key] or 0 for part in ("median", "min", "max"))
            offset = x + (j - (count - 1) / 2) * width
            rows.append(f"{offset:.4f} {median} {low} {high}")
            top = max(top, median, high)
        lines += [f"${block}{j} << EOD", *rows, "EOD"]
        colour = SETUP_COLOURS[j % len(SETUP_COLOURS)]
        label = gnuplot_text(f"{letter(j)}: {names[j]}")
        plots.append(f"${block}{j} using 1:2 with boxes lc rgb '{colour}' title {label}")
        if len(record["repeats"]) > 1:
            plots.append(f"${block}{j} " + WHISKERS)
    xtics = ", ".join(f'"{xtic}" {x}' for x, (_, xtic) in enumerate(bars))
    return "\n".join(
        [
            f"set title {gnuplot_text(title)}",
            "set ylabel 'elapsed time (ms)'",
            f"set xrange [-0.6:{len(bars) - 0.4}]",
            f"set yrange [0:{top * 1.15:.0f}]",
            f"set boxwidth {width * 0.9:.4f}",
            f"set xtics ({xtics})",
            *lines,
            "plot " + ", \\\n     ".join(plots),
        ]
    )


def comparison_plot_script(names, records, output):
    """A gnuplot script that draws the records side by side: each time figure's
    medians as bars, one colour per record, with minimum–maximum whiskers where a
    record has more than one repeat. A figure no record measured is left out."""
    panels = []
    for panel, (title, bars) in enumerate(COMPARISON_PANELS):
        shown = [
            (key, xtic)
            for key, xtic in bars
            if any(record["median"][key] is not None for record in records)
        ]
        panels.append(_panel_script(title, shown, names, records, f"p{panel}s"))
    repeats = sorted({len(record["repeats"]) for record in records})
    how = "median, min–max whiskers" if repeats != [1] else "1 repeat"
    sinks = sorted({str(record["context"].get("sink")) for record in records})
    title = (
        f"idbench, {len(records)} records side by side, {', '.join(sinks)} sink, "
        f"{records[0]['context']['date']}, {how}: {records[0]['context']['cpu_model']}"
    )
    body = "\n\n".join(panels)
    return f"""\
{_two_panels(output, title, 1100)}
{body}
unset multiplot
"""


def incomplete_svg(path):
    """Why the file gnuplot wrote is not a whole SVG chart; None when it is one. A
    gnuplot that cannot write its output (a full disk) still exits 0."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        return f"it cannot be read back: {error}"
    if not text.rstrip().endswith("</svg>"):
        return f"it ends before </svg> ({len(text.encode())} bytes written)"
    try:
        ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return f"it is not well-formed SVG: {error}"
    return None


def _draw(script_of, path):
    """Draws the chart into a temporary file beside path, which replaces path only once
    it is a whole SVG; otherwise path stays as it was and BenchError says why."""
    try:
        with replaced_atomically(path) as temporary:
            result = subprocess.run(
                ["gnuplot"],
                input=script_of(temporary),
                text=True,
                capture_output=True,
                check=False,
            )
            if result.returncode != 0:
                raise BenchError(
                    f"gnuplot failed, so {path} was left as it was: {result.stderr.strip()}"
                )
            problem = incomplete_svg(temporary)
            if problem:
                raise BenchError(
                    f"the chart was not written whole, so {path} was left as it was: {problem}"
                )
    except OSError as error:
        raise BenchError(
            f"{path} could not be written ({error.strerror or error}), so it was left as it was"
        ) from None


def draw_comparison_plot(names, records, path):
    _draw(lambda output: comparison_plot_script(names, records, output), path)
