"""Every picture committed under docs/ is what a command the docs name makes now, drawn
anew here and compared byte for byte; and a slice of a chart too thin to see is named
beside its bar."""

import shutil
import unittest

from fixtures import docs_text
from harness import ROOT
from harness.shown import chart
from harness.commands.committed_docs import DRAWN, drawn_anew
from harness.recorded.record import load

DOCS = ROOT / "docs"
# Each committed picture and the command that makes it, from the root.
PICTURES = {path: command for path, command in DRAWN.items() if path.endswith(".svg")}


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
        for picture, command in PICTURES.items():
            with self.subTest(picture):
                self.assertEqual(
                    drawn_anew(picture),
                    (ROOT / picture).read_bytes(),
                    f"{picture} is out of date: make it anew with tools/refresh-docs ({command})",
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
