"""The write path's fingerprint: the kernel's settings that small writes are known to
change cost with (transparent huge pages, the CPU vulnerability mitigations, the audit
rules) and the write cache of DIR's disk. Each is read, never set, into a value, or
null with the reason it could not be read."""

import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

# auditctl answers at once; a hung one must not hold up the run.
AUDITCTL_SECONDS = 10
# What a record made before the fingerprint existed holds in each of its fields.
NOT_RECORDED = "not recorded before record version 7"


@dataclass(frozen=True)
class Field:
    key: str
    label: str  # as bench/compare names it
    description: str  # the schema's
    value: dict  # the schema of its value, null aside


FIELDS = (
    Field(
        "transparent_hugepage",
        "transparent huge pages",
        "transparent huge pages' mode, the bracketed value of "
        "/sys/kernel/mm/transparent_hugepage/enabled (always, madvise or never)",
        {"type": "string"},
    ),
    Field(
        "cpu_mitigations",
        "CPU mitigations",
        "each CPU vulnerability the kernel lists in /sys/devices/system/cpu/vulnerabilities, "
        "by its file's name, with its line: the mitigation in force, Vulnerable or Not "
        "affected (a line null: its file could not be read, as the reason says)",
        {"type": "object", "additionalProperties": {"type": ["string", "null"]}},
    ),
    Field(
        "audit_rules",
        "audit rules",
        "the count of audit rules loaded, from auditctl -l",
        {"type": "integer", "minimum": 0},
    ),
    Field(
        "write_cache",
        "write cache",
        "the write cache mode of the working directory's disk, "
        "/sys/block/DEV/queue/write_cache (write back or write through)",
        {"type": "string"},
    ),
)
WRITE_PATH_KEYS = tuple(field.key for field in FIELDS)
BY_KEY = {field.key: field for field in FIELDS}


def found(value, reason=None):
    return {"value": value, "reason": reason}


def unread(reason):
    return found(None, reason)


def _read(sys, relative):
    """A kernel file's text, stripped, and None; or None and why it cannot be read."""
    try:
        return Path(sys, relative).read_text(encoding="utf-8", errors="replace").strip(), None
    except OSError as error:
        return None, f"/sys/{relative}: {error.strerror}"


def transparent_hugepage(sys="/sys"):
    """The mode in force, the bracketed one of "always [madvise] never"."""
    text, reason = _read(sys, "kernel/mm/transparent_hugepage/enabled")
    if text is None:
        return unread(reason)
    mode = re.search(r"\[(\w+)\]", text)
    if not mode:
        return unread(f"/sys/kernel/mm/transparent_hugepage/enabled names no mode: {text[:80]!r}")
    return found(mode.group(1))


def cpu_mitigations(sys="/sys"):
    """Each vulnerability's line, by its file's name."""
    folder = Path(sys, "devices/system/cpu/vulnerabilities")
    try:
        names = sorted(path.name for path in folder.iterdir())
    except OSError as error:
        return unread(f"/sys/devices/system/cpu/vulnerabilities: {error.strerror}")
    lines, unreadable = {}, []
    for name in names:
        lines[name], reason = _read(sys, f"devices/system/cpu/vulnerabilities/{name}")
        if reason:
            unreadable.append(reason)
    return found(lines, "; ".join(unreadable) or None)


def audit_rules(auditctl="auditctl"):
    """How many rules `auditctl -l` lists ("No rules": none)."""
    try:
        result = subprocess.run(
            [auditctl, "-l"], capture_output=True, text=True, timeout=AUDITCTL_SECONDS
        )
    except FileNotFoundError:
        return unread("auditctl is not installed")
    except subprocess.TimeoutExpired:
        return unread(f"auditctl -l did not answer within {AUDITCTL_SECONDS} s")
    except OSError as error:
        return unread(f"auditctl cannot be run: {error.strerror}")
    if result.returncode != 0:
        said = (result.stderr.strip() or result.stdout.strip()).split("\n")[0][:200]
        return unread(f"auditctl -l failed (exit status {result.returncode}): {said or 'silent'}")
    rules = [line for line in result.stdout.splitlines() if line.strip()]
    return found(0 if rules == ["No rules"] else len(rules))


def write_cache(sink, source, disk, sys="/sys"):
    """The write cache mode of the disk the sink writes to: disk is the context's
    block device, source its file system's."""
    if sink == "null":
        return unread("the null sink writes to no device")
    if disk is None:
        return unread(f"the file system's source, {source}, resolves to no disk in /sys/block")
    text, reason = _read(sys, f"block/{disk['name']}/queue/write_cache")
    return found(text) if text else unread(reason or f"/sys/block/{disk['name']} says nothing")


def write_path(sink, source, disk, sys="/sys", auditctl="auditctl"):
    """The fingerprint, by key, read before anything is measured."""
    return {
        "transparent_hugepage": transparent_hugepage(sys),
        "cpu_mitigations": cpu_mitigations(sys),
        "audit_rules": audit_rules(auditctl),
        "write_cache": write_cache(sink, source, disk, sys),
    }


def value_text(key, value):
    """A field's value in words (the mitigations: those that are not "Not affected",
    with the count of the others)."""
    if key != "cpu_mitigations":
        return str(value)
    calm = [name for name, line in value.items() if line == "Not affected"]
    shown = [f"{name}: {line or 'n/a'}" for name, line in value.items() if name not in calm]
    return "; ".join(([f"{len(calm)} not affected"] if calm else []) + shown) or "none listed"


def write_path_value(key, pair):
    """A field as the context shows it: its value, or n/a with the reason."""
    if pair["value"] is None:
        return f"n/a ({pair['reason']})"
    text = value_text(key, pair["value"])
    return f"{text} ({pair['reason']})" if pair["reason"] else text
