"""The chart of a batch run until clear: the ID run's change of each setup against the
first after each round, with the interval it was judged on, over the band of the
minimum change, so that a user sees why it stopped where it did; a panel of the
comparison chart, or a chart of its own (a page's)."""

from harness.basics.stats import FEW_REPEATS, MIN_CHANGE
from harness.shown.gnuplot import gnuplot_text
from harness.worked_out.narrowing import narrowing_rows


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


def narrowing_panel(records, rows, min_change, colours):
    """The panel of a batch run until clear: the ID run's change of each record against
    A on the rounds so far, round by round, with the interval it was judged on, the
    looks' filled, over the band of the minimum change (alike within it), so that the
    round it stopped on shows why."""
    band = MIN_CHANGE if min_change is None else min_change
    block = records[0]["batch"]["until_clear"]
    data = narrowing_data(rows)
    ends = [float(value) for line in data for value in line.split()[3:5]]
    low = min(ends + [1 - band]) * 0.98
    high = max(ends + [1 + band]) * 1.02
    rounds = len(records[0]["repeats"])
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
    stopped = {"clear": "its verdict clear", "budget": "its budget spent", "time": "its time spent"}
    why = stopped.get(block["stopped"], "stopped before its end")
    title = f"ID run: change against A, round by round (stopped at {rounds}: {why})"
    ratio = "B ÷ A" if len(records) == 2 else "each ÷ A"
    return "\n".join(
        [
            f"set title {gnuplot_text(title)}",
            "unset key",
            f"set xrange [{FEW_REPEATS - 0.6}:{rounds + 0.6}]",
            f"set yrange [{low:.4f}:{high:.4f}]",
            "set xtics autofreq 1",
            "set xlabel 'rounds measured (filled: a look, where it may stop)'",
            f"set ylabel 'ID run, {ratio} (geometric mean of the pair ratios)'",
            f"set object 1 rect from graph 0, first {1 - band:.4f} to graph 1, first "
            f"{1 + band:.4f} fc rgb '#d9ead3' fs solid 0.6 noborder behind",
            f"set label 1 {gnuplot_text(f'alike: within ±{band:.0%}')} at graph 0.02, first "
            f"{1 + band:.4f} offset 0,0.6 front",
            "set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dt 2 lc rgb '#555555'",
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
