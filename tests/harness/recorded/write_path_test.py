"""Tests of harness.recorded.write_path: the write path's fingerprint read from a made-up
/sys and a stand-in auditctl, each field a value or null with the reason."""

import shutil
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from harness.recorded import write_path


class Readers(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        self.sys = self.root / "sys"

    def put(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def script(self, name, body):
        path = self.put(f"bin/{name}", "#!/bin/sh\n" + body)
        path.chmod(0o755)
        return str(path)

    def test_transparent_huge_pages_the_bracketed_mode(self):
        enabled = "sys/kernel/mm/transparent_hugepage/enabled"
        self.assertEqual(
            write_path.transparent_hugepage(self.sys),
            {
                "value": None,
                "reason": "/sys/kernel/mm/transparent_hugepage/enabled: No such file or directory",
            },
        )
        for text, mode in (("always [madvise] never\n", "madvise"), ("[always] madvise", "always")):
            with self.subTest(text):
                self.put(enabled, text)
                self.assertEqual(
                    write_path.transparent_hugepage(self.sys), {"value": mode, "reason": None}
                )
        self.put(enabled, "always madvise never\n")
        self.assertEqual(
            write_path.transparent_hugepage(self.sys),
            {
                "value": None,
                "reason": "/sys/kernel/mm/transparent_hugepage/enabled names no mode: "
                "'always madvise never'",
            },
        )

    def test_mitigations_each_line_by_name(self):
        folder = "sys/devices/system/cpu/vulnerabilities"
        self.assertEqual(
            write_path.cpu_mitigations(self.sys),
            {
                "value": None,
                "reason": "/sys/devices/system/cpu/vulnerabilities: No such file or directory",
            },
        )
        self.put(f"{folder}/spectre_v2", "Mitigation: Retpolines; IBPB: conditional\n")
        self.put(f"{folder}/meltdown", "Not affected\n")
        lines = {
            "meltdown": "Not affected",
            "spectre_v2": "Mitigation: Retpolines; IBPB: conditional",
        }
        self.assertEqual(write_path.cpu_mitigations(self.sys), {"value": lines, "reason": None})
        (self.root / folder / "tsa").mkdir()  # an entry that is no file: its line alone unread
        self.assertEqual(
            write_path.cpu_mitigations(self.sys),
            {
                "value": dict(lines, tsa=None),
                "reason": "/sys/devices/system/cpu/vulnerabilities/tsa: Is a directory",
            },
        )

    def test_audit_rules_counted_or_why_not(self):
        cases = [
            ("none", "echo 'No rules'\n", {"value": 0, "reason": None}),
            (
                "three",
                "echo '-w /etc/passwd -p wa -k passwd'\necho '-a always,exit -S open'\n"
                "echo '-w /var/log -p w'\necho\n",
                {"value": 3, "reason": None},
            ),
            (
                "not allowed",
                "echo 'You must be root to run this program.' >&2\nexit 4\n",
                {
                    "value": None,
                    "reason": "auditctl -l failed (exit status 4): You must be root to run "
                    "this program.",
                },
            ),
            (
                "silent failure",
                "exit 1\n",
                {"value": None, "reason": "auditctl -l failed " "(exit status 1): silent"},
            ),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                self.assertEqual(write_path.audit_rules(self.script(name, body)), expected)
        self.assertEqual(
            write_path.audit_rules(str(self.root / "bin" / "no-auditctl")),
            {"value": None, "reason": "auditctl is not installed"},
        )

    def test_an_auditctl_that_does_not_answer_in_time(self):
        # Either side of the 3 s allowed, far from it: an answer 0.1 s in counts, a hang
        # of 60 s does not and is not waited for (cut at 3 s, well within 30 s even on a
        # busy machine; waited for, it takes all its 60).
        slow = self.script("slow", "sleep 0.1\necho 'No rules'\n")
        hung = self.script("hung", "exec sleep 60\n")
        with mock.patch.object(write_path, "AUDITCTL_SECONDS", 3):
            self.assertEqual(write_path.audit_rules(slow), {"value": 0, "reason": None})
            start = time.monotonic()
            self.assertEqual(
                write_path.audit_rules(hung),
                {"value": None, "reason": "auditctl -l did not answer within 3 s"},
            )
            self.assertLess(time.monotonic() - start, 30)

    def test_write_cache_of_the_disk_the_sink_writes_to(self):
        disk = {"name": "vdz", "model": None, "rotational": False, "scheduler": "none"}
        self.assertEqual(
            write_path.write_cache("disk", "/dev/vdz", disk, self.sys),
            {
                "value": None,
                "reason": "/sys/block/vdz/queue/write_cache: No such file or directory",
            },
        )
        self.put("sys/block/vdz/queue/write_cache", "write back\n")
        cases = [
            ("the disk sink", "disk", "/dev/vdz", disk, {"value": "write back", "reason": None}),
            (
                "the null sink",
                "null",
                "/dev/vdz",
                disk,
                {"value": None, "reason": "the null sink writes to no device"},
            ),
            (
                "a file system in memory",
                "disk",
                "tmpfs",
                None,
                {
                    "value": None,
                    "reason": "the file system's source, tmpfs, resolves to no disk in /sys/block",
                },
            ),
        ]
        for name, sink, source, block, expected in cases:
            with self.subTest(name):
                self.assertEqual(write_path.write_cache(sink, source, block, self.sys), expected)

    def test_the_fingerprint_of_a_machine_with_nothing_to_read(self):
        fingerprint = write_path.write_path(
            "disk", "tmpfs", None, self.sys, str(self.root / "no-auditctl")
        )
        self.assertEqual(list(fingerprint), list(write_path.WRITE_PATH_KEYS))
        for key, pair in fingerprint.items():
            with self.subTest(key):
                self.assertIsNone(pair["value"])
                self.assertTrue(pair["reason"])


class Shown(unittest.TestCase):
    def test_a_value_or_why_there_is_none(self):
        cases = [
            ("transparent_hugepage", {"value": "never", "reason": None}, "never"),
            ("audit_rules", {"value": 0, "reason": None}, "0"),
            (
                "audit_rules",
                {"value": None, "reason": "auditctl is not installed"},
                "n/a (auditctl is not installed)",
            ),
            (
                "cpu_mitigations",
                {
                    "value": {"l1tf": "Not affected", "mds": "Not affected", "tsa": "Vulnerable"},
                    "reason": None,
                },
                "2 not affected; tsa: Vulnerable",
            ),
            (
                "cpu_mitigations",
                {
                    "value": {"tsa": None},
                    "reason": "/sys/devices/system/cpu/vulnerabilities/tsa: " "Is a directory",
                },
                "tsa: n/a (/sys/devices/system/cpu/vulnerabilities/tsa: Is a directory)",
            ),
            ("cpu_mitigations", {"value": {}, "reason": None}, "none listed"),
        ]
        for key, pair, shown in cases:
            with self.subTest(shown):
                self.assertEqual(write_path.write_path_value(key, pair), shown)


if __name__ == "__main__":
    unittest.main()
