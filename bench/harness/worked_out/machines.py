"""Records of several machines: where they are (files, or directories searched for
them), which machine each was made on, the flags that a name and a fingerprint
disagree, and the records that claim one machine and batch but not one identity."""

import json
from pathlib import Path

from harness.recorded.warnings.kinds import warning
from harness.basics.machine import fingerprint
from harness.recorded.record import RECORD_FORMAT, RecordError


def record_paths(arguments):
    """The record files the arguments name: a file as given, a directory as the JSON
    files found in it at any depth, sorted by path; with the files found in directories
    that do not claim to be a bench record (each with why), which are skipped."""
    paths, skipped = [], []
    for argument in arguments:
        path = Path(argument)
        if not path.is_dir():
            paths.append(argument)
            continue
        for found in sorted(p for p in path.rglob("*.json") if p.is_file()):
            why = _no_record_claimed(found)
            if why:
                skipped.append((str(found), why))
            else:
                paths.append(str(found))
    return paths, skipped


def _no_record_claimed(path):
    """Why a file does not even claim to be a bench record: JSON of another format, or
    not JSON and without the record's format in it; None for a file read as a record.
    A file that claims to be one (a record cut short, say), or cannot be read, is read
    as a record, so that a damaged record is refused rather than passed over."""
    claim = f'"format": "{RECORD_FORMAT}"'
    try:
        data = path.read_bytes()
    except OSError:
        return None
    try:
        document = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        return None if RECORD_FORMAT.encode() in data else f"not JSON, and no {claim}"
    if isinstance(document, dict) and document.get("format") == RECORD_FORMAT:
        return None
    return f"JSON, but no {claim}"


def with_baseline_first(paths, baseline):
    """The paths with the baseline first: moved there when among them, else added."""
    if baseline is None:
        return paths
    chosen = Path(baseline).resolve()
    return [baseline] + [p for p in paths if Path(p).resolve() != chosen]


def name_of(record):
    return record["machine"]["name"]


def same_machine(first, second):
    """Whether two records were made on one machine: one name and one fingerprint."""
    return (
        name_of(first) == name_of(second)
        and first["machine"]["fingerprint"] == second["machine"]["fingerprint"]
    )


def machine_names(records):
    """The machines' names in the order the records first name them."""
    return list(dict.fromkeys(name_of(record) for record in records))


def grouped(paths, records):
    """Paths and records with the records of each machine together: the baseline's
    machine first, then the others as the records first name them; in each, the
    records in the order given."""
    order = machine_names(records)
    places = sorted(range(len(records)), key=lambda i: order.index(name_of(records[i])))
    return [paths[i] for i in places], [records[i] for i in places]


def flags(letters, records):
    """Warnings of the comparison: two names sharing a fingerprint, and one name with
    more than one fingerprint."""
    names_of, prints_of = {}, {}
    for tag, record in zip(letters, records):
        machine = record["machine"]
        names_of.setdefault(machine["fingerprint"], {}).setdefault(machine["name"], []).append(tag)
        prints_of.setdefault(machine["name"], {}).setdefault(machine["fingerprint"], []).append(tag)
    found = []
    for print_, names in names_of.items():
        if len(names) > 1:
            shown = ", ".join(f"{name} ({', '.join(tags)})" for name, tags in names.items())
            found.append(
                warning("one-machine-two-names", shown=shown, fingerprint=print_, count=len(names))
            )
    for name, prints in prints_of.items():
        if len(prints) > 1:
            shown = ", ".join(f"{p} ({', '.join(tags)})" for p, tags in prints.items())
            found.append(warning("machine-changed", name=name, count=len(prints), shown=shown))
    return found


def across_warning(letters, records):
    """The warning that verdicts were given across machines, naming them."""
    shown = "; ".join(
        f"{name} ({', '.join(t for t, r in zip(letters, records) if name_of(r) == name)})"
        for name in machine_names(records)
    )
    return warning("across-machines", count=len(machine_names(records)), shown=shown)


def machine_rows(letters, records):
    """One row per machine name and fingerprint: its name, fingerprint, the block
    devices of its records' DIRs and its records' letters."""
    rows = {}
    for tag, record in zip(letters, records):
        machine = record["machine"]
        row = rows.setdefault(
            (machine["name"], machine["fingerprint"]),
            {
                "name": machine["name"],
                "fingerprint": machine["fingerprint"],
                "disks": {},
                "records": [],
            },
        )
        row["disks"][machine["block_device"] or "n/a"] = None
        row["records"].append(tag)
    return list(rows.values())


def identity_conflicts(paths, records):
    """RecordError for records that cannot be who they say: a fingerprint that is not
    that of its own fields, or two records of one machine name and one batch (one run
    of bench/run.sh, so one machine) whose identity fields differ."""
    for path, record in zip(paths, records):
        machine = record["machine"]
        if fingerprint(machine["fields"]) != machine["fingerprint"]:
            raise RecordError(
                f"{path}: machine {machine['name']}: fingerprint {machine['fingerprint']} "
                f"is not that of its fields ({fingerprint(machine['fields'])})"
            )
    seen = {}
    for path, record in zip(paths, records):
        batch = record.get("batch")
        if not batch:
            continue
        key = (name_of(record), batch["id"])
        if key not in seen:
            seen[key] = (path, record)
            continue
        first_path, first = seen[key]
        differ = [
            field
            for field, value in first["machine"]["fields"].items()
            if record["machine"]["fields"].get(field) != value
        ]
        if differ:
            raise RecordError(
                f"{path} and {first_path} claim machine {key[0]} and batch {key[1]}, but "
                f"differ in {', '.join(differ)}: one batch runs on one machine"
            )
