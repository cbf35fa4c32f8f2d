"""The HTML pages as a reader sees them: loaded from file:// into headless Chromium
(Debian's chromium, driven by chromium-driver through Debian's python3-selenium), with
no console error, no request but the page itself, every chart drawn, the same cells as
the text report, and no page wider than its window; and a record carrying markup and
script shows them as text and runs nothing of them.

Chromium is found on PATH (or at $BENCH_CHROMIUM), its driver likewise (or at
$BENCH_CHROMEDRIVER); without them, or without selenium or gnuplot, the test skips and
says why (tools/install-deps browser installs them). Screenshots go to build/browser/."""

import contextlib
import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import (
    HOSTILE_HOST,
    HOSTILE_SETUP,
    HOSTILE_WARNING,
    hostile_records,
    printed_tables,
    run_main,
)
from harness import ROOT
from harness.recorded.figures.table import DURABLE
from harness.recorded.record import load, upgrade, write_record
from harness.commands import report as report_cli

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.wait import WebDriverWait
except ImportError:  # the test says so and skips
    webdriver = None

SHOTS = ROOT / "build" / "browser"
DESKTOP, PHONE = (1280, 900), (390, 844)


def find(variable, name):
    return os.environ.get(variable) or shutil.which(name)


# The page's tables printed from the text report, each as its rows of cells, the head's first.
TABLE_CELLS = """
return [...document.querySelectorAll('table[data-printed]')].map(t =>
  [...t.querySelectorAll('tr')].map(r => [...r.children].map(c => c.textContent)));
"""
CHART_BOXES = """
return [...document.querySelectorAll('figure svg')].map(s => {
  const box = s.getBoundingClientRect(), drawn = s.getBBox();
  return {width: box.width, height: box.height, drawn: drawn.width * drawn.height,
          label: s.getAttribute('aria-labelledby'),
          title: (s.querySelector('title') || {}).textContent || ''};
});
"""
# Where the answer and the ID run's verdict are, what follows the title, and whether
# each chart fits its box whole (every panel seen) or scrolls in it.
FIRST_SCREEN = """
const seen = e => { const r = e.getBoundingClientRect();
  return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, text: e.textContent}; };
const row = [...document.querySelectorAll('table[data-printed=compare] tr')]
  .find(r => r.firstElementChild.textContent === 'ID ms');
return {answer: seen(document.querySelector('.answer')),
        verdict: seen(row.querySelector('td.verdict')),
        afterTitle: document.querySelector('h1').nextElementSibling.className,
        window: [window.innerWidth, window.innerHeight],
        scrolled: document.documentElement.scrollWidth > window.innerWidth,
        charts: [...document.querySelectorAll('figure .scroll')]
          .map(b => b.scrollWidth <= b.clientWidth)};
"""
WIDTHS = "return [document.documentElement.scrollWidth, window.innerWidth];"
WIDE_BOXES = """
return [...document.querySelectorAll('.scroll')].filter(b => b.scrollWidth > b.clientWidth)
  .length;
"""


