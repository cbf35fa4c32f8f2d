"""The record of a bench run: made from the repeats, validated against its published
schema, loaded, and written whole or not at all."""

import contextlib
import json
import os
import tempfile
from pathlib import Path

import jsonschema

from harness.caveats import after_measuring
from harness.stats import summarize

RECORD_FORMAT = "idbench-bench-record"
RECORD_VERSION = 2
# One published JSON Schema (draft 2020-12) per version: record-vN.schema.json.
SCHEMAS = Path(__file__).resolve().parent / "schemas"

# Each repeat's figures, and so the median, minimum and maximum.
FIGURES = (
    "raw_ms",
    "id_ms",
    "raw_limit_ms",
    "id_write_limit_ms",
    "id_lookup_limit_ms",
    "peak_rss_kib",
    "raw_sync_ms",
    "id_sync_ms",
    "raw_limit_sync_ms",
)


def ratio(a, b):
    return round(a / b, 2) if a is not None and b else None


def ratios_of(median, raw_bytes, id_bytes):
    return {
        "raw_vs_raw_limit": ratio(median["raw_ms"], median["raw_limit_ms"]),
        "id_vs_id_write_limit": ratio(median["id_ms"], median["id_write_limit_ms"]),
        "id_vs_id_lookup_limit": ratio(median["id_ms"], median["id_lookup_limit_ms"]),
        "id_file_smaller": ratio(raw_bytes, id_bytes),
        "id_run_longer": ratio(median["id_ms"], median["raw_ms"]),
    }


def mb_per_s(size_bytes, ms):
    """A rate in MB/s (10^6 bytes a second), whole; None for no time."""
    return round(size_bytes / 1e6 / (ms / 1e3)) if ms else None


def ns_per_line(ms, lines):
    """The nanoseconds per line, whole; None when unmeasured."""
    return round(ms * 1e6 / lines) if ms is not None and lines else None


def rates_of(median, raw_bytes, id_lines):
    return {
        "raw_mb_per_s": mb_per_s(raw_bytes, median["raw_ms"]),
        "raw_limit_mb_per_s": mb_per_s(raw_bytes, median["raw_limit_ms"]),
        "id_ns_per_line": ns_per_line(median["id_ms"], id_lines),
        "id_write_limit_ns_per_line": ns_per_line(median["id_write_limit_ms"], id_lines),
        "id_lookup_limit_ns_per_line": ns_per_line(median["id_lookup_limit_ms"], id_lines),
    }


def make_record(context, warnings, sizes, write_calls, repeats, log):
    summary = summarize(repeats, FIGURES)
    return {
        "format": RECORD_FORMAT,
        "version": RECORD_VERSION,
        "context": context,
        "warnings": warnings + after_measuring(repeats, summary, FIGURES),
        "raw_bytes": sizes["raw_bytes"],
        "id_bytes": sizes["id_bytes"],
        "raw_write_calls": write_calls["raw"],
        "id_write_calls": write_calls["id"],
        "limit_write_calls": write_calls["limits"],
        "repeats": repeats,
        **summary,
        "ratios": ratios_of(summary["median"], sizes["raw_bytes"], sizes["id_bytes"]),
        "rates": rates_of(summary["median"], sizes["raw_bytes"], write_calls["limits"]["id"]),
        "log": log,
    }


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
    schema = json.loads(schema_path(version).read_text(encoding="utf-8"))
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(record), key=lambda e: list(map(str, e.absolute_path)))
    return [_problem(error) for error in errors]


def load(path):
    """The record in the file at path; RecordError when it is missing, not JSON, or not
    a bench record this tool reads."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise RecordError(f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise RecordError(f"{path}: cannot be read: {error}") from None
    try:
        record = json.loads(text)
    except json.JSONDecodeError as error:
        raise RecordError(f"{path}: not JSON: {error}") from None
    problems = check_record(record)
    if problems:
        raise RecordError(f"{path}: not a valid bench record: {'; '.join(problems)}")
    return record


@contextlib.contextmanager
def replaced_atomically(path):
    """Yields a temporary file beside path for the caller to fill; once the block ends
    well, the file becomes path in one rename (with the mode a new file would get), so
    that path either does not exist or is complete. On any failure it is removed."""
    path = Path(path)
    handle, temporary = tempfile.mkstemp(
        prefix=f".{path.name}.", suffix=path.suffix, dir=path.parent
    )
    os.close(handle)
    try:
        yield temporary
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_atomically(path, text):
    with replaced_atomically(path) as temporary:
        Path(temporary).write_text(text, encoding="utf-8")


def record_json(record):
    return json.dumps(record, indent=2, ensure_ascii=False) + "\n"
