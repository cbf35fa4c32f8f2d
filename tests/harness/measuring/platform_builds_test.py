"""Tests of harness.measuring.platform_builds: the one list of the builds."""

import unittest

from harness.measuring.platform_builds import builds


class Builds(unittest.TestCase):
    def test_the_one_list_of_builds(self):
        self.assertEqual(
            list(builds()), ["release", "libcxx", "windows", "linux-arm64", "linux-s390x"]
        )
        self.assertEqual(
            builds()["linux-s390x"],
            (
                "Linux s390x (big-endian), under qemu-user",
                "s390x-linux-gnu-g++ 12, libstdc++ 12, static",
            ),
        )


if __name__ == "__main__":
    unittest.main()
