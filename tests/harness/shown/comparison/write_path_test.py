"""Tests of harness.shown.comparison.write_path: which fields of the write path's
fingerprint bench/compare names, on made-up contexts."""

import unittest

from harness.shown.comparison.write_path import fingerprint_rows


def record(**fields):
    context = {
        "kernel": "Linux 6.1.0",
        "transparent_hugepage": {"value": "madvise", "reason": None},
        "cpu_mitigations": {"value": {"mds": "Not affected"}, "reason": None},
        "audit_rules": {"value": 0, "reason": None},
        "write_cache": {"value": "write back", "reason": None},
    }
    context.update(fields)
    return {"context": context}


def mitigations(lines, reason=None):
    return {"cpu_mitigations": {"value": lines, "reason": reason}}


class Rows(unittest.TestCase):
    def test_what_differs_and_what_is_not_known(self):
        unreadable = "/sys/devices/system/cpu/vulnerabilities/tsa: Is a directory"
        cases = [
            (
                "a vulnerability one kernel does not list",
                [record(), record(**mitigations({"mds": "Not affected", "tsa": "Vulnerable"}))],
                [("CPU vulnerability tsa", "differs", ["not listed", "Vulnerable"])],
            ),
            (
                "a line that could not be read",
                [
                    record(**mitigations({"mds": "Not affected", "tsa": None}, unreadable)),
                    record(**mitigations({"mds": "Not affected", "tsa": "Vulnerable"})),
                ],
                [("CPU vulnerability tsa", "unknown", [f"n/a ({unreadable})", "Vulnerable"])],
            ),
            (
                "two values read differ beside a third not read",
                [
                    record(),
                    record(write_cache={"value": "write through", "reason": None}),
                    record(
                        write_cache={"value": None, "reason": "the null sink writes to no device"}
                    ),
                ],
                [
                    (
                        "write cache",
                        "differs",
                        [
                            "write back",
                            "write through",
                            "n/a (the null sink writes to no device)",
                        ],
                    )
                ],
            ),
            (
                "not read, for different reasons",
                [
                    record(audit_rules={"value": None, "reason": "auditctl is not installed"}),
                    record(audit_rules={"value": None, "reason": "auditctl -l failed"}),
                ],
                [
                    (
                        "audit rules",
                        "unknown",
                        ["n/a (auditctl is not installed)", "n/a (auditctl -l failed)"],
                    )
                ],
            ),
            ("all alike", [record(), record(), record()], []),
        ]
        for name, records, expected in cases:
            with self.subTest(name):
                rows = fingerprint_rows(records)
                self.assertEqual([(r["field"], r["state"], r["values"]) for r in rows], expected)


if __name__ == "__main__":
    unittest.main()
