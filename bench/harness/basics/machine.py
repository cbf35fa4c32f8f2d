"""Which machine a record was made on: a name a person gives it (the host name unless
bench/run.sh --machine names it) and a fingerprint of the fields of the context that
make the machine what it is. The disk is not one of them: one machine may measure
several disks."""

import hashlib
import json

# The context's fields the fingerprint is made from, in this order.
FINGERPRINT_FIELDS = ("cpu_model", "cpus", "memory_bytes", "kernel", "virtualization")


def fingerprint(context):
    """16 hex digits of the SHA-256 of the fingerprint fields (as JSON): the same for
    the same values, different when any of them differs."""
    fields = {key: context.get(key) for key in FINGERPRINT_FIELDS}
    text = json.dumps(fields, sort_keys=True, ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def machine_block(context, name=None):
    """The record's machine block: its name, fingerprint and the fields it is made
    from, with the block device of DIR shown beside them."""
    return {
        "name": name or context.get("host") or "unknown",
        "fingerprint": fingerprint(context),
        "fields": {key: context.get(key) for key in FINGERPRINT_FIELDS},
        "block_device": (context.get("block_device") or {}).get("name"),
    }


# A machine's name becomes a directory of the fleet's results (RESULTS/NAME/): one
# file name, so no "/", not "." or "..", nothing a terminal would act on, and no
# longer than a file name may be.
MAX_NAME_BYTES = 255


def name_problem(name):
    """Why `name` cannot name a machine; None when it can."""
    if not name:
        return "a machine name cannot be empty"
    if "/" in name:
        return f"a machine name cannot contain '/': {name!r}"
    if name in (".", ".."):
        return f"a machine name cannot be {name!r}"
    if any(ord(char) < 32 or ord(char) == 127 for char in name):
        return f"a machine name cannot contain control characters: {name!r}"
    if len(name.encode("utf-8")) > MAX_NAME_BYTES:
        return f"a machine name can have at most {MAX_NAME_BYTES} bytes, not {len(name.encode())}"
    return None
