"""Tests of harness.measure that need no measurement: idbench's figures, write_limits.

WRITE_LIMITS, when set, names a built write_limits to check as well."""

import os
import subprocess
import unittest

from harness import measure

class Parsing(unittest.TestCase):
    def test_idbench_figures(self):
        output = b"abc\nRAW:1622ms\n\nPress any key to continue...ID :33167ms\n"
        self.assertEqual(measure.parse_idbench_output(output), (1622, 33167))
        self.assertEqual(measure.parse_idbench_output(b"abc\n\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1\n"),
                         (None, None))
        self.assertEqual(measure.parse_idbench_output(b"RAW:-3ms\nID :0ms\n"), (-3, 0))

    @unittest.skipUnless(os.environ.get("WRITE_LIMITS"), "WRITE_LIMITS names no build")
    def test_write_limits_tells_its_build_and_fails_without_standard_output(self):
        write_limits = os.environ["WRITE_LIMITS"]
        context = measure.run_tool([write_limits, "--context"])
        self.assertEqual(sorted(context), ["build_type", "compiler", "standard_library"])
        self.assertTrue(all(context.values()))
        with open("/dev/full", "w", encoding="ascii") as full:
            result = subprocess.run([write_limits, "--sizes"], stdout=full, stderr=subprocess.PIPE,
                                    text=True, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("standard output could not be written", result.stderr)


if __name__ == "__main__":
    unittest.main()