@unittest.skipIf(webdriver is None, "selenium is missing (Debian: python3-selenium)")
class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium = find("BENCH_CHROMIUM", "chromium")
        driver = find("BENCH_CHROMEDRIVER", "chromedriver")
        if not chromium or not driver:
            raise unittest.SkipTest(
                "chromium or chromedriver is missing (Debian: chromium, chromium-driver; "
                "tools/install-deps browser)"
            )
        if not shutil.which("gnuplot"):
            raise unittest.SkipTest("gnuplot is missing: the pages' charts need it")
        cls.work = Path(tempfile.mkdtemp(prefix="browser-test-"))
        cls.profile = cls.work / "profile"
        cls.profile.mkdir()
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for argument in (
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            f"--user-data-dir={cls.profile}",
            f"--window-size={DESKTOP[0]},{DESKTOP[1]}",
        ):
            options.add_argument(argument)
        # Chromium's sandbox cannot start as root (in a container, say); only then.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
        SHOTS.mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.work)

    def page_of(self, names, name):
        path = self.work / f"{name}.html"
        status, _, err = run_main(report_cli.main, ["--html", str(path), *names])
        self.assertEqual(status, 0, err)
        return path

    def load(self, path):
        """Opens the page at the desktop width; the browser's log and the requests it
        made, for this page alone."""
        self.show_at(*DESKTOP)
        self.browser.get_log("browser")
        self.browser.get_log("performance")
        self.browser.get(path.as_uri())
        console = self.browser.get_log("browser")
        requests = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requests.append(message["params"]["request"]["url"])
        return console, requests

    def show_at(self, width, height):
        """The page shown in a viewport of width × height, whatever the window's frame
        (newer headless Chromium counts one in the window's size, and a screen smaller
        than the window may cut it); it returns once the page itself sees that width, as
        under load the renderer may still lay it out at the old one."""
        self.browser.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
        )
        seen = f"return window.innerWidth === {width};"
        WebDriverWait(self.browser, 30).until(
            lambda browser: browser.execute_script(seen),
            f"the page never saw a viewport of {width}x{height}",
        )

    def screenshots(self, name):
        """The viewport as it is, and the whole page in a viewport as tall as it."""
        self.browser.save_screenshot(str(SHOTS / f"{name}.png"))
        width, height = self.browser.execute_script(
            "return [window.innerWidth, window.innerHeight];"
        )
        whole = self.browser.execute_script("return document.documentElement.scrollHeight;")
        self.show_at(width, whole)
        self.browser.save_screenshot(str(SHOTS / f"{name}-whole.png"))
        self.show_at(width, height)

    def check_page(self, path, names, name):
        console, requests = self.load(path)
        self.assertEqual(console, [], "the console has messages")
        self.assertEqual(set(requests), {path.as_uri()}, "a request other than the page")
        charts = self.browser.execute_script(CHART_BOXES)
        self.assertEqual(len(charts), 1 + (len(names) if len(names) > 1 else 0))
        for chart in charts:
            self.assertGreater(chart["width"] * chart["height"], 0, chart)
            self.assertGreater(chart["drawn"], 0, chart)
            self.assertTrue(chart["title"], chart)
        self.assertEqual(self.browser.execute_script(TABLE_CELLS), printed_tables(names))
        scroll, window = self.browser.execute_script(WIDTHS)
        self.assertLessEqual(scroll, window, "the page is wider than its window at 1280 px")
        self.screenshots(name)
        self.show_at(*PHONE)
        scroll, window = self.browser.execute_script(WIDTHS)
        self.assertLessEqual(scroll, window, "at a phone's width, the page itself scrolls")
        self.assertGreater(self.browser.execute_script(WIDE_BOXES), 0, "no table scrolls")
        self.screenshots(f"{name}-phone")

    def test_a_record_a_comparison_and_a_batch(self):
        """The committed pages of a record and of a batch, and a comparison made here."""
        comparison = ["docs/bench-null.json", "docs/bench-null-again.json"]
        for path, names, name in (
            (ROOT / "docs/bench-null.html", ["docs/bench-null.json"], "bench-null"),
            (None, comparison, "comparison"),
            (
                ROOT / "docs/batch-builds.html",
                ["docs/batch-builds-1.json", "docs/batch-builds-2.json"],
                "batch-builds",
            ),
        ):
            # From the root, so that the page names its records as the text does.
            with self.subTest(page=name), contextlib.chdir(ROOT):
                self.check_page(path or self.page_of(names, name), names, name)

    def test_a_record_with_durable_lines(self):
        """Its report's durable block and its chart's third panel, at both widths."""
        record = load(ROOT / "docs/bench-null.json")
        costs = [290.5, 31.2, 3.4, 0.9, 0.6, 300.1, 33.0, 3.6, 1.0, 0.6, 280.0]
        for repeat in record["repeats"]:
            repeat.update(zip(DURABLE, costs))
            points = {key: {"lines": 1700, "syncs": 1700, "reason": None} for key in DURABLE}
            repeat["durable"] = {"seconds": 5.0, "points": points, "reason": None}
        path = self.work / "durable.json"
        write_record(path, upgrade(record))
        self.check_page(self.page_of([str(path)], "durable"), [str(path)], "durable")

    def test_the_answer_and_the_id_runs_verdict_come_first_on_a_phone(self):
        """docs/batch-builds.html: at 1280 px the answer follows the title; at 390 px it
        and the ID run's verdict are on the first screen, nothing scrolls sideways, and
        every chart shows whole, both its panels."""
        path = ROOT / "docs/batch-builds.html"
        self.load(path)
        found = self.browser.execute_script(FIRST_SCREEN)
        self.assertEqual(found["afterTitle"], "answer")
        self.assertTrue(found["answer"]["text"].startswith("B (libcxx) against A (release): "))
        self.assertIn("ID run 1.47× slower (1.34–1.62)", found["answer"]["text"])
        self.show_at(*PHONE)
        found = self.browser.execute_script(FIRST_SCREEN)
        width, height = found["window"]
        self.assertFalse(found["scrolled"], "the page scrolls sideways")
        for part in ("answer", "verdict"):
            box = found[part]
            with self.subTest(part):
                self.assertGreaterEqual(box["left"], 0, box)
                self.assertLessEqual(box["right"], width, box)
                self.assertLessEqual(box["bottom"], height, f"below the first screen: {box}")
        self.assertTrue(found["verdict"]["text"].startswith("slower"), found["verdict"])
        self.assertEqual(found["charts"], [True] * 3, "a chart scrolls in its box")
        self.browser.save_screenshot(str(SHOTS / "batch-builds-first-screen-phone.png"))

    def test_markup_and_script_in_a_record_show_as_text_and_run_nothing(self):
        names = hostile_records(self.work)
        path = self.page_of(names, "hostile")
        console, requests = self.load(path)
        self.assertEqual(console, [])
        self.assertEqual(set(requests), {path.as_uri()})
        title, ran, text, images = self.browser.execute_script(
            "return [document.title, window.ran === undefined ? null : window.ran, "
            "document.body.innerText, document.querySelectorAll('img, body script:not("
            '[type="application/json"])\').length];'
        )
        self.assertNotEqual(title, "ran")
        self.assertIsNone(ran)
        self.assertEqual(images, 0)
        for shown in (HOSTILE_HOST, HOSTILE_SETUP, HOSTILE_WARNING):
            self.assertIn(shown, text)
        self.screenshots("hostile")


if __name__ == "__main__":
    unittest.main()
