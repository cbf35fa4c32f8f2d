"""How figures are printed: one number formatter, one "median (min–max)" formatter,
a change with its interval, the words of a verdict, and one Markdown table printer.
Everything else builds its rows as data and hands them here."""


def letter(index):
    """The letter that names a record or a setup by its place (from 0): A, B, C, ..."""
    return chr(ord("A") + index)


def number(value, unit="ms"):
    """A figure's value as text in its unit as shown: ratios to 2 decimals, memory
    (KiB in the record) in MiB to 1 decimal, times whole (to 0.1 ms below 100 ms)."""
    if value is None:
        return "n/a"
    if unit == "ratio":
        return f"{value:.2f}"
    if unit == "KiB":
        return f"{value / 1024:.1f}"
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
    """A change (harness.stats.change_of) as a ratio with its 95 % interval,
    "1.45× (1.38–1.52)"; the ratio alone when there is no interval."""
    if found["ratio"] is None:
        return "n/a"
    text = f"{found['ratio']:.2f}×"
    if found["low"] is not None:
        text += f" ({found['low']:.2f}–{found['high']:.2f})"
    return text


def share(value):
    """A share as a percentage: whole from 10 % on, to 0.1 % below (3%, not 3.0%)."""
    text = f"{value:.0%}" if abs(value) >= 0.095 else f"{value:.1%}"
    return text.replace(".0%", "%")


def hidden_change(found, words):
    """The largest change a verdict of no clear difference could hide: the far end of
    its interval, as "18% slower"."""
    above, below = found["high"] - 1, 1 - found["low"]
    return f"{share(above)} {words[0]}" if above >= below else f"{share(below)} {words[1]}"


def verdict_text(found, words):
    """A verdict (harness.stats.decide) in words: words are for higher and lower."""
    name = found["verdict"]
    if found.get("adjusted_p") is None:
        return name
    test = f"{found['test']}, p = {found['p']:.3f}, Holm p = {found['adjusted_p']:.3f}"
    if name == "higher":
        return f"{words[0]} ({test})"
    if name == "lower":
        return f"{words[1]} ({test})"
    if name == "alike":
        return f"alike within ±{share(found['min_change'])} ({test})"
    return f"no clear difference, could hide {hidden_change(found, words)} ({test})"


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
