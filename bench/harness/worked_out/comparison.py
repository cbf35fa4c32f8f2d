"""A comparison as data (bench/compare --json): every figure's change against the
baseline with what its verdict was drawn from, checked against its published schema
and written whole or not at all."""

import json
from pathlib import Path

import jsonschema

from harness.basics.atomic import write_atomically
from harness.basics.stats import MIN_CHANGE, SEPARATE_DRIFT
from harness.basics.text import verdict_text

COMPARISON_FORMAT = "idbench-comparison"
COMPARISON_VERSION = 2
SCHEMA = Path(__file__).resolve().parents[1] / "recorded" / "schemas" / "comparison-v2.schema.json"


class ComparisonError(Exception):
    """A comparison that does not match its schema, or that cannot be written."""


def _change(name, to_baseline, found, words):
    interval = [found["low"], found["high"]] if found["low"] is not None else None
    return {
        "record": name,
        "to_baseline": to_baseline,
        "test": found["test"],
        "estimate": found["ratio"],
        "interval": interval,
        "p": found["p"],
        "adjusted_p": found.get("adjusted_p"),
        "verdict": found["verdict"],
        "words": verdict_text(found, words),
        "min_change": found.get("min_change"),
        "primary": bool(found.get("primary")),
        "confidence": found.get("confidence"),
        "rank_p": found.get("rank_p"),
        "drift": found.get("drift"),
    }


def comparison_data(names, rows, min_change, alpha):
    """The comparison's figure rows (harness.worked_out.verdicts.figure_rows) as a
    document, judged
    at alpha with the minimum change (None: the default)."""
    return {
        "format": COMPARISON_FORMAT,
        "version": COMPARISON_VERSION,
        "baseline": names[0],
        "records": list(names),
        "alpha": alpha,
        "family": "gatekeeping",
        "min_change": MIN_CHANGE if min_change is None else min_change,
        "separate_drift": SEPARATE_DRIFT,
        "figures": [
            {
                "figure": row["figure"].key,
                "label": row["figure"].label,
                "unit": row["figure"].unit,
                "summaries": [
                    {"median": median, "min": low, "max": high, "repeats": count}
                    for (median, low, high), count in zip(row["summaries"], row["counts"])
                ],
                "changes": [
                    _change(name, other["to_baseline"], other["verdict"], row["figure"].words)
                    for name, other in zip(names[1:], row["others"])
                ],
            }
            for row in rows
        ],
    }


def check_comparison(document):
    """What keeps the document from matching the comparison schema; empty when it does."""
    schema = json.loads(SCHEMA.read_text(encoding="utf-8"))
    validator = jsonschema.Draft202012Validator(schema)
    return [
        f"{'/'.join(map(str, error.absolute_path)) or 'the comparison'}: {error.message}"
        for error in validator.iter_errors(document)
    ]


def write_comparison(path, document):
    """Writes the document, once it matches its schema, whole or not at all."""
    problems = check_comparison(document)
    if problems:
        raise ComparisonError(f"the comparison is not valid, so {path} was not written: {problems}")
    try:
        write_atomically(path, json.dumps(document, indent=2, ensure_ascii=False) + "\n")
    except OSError as error:
        raise ComparisonError(f"{path} could not be written: {error.strerror}") from None
