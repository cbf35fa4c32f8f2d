"""The chart of a batch run until clear: the ID run's change of each setup against the
first after each round, with the interval it was judged on, against the line of no
change and the band of the minimum change, with the rule that weighs it and the verdict
it gave, so that a user sees why it stopped where it did; a panel of the comparison
chart, or a chart of its own (a page's)."""

import textwrap

from harness.basics.stats import MIN_CHANGE
from harness.basics.text import letter, verdict_rule
from harness.recorded.figures.table import BY_KEY
from harness.shown.finding import lead_text
from harness.shown.gnuplot import gnuplot_lines, gnuplot_text
from harness.worked_out.narrowing import LOOKED_AT, narrowing_rows


def narrowing_data(rows):
    """The narrowing panel's data rows: for each round of each record against A, x (the
    round, shifted a little per record), the change, its interval's ends, and whether
    the round is a look (1) or not (0)."""
    records = max((row["record"] for row in rows), default=1)
    lines = []
    for row in rows:
        if row["low"] is None:
            continue
        x = row["round"] + (row["record"] - (records + 1) / 2) * 0.12
        lines.append(
            f"{row['record']} {x:.2f} {row['ratio']:.4f} {row['low']:.4f} {row['high']:.4f} "
            f"{int(row['look'])}"
        )
    return lines


# How far beyond the changes shown the panel reaches, as a factor, for a wide interval.
WIDEST = 1.5
# Characters of a line of the rule under the panel, which fit its width.
RULE_LINE = 76
# The colours of the band of the minimum change, of its edges and of the line of no change.
BAND_FILL, BAND_EDGE, NO_CHANGE = "#d9ead3", "#6aa84f", "#555555"


def stated_verdicts(records, rows, band):
    """Each record's verdict on its last round, in the answer's own words
    (harness.shown.finding.lead_text): "B 1.23× slower (1.01–1.50)"."""
    rounds = max(row["round"] for row in rows)  # idbench's last
    figure = BY_KEY[LOOKED_AT]
    return [
        lead_text(dict(row, min_change=band), figure, letter(row["record"]))
        for row in rows
        if row["round"] == rounds and row["low"] is not None
    ]


def narrowing_panel(records, rows, min_change, colours):
    """The panel of a batch run until clear: the ID run's change of each record against
    A on the rounds so far, round by round, with the interval it was judged on, the
    looks' filled; the line of no change and the band of the minimum change drawn and
    named, the rule that weighs the interval against both written under the panel and
    the verdict of the last round above it, so that the round it stopped on shows why."""
    band = MIN_CHANGE if min_change is None else min_change
    block = records[0]["batch"]["until_clear"]
    data = narrowing_data(rows)
    ends = [float(value) for line in data for value in line.split()[3:5]]
    ratios = [float(line.split()[2]) for line in data]
    # An interval of one degree of freedom (two rounds of pairs at once) may span 100×:
    # its whisker runs off the panel rather than squeeze the rest flat.
    low = max(min(ends + [1 - band]), min(ratios + [1 - band]) / WIDEST) * 0.98
    high = min(max(ends + [1 + band]), max(ratios + [1 + band]) * WIDEST) * 1.02
    rounds = max(row["round"] for row in rows)  # idbench's last
    first, step = min(row["round"] for row in rows), rows[0].get("pairs", 1)
    plots = []
    for j in range(1, len(records)):
        colour = colours[j % len(colours)]
        picked = f"($1 == {j} ? $2 : NaN)"
        plots += [
            f"$narrowing using {picked}:4:(0):($5-$4) with vectors heads size screen "
            f"0.006,90 lc rgb '{colour}' notitle",
            f"'' using {picked}:($6 == 1 ? $3 : NaN) with points pt 7 ps 1.1 "
            f"lc rgb '{colour}' notitle",
            f"'' using {picked}:($6 == 0 ? $3 : NaN) with points pt 6 ps 1.1 "
            f"lc rgb '{colour}' notitle",
        ]
    plots += [
        f"NaN with lines dt 2 lc rgb '{NO_CHANGE}' title 'no change, 1.00'",
        f"NaN with boxes fs solid 0.6 noborder fc rgb '{BAND_FILL}' "
        f"title {gnuplot_text(f'the minimum change, ±{band:.0%}')}",
    ]
    stopped = {"clear": "its verdict clear", "budget": "its budget spent", "time": "its time spent"}
    why = stopped.get(block["stopped"], "stopped before its end")
    title = [
        "ID run: change against A, round by round",
        f"stopped at {rounds}, {why}: " + "; ".join(stated_verdicts(records, rows, band)),
    ]
    below = [
        f"{'pairs' if rows[0].get('pairs', 1) > 1 else 'rounds'} measured (point: the change; "
        "whisker: its interval; filled: a look)",
        *textwrap.wrap(verdict_rule(band), RULE_LINE),
    ]
    ratio = "B ÷ A" if len(records) == 2 else "each ÷ A"
    edges = [
        f"set arrow {n} from graph 0, first {edge:.4f} to graph 1, first {edge:.4f} nohead "
        f"lw 1 lc rgb '{BAND_EDGE}' back"
        for n, edge in ((2, 1 + band), (3, 1 - band))
    ]
    return "\n".join(
        [
            f"set title {gnuplot_lines(*title)}",
            # The lines are named in a key just above the plot, where no whisker reaches.
            "set key at graph 0, graph 1 left bottom horizontal Left reverse samplen 2 "
            "maxcols 2 noautotitle",
            f"set xrange [{first - 0.6 * step}:{rounds + 0.6 * step}]",
            f"set yrange [{low:.4f}:{high:.4f}]",
            f"set xtics {first}, {step}",  # each round's end
            f"set xlabel {gnuplot_lines(*below)}",
            f"set ylabel 'ID run, {ratio} (geometric mean of the pair ratios)'",
            f"set object 1 rect from graph 0, first {1 - band:.4f} to graph 1, first "
            f"{1 + band:.4f} fc rgb '{BAND_FILL}' fs solid 0.6 noborder behind",
            *edges,
            f"set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dt 2 lc rgb "
            f"'{NO_CHANGE}'",
            "$narrowing << EOD",
            *data,
            "EOD",
            "plot " + ", \\\n     ".join(plots),
        ]
    )


def until_clear_narrowing(records, min_change=None):
    """The narrowing rows of records of a batch run until clear; empty for any other."""
    if not (records[0].get("batch") or {}).get("until_clear"):
        return []
    return narrowing_rows(records, min_change)
