"""How figures are printed: one number formatter, one "median (min–max)" formatter,
a change with its interval, the words of a verdict, and one Markdown table printer.
Everything else builds its rows as data and hands them here."""


def letter(index):
    """The letters that name a record or a setup by its place (from 0), as a
    spreadsheet names its columns: A … Z, then AA, AB … AZ, BA … ZZ, AAA …"""
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


# The unit each unit of the record is shown in (memory, KiB in the record, in MiB), and
# how many of the record's make one shown.
SHOWN_UNITS = {
    "ms": ("ms", 1),
    "µs": ("µs", 1),
    "KiB": ("MiB", 1024),
    "ratio": ("ratio", 1),
    "share": ("share", 1),
    "count": ("count", 1),
}


def shown_value(value, unit):
    """A value of the record's unit in the unit it is shown in (SHOWN_UNITS)."""
    factor = SHOWN_UNITS[unit][1]
    return value if value is None or factor == 1 else value / factor


def number(value, unit="ms"):
    """A figure's value as text in its unit as shown: ratios to 2 decimals, memory
    (KiB in the record) in MiB to 1 decimal, times whole (to 0.1 ms below 100 ms)."""
    if value is None:
        return "n/a"
    if unit == "ratio":
        return f"{value:.2f}"
    if unit == "KiB":
        return f"{shown_value(value, unit):.1f}"
    if unit == "share":
        return f"{value:.1%}"
    if unit == "count":
        return str(round(value))
    if abs(value) < 100 and not float(value).is_integer():
        return f"{value:.1f}"
    return str(round(value))


def spread(median, low, high, unit="ms", repeats=2):
    """ "median (min–max)"; the median alone for a single repeat."""
    text = number(median, unit)
    if repeats > 1 and low is not None and high is not None:
        text += f" ({number(low, unit)}–{number(high, unit)})"
    return text


def change_text(found):
    """A change (harness.basics.stats.change_of) as a ratio with the interval its verdict used
    and that interval's confidence, "1.45× (1.38–1.52; 97.5 %)"; the ratio alone when
    there is no interval."""
    if found["ratio"] is None:
        return "n/a"
    text = f"{found['ratio']:.2f}×"
    if found["low"] is not None:
        text += f" ({found['low']:.2f}–{found['high']:.2f}; {confidence(found['confidence'])})"
    return text


def confidence(level):
    """An interval's confidence as a percentage to at most two decimals, as many as it
    needs: 95 %, 97.5 %, 99.17 %."""
    return f"{level * 100:.2f}".rstrip("0").rstrip(".") + " %"


def p_text(p):
    """A p-value as printed: three decimals, and below 0.001 "< 0.001", never 0.000."""
    return "p < 0.001" if p < 0.001 else f"p = {p:.3f}"


def share(value):
    """A share as a percentage: whole from 10 % on, to 0.1 % below (3%, not 3.0%)."""
    text = f"{value:.0%}" if abs(value) >= 0.095 else f"{value:.1%}"
    return text.replace(".0%", "%")


def hidden_change(found, words):
    """The largest change an interval that holds no change could hide: its far end, as
    "18% slower"."""
    above, below = found["high"] - 1, 1 - found["low"]
    return f"{share(above)} {words[0]}" if above >= below else f"{share(below)} {words[1]}"


def test_text(found):
    """The test a verdict was drawn from, its p, its family p and the rank check."""
    text = f"{found['test']}, {p_text(found['p'])}, family {p_text(found['adjusted_p'])}"
    if found.get("rank_p") is not None:
        text += f"; rank check {p_text(found['rank_p'])}"
    return text


def verdict_rule(min_change):
    """How a verdict on a time is drawn from its interval and the minimum change, in the
    words the comparison's note and the chart of a batch run until clear both give."""
    return (
        "slower or faster: the interval beyond no change and the change at least the minimum "
        f"change ({min_change:.0%}); alike: the whole interval within it"
    )


def verdict_text(found, words):
    """A verdict (harness.basics.stats.decide) in words: words are for higher and lower."""
    name = found["verdict"]
    if found.get("adjusted_p") is None:
        return name
    test = test_text(found)
    minimum = share(found["min_change"])
    said = {
        "higher": words[0],
        "lower": words[1],
        "higher, below the minimum": f"{words[0]} by less than the minimum change of {minimum}",
        "lower, below the minimum": f"{words[1]} by less than the minimum change of {minimum}",
        "alike": f"alike within ±{minimum}",
        "not tested": "an estimate, not tested: the figures asked about first have not all "
        "changed",
    }.get(name)
    if said is None:
        said = f"no clear difference, could hide {hidden_change(found, words)}"
    if name == "not tested":
        return said
    if found.get("drift") is not None:
        said += (
            f"; separate runs here have drifted by up to {share(found['drift'])}: confirm in "
            "one batch with `bench/run.sh --preset A,B`"
        )
    return f"{said} ({test})"


def markdown(head, rows, align=None):
    """A Markdown table: head and rows are lists of cells; align per column, "l" or "r"
    (default: the first column left, the others right)."""
    align = align or ["l"] + ["r"] * (len(head) - 1)
    rule = "|" + "|".join("---" if a == "l" else "---:" for a in align) + "|"
    return [
        "| " + " | ".join(head) + " |",
        rule,
        *("| " + " | ".join(row) + " |" for row in rows),
    ]
