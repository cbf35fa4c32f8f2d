"""The report or the comparison as one HTML page that needs nothing else: the same
blocks bench/report and bench/compare print, each record's context, figures and
repeats, the charts inline, and the records themselves as inert data. Every string
taken from a record is escaped, and the page's Content-Security-Policy allows no
script and nothing from anywhere else: a record someone else sent cannot run in it."""

import base64
import hashlib
import html
import re
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from harness import BenchError
from harness.atomic import write_atomically
from harness.blocks import Bullets, Heading, Lines, table
from harness.chart import draw_comparison_plot, draw_plot
from harness.compare import comparison_blocks, same_benchmark
from harness.context import CONTEXT_KEYS, context_value, project_version
from harness.figures import FIGURES
from harness.record import RecordError, load
from harness.report import report_blocks
from harness.text import letter, number

STYLE = """\
body { font-family: sans-serif; margin: 0 auto; max-width: 1200px; padding: 0 1rem;
  line-height: 1.4; color: #111; background: #fff; overflow-wrap: anywhere; }
h1 { font-size: 1.5rem; } h2 { font-size: 1.25rem; border-top: 1px solid #ccc;
  padding-top: .75rem; } h3 { font-size: 1.05rem; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; margin: .5rem 0; font-size: .9rem; }
th, td { border: 1px solid #bbb; padding: .2rem .45rem; vertical-align: top;
  overflow-wrap: normal; }
thead th { background: #eee; }
th[scope=row] { text-align: left; font-weight: normal; min-width: 9rem; }
.r { text-align: right; white-space: nowrap; }
.l { text-align: left; }
td.l { overflow-wrap: anywhere; min-width: 6rem; }
tr.differs > * { background: #fff4d6; }
.headline { font-weight: bold; }
.warning { border-left: .3rem solid #d62728; padding-left: .5rem; }
figure { margin: 1rem 0; }
figure svg { width: 100%; min-width: 40rem; height: auto; display: block; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; background: #f4f4f4; padding: .5rem; }
@media print { .scroll { overflow: visible; } h2 { break-before: auto; } }
"""
STYLE_HASH = base64.b64encode(hashlib.sha256(STYLE.encode()).digest()).decode()
CSP = f"default-src 'none'; style-src 'sha256-{STYLE_HASH}'; " "base-uri 'none'; form-action 'none'"
# What a chart from gnuplot may not hold: it is inlined into the page.
SVG_NAMESPACE = "{http://www.w3.org/2000/svg}"
FORBIDDEN_SVG = {"script", "foreignObject", "iframe", "object", "embed"}
READ_BACK = (
    "The records are in the page as their files hold them, each in a "
    '<script type="application/json" id="record-A"> element (B, C, ... for the others) '
    'with every "</" written "<\\/", which JSON reads as the same text. This prints them '
    "again (Python 3 alone):"
)
READ_BACK_COMMAND = (
    "python3 -c 'import json, re, sys; "
    'text = open(sys.argv[1], encoding="utf-8").read(); '
    "[print(json.dumps(json.loads(found), indent=2, ensure_ascii=False)) for found in "
    're.findall(r"<script type=.application/json. id=.record-[A-Z].>(.*?)</script>", '
    "text, re.S)]' PAGE.html"
)


def escape(text):
    return html.escape(str(text), quote=True)


def _line_class(text):
    if text.startswith("Headline:"):
        return " class=headline"
    return " class=warning" if _is_warning(text) else ""


def _is_warning(text):
    return text.startswith("Warning") or re.match(r"[A-Z]: Warning", text) is not None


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
        for column, (a, cell) in enumerate(zip(align, row)):
            tag = 'th scope="row"' if column == 0 else "td"
            cells.append(f'<{tag} class="{a}">{escape(cell)}</{tag.split()[0]}>')
        classes = row_classes[index] if index < len(row_classes) else ""
        rows.append(f'<tr{f" class={classes}" if classes else ""}>{"".join(cells)}</tr>')
    marker = f' data-printed="{escape(printed)}"' if printed else ""
    marker += f' data-shows="{escape(shows)}"' if shows else ""
    return (
        f'<div class="scroll"><table{marker}><thead><tr>{head}</tr></thead>'
        f'<tbody>{"".join(rows)}</tbody></table></div>'
    )


