"""The JSON documents the tools read (records, the platforms' runs): read whole from a
file of bounded size, and refused, with where and why, for numbers no record holds."""

import json
import math

# A record of the most repeats and setups is well under 4 MiB; a file many times that
# is no record, and is not read whole into memory (a device, a runaway file).
MAX_DOCUMENT_BYTES = 64 * 2**20
# The largest whole number every JSON reader keeps exact (IEEE 754 doubles): far above
# any figure, byte count or count of write calls, and far below where the arithmetic
# of the summaries and statistics would overflow.
MAX_NUMBER = 2**53
# Deeper than any record (under 10 levels); refused before Python's own recursion limit.
MAX_DEPTH = 64


class DocumentError(Exception):
    """Why a file's text is not a JSON document the tools read."""


def read_bounded(path):
    """The text of the file at path, read no further than MAX_DOCUMENT_BYTES."""
    with open(path, "rb") as file:
        data = file.read(MAX_DOCUMENT_BYTES + 1)
    if len(data) > MAX_DOCUMENT_BYTES:
        raise DocumentError(
            f"larger than {MAX_DOCUMENT_BYTES // 2**20} MiB, which no record is (they are "
            "under 4 MiB)"
        )
    return data.decode("utf-8")


def _constant(name):
    raise DocumentError(f"{name} is not a number JSON has")


def parsed(text):
    """The JSON document in text; DocumentError for NaN or Infinity (not JSON), a
    number beyond MAX_NUMBER or nesting deeper than MAX_DEPTH, with where it is."""
    try:
        document = json.loads(text, parse_constant=_constant)
    except RecursionError:
        raise DocumentError(f"nested deeper than {MAX_DEPTH} levels") from None
    problem = number_problem(document)
    if problem:
        raise DocumentError(problem)
    return document


def number_problem(document):
    """The first number of the document no record can hold, or the nesting too deep, in
    words led by where; None when there is none."""
    stack = [(document, (), 0)]
    while stack:
        node, where, depth = stack.pop()
        if depth > MAX_DEPTH:
            return f"nested deeper than {MAX_DEPTH} levels"
        if isinstance(node, dict):
            stack.extend((v, where + (k,), depth + 1) for k, v in node.items())
        elif isinstance(node, list):
            stack.extend((v, where + (i,), depth + 1) for i, v in enumerate(node))
        elif isinstance(node, (int, float)) and not isinstance(node, bool):
            if abs(node) > MAX_NUMBER or (isinstance(node, float) and not math.isfinite(node)):
                text = str(node)
                shown = f"{text[:12]}… ({len(text)} digits)" if len(text) > 20 else text
                at = "/".join(map(str, where)) or "the document"
                return f"{at}: {shown} is beyond any number a record holds (at most 2^53)"
    return None
