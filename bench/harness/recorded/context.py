"""What the figures were measured on: the machine, its file system and the build."""

import hashlib
import os
import re
import shutil
import socket
import subprocess
from datetime import datetime, timezone
from pathlib import Path

from harness import ROOT
from harness.recorded.context_fields import CONTEXT_FIELDS
from harness.recorded.file_system import file_system, mount_of
from harness.recorded.write_path import WRITE_PATH_KEYS, write_path, write_path_value

# In the order shown.
CONTEXT_KEYS = tuple(CONTEXT_FIELDS)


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


def cpuinfo(proc="/proc"):
    """/proc/cpuinfo's fields, the first value of each (the first CPU's)."""
    fields = {}
    for line in (read_text(f"{proc}/cpuinfo") or "").splitlines():
        key, _, value = line.partition(":")
        fields.setdefault(key.strip(), value.strip())
    return fields


def cpu_model():
    for key, value in cpuinfo().items():  # in the file's order, as the kernel lists them
        if key in ("model name", "Model", "Hardware", "cpu model"):
            return " ".join(value.split())
    return os.uname().machine


def read_text(path):
    """A small kernel file's text, stripped; None where it does not exist or cannot be read."""
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace").strip()
    except OSError:
        return None


def project_version(root=ROOT):
    """`git describe --always --dirty` of the checkout, or "unknown" outside one."""
    try:
        result = subprocess.run(
            ["git", "-C", str(root), "describe", "--always", "--dirty"],
            capture_output=True,
            text=True,
            check=False,
        )
    except OSError:
        return "unknown"
    return result.stdout.strip() if result.returncode == 0 and result.stdout.strip() else "unknown"


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as binary:
        for block in iter(lambda: binary.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def meminfo(proc="/proc"):
    """/proc/meminfo's figures, in bytes."""
    values = {}
    for line in (read_text(f"{proc}/meminfo") or "").splitlines():
        match = re.fullmatch(r"(\w+):\s+(\d+)(?: kB)?", line.strip())
        if match:
            values[match.group(1)] = int(match.group(2)) * (1024 if "kB" in line else 1)
    return values


def virtualization(proc="/proc", detect_virt="systemd-detect-virt"):
    """What systemd-detect-virt says ("none" on bare metal), else "hypervisor" when the CPU
    flag says so, else "unknown"."""
    try:
        result = subprocess.run([detect_virt], capture_output=True, text=True, check=False)
        if result.stdout.strip():
            return result.stdout.strip()
    except OSError:
        pass
    if "hypervisor" in cpuinfo(proc).get("flags", "").split():
        return "hypervisor"
    return "unknown"


def cpu_governors(sys="/sys"):
    """The scaling governors in use, each once; None where the kernel exposes none."""
    governors = set()
    for path in Path(f"{sys}/devices/system/cpu").glob("cpu[0-9]*/cpufreq/scaling_governor"):
        governor = read_text(path)
        if governor:
            governors.add(governor)
    return sorted(governors) or None


def block_device(source, sys="/sys"):
    """The block device behind a file system's source (a partition's disk): its name,
    model, whether it rotates and its I/O scheduler; None when it does not resolve."""
    if not source or not source.startswith("/dev/"):
        return None
    name = Path(os.path.realpath(source)).name
    block = Path(f"{sys}/class/block/{name}")
    if (block / "partition").exists():
        block = block.resolve().parent
    disk = Path(f"{sys}/block/{block.name}")
    if not disk.is_dir():
        return None
    rotational = read_text(disk / "queue" / "rotational")
    scheduler = re.search(r"\[(\S+)\]", read_text(disk / "queue" / "scheduler") or "")
    return {
        "name": disk.name,
        "model": read_text(disk / "device" / "model"),
        "rotational": rotational == "1" if rotational in ("0", "1") else None,
        "scheduler": scheduler.group(1) if scheduler else None,
    }


WRITEBACK_KEYS = (
    "dirty_ratio",
    "dirty_background_ratio",
    "dirty_bytes",
    "dirty_background_bytes",
    "dirty_expire_centisecs",
)


def writeback(proc="/proc"):
    """The kernel's writeback settings (vm.*), None each where unreadable."""
    values = {}
    for key in WRITEBACK_KEYS:
        text = read_text(f"{proc}/sys/vm/{key}")
        values[key] = int(text) if text and text.isdigit() else None
    return values


def run_affinity(cpus=None):
    """The CPUs the measured programs may run on: those this process may run on (from
    taskset, a cgroup's cpuset or a container's limit), narrowed to cpus (--cpus)."""
    allowed = sorted(os.sched_getaffinity(0))
    return [cpu for cpu in allowed if cpu in cpus] if cpus else allowed


def cpu_ranges(cpus):
    """CPU numbers as taskset -c takes them: 0-3,8."""
    ranges = []
    for cpu in cpus:
        if ranges and cpu == ranges[-1][1] + 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(f"{a}-{b}" if b > a else str(a) for a, b in ranges)


def gather_context(args, setup, build_facts, idbench):
    """The context of a setup's run (its DIR, preset and sink, the options of the run),
    read before anything is measured; --sync holds for its disk setups alone."""
    filesystem = file_system(setup.dir)
    # Mount points are real paths: a DIR reached through a symbolic link is looked up
    # where it really is, as df does for the file system.
    mount = mount_of(setup.dir.resolve(), read_text("/proc/self/mountinfo") or "")
    uname = os.uname()
    return {
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "host": socket.gethostname(),
        "project_version": project_version(),
        "idbench_sha256": sha256_of(idbench),
        "cpu_model": cpu_model(),
        "cpus": os.cpu_count(),
        "pinned_cpus": run_affinity(getattr(args, "cpus", None)),
        "memory_bytes": meminfo().get("MemTotal"),
        "virtualization": virtualization(),
        "cpu_governor": cpu_governors(),
        "kernel": f"{uname.sysname} {uname.release}",
        "filesystem": filesystem,
        "mount_options": mount["options"] if mount else None,
        "block_device": (disk := block_device(filesystem["source"])),
        "writeback": writeback(),
        **write_path(setup.sink, filesystem["source"], disk),
        "free_bytes": shutil.disk_usage(setup.dir).free,
        "load_average": [round(load, 2) for load in os.getloadavg()],
        "compiler": build_facts.get("compiler", "unknown"),
        "standard_library": build_facts.get("standard_library", "unknown"),
        "build_type": build_facts.get("build_type", "unknown"),
        "preset": setup.preset,
        "sink": setup.sink,
        "sync": args.sync and setup.sink == "disk",
        "repeats": args.repeat,
    }


def context_value(key, value):
    if key == "pinned_cpus" and value is None:
        return "not pinned (any CPU)"
    if key == "pinned_cpus":
        return cpu_ranges(value)
    if value is None:
        return "n/a"
    if key == "filesystem":
        return f"{value['type']} on {value['source']} ({value['path']})"
    if key == "free_bytes":
        return f"{value} ({value / 1e9:.1f} GB)"
    if key == "load_average":
        return " ".join(f"{load:.2f}" for load in value)
    if key == "memory_bytes":
        return f"{value} ({value / 2**30:.1f} GiB)"
    if key in ("cpu_governor", "pinned_cpus"):
        return ", ".join(map(str, value))
    if key == "block_device":
        rotational = {True: "rotational", False: "not rotational", None: "rotational n/a"}
        return (
            f"{value['name']}, model {value['model'] or 'n/a'}, "
            f"{rotational[value['rotational']]}, scheduler {value['scheduler'] or 'n/a'}"
        )
    if key == "writeback":
        return " ".join(f"{name}={'n/a' if v is None else v}" for name, v in value.items())
    if key == "sync":
        return "yes" if value else "no"
    return write_path_value(key, value) if key in WRITE_PATH_KEYS else str(value)


def context_lines(context):
    width = max(len(key) for key in context)
    return [f"  {key:<{width}}  {context_value(key, value)}" for key, value in context.items()]
