"""The file system that holds a DIR: its type and source as df tells them, its mount as
mountinfo tells it, and how a setup's name tells it."""

import subprocess


def file_system(path):
    """The type and source device of the file system that holds path."""
    try:
        out = (
            subprocess.run(
                ["df", "--output=fstype,source", str(path)],
                check=True,
                capture_output=True,
                text=True,
            )
            .stdout.split("\n")[1]
            .split()
        )
        return {"type": out[0], "source": out[1], "path": str(path)}
    except (OSError, subprocess.CalledProcessError, IndexError):
        return {"type": "unknown", "source": "unknown", "path": str(path)}


def mount_of(path, mountinfo_text):
    """The mountinfo entry of the file system that holds path: the mount point that is
    the longest prefix of path. Its point, options (per mount, then the file system's),
    type and source; None when nothing matches."""
    best = None
    for line in mountinfo_text.splitlines():
        fields, _, rest = line.partition(" - ")
        fields, rest = fields.split(), rest.split()
        if len(fields) < 6 or len(rest) < 3:
            continue
        point = fields[4].replace("\\040", " ")
        inside = str(path) == point or str(path).startswith(point.rstrip("/") + "/")
        if inside and (best is None or len(point) >= len(best["point"])):
            options = ",".join(dict.fromkeys((fields[5] + "," + rest[2]).split(",")))
            best = {"point": point, "options": options, "type": rest[0], "source": rest[1]}
    return best


def file_system_label(found):
    """A file system (a context's) as a setup's name tells it: its type and device
    (ext4 /dev/vda), or its type alone where it has no device (tmpfs)."""
    if found["source"].startswith("/dev/"):
        return f"{found['type']} {found['source']}"
    return found["type"]
