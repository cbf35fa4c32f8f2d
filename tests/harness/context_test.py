"""Tests of harness.context: what write_limits tells of the build."""

import unittest

from harness import context

class Parsing(unittest.TestCase):
    def test_write_limits_lines(self):
        self.assertEqual(context.parse_key_values("RAW-limit bytes=10 writes=2 ns=1500 ms=1\n"),
                         {"bytes": "10", "writes": "2", "ns": "1500", "ms": "1"})
        self.assertEqual(context.parse_key_values("raw_bytes=6854989100 id_bytes=388968800\n"),
                         {"raw_bytes": "6854989100", "id_bytes": "388968800"})
        self.assertEqual(
            context.parse_key_values("compiler=GCC 12.2.0\nstandard_library=libstdc++ 12 (1)\n"),
            {"compiler": "GCC 12.2.0", "standard_library": "libstdc++ 12 (1)"})


if __name__ == "__main__":
    unittest.main()