def blocks_html(blocks, heading_offset=0, printed=None):
    return "\n".join(block_html(block, heading_offset, printed) for block in blocks)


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


TIME_KEYS = (
    "raw_ms",
    "raw_limit_ms",
    "raw_until_on_disk_ms",
    "raw_limit_until_on_disk_ms",
    "id_ms",
    "id_write_limit_ms",
    "id_lookup_limit_ms",
)


def record_chart(record, prefix):
    rates = record["rates"]
    description = (
        "Two bar charts. ID run, nanoseconds per line: the bare write call (ID write "
        f"limit) {number(rates['id_write_limit_ns_per_line'])}, with the lookup and "
        f"formatting (ID lookup limit) {number(rates['id_lookup_limit_ns_per_line'])}, "
        f"idbench {number(rates['id_ns_per_line'])}. RAW run, medians in ms: "
        f"{_medians(record, TIME_KEYS[:4])}."
    )
    svg = drawn_svg(lambda path: draw_plot(record, path))
    return inline_svg(svg, prefix, "Where each run's time goes", description)


def comparison_chart(names, records, prefix):
    description = "Bar charts of each record's median times in ms, side by side. " + " ".join(
        f"{letter(i)}: {_medians(record, TIME_KEYS)}." for i, record in enumerate(records)
    )
    svg = drawn_svg(lambda path: draw_comparison_plot(names, records, path))
    return inline_svg(svg, prefix, "The records side by side", description)


def figure_html(svg, caption):
    # On a narrow screen the chart keeps a readable size and scrolls in its own box.
    return (
        f'<figure><div class="scroll">{svg}</div>'
        f"<figcaption>{escape(caption)}</figcaption></figure>"
    )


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
    units = {"ms": "ms", "KiB": "MiB", "ratio": "ratio"}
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


def embedded_record(text, tag):
    """The record's file as inert JSON: "</" cannot end the element, nor "<!--" open
    what the HTML parser reads as a comment inside it."""
    inert = text.replace("</", "<\\/").replace("<!--", "\\u003c!--")
    return f'<script type="application/json" id="record-{tag}">{inert}</script>'


def machine_line(record):
    machine = record.get("machine") or {}
    return f"Machine: {machine.get('name')}, fingerprint {machine.get('fingerprint')}."


def batch_line(record):
    batch = record.get("batch")
    if not batch:
        return "Of no batch (a record made before batches)."
    return (
        f"Batch {batch['id']} (seed {batch['seed']}): setup {batch['setup']} of "
        f"{len(batch['setups'])}, {batch['setups'][batch['setup'] - 1]}; the setups: "
        f"{', '.join(batch['setups'])}."
    )


def record_section(index, names, records):
    """A record's own section: its report as bench/report prints it, its chart, its
    context, every figure and every repeat."""
    tag, name, record = letter(index), names[index], records[index]
    heads = [f"{letter(i)}: {n}" for i, n in enumerate(names)]
    repeats = len(record["repeats"])
    how = "medians, minimum–maximum whiskers" if repeats > 1 else "1 repeat"
    chart = figure_html(
        record_chart(record, f"chart-{tag}"), f"{tag}: where each run's time goes ({how})"
    )
    return "\n".join(
        [
            f'<section id="{tag}">',
            f"<h2>{escape(f'{tag}: {name}')}</h2>",
            "<h3>Report</h3>",
            blocks_html(report_blocks(record), printed=f"report {tag}"),
            chart,
            "<h3>Context</h3>",
            f"<p>{escape(machine_line(record))} {escape(batch_line(record))}</p>",
            context_table(heads, records, index),
            "<h3>Every figure</h3>",
            f"<p>Over {repeats} repeat{'s' if repeats != 1 else ''}; a ratio's median, "
            "minimum and maximum are those of its per-repeat values.</p>",
            figures_table(record),
            "<h3>Every repeat</h3>",
            repeats_table(record),
            "</section>",
        ]
    )


