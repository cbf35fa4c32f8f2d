"""The platform runs record (bench/platforms measure --json): its format, its schema and
its loading."""

from pathlib import Path

from harness import BenchError
from harness.recorded.record import RecordError, read_document, schema_errors

FORMAT = "idbench-platform-runs"
SCHEMA = Path(__file__).resolve().parent / "schemas" / "platform-runs-v1.schema.json"


def load_platform_runs(path):
    """The platform runs record at path, checked against its schema; BenchError
    when it is not one."""
    try:
        record = read_document(path)
    except RecordError as error:
        raise BenchError(str(error)) from None
    errors = schema_errors(record, SCHEMA)
    if errors:
        raise BenchError(f"{path}: not a platform runs record: {errors[0].message}")
    return record
