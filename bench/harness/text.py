"""How figures are printed: one number formatter, one "median (min–max)" formatter,
the words of a verdict, and one Markdown table printer. Everything else builds its
rows as data and hands them here."""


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
    if abs(value) < 100 and not float(value).is_integer():
        return f"{value:.1f}"
    return str(round(value))


def spread(median, low, high, unit="ms", repeats=2):
    """ "median (min–max)"; the median alone for a single repeat."""
    text = number(median, unit)
    if repeats > 1 and low is not None and high is not None:
        text += f" ({number(low, unit)}–{number(high, unit)})"
    return text


def verdict_text(found, words):
    """A verdict (harness.stats.verdict) in words: words are for higher and lower."""
    name, p, test = found["verdict"], found["p"], found["test"]
    if name == "higher":
        return f"{words[0]} ({test}, p = {p:.3f})"
    if name == "lower":
        return f"{words[1]} ({test}, p = {p:.3f})"
    if name == "within":
        return f"within {abs(found['change']):.1%} ({test}, p = {p:.3f})"
    if name == "no clear difference":
        return f"no clear difference ({test}, p = {p:.2f})"
    return name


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
