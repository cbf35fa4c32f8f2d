"""The chart of a record: where each run's time goes, drawn by gnuplot as SVG. The
comparison's chart is harness.shown.comparison.chart; what both share, harness.shown.gnuplot."""

from harness.shown.comparison.chart import comparison_plot_script, draw_comparison_plot
from harness.shown.comparison.chart import draw_narrowing_plot, until_clear_narrowing
from harness.shown.counters import where_the_time_goes
from harness.shown.durable import points_of
from harness.shown.finding import repeats_said
from harness.recorded.figures.table import BY_KEY, DURABLE, NEEDS_SYNC, rate
from harness.shown.gnuplot import WHISKERS, draw_svg, gnuplot_lines, gnuplot_text, two_panels
from harness.shown.gnuplot import incomplete_svg, rendering_problem, whisker_style
from harness.basics.text import number
from harness.shown.views import ID_STEPS, RAW_BARS, named_bars

# What the callers of the charts take from here, the comparison's included.
__all__ = [
    "comparison_plot_script",
    "draw_comparison_plot",
    "draw_narrowing_plot",
    "until_clear_narrowing",
    "draw_plot",
    "incomplete_svg",
    "plot_script",
    "rendering_problem",
]

ID_COLOURS = ("#1f77b4", "#ff7f0e", "#d62728")
# A step's slice of the stacked bar thinner than this share of the axis is too thin to
# see (under 4 px of the panel's some 300): it is named beside the bar instead.
THIN_SLICE = 0.015


def _ns_per_line(record, part, figure):
    return rate(figure, record[part][figure], None, record["limit_write_calls"]["id"]) or 0


# Each ID step's key, name and the key's text: what it adds to the step below.
_ID_STEPS = tuple(
    (key, short, f"{BY_KEY[key].step}: {short}") for key, short in named_bars(ID_STEPS)
)


def _id_stacked(ns):
    """Whether each step of the ID run adds to the one before: only then does a stacked
    bar show every figure; a step below the one before would hide it."""
    return ns[0] <= ns[1] <= ns[2]


def thin_labels(adds, ns, axis_top):
    """A label beside the stacked bar for each step whose slice is too thin to see:
    its name and what it adds, at its height."""
    labels = []
    for level, add in enumerate(adds):
        if level and add < THIN_SLICE * axis_top:
            step = BY_KEY[_ID_STEPS[level][0]].step
            text = gnuplot_text(f"← {step}: {add} ns")
            labels.append(f"set label {level} {text} at 0.27,{ns[level]} left front font ',10'")
    return labels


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
        thin = thin_labels(adds, ns, top * 1.2)
        lines += [
            "set title 'ID run: the time per line, step by step'",
            "set boxwidth 0.5",
            "set xrange [-0.75:1.25]" if thin else "set xrange [-0.75:0.75]",
            *thin,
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
        for key, xtic in named_bars(RAW_BARS)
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


# Each sync method's line and colour; its whiskers, the minimum to the maximum of its
# repeats, stand a little to one side of the point (lines a sync times the factor), so
# that the methods' whiskers at one count of lines stay apart.
DURABLE_STYLES = {
    "fdatasync": ("with linespoints lw 2 pt 7 ps 0.8", "#1f77b4", 0.78),
    "fsync": ("with linespoints lw 2 pt 5 ps 0.8", "#ff7f0e", 1.28),
    "dsync": ("with points pt 9 ps 1.3", "#2ca02c", 1.0),
}


def _durable_panel(record):
    """The durable lines' panel, log–log: µs a line against lines a sync, a line per sync
    method (O_DSYNC a point at one) with its repeats' minimum–maximum as whiskers, and
    the ID run's flushed line and the ID write limit's across it."""
    series = {}
    for key in DURABLE:
        method, k = BY_KEY[key].durable
        median, low, high = (record[part][key] for part in ("median", "min", "max"))
        if median:
            series.setdefault(method, []).append((k, median, low or median, high or median))
    rates = record["rates"]
    across = [
        (rates.get("id_ns_per_line"), "ID run, a flushed line", "dt 2 lw 2 lc rgb '#444444'"),
        (rates.get("id_write_limit_ns_per_line"), "ID write limit", "dt 3 lw 2 lc rgb '#d62728'"),
    ]
    across = [(ns / 1e3, name, style) for ns, name, style in across if ns]
    values = [v for points in series.values() for p in points for v in p[1:]]
    values += [v for v, _, _ in across]
    whiskered = len(points_of(record)) > 1
    said = ["Durable lines: µs a line (y)", "against the lines a sync carries (x)"]
    said += ["each point's min–max a whisker beside it"] if whiskered else []
    lines = [
        "unset label",  # the ID panel's, beside its bar
        f"set title {gnuplot_lines(*said)}",
        "set logscale xy",
        "set ylabel 'µs a line'",
        "set xrange [0.6:16000]",
        f"set yrange [{min(values) / 2:.6g}:{max(values) * 2:.6g}]",
        "set xtics ('1' 1, '10' 10, '100' 100, '1000' 1000, '10000' 10000) nomirror scale 1",
        "set grid xtics ytics",
    ]
    layers = []
    for method, points in series.items():
        name = "O_DSYNC" if method == "dsync" else method
        style, colour, aside = DURABLE_STYLES[method]
        rows = (f"{k} {median} {low} {high}" for k, median, low, high in points)
        lines += [f"${method} << EOD", *rows, "EOD"]
        layers.append(f"${method} using 1:2 {style} lc rgb '{colour}' title {gnuplot_text(name)}")
        if whiskered:
            layers.append(f"${method} " + whisker_style(colour, f"($1*{aside})", 0.004))
    for value, name, style in across:
        title = gnuplot_text(f"{name}, {number(value, 'µs')} µs")
        layers.append(f"{value:.6g} with lines {style} title {title}")
    return "\n".join(lines + ["plot " + ", \\\n     ".join(layers)])


def plot_script(record, output):
    """A gnuplot script that draws where each run's time goes, the RAW run left and
    the ID run right, with each figure's minimum–maximum as whiskers when there is
    more than one repeat."""
    repeats = len(record["repeats"])
    whiskers = repeats > 1
    context = record["context"]
    counts, limits = repeats_said([record])
    how = f"median of {counts} repeats{limits}, min–max whiskers" if whiskers else "1 repeat"
    synced = ", --sync" if context.get("sync") else ""
    title = [
        f"idbench, {context['sink']} sink{synced}, {context['date']}, {how}",
        f"{context['cpu_model']}, preset {context.get('preset') or 'n/a'}, "
        f"{context['compiler']}, {context['standard_library']}",
    ]
    counted = where_the_time_goes(record)
    title += [f"Where the time goes: {counted}"] if counted else []
    durable = any(record["median"][key] for key in DURABLE)
    panels = 3 if durable else 2
    return f"""\
{two_panels(output, title, 500 * panels, panels=panels)}
{_raw_panel(record, whiskers)}

{_id_panel(record, whiskers)}
{_durable_panel(record) if durable else ""}
unset multiplot
"""


def draw_plot(record, path):
    draw_svg(lambda output: plot_script(record, output), path)
