"""Every picture committed under docs/ is what a command the docs name makes now, drawn
anew here and compared byte for byte; and a slice of a chart too thin to see is named
beside its bar."""

import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import docs_text, run_main
from harness import ROOT
from harness.shown import chart
from harness.commands import report as report_cli
from harness.recorded.record import load

DOCS = ROOT / "docs"
# Each committed picture and the command that makes it, from the root.
PICTURES = {
    "docs/bench-null.svg": "bench/report --plot docs/bench-null.svg docs/bench-null.json",
    "docs/bench-disk.svg": "bench/report --plot docs/bench-disk.svg docs/bench-disk.json",
    "docs/sinks-null-disk.svg": (
        "bench/report --plot docs/sinks-null-disk.svg docs/sinks-null-disk-1.json "
        "docs/sinks-null-disk-2.json"
    ),
    "docs/durable-tmpfs.svg": "bench/report --plot docs/durable-tmpfs.svg docs/durable-tmpfs.json",
    "docs/durable-disk.svg": "bench/report --plot docs/durable-disk.svg docs/durable-disk.json",
    "docs/aa-duet-both.svg": (
        "bench/report --plot docs/aa-duet-both.svg docs/aa-duet-both-1.json "
        "docs/aa-duet-both-2.json"
    ),
    "docs/builds-duet.svg": (
        "bench/report --plot docs/builds-duet.svg docs/builds-duet-1.json "
        "docs/builds-duet-2.json"
    ),
    "docs/batch-builds.svg": (
        "bench/report --plot docs/batch-builds.svg docs/batch-builds-1.json "
        "docs/batch-builds-2.json"
    ),
}


class Pictures(unittest.TestCase):
    def test_every_picture_has_its_command_in_the_docs(self):
        committed = {
            str(path.relative_to(ROOT))
            for pattern in ("*.png", "*.svg")
            for path in DOCS.rglob(pattern)
        }
        self.assertEqual(committed, set(PICTURES), "a picture no command here makes")
        text = docs_text()
        for command in PICTURES.values():
            self.assertIn(f"`{command}`", text)

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
    def test_every_picture_is_what_its_command_makes_now(self):
        with tempfile.TemporaryDirectory() as directory:
            for picture, command in PICTURES.items():
                with self.subTest(picture):
                    drawn = Path(directory) / Path(picture).name
                    argv = command.split()[1:]
                    argv[argv.index(picture)] = str(drawn)
                    status, _, err = run_main(
                        report_cli.main,
                        [str(ROOT / a) if a.startswith("docs/") else a for a in argv],
                    )
                    self.assertEqual(status, 0, err)
                    self.assertEqual(
                        drawn.read_bytes(),
                        (ROOT / picture).read_bytes(),
                        f"{picture} is out of date: make it anew with {command}",
                    )


class ThinSlices(unittest.TestCase):
    def test_a_slice_under_one_and_a_half_percent_of_the_axis_is_named_beside_the_bar(self):
        # The axis reaches 1000 ns: 15 ns is the edge.
        cases = [
            ([900, 14, 86], ["← + lookup and formatting: 14 ns"]),
            ([900, 15, 85], []),
            ([900, 86, 14], ["← + the stream: 14 ns"]),
            # The floor stands on the axis: never too thin to find.
            ([5, 900, 95], []),
        ]
        for adds, named in cases:
            ns = [sum(adds[: level + 1]) for level in range(3)]
            with self.subTest(adds):
                labels = chart.thin_labels(adds, ns, 1000)
                self.assertEqual(len(labels), len(named))
                for label, words in zip(labels, named):
                    self.assertIn(words, label)

    def test_the_disk_charts_lookup_slice_is_named(self):
        script = chart.plot_script(load(DOCS / "bench-disk.json"), "c.svg")
        self.assertIn("← + lookup and formatting: 11 ns", script)
        self.assertIn("set xrange [-0.75:1.25]", script)
        null = chart.plot_script(load(DOCS / "bench-null.json"), "c.svg")
        self.assertNotIn("set label", null)


if __name__ == "__main__":
    unittest.main()
