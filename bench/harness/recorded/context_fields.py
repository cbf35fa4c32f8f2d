"""The one table of the context's fields: each key, in the order shown, with the schema
of its value in the newest record version (the write path's fingerprint's from its own
table, harness.recorded.write_path). The context's keys, the record schema's context and
its machine block's fields are made from it."""

from harness.basics.machine import FINGERPRINT_FIELDS, MAX_NAME_BYTES
from harness.recorded.write_path import FIELDS


def write_path_def(field):
    """A field of the write path's fingerprint: its value, or null and why."""
    value = dict(field.value, type=[field.value["type"], "null"])
    value["description"] = "what was read (null: it could not be, as the reason says)"
    return {
        "type": "object",
        "description": f"{field.description}; read, or null with the reason",
        "required": ["value", "reason"],
        "additionalProperties": False,
        "properties": {
            "value": value,
            "reason": {
                "type": ["string", "null"],
                "description": "why the value, or a part of it, could not be read (null: "
                "it was read whole)",
            },
        },
        # A value that could not be read always says why.
        "if": {"properties": {"value": {"type": "null"}}},
        "then": {"properties": {"reason": {"type": "string"}}},
    }


CONTEXT_FIELDS = {
    "date": {
        "type": "string",
        "description": "when the run started, UTC, ISO 8601 (YYYY-MM-DDThh:mm:ssZ)",
    },
    "host": {"type": "string", "description": "the machine's host name"},
    "project_version": {
        "type": "string",
        "description": "git describe --always --dirty of the checkout the build came from, or "
        '"unknown" outside a git checkout',
    },
    "idbench_sha256": {
        "type": "string",
        "pattern": "^[0-9a-f]{64}$",
        "description": "the SHA-256 of the measured idbench binary, in hexadecimal",
    },
    "cpu_model": {
        "type": "string",
        "description": "the CPU model, from /proc/cpuinfo",
    },
    "cpus": {
        "type": ["integer", "null"],
        "minimum": 1,
        "description": "logical CPUs (null: unknown)",
    },
    "pinned_cpus": {
        "type": ["array", "null"],
        "items": {"type": "integer", "minimum": 0},
        "minItems": 1,
        "uniqueItems": True,
        "description": "the CPUs idbench and the limits could run on: those of bench/run.sh "
        "--cpus, or without it those bench/run.sh could use when it started "
        "(every CPU, or those taskset, a cgroup's cpuset or a container "
        "limited it to); null only in a record upgraded from version 4 or "
        "earlier: not pinned, any CPU",
    },
    "memory_bytes": {
        "type": ["integer", "null"],
        "minimum": 0,
        "description": "total memory, in bytes (MemTotal; null: unknown)",
    },
    "virtualization": {
        "type": "string",
        "description": 'what systemd-detect-virt says ("none" on bare metal), else '
        '"hypervisor" from the CPU flag, else "unknown"',
    },
    "cpu_governor": {
        "type": ["array", "null"],
        "items": {"type": "string"},
        "description": "the CPU frequency scaling governors in use, each once (null: the "
        "kernel exposes none)",
    },
    "kernel": {"type": "string", "description": "the kernel's name and release"},
    "filesystem": {
        "type": "object",
        "description": "the file system that holds the working directory",
        "required": ["type", "source", "path"],
        "additionalProperties": False,
        "properties": {
            "type": {
                "type": "string",
                "description": "its type, such as ext4 or tmpfs",
            },
            "source": {"type": "string", "description": "its device"},
            "path": {
                "type": "string",
                "description": "the working directory's parent, absolute",
            },
        },
    },
    "mount_options": {
        "type": ["string", "null"],
        "description": "the options of the working directory's mount and file system, from "
        "/proc/self/mountinfo, comma-separated (null: not found)",
    },
    "block_device": {
        "type": ["object", "null"],
        "description": "the disk behind the file system, from /sys/block (null: it does not "
        "resolve to one)",
        "required": ["name", "model", "rotational", "scheduler"],
        "additionalProperties": False,
        "properties": {
            "name": {
                "type": "string",
                "description": "its kernel name, such as sda or nvme0n1",
            },
            "model": {
                "type": ["string", "null"],
                "description": "its model (null: not exposed)",
            },
            "rotational": {
                "type": ["boolean", "null"],
                "description": "true for a spinning disk (null: not exposed)",
            },
            "scheduler": {
                "type": ["string", "null"],
                "description": "its I/O scheduler in use (null: not exposed)",
            },
        },
    },
    "writeback": {
        "type": "object",
        "description": "the kernel's writeback settings, /proc/sys/vm/* (null each: " "unreadable)",
        "required": [
            "dirty_ratio",
            "dirty_background_ratio",
            "dirty_bytes",
            "dirty_background_bytes",
            "dirty_expire_centisecs",
        ],
        "additionalProperties": False,
        "properties": {
            "dirty_ratio": {
                "type": ["integer", "null"],
                "minimum": 0,
                "description": "vm.dirty_ratio, in percent of available memory",
            },
            "dirty_background_ratio": {
                "type": ["integer", "null"],
                "minimum": 0,
                "description": "vm.dirty_background_ratio, in percent of available memory",
            },
            "dirty_bytes": {
                "type": ["integer", "null"],
                "minimum": 0,
                "description": "vm.dirty_bytes, in bytes (0: dirty_ratio applies)",
            },
            "dirty_background_bytes": {
                "type": ["integer", "null"],
                "minimum": 0,
                "description": "vm.dirty_background_bytes, in bytes (0: the ratio applies)",
            },
            "dirty_expire_centisecs": {
                "type": ["integer", "null"],
                "minimum": 0,
                "description": "vm.dirty_expire_centisecs, in hundredths of a second",
            },
        },
    },
    **{field.key: write_path_def(field) for field in FIELDS},
    "free_bytes": {
        "type": "integer",
        "minimum": 0,
        "description": "free space there at the start, in bytes",
    },
    "load_average": {
        "type": "array",
        "items": {"type": "number", "minimum": 0},
        "minItems": 3,
        "maxItems": 3,
        "description": "the 1-, 5- and 15-minute load averages at the start (runnable tasks)",
    },
    "compiler": {
        "type": "string",
        "description": "the compiler idbench was built with",
    },
    "standard_library": {
        "type": "string",
        "description": "the C++ standard library idbench was built with",
    },
    "build_type": {
        "type": "string",
        "description": "the CMake build type, such as Release",
    },
    "preset": {
        "type": "string",
        "description": "the CMake preset that built it",
    },
    "sink": {
        "enum": ["disk", "null"],
        "description": "disk: real files; null: every output file a link to /dev/null",
    },
    "sync": {
        "type": "boolean",
        "description": "whether --sync timed an fsync of each RAW file and of test-id.dat",
    },
    "repeats": {
        "type": "integer",
        "minimum": 1,
        "description": "the repeats asked for (bench/run.sh --repeat); in a batch run until "
        "clear, the repeats it measured",
    },
}


