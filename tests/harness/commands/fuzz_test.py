"""A fuzz of the record loader, table-driven: every number field of a record set to
each value of a table (huge, negative, NaN, Infinity, a string, null, nested ...),
truncated and binary files, deep nesting and a 100 MB file, each read by bench/report,
bench/compare and bench/export. Each must be refused with exit status 2 and a
one-line reason, or read; never a traceback. The files that found a fault are kept in
fuzz-found/ and read again."""

import json
import os
import random
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import run_main, sample_record
from harness.commands import compare as compare_cli
from harness.commands import export
from harness.commands import report as report_cli
from harness.recorded.record import record_json

FOUND = Path(__file__).resolve().parent / "fuzz-found"
# JSON text put in place of a number. 10^400 made every tool end in an OverflowError,
# an id_bytes of 0 bench/report in a ZeroDivisionError; NaN and Infinity (which are
# not JSON) were read as figures.
VALUES = {
    "huge integer": "1" + "0" * 400,
    "huge float": "1e400",
    "just past 2^53": str(2**53 + 1),
    "2^53": str(2**53),
    "zero": "0",
    "tiny": "1e-300",
    "negative": "-5",
    "NaN": "NaN",
    "Infinity": "Infinity",
    "-Infinity": "-Infinity",
    "a string": '"12"',
    "null": "null",
    "true": "true",
    "nested": '{"a": [1, {"b": 2}]}',
    "a list": "[1, 2]",
}
MARK = '"@fuzzed@"'


def number_paths(node, where=()):
    """Where every number of a document is, as key paths."""
    if isinstance(node, dict):
        for key, value in node.items():
            yield from number_paths(value, where + (key,))
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from number_paths(value, where + (index,))
    elif isinstance(node, (int, float)) and not isinstance(node, bool):
        yield where


def with_value(record, where, text):
    """The record's JSON text with the number at where replaced by text."""
    changed = json.loads(json.dumps(record))
    node = changed
    for key in where[:-1]:
        node = node[key]
    node[where[-1]] = json.loads(MARK)
    return json.dumps(changed).replace(MARK, text)


class Fuzz(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)
        self.good = self.dir / "good.json"
        self.good.write_text(record_json(two_repeats()))

    def read_by_every_tool(self, path, what):
        """bench/report, bench/compare (against a good record) and bench/export read
        the file: each exits 0, or 2 with one line that names it; no traceback."""
        tools = [
            ("bench/report", report_cli.main, [str(path)]),
            ("bench/compare", compare_cli.main, [str(self.good), str(path)]),
            ("bench/export", export.main, ["--format", "github", str(path)]),
        ]
        for prog, main, argv in tools:
            try:
                status, out, err = run_main(main, argv)
            except Exception as error:  # a traceback, had it not been caught here
                self.fail(f"{what}: {prog} raised {type(error).__name__}: {error}")
            self.assertIn(status, (0, 2), f"{what}: {prog}: {err}")
            if status == 2:
                lines = err.strip().splitlines()
                self.assertEqual(len(lines), 1, f"{what}: {prog}: {err}")
                self.assertTrue(lines[0].startswith(f"{prog}: "), lines[0])
                self.assertIn(str(path), lines[0])
            self.assertNotIn("Traceback", out + err)

    def test_every_number_field_with_every_value(self):
        record = two_repeats()
        paths = list(number_paths(record))
        self.assertGreater(len(paths), 60)
        for where in paths:
            for name, text in VALUES.items():
                path = self.dir / "fuzzed.json"
                what = f"{'/'.join(map(str, where))} = {name}"
                with self.subTest(what):
                    path.write_text(with_value(record, where, text))
                    self.read_by_every_tool(path, what)

    def test_numbers_no_record_holds_are_refused(self):
        # Not merely read without a traceback: refused, saying where.
        for name in ("huge integer", "huge float", "just past 2^53", "NaN", "Infinity"):
            with self.subTest(name):
                path = self.dir / "r.json"
                path.write_text(with_value(two_repeats(), ("repeats", 1, "raw_ms"), VALUES[name]))
                status, _, err = run_main(report_cli.main, [str(path)])
                self.assertEqual(status, 2)
                self.assertTrue("repeats/1/raw_ms" in err or "not a number JSON has" in err, err)

    def test_files_that_are_no_record(self):
        text = record_json(two_repeats())
        noise = random.Random(5)
        cases = {f"truncated to {n} of {len(text)}": text[:n] for n in range(0, len(text), 97)}
        cases.update(
            {
                "random bytes": bytes(noise.randrange(256) for _ in range(4096)),
                "NUL bytes": b"\0" * 1000,
                "invalid UTF-8": text.encode()[:100] + b"\xff\xfe" + text.encode()[100:],
                "deeply nested list": "[" * 100_000 + "]" * 100_000,
                "deeply nested object": '{"a": ' * 50_000 + "1" + "}" * 50_000,
                "nested in a field": text.replace(
                    '"sink": "null"', '"sink": ' + "[" * 200 + "]" * 200
                ),
                "a list of records": f"[{text}]",
                "JSON null": "null",
                "a number": "12",
            }
        )
        for name, content in cases.items():
            with self.subTest(name):
                self.one_file(name, content)

    def one_file(self, name, content):
        path = self.dir / "case.json"
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content)
        self.read_by_every_tool(path, name)

    def test_a_100_mb_file(self):
        path = self.dir / "huge.json"
        with open(path, "w") as file:
            file.write(record_json(two_repeats()).rstrip("\n"))
            file.write(" " * (100 * 2**20))
        self.assertGreater(os.path.getsize(path), 100 * 2**20)
        status, _, err = run_main(report_cli.main, [str(path)])
        self.assertEqual(status, 2)
        self.assertIn("larger than 64 MiB, which no record is", err)
        self.read_by_every_tool(path, "100 MB")

    def test_the_files_that_found_faults(self):
        found = sorted(FOUND.glob("*.json"))
        self.assertTrue(found)
        for path in found:
            with self.subTest(path.name):
                self.read_by_every_tool(path, path.name)


def two_repeats():
    figures = sample_record()["repeats"][0]
    second = dict(figures, order="limits first")
    return sample_record(repeats=[dict(figures), second])


if __name__ == "__main__":
    unittest.main()
