"""Tests of harness.recorded.batch_block: the batch block's schema, each way of interleaving
holding its repeats to the fields it carries, a made-up way by its entry alone."""

import copy
import unittest
from unittest import mock

import jsonschema

from harness.recorded import batch_block
from harness.recorded.batch_block import Interleaving

STARTED = "2026-12-21T13:56:00Z"


def ran(program, **fields):
    return dict({"program": program, "started": STARTED}, **fields)


def block(interleave, programs):
    """A batch block of two setups and one repeat, its programs' entries as given."""
    placed = {"started": STARTED, "programs": programs}
    if interleave != "duet":
        placed.update(order=[2, 1], place=2)
    return {
        "id": "0123456789abcdef",
        "seed": 4001,
        "setups": ["A", "B"],
        "setup": 1,
        "repeats": [placed],
        "interleave": interleave,
    }


ALL = ("idbench", "raw_limit", "id_write_limit", "id_lookup_limit")
BY_PROGRAM = block("program", [ran(name, order=[1, 2], place=1) for name in ALL])
IN_DUET = block(
    "duet",
    [
        ran(name, started="2026-12-21T13:56:00.125Z", cpu=3, ended="2026-12-21T13:56:01.500Z")
        for name in ALL
    ],
)


def problems(document):
    validator = jsonschema.Draft202012Validator(batch_block.batch_def())
    return [error.message for error in validator.iter_errors(document)]


def changed(document, change):
    document = copy.deepcopy(document)
    change(document)
    return document


def by_setup(document):
    document.update(interleave="setup")
    del document["repeats"][0]["programs"]


class Ways(unittest.TestCase):
    def test_each_way_holds_its_repeats_to_its_fields(self):
        first = lambda document: document["repeats"][0]["programs"][0]  # noqa: E731
        cases = [
            ("by program", BY_PROGRAM, True),
            ("by program, a CPU", changed(BY_PROGRAM, lambda d: first(d).update(cpu=3)), False),
            ("by program, no place", changed(BY_PROGRAM, lambda d: first(d).pop("place")), False),
            (
                "by program, a start to the millisecond",
                changed(BY_PROGRAM, lambda d: first(d).update(started="2026-12-21T13:56:00.125Z")),
                False,
            ),
            ("in duet", IN_DUET, True),
            ("in duet, no end", changed(IN_DUET, lambda d: first(d).pop("ended")), False),
            ("in duet, a place", changed(IN_DUET, lambda d: first(d).update(place=1)), False),
            (
                "in duet, a start to the second",
                changed(IN_DUET, lambda d: first(d).update(started=STARTED)),
                False,
            ),
            (
                "by setup with programs",
                changed(BY_PROGRAM, lambda d: d.update(interleave="setup")),
                False,
            ),
            ("by setup", changed(BY_PROGRAM, by_setup), True),
        ]
        for name, document, valid in cases:
            with self.subTest(name):
                self.assertEqual(problems(document) == [], valid, problems(document))

    def test_a_made_up_way_needs_its_entry_alone(self):
        relay = Interleaving(
            "relay",
            "each program handed from setup to setup, each on a CPU of its own",
            placed=("order", "place", "programs"),
            per_program=("cpu",),
        )
        relayed = block("relay", [ran(name, cpu=1) for name in ALL])
        ways = batch_block.INTERLEAVINGS + (relay,)
        self.assertNotEqual(problems(relayed), [])
        with mock.patch.object(batch_block, "INTERLEAVINGS", ways):
            self.assertEqual(problems(relayed), [])
            interleave = batch_block.batch_def()["properties"]["interleave"]
            self.assertEqual(interleave["enum"], ["setup", "program", "duet", "relay"])
            self.assertTrue(
                interleave["description"].endswith(
                    "; relay: each program handed from setup to setup, each on a CPU of its own"
                )
            )
            first = relayed["repeats"][0]["programs"][0]
            for name, change in [
                ("no CPU", lambda entry: entry.pop("cpu")),
                ("an end", lambda entry: entry.update(ended="2026-12-21T13:56:01.500Z")),
                ("an order", lambda entry: entry.update(order=[1, 2])),
            ]:
                with self.subTest(name):
                    entry = dict(first)
                    change(entry)
                    document = copy.deepcopy(relayed)
                    document["repeats"][0]["programs"][0] = entry
                    self.assertNotEqual(problems(document), [])


if __name__ == "__main__":
    unittest.main()
