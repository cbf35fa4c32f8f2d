"""The record of a bench run: made from the repeats, validated against its published
schema, upgraded from earlier versions in one place when loaded, and written whole or
not at all."""

import json
from datetime import datetime, timedelta, timezone
from pathlib import Path

import jsonschema

from harness.basics.atomic import write_atomically
from harness.recorded.documents import DocumentError, parsed, read_bounded
from harness.recorded.counters.checks import counter_disagreements
from harness.recorded.warnings.checks import after_measuring
from harness.recorded.upgrades import NEWEST, upgraded
from harness.recorded.warnings.kinds import kept_as_recorded
from harness.recorded.figures.table import rates_of, summarize
from harness.basics.machine import machine_block
from harness.recorded.programs import WALL_RUNS

RECORD_FORMAT = "idbench-bench-record"
RECORD_VERSION = 7
# The newest version published for records to be kept in: its schema is history from
# then on, so a change to what the tables make is a new version; the one after it is
# still open, its schema made anew in place (harness.recorded.schema.schema_mismatch).
RELEASED_RECORD_VERSION = 6
assert RECORD_VERSION == NEWEST, "a new record version needs its upgrade step"
# One published JSON Schema (draft 2020-12) per version: record-vN.schema.json.
SCHEMAS = Path(__file__).resolve().parent / "schemas"


def make_record(context, warnings, sizes, result, batch, machine=None, complete=True):
    """The record of a setup's run: its context, the warnings known before measuring,
    the sizes of the two files, the bench's result (repeats, write calls, log), the
    batch block that ties it to the other setups measured with it, and the machine
    block (made from the context unless given); complete False while its run has
    repeats left to measure."""
    repeats, calls = result["repeats"], result["write_calls"]
    summary = summarize(repeats)
    return {
        "format": RECORD_FORMAT,
        "version": RECORD_VERSION,
        "complete": complete,
        "context": context,
        "warnings": warnings + after_measuring(repeats, summary),
        "raw_bytes": sizes["raw_bytes"],
        "id_bytes": sizes["id_bytes"],
        "raw_write_calls": calls["raw"],
        "id_write_calls": calls["id"],
        "limit_write_calls": calls["limits"],
        "repeats": repeats,
        **summary,
        "rates": rates_of(summary["median"], sizes["raw_bytes"], calls["limits"]["id"]),
        "log": result["log"],
        "batch": batch,
        "machine": machine or machine_block(context),
    }


def partial(record):
    """What a record of fewer repeats than it was asked for (its run stopped, or still
    going) holds, in words: "2 of the 5 repeats asked for" (run until clear: "2 of the 42
    repeats its plan allows", its context counting only those it came to); None for a
    complete one."""
    if record["complete"]:
        return None
    done = len(record["repeats"])
    until_clear = (record.get("batch") or {}).get("until_clear")
    if until_clear:
        return f"{done} of the {until_clear['budget']} repeats its plan allows"
    return f"{done} of the {record['context']['repeats']} repeats asked for"


class RecordError(Exception):
    """A file that is not a bench record this tool can read; the message says why."""


def schema_path(version):
    return SCHEMAS / f"record-v{version}.schema.json"


def _where(error):
    return "/".join(str(part) for part in error.absolute_path)


def _problem(error):
    """One schema error in words, led by where in the record it is."""
    where = _where(error)
    if error.validator == "required":
        missing = [key for key in error.validator_value if key not in error.instance]
        return f"{where + ' ' if where else ''}lacks {', '.join(missing)}"
    if error.validator == "minItems" and error.instance == []:
        return f"lacks {where} (an empty list)"
    return f"{where or 'the record'}: {error.message}"


def check_record(record):
    """What keeps `record` from being a bench record of a version this tool reads,
    checked against that version's published schema; empty when it is one."""
    if not isinstance(record, dict) or record.get("format") != RECORD_FORMAT:
        return [f'not an idbench bench record (no "format": "{RECORD_FORMAT}")']
    version = record.get("version")
    if not isinstance(version, int) or isinstance(version, bool) or version < 1:
        return [f"version: {json.dumps(version)} is not a record version"]
    if version > RECORD_VERSION:
        return [
            f"record version {version} is newer than version {RECORD_VERSION}, the newest "
            "this tool reads: use a newer idbench checkout"
        ]
    return schema_problems(record, schema_path(version))


def schema_errors(document, path):
    """The ways a document departs from the schema (draft 2020-12) in the file at path."""
    schema = json.loads(Path(path).read_text(encoding="utf-8"))
    return list(jsonschema.Draft202012Validator(schema).iter_errors(document))


def schema_problems(document, path):
    """What keeps a document from what the schema in the file at path describes, in
    words, led by where; empty when nothing does."""
    errors = sorted(schema_errors(document, path), key=lambda e: list(map(str, e.absolute_path)))
    return [_problem(error) for error in errors]


def inconsistencies(record):
    """What in a valid record disagrees with another measurement of the same thing: a
    timed figure longer than the harness's own wall clock around its program, a
    repeat that started sooner after the one before than that one's programs took, or
    counters that disagree with another measurement (harness.recorded.counters.checks)."""
    found = _starts_too_soon(record) + counter_disagreements(record)
    for number, repeat in enumerate(record["repeats"], 1):
        wall = repeat.get("wall_ms")
        if wall is None:
            continue
        for run, keys in WALL_RUNS.items():
            timed = sum(repeat[key] for key in keys if repeat.get(key) is not None)
            if wall[run] is not None and timed > wall[run]:
                names = " + ".join(keys)
                found.append(
                    f"repeat {number}: {names} is {timed} ms, more than the "
                    f"{wall[run]:.0f} ms the harness's clock saw around {run}"
                )
    return found


