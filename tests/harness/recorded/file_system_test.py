"""Tests of harness.recorded.file_system: the mount that holds a path."""

import unittest

from harness.recorded import file_system


class Mounts(unittest.TestCase):
    def test_the_mount_that_holds_a_path(self):
        mountinfo = (
            "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
            "29 28 8:17 / /work rw,noatime shared:1 - xfs /dev/sdb1 rw,attr2,inode64\n"
            "30 28 0:26 / /work/my\\040disk ro - tmpfs tmpfs rw,size=4k\n"
            "garbage\n"
        )
        cases = [
            ("/work/x/y", "/work", "rw,noatime,attr2,inode64", "xfs"),
            ("/work", "/work", "rw,noatime,attr2,inode64", "xfs"),
            ("/workshop", "/", "rw,relatime,discard", "ext4"),  # a prefix, not a parent
            ("/work/my disk/f", "/work/my disk", "ro,rw,size=4k", "tmpfs"),
        ]
        for path, point, options, type_ in cases:
            with self.subTest(path):
                mount = file_system.mount_of(path, mountinfo)
                self.assertEqual(
                    (mount["point"], mount["options"], mount["type"]), (point, options, type_)
                )
        self.assertIsNone(file_system.mount_of("/x", ""))


if __name__ == "__main__":
    unittest.main()
