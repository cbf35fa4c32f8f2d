"""Tests of harness.measuring.setups: every combination of a sink, a DIR and a preset is
a setup, named by what differs between the setups."""

import unittest
from pathlib import Path
from unittest import mock

from harness.measuring import setups
from harness.recorded.file_system import file_system_label

EXT4, TMPFS, OTHER = Path("/work/a"), Path("/mnt/t"), Path("/work/b")
# Each DIR's file system and device, as a setup's name tells it.
NAMED = {EXT4: "ext4 /dev/vda", TMPFS: "tmpfs", OTHER: "ext4 /dev/vda"}.get


class SetupNames(unittest.TestCase):
    def test_every_combination_named_by_what_differs(self):
        cases = [
            ([EXT4], ["release"], ["disk"], [(EXT4, "release", "disk", "release")]),
            ([EXT4], ["release"], ["null"], [(EXT4, "release", "null", "release")]),
            (
                [EXT4],
                ["release"],
                ["null", "disk"],
                [
                    (EXT4, "release", "null", "null"),
                    (EXT4, "release", "disk", "disk ext4 /dev/vda"),
                ],
            ),
            (
                [EXT4],
                ["release"],
                ["disk", "null"],
                [
                    (EXT4, "release", "disk", "disk ext4 /dev/vda"),
                    (EXT4, "release", "null", "null"),
                ],
            ),
            # Two file systems: named by them, not by the sink they share.
            (
                [EXT4, TMPFS],
                ["release"],
                ["disk"],
                [(EXT4, "release", "disk", "ext4 /dev/vda"), (TMPFS, "release", "disk", "tmpfs")],
            ),
            # Two DIRs on one file system: by the DIRs.
            (
                [EXT4, OTHER],
                ["release"],
                ["disk"],
                [(EXT4, "release", "disk", "/work/a"), (OTHER, "release", "disk", "/work/b")],
            ),
            # The null sink writes to no file system: one null setup, in the first DIR.
            (
                [EXT4, TMPFS],
                ["release"],
                ["null", "disk"],
                [
                    (EXT4, "release", "null", "null"),
                    (EXT4, "release", "disk", "disk ext4 /dev/vda"),
                    (TMPFS, "release", "disk", "disk tmpfs"),
                ],
            ),
            (
                [EXT4],
                ["release", "libcxx"],
                ["null", "disk"],
                [
                    (EXT4, "release", "null", "release, null"),
                    (EXT4, "libcxx", "null", "libcxx, null"),
                    (EXT4, "release", "disk", "release, disk ext4 /dev/vda"),
                    (EXT4, "libcxx", "disk", "libcxx, disk ext4 /dev/vda"),
                ],
            ),
            (
                [EXT4, TMPFS],
                ["release", "libcxx"],
                ["disk"],
                [
                    (EXT4, "release", "disk", "release, ext4 /dev/vda"),
                    (EXT4, "libcxx", "disk", "libcxx, ext4 /dev/vda"),
                    (TMPFS, "release", "disk", "release, tmpfs"),
                    (TMPFS, "libcxx", "disk", "libcxx, tmpfs"),
                ],
            ),
        ]
        for dirs, presets, sinks, expected in cases:
            with self.subTest(dirs=dirs, presets=presets, sinks=sinks):
                made = setups.setups_of(dirs, presets, sinks, named=NAMED)
                self.assertEqual([(s.dir, s.preset, s.sink, s.name) for s in made], expected)

    def test_a_dir_is_named_by_its_file_system_and_device(self):
        cases = [
            ({"type": "ext4", "source": "/dev/vda"}, "ext4 /dev/vda"),
            ({"type": "xfs", "source": "/dev/mapper/vg-data"}, "xfs /dev/mapper/vg-data"),
            ({"type": "tmpfs", "source": "tmpfs"}, "tmpfs"),
            ({"type": "overlay", "source": "overlay"}, "overlay"),
            ({"type": "unknown", "source": "unknown"}, "unknown"),
        ]
        for found, expected in cases:
            with self.subTest(found=found), mock.patch.object(
                setups, "file_system", return_value=dict(found, path="/x")
            ):
                self.assertEqual(setups.file_system_name(Path("/x")), expected)
                self.assertEqual(file_system_label(found), expected)


if __name__ == "__main__":
    unittest.main()
