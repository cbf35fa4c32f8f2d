"""Tests of harness.recorded.platform_runs: the committed record read and checked."""

import unittest

from harness import ROOT
from harness.measuring.platform_builds import builds
from harness.recorded.platform_runs import load_platform_runs


class Committed(unittest.TestCase):
    def test_the_committed_record_is_valid(self):
        record = load_platform_runs(ROOT / "docs" / "platforms.json")
        self.assertEqual([b["build"] for b in record["builds"]], list(builds()))


if __name__ == "__main__":
    unittest.main()
