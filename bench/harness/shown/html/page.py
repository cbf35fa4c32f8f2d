"""The report or the comparison as one HTML page that needs nothing else: the same
blocks bench/report and bench/compare print, each record's context, figures and
repeats, the charts inline, and the records themselves as inert data. Every string
taken from a record is escaped, and the page's Content-Security-Policy allows no
script and nothing from anywhere else: a record someone else sent cannot run in it."""

import base64
import hashlib
import shutil
import sys

from harness import BenchError
from harness.basics.atomic import write_atomically
from harness.shown.comparison.printed import comparison_blocks
from harness.worked_out.verdicts import figure_rows
from harness.shown.finding import shown_names
from harness.recorded.context import project_version
from harness.shown.html.charts import comparison_chart, figure_html, narrowing_chart
from harness.shown.html.charts import record_chart
from harness.shown.html.records import read_records, records_section
from harness.shown.html.tables import (
    blocks_html,
    context_table,
    escape,
    figures_table,
    repeats_table,
)
from harness.recorded.record import RecordError
from harness.shown.report import headline_line, report_blocks
from harness.basics.text import letter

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
.answer { font-size: 1.1rem; font-weight: bold; }
@media (max-width: 40rem) {
  .cards thead { display: none; }
  .cards, .cards th, .cards td { display: block; }
  .cards tbody { display: flex; flex-direction: column; }
  .cards tr.lead { order: -1; }
  .cards tr { display: flex; flex-direction: column; border: 1px solid #bbb; margin: .5rem 0; }
  .cards th, .cards td { border: none; text-align: left; white-space: normal; min-width: 0; }
  .cards th[scope=row] { font-weight: bold; order: -2; }
  .cards td.verdict { order: -1; }
  .cards td::before { content: attr(data-label) ": "; font-weight: bold; }
  figure svg { min-width: 0; }
}
pre { white-space: pre-wrap; overflow-wrap: anywhere; background: #f4f4f4; padding: .5rem; }
@media print { .scroll { overflow: visible; } h2 { break-before: auto; } }
"""
# The most records a comparison page's title names one by one.
NAMED_IN_TITLE = 4
STYLE_HASH = base64.b64encode(hashlib.sha256(STYLE.encode()).digest()).decode()
CSP = f"default-src 'none'; style-src 'sha256-{STYLE_HASH}'; " "base-uri 'none'; form-action 'none'"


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


def record_section(index, names, records, with_headline=True, min_change=None):
    """A record's own section: its report as bench/report prints it (its headline
    unless the page's header shows it), its chart, its context, every figure and every
    repeat."""
    tag, record = letter(index), records[index]
    shown = shown_names(names, records)
    name = shown[index]
    heads = [f"{letter(i)}: {n}" for i, n in enumerate(shown)]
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
            blocks_html(
                report_blocks(record, with_headline=with_headline, min_change=min_change),
                printed=f"report {tag}",
            ),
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


def comparison_title(heads):
    """The page's title: every record by letter and name while they fit a line or two;
    past that the count, the first and the last (each is named again at the end), so
    that the answer stays on the first screen."""
    if len(heads) <= NAMED_IN_TITLE:
        return f"idbench bench comparison: {', '.join(heads)}"
    return f"idbench bench comparison of {len(heads)} records: {heads[0]} … {heads[-1]}"


def page(names, records, texts, version, min_change=None, across_machines=False):
    """The whole page: a record's report, or the records' comparison, the first the
    baseline, then each record's own."""
    tags = [letter(index) for index in range(len(records))]
    heads = [f"{tag}: {name}" for tag, name in zip(tags, shown_names(names, records))]
    if len(records) == 1:
        title = f"idbench bench report: {names[0]}"
        # The headline is the page's answer, under its title: not again in the report.
        answer = [headline_line(records[0], min_change)]
        parts = [record_section(0, names, records, False, min_change)]
    else:
        title = comparison_title(heads)
        rows = figure_rows(records, min_change, across_machines)
        # The comparison's answer leads its blocks: the page shows it under the title.
        answer_block, *figures = comparison_blocks(
            names, records, min_change, rows, across_machines
        )
        answer = answer_block.lines
        chart = figure_html(
            comparison_chart(names, records, rows, "chart-comparison"),
            "The records side by side: each time figure's median, minimum–maximum whiskers",
        )
        narrowed = narrowing_chart(records, min_change, "chart-narrowing")
        if narrowed:
            chart += figure_html(
                narrowed,
                "Run until clear: the ID run's change and interval after each round, the "
                "band of no clear difference shaded; it stops once the interval clears it "
                "(slower or faster) or lies within it (alike), on a look",
            )
        parts = [
            '<section id="comparison">',
            "<h2>Comparison</h2>",
            blocks_html(figures, 1, printed="compare"),
            chart,
            "<h3>Every context line</h3>",
            context_table(heads, records),
            "</section>",
        ]
        parts += [
            record_section(index, names, records, min_change=min_change)
            for index in range(len(records))
        ]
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
            *(f'<p class="answer">{escape(line)}</p>' for line in answer),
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
    records, texts = read_records(names, min_change)
    text = page(names, records, texts, version or project_version(), min_change, across_machines)
    write_atomically(path, text)


def write_or_refuse(prog, path, names, version=None, min_change=None, across_machines=False):
    """Writes the page, or says why not: exit status 0, else 2 (a record, gnuplot) or 1
    (a chart gnuplot could not draw, or the page could not be written). Nothing is left
    behind."""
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
        return 1
    except BenchError as error:
        print(f"{prog}: {error}", file=sys.stderr)
        return 1
    return 0
