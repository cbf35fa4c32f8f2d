"""What the figures were measured on: the machine, its file system and the build."""

import os
import re
import shutil
import socket
import subprocess
from datetime import datetime, timezone

CONTEXT_KEYS = ("date", "host", "cpu_model", "cpus", "kernel", "filesystem", "free_bytes",
                "load_average", "compiler", "standard_library", "build_type", "preset", "sink",
                "repeats")
MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")


def parse_key_values(text):
    """write_limits's output: "name a=1 b=2" lines, or one "key=value with spaces" a line."""
    values = {}
    for line in text.splitlines():
        if re.match(r"[a-z_]+=", line) and line.count("=") == 1:
            key, value = line.split("=", 1)
            values[key] = value.strip()
        else:
            values.update(re.findall(r"([a-z_]+)=(\S+)", line))
    return values


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Model", "Hardware", "cpu model"):
                    return " ".join(value.split())
    except OSError:
        pass
    return os.uname().machine


def file_system(path):
    """The type and source device of the file system that holds path."""
    try:
        out = subprocess.run(["df", "--output=fstype,source", str(path)], check=True,
                             capture_output=True, text=True).stdout.split("\n")[1].split()
        return {"type": out[0], "source": out[1], "path": str(path)}
    except (OSError, subprocess.CalledProcessError, IndexError):
        return {"type": "unknown", "source": "unknown", "path": str(path)}


def memory_warning(filesystem):
    if filesystem["type"] in MEMORY_FILE_SYSTEMS:
        return (f"{filesystem['path']} is on {filesystem['type']}: its files live in memory, "
                "so the disk sink measures memory, not a disk")
    return None


def gather_context(args, build_facts):
    free_bytes = shutil.disk_usage(args.dir).free
    filesystem = file_system(args.dir)
    uname = os.uname()
    return {
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "host": socket.gethostname(),
        "cpu_model": cpu_model(),
        "cpus": os.cpu_count(),
        "kernel": f"{uname.sysname} {uname.release}",
        "filesystem": filesystem,
        "free_bytes": free_bytes,
        "load_average": [round(load, 2) for load in os.getloadavg()],
        "compiler": build_facts.get("compiler", "unknown"),
        "standard_library": build_facts.get("standard_library", "unknown"),
        "build_type": build_facts.get("build_type", "unknown"),
        "preset": args.preset,
        "sink": args.sink,
        "repeats": args.repeat,
    }


def context_value(key, value):
    if key == "filesystem":
        return f"{value['type']} on {value['source']} ({value['path']})"
    if key == "free_bytes":
        return f"{value} ({value / 1e9:.1f} GB)"
    if key == "load_average":
        return " ".join(f"{load:.2f}" for load in value)
    return str(value)


def context_lines(context):
    width = max(len(key) for key in context)
    return [f"  {key:<{width}}  {context_value(key, value)}" for key, value in context.items()]
