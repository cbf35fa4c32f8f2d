"""The charts in the page: gnuplot's SVG drawn, refused if it holds anything that
runs, its ids made the page's own, and a text alternative that gives its numbers."""

import re
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from harness import BenchError
from harness.shown.chart import draw_comparison_plot, draw_narrowing_plot, draw_plot
from harness.shown.chart import until_clear_narrowing
from harness.shown.comparison.narrowing import stated_verdicts
from harness.basics.stats import MIN_CHANGE
from harness.recorded.figures.table import DURABLE, FIGURES, SYNCED
from harness.shown.html.tables import escape
from harness.basics.text import letter, number, verdict_rule

# What a chart from gnuplot may not hold: it is inlined into the page.
SVG_NAMESPACE = "{http://www.w3.org/2000/svg}"
FORBIDDEN_SVG = {"script", "foreignObject", "iframe", "object", "embed"}
# The time figures a chart shows (not the syncs alone), and of them the RAW run's.
TIME_KEYS = tuple(f.key for f in FIGURES if f.unit == "ms" and f.key not in SYNCED)
RAW_TIME_KEYS = tuple(f.key for f in FIGURES if f.key in TIME_KEYS and f.run == "raw")


def _checked_svg(text):
    """gnuplot's SVG, refused if it is not well-formed or holds anything that runs."""
    try:
        root = ElementTree.fromstring(text.encode("utf-8"))
    except ElementTree.ParseError as error:
        raise BenchError(f"gnuplot's chart is not well-formed SVG: {error}") from None
    for element in root.iter():
        name = element.tag.removeprefix(SVG_NAMESPACE)
        if name in FORBIDDEN_SVG or any(a.lower().startswith("on") for a in element.attrib):
            raise BenchError(f"gnuplot's chart holds a <{name}> that could run in the page")
    return text


def inline_svg(text, prefix, title, description):
    """gnuplot's SVG ready to inline: its XML prolog dropped, every id (gnuplot gives
    each chart the same ones) and every reference to one prefixed, and its title and
    text alternative set."""
    text = _checked_svg(text)
    text = text[text.index("<svg") :]
    ids = set(re.findall(r"""\bid=["']([^"']+)["']""", text))

    def renamed(match):
        return match.group(1) + f"{prefix}-{match.group(2)}" + match.group(3)

    if ids:
        names = "|".join(re.escape(name) for name in sorted(ids, key=len, reverse=True))
        for pattern in (
            rf"""(\bid=["'])({names})(["'])""",
            rf"""(url\(#)({names})(\))""",
            rf"""(\bhref=["']#)({names})(["'])""",
        ):
            text = re.sub(pattern, renamed, text)
    # The plots' own <title>s name gnuplot's groups, not anything a reader needs.
    text = re.sub(r"<title>gnuplot_plot_\w+</title>", "", text)
    text = re.sub(
        r"<title>Gnuplot</title>\s*<desc>[^<]*</desc>",
        f'<title id="{prefix}-title">{escape(title)}</title>'
        f'<desc id="{prefix}-desc">{escape(description)}</desc>',
        text,
        count=1,
    )
    return text.replace(
        "<svg",
        f'<svg role="img" aria-labelledby="{prefix}-title" aria-describedby="{prefix}-desc"',
        1,
    )


def drawn_svg(draw):
    """What draw(path) writes, drawn into a temporary directory."""
    with tempfile.TemporaryDirectory(prefix="bench-html-") as directory:
        path = Path(directory) / "chart.svg"
        draw(path)
        return path.read_text(encoding="utf-8")


def _medians(record, keys):
    return ", ".join(
        f"{figure.label} {number(record['median'][figure.key], figure.unit)}"
        for figure in FIGURES
        if figure.key in keys and record["median"][figure.key] is not None
    )


def record_chart(record, prefix):
    rates = record["rates"]
    description = (
        "Two bar charts. ID run, nanoseconds per line: the bare write call (ID write "
        f"limit) {number(rates['id_write_limit_ns_per_line'])}, with the lookup and "
        f"formatting (ID lookup limit) {number(rates['id_lookup_limit_ns_per_line'])}, "
        f"idbench {number(rates['id_ns_per_line'])}. RAW run, medians in ms: "
        f"{_medians(record, RAW_TIME_KEYS)}."
    )
    durable = _medians(record, DURABLE)
    if durable:
        flushed = rates.get("id_ns_per_line")
        description = description.replace("Two bar charts.", "Two bar charts and a line chart.")
        description += f" Durable lines, µs a line against the lines a sync carries: {durable}"
        description += (
            f"; the ID run's flushed line {number(flushed / 1e3)} µs." if flushed else "."
        )
    svg = drawn_svg(lambda path: draw_plot(record, path))
    return inline_svg(svg, prefix, "Where each run's time goes", description)


def comparison_chart(names, records, rows, prefix):
    description = "Bar charts of each record's median times in ms, side by side. " + " ".join(
        f"{letter(i)}: {_medians(record, TIME_KEYS)}." for i, record in enumerate(records)
    )
    svg = drawn_svg(lambda path: draw_comparison_plot(names, records, path, rows, None, False))
    return inline_svg(svg, prefix, "The records side by side", description)


def narrowing_chart(records, min_change, prefix):
    """A batch run until clear's ID run, round by round, as its own chart (None for
    records of any other), so that a narrow screen shows it at a readable size."""
    rows = until_clear_narrowing(records, min_change)
    if not rows:
        return None
    band = MIN_CHANGE if min_change is None else min_change
    description = (
        "The ID run's change against A, with its interval, after each round from "
        f"{rows[0]['round']} to {rows[-1]['round']}, against no change (1.00) and the "
        f"minimum change (±{band:.0%}); {verdict_rule(band)}. At the last round: "
        + "; ".join(stated_verdicts(records, rows, band))
        + "."
    )
    svg = drawn_svg(lambda path: draw_narrowing_plot(records, path, min_change))
    return inline_svg(svg, prefix, "The ID run, round by round", description)


def figure_html(svg, caption):
    # On a narrow screen the chart keeps a readable size and scrolls in its own box.
    return (
        f'<figure><div class="scroll">{svg}</div>'
        f"<figcaption>{escape(caption)}</figcaption></figure>"
    )
