"""The chart of a record: where each run's time goes, drawn by gnuplot as SVG."""

import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from harness import BenchError
from harness.atomic import replaced_atomically
from harness.context import context_value
from harness.record import measured_span
from harness.figures import BY_KEY, NEEDS_SYNC, rate
from harness.text import letter, number
from harness.views import COMPARISON_PANELS, ID_STEPS, RAW_BARS


# A whisker from the minimum (column 3) to the maximum (column 4), with flat ends: drawn
# as a vector, since error bars with points of size 0 write a scale(0) transform that
# librsvg refuses.
WHISKERS = "using 1:3:(0):($4-$3) with vectors heads size screen 0.008,90 lc rgb 'black' notitle"


ID_COLOURS = ("#1f77b4", "#ff7f0e", "#d62728")


def gnuplot_text(text):
    return "'" + str(text).replace("'", "''") + "'"


def gnuplot_lines(*lines):
    """Text of one or more lines, double-quoted so that gnuplot breaks it at each \n."""
    escaped = (str(line).replace("\\", "\\\\").replace('"', '\\"') for line in lines)
    return '"' + "\\n".join(escaped) + '"'


def _ns_per_line(record, part, figure):
    return rate(figure, record[part][figure], None, record["limit_write_calls"]["id"]) or 0


def _bars(keys):
    """Each figure's key and its name below the bar."""
    return tuple((key, BY_KEY[key].short) for key in keys)


# Each ID step's key, name and the key's text: what it adds to the step below.
_ID_STEPS = tuple((key, short, f"{BY_KEY[key].step}: {short}") for key, short in _bars(ID_STEPS))
_COMPARISON_PANELS = tuple((title, _bars(keys)) for title, keys in COMPARISON_PANELS)


# The height of a chart of two title lines and one line of key; each more line of
# either adds a line of text, so that the panels keep their height.
HEIGHT = 580
LINE = 18


def _two_panels(output, title_lines, width, bottom=8, key_lines=1):
    """The start of a chart of two panels side by side, as SVG into output: its title
    (a line or more), the style both panels share and the room below the axes, in
    lines of text."""
    height = HEIGHT + LINE * (len(title_lines) - 2 + key_lines - 1)
    return f"""\
set terminal svg size {width},{height} dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set multiplot layout 1,2 title {gnuplot_lines(*title_lines)}
set style fill solid 0.85 border -1
set grid ytics
set border 3
# Labels alone on the x axis: a tick mark would sit between the bars of a group.
set xtics nomirror scale 0
set ytics nomirror
set key below left Left reverse noautotitle
# The same margins in both panels keep their axes level.
set bmargin {bottom}
set tmargin 5
"""


def _id_stacked(ns):
    """Whether each step of the ID run adds to the one before: only then does a stacked
    bar show every figure; a step below the one before would hide it."""
    return ns[0] <= ns[1] <= ns[2]


def _id_panel(record, whiskers):
    """The ID run's panel: the time per line, stacked step by step when each figure
    is above the one before, else each figure a bar of its own, with a note."""
    ns = [_ns_per_line(record, "median", key) for key, _, _ in _ID_STEPS]
    ranges = [
        [_ns_per_line(record, part, key) for part in ("min", "max")] for key, _, _ in _ID_STEPS
    ]
    top = max(ns + [high for _, high in ranges]) or 1
    lines = ["set ylabel 'ns per line'", f"set yrange [0:{top * 1.2:.0f}]"]
    if _id_stacked(ns):
        adds = [ns[0], ns[1] - ns[0], ns[2] - ns[1]]
        rows = " ".join(str(value) for value in adds)
        layers = []
        for level in reversed(range(3)):
            _, _, key_text = _ID_STEPS[level]
            height = "+".join(f"${column}" for column in range(2, 3 + level))
            layers.append(
                f"$id using 1:({height}) with boxes lc rgb '{ID_COLOURS[level]}' "
                f"title {gnuplot_text(f'{key_text}, {ns[level]} ns')}"
            )
        range_rows = [
            f"{x} {n} {low} {high}" for x, n, (low, high) in zip((-0.12, 0, 0.12), ns, ranges)
        ]
        lines += [
            "set title 'ID run: the time per line, step by step'",
            "set boxwidth 0.5",
            "set xrange [-0.75:0.75]",
            "set xtics ('ID run' 0)",
            "$id << EOD",
            f"0 {rows}",
            "EOD",
        ]
    else:
        # A step below the one before it would be a negative part of a stacked bar.
        step = 2 if ns[2] < ns[1] else 1
        (_, upper, _), (_, lower, _) = _ID_STEPS[step], _ID_STEPS[step - 1]
        note = f"not stacked: {upper}, {ns[step]} ns, is below the {lower}, {ns[step - 1]} ns"
        labels = [f'{x} {n} {high} "{n} ns"' for x, n, (_, high) in zip(range(3), ns, ranges)]
        layers = [
            f"$id using 1:2 with boxes lc rgb '{ID_COLOURS[0]}' notitle",
            "'' using 1:3:4 with labels offset 0,1 notitle",
        ]
        range_rows = [f"{x} {n} {low} {high}" for x, n, (low, high) in zip(range(3), ns, ranges)]
        xtics = ", ".join(f'"{name}" {x}' for x, (_, name, _) in enumerate(_ID_STEPS))
        lines += [
            f"set title {gnuplot_lines('ID run: the time per line', note)}",
            "set boxwidth 0.5",
            "set xrange [-0.6:2.6]",
            f"set xtics ({xtics})",
            "$id << EOD",
            *labels,
            "EOD",
        ]
    lines += ["$idrange << EOD", *range_rows, "EOD"]
    if whiskers:
        layers.append("$idrange " + WHISKERS)
    return "\n".join(lines + ["plot " + ", \\\n     ".join(layers)])


