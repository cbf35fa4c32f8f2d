"""The report's and the comparison's blocks, and a record's context, figures and
repeats, as HTML tables and paragraphs; every string from a record escaped."""

import html
import re

from harness.shown.blocks import Bullets, Heading, Lines, table
from harness.recorded.context import CONTEXT_KEYS, context_value
from harness.recorded.figures.table import BY_KEY, FIGURES
from harness.shown.views import ANSWER_LEAD
from harness.basics.text import number


LEAD_LABEL = BY_KEY[ANSWER_LEAD[0]].label


def escape(text):
    return html.escape(str(text), quote=True)


def _line_class(text):
    if text.startswith("Headline:"):
        return " class=headline"
    return " class=warning" if _is_warning(text) else ""


def _is_warning(text):
    return text.startswith("Warning") or re.match(r"[A-Z]+: Warning", text) is not None


def block_html(block, heading_offset=0, printed=None):
    """One block as HTML; printed names the tool whose text the table's cells are."""
    if isinstance(block, Heading):
        level = min(block.level + heading_offset, 6)
        return f"<h{level}>{escape(block.text)}</h{level}>"
    if isinstance(block, Lines):
        return "\n".join(f"<p{_line_class(line)}>{escape(line)}</p>" for line in block.lines)
    if isinstance(block, Bullets):
        items = "".join(f"<li{_line_class(item)}>{escape(item)}</li>" for item in block.items)
        return f"<ul>{items}</ul>"
    return table_html(block, printed)


def table_html(block, printed=None, row_classes=(), shows=None):
    """A table; printed names the tool whose text its cells are, shows what else it is."""
    align = block.alignment
    head = "".join(
        f'<th scope="col" class="{a}">{escape(cell)}</th>' for a, cell in zip(align, block.head)
    )
    rows = []
    for index, row in enumerate(block.rows):
        cells = []
        for column, (a, cell, label) in enumerate(zip(align, row, block.head)):
            tag = 'th scope="row"' if column == 0 else f'td data-label="{escape(label)}"'
            # On a narrow screen a printed table's row is a card, its verdict first.
            kind = f"{a} verdict" if label.endswith("verdict") else a
            cells.append(f'<{tag} class="{kind}">{escape(cell)}</{tag.split()[0]}>')
        classes = row_classes[index] if index < len(row_classes) else ""
        if printed and row and row[0] == LEAD_LABEL:
            # The answer's lead figure is the first card on a narrow screen.
            classes = " ".join(filter(None, (classes, "lead")))
        attribute = f' class="{classes}"' if " " in classes else f" class={classes}"
        rows.append(f'<tr{attribute if classes else ""}>{"".join(cells)}</tr>')
    marker = f' class="cards" data-printed="{escape(printed)}"' if printed else ""
    marker += f' data-shows="{escape(shows)}"' if shows else ""
    return (
        f'<div class="scroll"><table{marker}><thead><tr>{head}</tr></thead>'
        f'<tbody>{"".join(rows)}</tbody></table></div>'
    )


def blocks_html(blocks, heading_offset=0, printed=None):
    return "\n".join(block_html(block, heading_offset, printed) for block in blocks)


def context_table(heads, records, shown=None):
    """The context lines of the records (of records[shown] alone when given), every
    line, those that differ between the records marked."""
    rows, classes = [], []
    several = len(records) > 1
    columns = range(len(records)) if shown is None else [shown]
    for key in CONTEXT_KEYS:
        values = [record["context"].get(key) for record in records]
        differs = several and any(v != values[0] for v in values)
        row = [key] + [context_value(key, values[i]) for i in columns]
        rows.append(row + (["differs" if differs else "the same"] if several else []))
        classes.append("differs" if differs else "")
    head = [""] + [heads[i] for i in columns] + (["between the records"] if several else [])
    return table_html(table(head, rows, ["l"] * len(head)), row_classes=classes)


def figures_table(record):
    """Every figure of a record: its median, minimum–maximum, repeats, unit, which way
    is better."""
    units = {
        "ms": "ms",
        "µs": "µs a line",
        "KiB": "MiB",
        "ratio": "ratio",
        "share": "%",
        "count": "count",
    }
    rows = []
    for figure in FIGURES:
        values = figure.values(record["repeats"])
        if not values:
            continue
        median, low, high = (record[part][figure.key] for part in ("median", "min", "max"))
        rows.append(
            [
                figure.label,
                figure.key,
                number(median, figure.unit),
                f"{number(low, figure.unit)}–{number(high, figure.unit)}",
                str(len(values)),
                units[figure.unit],
                figure.better,
            ]
        )
    head = ["figure", "key", "median", "minimum–maximum", "repeats", "unit", "better"]
    return table_html(table(head, rows, ["l", "l", "r", "r", "r", "l", "l"]), shows="figures")


def repeats_table(record):
    """Every repeat's figures, one column a repeat."""
    repeats = record["repeats"]
    rows = []
    for figure in FIGURES:
        values = [figure.value(repeat) for repeat in repeats]
        if all(value is None for value in values):
            continue
        rows.append([figure.label] + [number(value, figure.unit) for value in values])
    rows.append(["order"] + [str(repeat.get("order") or "n/a") for repeat in repeats])
    head = ["figure"] + [f"repeat {n}" for n in range(1, len(repeats) + 1)]
    return table_html(table(head, rows), shows="repeats")
