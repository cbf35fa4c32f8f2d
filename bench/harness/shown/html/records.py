"""The records in the page as their files hold them, inert, with the SHA-256 of each
file and the command that prints them again."""

import hashlib
from pathlib import Path

from harness.worked_out.verdicts import same_benchmark
from harness.shown.blocks import table
from harness.shown.html.tables import escape, table_html
from harness.recorded.record import load
from harness.basics.text import letter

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
    're.findall(r"<script type=.application/json. id=.record-[A-Z]+.>(.*?)</script>", '
    "text, re.S)]' PAGE.html"
)


def embedded_record(text, tag):
    """The record's file as inert JSON: "</" cannot end the element, nor "<!--" open
    what the HTML parser reads as a comment inside it."""
    inert = text.replace("</", "<\\/").replace("<!--", "\\u003c!--")
    return f'<script type="application/json" id="record-{tag}">{inert}</script>'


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


def read_records(names, min_change=None):
    """Each record, loaded (upgraded, its measured figures' warnings those of min_change,
    as bench/compare prints them) and as its file's text; RecordError as load."""
    records = [load(name, min_change) for name in names]
    same_benchmark(names, records)
    # As bytes, decoded without newline translation: the page's digest is the file's.
    return records, [Path(name).read_bytes().decode("utf-8") for name in names]