def _raw_panel(record, whiskers):
    """The RAW run's panel: each figure a bar with its time and rate above it, on two
    lines so that the labels of neighbouring bars stay apart."""
    median = record["median"]
    bars = [
        (key, xtic)
        for key, xtic in _bars(RAW_BARS)
        if median[key] is not None or key not in NEEDS_SYNC
    ]
    rows, range_rows, top = [], [], 1
    for x, (key, _) in enumerate(bars):
        ms = median[key] or 0
        low, high = (record[part][key] or 0 for part in ("min", "max"))
        mb_s = number(rate(key, median[key], record["raw_bytes"], None) or 0)
        label_at = high if whiskers else ms
        rows.append(f'{x} {ms} "{number(ms)} ms" "{mb_s} MB/s" {label_at}')
        range_rows.append(f"{x} {ms} {low} {high}")
        top = max(top, ms, high)
    # Double-quoted, so that gnuplot reads the \n in a label as a line break.
    xtics = ", ".join(f'"{xtic}" {x}' for x, (_, xtic) in enumerate(bars))
    layers = [
        "$raw using 1:2 with boxes lc rgb '#1f77b4' notitle",
        "'' using 1:5:3 with labels offset 0,2 notitle",
        "'' using 1:5:4 with labels offset 0,1 notitle",
    ]
    if whiskers:
        layers.append("$rawrange " + WHISKERS)
    return "\n".join(
        [
            "set title 'RAW run: the whole run'",
            "set ylabel 'elapsed time (ms)'",
            "set boxwidth 0.5",
            f"set xrange [-0.6:{len(bars) - 0.4}]",
            f"set yrange [0:{top * 1.25:.0f}]",
            f"set xtics ({xtics})",
            "$raw << EOD",
            *rows,
            "EOD",
            "$rawrange << EOD",
            *range_rows,
            "EOD",
            "plot " + ", \\\n     ".join(layers),
        ]
    )


def plot_script(record, output):
    """A gnuplot script that draws where each run's time goes, the RAW run left and
    the ID run right, with each figure's minimum–maximum as whiskers when there is
    more than one repeat."""
    repeats = len(record["repeats"])
    whiskers = repeats > 1
    context = record["context"]
    how = f"median of {repeats} repeats, min–max whiskers" if whiskers else "1 repeat"
    synced = ", --sync" if context.get("sync") else ""
    title = [
        f"idbench, {context['sink']} sink{synced}, {context['date']}, {how}",
        f"{context['cpu_model']}, preset {context.get('preset') or 'n/a'}, "
        f"{context['compiler']}, {context['standard_library']}",
    ]
    return f"""\
{_two_panels(output, title, 1000)}
{_raw_panel(record, whiskers)}

{_id_panel(record, whiskers)}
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


# Ten colours apart (matplotlib's tab10): a batch of more setups repeats them.
SETUP_COLOURS = (
    "#1f77b4",
    "#ff7f0e",
    "#2ca02c",
    "#d62728",
    "#9467bd",
    "#8c564b",
    "#e377c2",
    "#7f7f7f",
    "#bcbd22",
    "#17becf",
)


# The comparison chart's width, and what an entry of its key takes beside its text
# (the sample and the gap), in pixels; a character of its 12-point text at most.
COMPARISON_WIDTH = 1100
KEY_ENTRY_EXTRA = 80
KEY_CHARACTER = 7.7


def key_layout(names):
    """The key's columns and rows for the setups' names: as many columns as fit the
    width of the panel that draws it (gnuplot lays it out in that panel), so that the
    rows it needs can be kept free under the axes."""
    labels = [f"{letter(j)}: {name}" for j, name in enumerate(names)]
    entry = max(len(label) for label in labels) * KEY_CHARACTER + KEY_ENTRY_EXTRA
    columns = max(1, min(len(labels), int(COMPARISON_WIDTH / 2 // entry)))
    return columns, -(-len(labels) // columns)


def _panel_script(title, bars, names, records, block, keyed):
    """One panel of the comparison: each figure a group of bars, one per record; the
    setups' colours named in the key of the keyed panel alone."""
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
        label = f"title {gnuplot_text(f'{letter(j)}: {names[j]}')}" if keyed else "notitle"
        plots.append(f"${block}{j} using 1:2 with boxes lc rgb '{colour}' {label}")
        if len(record["repeats"]) > 1:
            plots.append(f"${block}{j} " + WHISKERS)
    xtics = ", ".join(f'"{xtic}" {x}' for x, (_, xtic) in enumerate(bars))
    key = (
        # One key for both panels, centred under them.
        [
            "set key at screen 0.5,0.02 center bottom horizontal Left reverse "
            f"maxcols {key_layout(names)[0]}"
        ]
        if keyed
        else ["unset key"]
    )
    return "\n".join(
        [
            f"set title {gnuplot_text(title)}",
            "set ylabel 'elapsed time (ms)'",
            *key,
            f"set xrange [-0.6:{len(bars) - 0.4}]",
            f"set yrange [0:{top * 1.15:.0f}]",
            f"set boxwidth {width * 0.9:.4f}",
            f"set xtics ({xtics})",
            *lines,
            "plot " + ", \\\n     ".join(plots),
        ]
    )