def _starts_too_soon(record):
    batch = record.get("batch")
    if not batch:
        return []
    starts = _start_times(record)
    found = []
    for number, (start, following, repeat) in enumerate(
        zip(starts, starts[1:], record["repeats"]), 1
    ):
        if repeat.get("wall_ms") is None:
            continue
        busy = _busy_seconds(repeat)
        # The start times are whole seconds: a gap may read up to 1 s short.
        if following - start < busy - 1:
            found.append(
                f"repeat {number + 1} started {following - start:.0f} s after repeat {number}, "
                f"whose programs took {busy:.1f} s by the harness's clock"
            )
    return found


def _busy_seconds(repeat):
    """The seconds a repeat's programs took by the harness's clock, of those it ran."""
    return sum(ms for ms in repeat["wall_ms"].values() if ms is not None) / 1000


def _utc(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)


def measured_span(record):
    """When a record's measuring began and, as near as it says, ended: its last
    repeat's start and programs, or its repeats' programs after its start; None for
    a date that is not one."""
    try:
        start = _utc(record["context"]["date"])
        placed = (record.get("batch") or {}).get("repeats")
        last = _utc(placed[-1]["started"]) if placed else None
    except (TypeError, ValueError):
        return None
    walls = [_busy_seconds(r) for r in record["repeats"] if r.get("wall_ms")]
    if last and walls:
        return start, last + timedelta(seconds=walls[-1])
    return start, start + timedelta(seconds=sum(walls))


def upgrade(record):
    """A valid record of any version in the shape of the current one, one version step
    at a time; every figure's summary and rate is then computed anew from the repeats,
    so that every tool reads one definition of each figure."""
    record = upgraded(record)
    summary = summarize(record["repeats"])
    rates = rates_of(summary["median"], record["raw_bytes"], record["limit_write_calls"]["id"])
    return dict(record, **summary, rates=rates)


def _start_times(record):
    """A batch's start times, in seconds, in the order of the repeats."""
    return [
        datetime.strptime(placed["started"], "%Y-%m-%dT%H:%M:%SZ")
        .replace(tzinfo=timezone.utc)
        .timestamp()
        for placed in (record.get("batch") or {}).get("repeats", [])
    ]


def backward_starts(record):
    """A batch's repeats that started before the repeat before them, in words; the
    pairs of one round ran at once, in no order."""
    starts = _start_times(record)
    placed = (record.get("batch") or {}).get("repeats", [])
    return [
        f"batch/repeats/{number}/started: repeat {number + 1} started at "
        f"{placed[number]['started']}, before repeat {number} ({placed[number - 1]['started']})"
        for number in range(1, len(starts))
        if starts[number] < starts[number - 1]
        and (
            placed[number].get("round") is None
            or placed[number]["round"] != placed[number - 1]["round"]
        )
    ]


def read_document(path):
    """The JSON document in the file at path; RecordError when it is missing, cannot be
    read or is not JSON. Every record's loader, and the platforms', read through it."""
    try:
        text = read_bounded(path)
    except FileNotFoundError:
        raise RecordError(f"{path}: no such file") from None
    except IsADirectoryError:
        raise RecordError(f"{path}: a directory, not a record") from None
    except OSError as error:
        raise RecordError(f"{path}: cannot be read: {error.strerror}") from None
    except UnicodeDecodeError as error:
        raise RecordError(f"{path}: not a record: not UTF-8 text ({error.reason})") from None
    except DocumentError as error:
        raise RecordError(f"{path}: not a record: {error}") from None
    try:
        return parsed(text)
    except json.JSONDecodeError as error:
        raise RecordError(f"{path}: not JSON: {error}") from None
    except DocumentError as error:
        raise RecordError(f"{path}: not a valid bench record: {error}") from None


def load(path, min_change=None):
    """The record in the file at path, upgraded to the current version, its measured
    figures' warnings those of min_change (a share; None: the default); RecordError
    when it is missing, not JSON, or not a bench record this tool reads."""
    record = read_document(path)
    problems = check_record(record) or backward_starts(record)
    if problems:
        raise RecordError(f"{path}: not a valid bench record: {'; '.join(problems)}")
    return with_current_warnings(upgrade(record), min_change)


def with_current_warnings(record, min_change=None):
    """The record with the warnings of its measured figures worked out anew from its
    repeats, as every figure's summary is: one rule for every record, whatever the
    rule was when it was made. The others (known before measuring, of the run, or of
    its stop) stay as made."""
    before = [w for w in record["warnings"] if kept_as_recorded(w)]
    summary = {part: record[part] for part in ("median", "min", "max")}
    after = after_measuring(record["repeats"], summary, min_change)
    return dict(record, warnings=before + after)


def record_json(record):
    return json.dumps(record, indent=2, ensure_ascii=False) + "\n"


def write_record(path, record):
    """Writes a record, once it is valid, whole or not at all."""
    problems = check_record(record)
    if problems:
        raise RecordError(
            f"the record is not valid, so {path} was not written: {'; '.join(problems)}"
        )
    write_atomically(path, record_json(record))