def records_section(names, texts):
    rows = []
    for index, (name, text) in enumerate(zip(names, texts)):
        digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
        rows.append([letter(index), name, digest, str(len(text.encode("utf-8")))])
    files = table_html(table(["record", "file", "SHA-256 of the file", "bytes"], rows, "llll"))
    scripts = "\n".join(embedded_record(text, letter(i)) for i, text in enumerate(texts))
    return "\n".join(
        [
            '<section id="records">',
            "<h2>The records</h2>",
            files,
            f"<p>{escape(READ_BACK)}</p>",
            f"<pre><code>{escape(READ_BACK_COMMAND)}</code></pre>",
            scripts,
            "</section>",
        ]
    )


def page(names, records, texts, version, min_change=None, across_machines=False):
    """The whole page: a record's report, or the records' comparison, the first the
    baseline, then each record's own."""
    tags = [letter(index) for index in range(len(records))]
    heads = [f"{tag}: {name}" for tag, name in zip(tags, names)]
    if len(records) == 1:
        title = f"idbench bench report: {names[0]}"
        parts = [record_section(0, names, records)]
    else:
        title = f"idbench bench comparison: {', '.join(heads)}"
        chart = figure_html(
            comparison_chart(names, records, "chart-comparison"),
            "The records side by side: each time figure's median, minimum–maximum whiskers",
        )
        parts = [
            '<section id="comparison">',
            "<h2>Comparison</h2>",
            blocks_html(
                comparison_blocks(names, records, min_change, across_machines=across_machines),
                1,
                printed="compare",
            ),
            chart,
            "<h3>Every context line</h3>",
            context_table(heads, records),
            "</section>",
        ]
        parts += [record_section(index, names, records) for index in range(len(records))]
    return "\n".join(
        [
            "<!DOCTYPE html>",
            '<html lang="en">',
            "<head>",
            '<meta charset="utf-8">',
            f'<meta http-equiv="Content-Security-Policy" content="{escape(CSP)}">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            f"<title>{escape(title)}</title>",
            f"<style>{STYLE}</style>",
            "</head>",
            "<body>",
            "<header>",
            f"<h1>{escape(title)}</h1>",
            f"<p>Made by idbench ({escape(version)}); the records and the SHA-256 of their "
            'files are at the <a href="#records">end</a>.</p>',
            "</header>",
            "<main>",
            *parts,
            records_section(names, texts),
            "</main>",
            "</body>",
            "</html>",
            "",
        ]
    )


def read_records(names):
    """Each record, loaded (upgraded) and as its file's text; RecordError as load."""
    records = [load(name) for name in names]
    same_benchmark(names, records)
    # As bytes, decoded without newline translation: the page's digest is the file's.
    return records, [Path(name).read_bytes().decode("utf-8") for name in names]


def charts_problem():
    if not shutil.which("gnuplot"):
        return (
            "the page's charts need gnuplot, which is not installed; on Debian: "
            "apt-get install gnuplot-nox (or tools/install-deps bench)"
        )
    return None


def write_page(path, names, version=None, min_change=None, across_machines=False):
    """Writes the page of the records in files names to path, whole or not at all;
    RecordError for a record that cannot be read, BenchError for a chart."""
    records, texts = read_records(names)
    text = page(names, records, texts, version or project_version(), min_change, across_machines)
    write_atomically(path, text)


def write_or_refuse(prog, path, names, version=None, min_change=None, across_machines=False):
    """Writes the page, or says why not: exit status 0, else 2 (a record, the output
    path, gnuplot) or 1 (a chart gnuplot could not draw). Nothing is left behind."""
    problem = charts_problem()
    if problem:
        print(f"{prog}: --html: {problem}", file=sys.stderr)
        return 2
    try:
        write_page(path, names, version, min_change, across_machines)
    except RecordError as error:
        print(f"{prog}: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{prog}: --html: {path} cannot be written: {error}", file=sys.stderr)
        return 2
    except BenchError as error:
        print(f"{prog}: {error}", file=sys.stderr)
        return 1
    return 0
