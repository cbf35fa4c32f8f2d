"""The comparison chart: records side by side, each time figure's medians as bars, one
colour per record, with minimum–maximum whiskers."""

from harness.recorded.context import context_value
from harness.shown.finding import repeats_said
from harness.shown.gnuplot import WHISKERS, draw_svg, gnuplot_text, two_panels
from harness.recorded.record import measured_span
from harness.basics.text import letter
from harness.shown.views import COMPARISON_PANELS, named_bars
from harness.shown.comparison.narrowing import narrowing_panel, until_clear_narrowing

_COMPARISON_PANELS = tuple((title, named_bars(keys)) for title, keys in COMPARISON_PANELS)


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
# Up to this many records, each change against the baseline stands above its bar;
# with more the bars are too narrow for the text (three already overlap), and the
# comparison's table gives them.
MOST_LABELLED = 2


def key_layout(names):
    """The key's columns and rows for the setups' names: as many columns as fit the
    width of the panel that draws it (gnuplot lays it out in that panel), so that the
    rows it needs can be kept free under the axes."""
    labels = [f"{letter(j)}: {name}" for j, name in enumerate(names)]
    entry = max(len(label) for label in labels) * KEY_CHARACTER + KEY_ENTRY_EXTRA
    columns = max(1, min(len(labels), int(COMPARISON_WIDTH / 2 // entry)))
    return columns, -(-len(labels) // columns)


def change_labels(bars, records, changes, width):
    """Above each bar of a record but the baseline, what the bar shows against A's (its
    median ÷ A's median, "÷A 0.89"), then the change the verdict weighs
    (harness.worked_out.verdicts's;
    a batch's is the geometric mean of the pair ratios, not the medians' ratio) and on a
    third line the interval the verdict used: data rows of x, the bar's top and the three
    lines."""
    rows, count = [], len(records)
    for j in range(1, count):
        for x, (key, _) in enumerate(bars):
            found = changes.get((j, key))
            if not found or found["low"] is None:
                continue
            top = max(records[j]["median"][key] or 0, records[j]["max"][key] or 0)
            offset = x + (j - (count - 1) / 2) * width
            interval = f"({found['low']:.2f}–{found['high']:.2f})"
            base = records[0]["median"][key]
            bar = f"÷A {records[j]['median'][key] / base:.2f}" if base else "÷A n/a"
            change = f"Δ {found['ratio']:.2f}×"
            rows.append(f'{offset:.4f} {top} "{bar}" "{change}" "{interval}"')
    return rows


def _panel_script(title, bars, names, records, block, keyed, changes):
    """One panel of the comparison: each figure a group of bars, one per record, each
    change against the baseline above its bar; the setups' colours named in the key of
    the keyed panel alone."""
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
    labels = change_labels(bars, records, changes, width) if count <= MOST_LABELLED else []
    if labels:
        lines += [f"${block}c << EOD", *labels, "EOD"]
        plots += [
            f"${block}c using 1:2:3 with labels offset 0,3.3 notitle",
            "'' using 1:2:4 with labels offset 0,2.2 notitle",
            "'' using 1:2:5 with labels offset 0,1.1 notitle",
        ]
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
            # Headroom for the three lines of a change above the highest bar.
            f"set yrange [0:{top * (1.45 if labels else 1.15):.0f}]",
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


# The narrowing drawn alone (a page's own figure): its size in pixels.
NARROWING_SIZE = (760, 480)


def narrowing_plot_script(records, output, min_change=None):
    """A gnuplot script that draws the narrowing panel alone, as SVG into output."""
    rows = until_clear_narrowing(records, min_change)
    width, height = NARROWING_SIZE
    return f"""\
set terminal svg size {width},{height} dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set grid ytics
set border 3
set xtics nomirror
set ytics nomirror
{narrowing_panel(records, rows, min_change, SETUP_COLOURS)}
"""


def draw_narrowing_plot(records, path, min_change=None):
    draw_svg(lambda output: narrowing_plot_script(records, output, min_change), path)


def comparison_plot_script(names, records, output, rows, min_change=None, narrowing=True):
    """A gnuplot script that draws the records side by side: each time figure's
    medians as bars, one colour per record, with minimum–maximum whiskers where a
    record has more than one repeat. A figure no record measured is left out. rows:
    the comparison's figure rows (harness.worked_out.verdicts.figure_rows), whose changes
    it shows. Of a batch run until clear, a third panel (unless narrowing is false: a
    page draws it on its own): the ID run's interval round by round (narrowing_panel).
    """
    panels, drawn = [], []
    changes = {
        (j, row["figure"].key): other["verdict"]
        for row in rows
        for j, other in enumerate(row["others"], 1)
    }
    for panel, (title, bars) in enumerate(_COMPARISON_PANELS):
        shown = [
            (key, xtic)
            for key, xtic in bars
            if any(record["median"][key] is not None for record in records)
        ]
        drawn.append(shown)
        panels.append(
            _panel_script(title, shown, names, records, f"p{panel}s", panel == 0, changes)
        )
    counts, limits = repeats_said(records)
    how = f"median of {counts} repeats each{limits}, min–max whiskers"
    if {len(record["repeats"]) for record in records} == {1}:
        how = "1 repeat each"
    sinks = sorted({str(record["context"].get("sink")) for record in records})
    above = []
    if len(records) <= MOST_LABELLED and any(c["low"] is not None for c in changes.values()):
        above = ["above a bar: ÷A its median ÷ A's; Δ the change the verdict weighs, its interval"]
    title = [
        f"idbench, {len(records)} records side by side, {' and '.join(sinks)} "
        f"sink{'s' if len(sinks) > 1 else ''}, "
        f"{date_span(records)}, {how}",
        *above,
        *setups_differ(records),
    ]
    narrowed = until_clear_narrowing(records, min_change) if narrowing else []
    until_clear = bool(narrowed)
    if until_clear:
        panels.append(narrowing_panel(records, narrowed, min_change, SETUP_COLOURS))
    body = "\n\n".join(panels)
    # Two lines of text under the axes where a label has two, and the key below them.
    two_lines = any("\\n" in xtic for bars in drawn for _, xtic in bars)
    rows = key_layout(names)[1]
    width, columns = (COMPARISON_WIDTH * 3 // 2, 3) if until_clear else (COMPARISON_WIDTH, 2)
    # The until-clear panel's rule takes a line more under its axes than a key's row.
    below = rows + (1 if until_clear else 0)
    start = two_panels(output, title, width, (5 if two_lines else 4) + below, below, columns)
    return f"""\
{start}
{body}
unset multiplot
"""


def draw_comparison_plot(names, records, path, rows, min_change=None, narrowing=True):
    draw_svg(
        lambda output: comparison_plot_script(names, records, output, rows, min_change, narrowing),
        path,
    )