def context_def():
    return {
        "type": "object",
        "description": "what the figures were measured on",
        "required": list(CONTEXT_FIELDS),
        "additionalProperties": False,
        "properties": CONTEXT_FIELDS,
    }


def machine_def():
    """The machine block: its name, and its fingerprint of the context's fields named in
    harness.basics.machine, each as the context has it."""
    return {
        "type": "object",
        "description": "the machine the record was made on; records are grouped by its name "
        "and compared across machines only when asked",
        "required": ["name", "fingerprint", "fields", "block_device"],
        "additionalProperties": False,
        "properties": {
            "name": {
                "type": "string",
                "minLength": 1,
                "maxLength": MAX_NAME_BYTES,
                "pattern": "^[^/\\u0000-\\u001f\\u007f]+$",
                "not": {"enum": [".", ".."]},
                "description": "the machine's name: the host name unless bench/run.sh "
                "--machine gave one; one file name (it names the machine's directory of a "
                "fleet's results): no '/', no control characters, not '.' or '..'",
            },
            "fingerprint": {
                "type": "string",
                "pattern": "^[0-9a-f]{16}$",
                "description": "16 hex digits of the SHA-256 of fields as JSON with sorted "
                "keys: the same machine gives the same fingerprint",
            },
            "fields": {
                "type": "object",
                "description": "the context's fields the fingerprint is made from",
                "required": list(FINGERPRINT_FIELDS),
                "additionalProperties": False,
                "properties": {key: CONTEXT_FIELDS[key] for key in FINGERPRINT_FIELDS},
            },
            "block_device": {
                "type": ["string", "null"],
                "description": "the block device of DIR, shown beside the fingerprint but not "
                "part of it: one machine may have several disks",
            },
        },
    }