# What may tell the records of a comparison apart, as the chart's title names it.
SETUP_FACTS = (
    ("host", "host"),
    ("cpu_model", "CPU"),
    ("preset", "preset"),
    ("compiler", "compiler"),
    ("standard_library", "library"),
    ("build_type", "build type"),
    ("sink", "sink"),
    ("sync", "--sync"),
    ("filesystem", "file system"),
    ("idbench_sha256", "binary"),
)


# The build's facts: where one differs, so does the binary, which goes unsaid.
BUILT = ("preset", "compiler", "library", "build type")
# Characters of a title line that fit the width of the comparison chart.
TITLE_LINE = 140


def setups_differ(records):
    """What differs between the records' setups, as lines of a title: each fact that
    differs with every record's value; that they are alike when nothing does."""
    parts = []
    for key, label in SETUP_FACTS:
        values = [record["context"].get(key) for record in records]
        if any(value != values[0] for value in values):
            if key == "idbench_sha256" and any(part[0].startswith(BUILT) for part in parts):
                continue  # another build is another binary
            if key == "idbench_sha256":
                shown = [str(v)[:12] for v in values]
            else:
                shown = [context_value(key, v) for v in values]
            first, *others = (f"{letter(j)} {v}" for j, v in enumerate(shown))
            parts.append([f"{label} {first}", *(f"/ {other}" for other in others)])
    if not parts:
        return ["the setups are alike (the same binary on the same machine): an A/A comparison"]
    return _wrapped(["differs:"] + [piece for part in parts for piece in part], TITLE_LINE)


def _wrapped(pieces, width):
    """Pieces of text joined into lines of at most width characters where they can be,
    a fact's first piece after a semicolon."""
    lines = [pieces[0]]
    for piece in pieces[1:]:
        joint = " " if piece.startswith("/ ") or lines[-1] == "differs:" else "; "
        if len(lines[-1]) + len(joint) + len(piece) > width:
            lines[-1] += ";" if joint == "; " else ""
            lines.append(piece)
        else:
            lines[-1] += joint + piece
    return lines


def date_span(records):
    """When the records were measured, from the first start to the last end."""
    spans = [span for span in (measured_span(record) for record in records) if span]
    if not spans:
        return records[0]["context"]["date"]
    first = min(start for start, _ in spans)
    last = max(end for _, end in spans)
    if first.date() == last.date():
        return f"{first:%Y-%m-%d %H:%M}–{last:%H:%M} UTC"
    return f"{first:%Y-%m-%d %H:%M} – {last:%Y-%m-%d %H:%M} UTC"


def comparison_plot_script(names, records, output):
    """A gnuplot script that draws the records side by side: each time figure's
    medians as bars, one colour per record, with minimum–maximum whiskers where a
    record has more than one repeat. A figure no record measured is left out."""
    panels, drawn = [], []
    for panel, (title, bars) in enumerate(_COMPARISON_PANELS):
        shown = [
            (key, xtic)
            for key, xtic in bars
            if any(record["median"][key] is not None for record in records)
        ]
        drawn.append(shown)
        panels.append(_panel_script(title, shown, names, records, f"p{panel}s", panel == 0))
    repeats = sorted({len(record["repeats"]) for record in records})
    counts = " and ".join(map(str, repeats))
    plural = "" if repeats == [1] else "s"
    how = f"median of {counts} repeat{plural} each, min–max whiskers"
    if repeats == [1]:
        how = "1 repeat each"
    sinks = sorted({str(record["context"].get("sink")) for record in records})
    title = [
        f"idbench, {len(records)} records side by side, {', '.join(sinks)} sink, "
        f"{date_span(records)}, {how}",
        *setups_differ(records),
    ]
    body = "\n\n".join(panels)
    # Two lines of text under the axes where a label has two, and the key below them.
    two_lines = any("\\n" in xtic for bars in drawn for _, xtic in bars)
    rows = key_layout(names)[1]
    return f"""\
{_two_panels(output, title, COMPARISON_WIDTH, (5 if two_lines else 4) + rows, rows)}
{body}
unset multiplot
"""


def incomplete_svg(path):
    """Why the file gnuplot wrote is not a whole SVG chart; None when it is one. A
    gnuplot that cannot write its output (a full disk) still exits 0."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        return f"it cannot be read back: {getattr(error, 'strerror', None) or error}"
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
