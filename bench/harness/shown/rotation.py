"""A duet batch's rotation in a line: how often each setup ran on each CPU, which the
rotation means to make equal."""

from harness.basics.text import letter
from harness.recorded.duet_placing import rounds_on_cpus


def cpus_text(block):
    """A setup's repeats on each CPU: "CPU 9 ×3, CPU 10 ×2"."""
    return ", ".join(f"CPU {cpu} ×{count}" for cpu, count in rounds_on_cpus(block).items())


def rotation_line(tags, records):
    """The line of the rotation of records of one duet batch, each setup named by its tag
    (its letter, or its name); None for records of no duet or of several batches."""
    blocks = [record.get("batch") or {} for record in records]
    if any(block.get("interleave") != "duet" for block in blocks):
        return None
    if len({block.get("id") for block in blocks}) > 1:
        return None
    if len(blocks) == 1:
        return f"The duet's CPUs of {tags[0]}, repeats on each: {cpus_text(blocks[0])}."
    setups = "; ".join(f"{tag}: {cpus_text(block)}" for tag, block in zip(tags, blocks))
    return f"The duet's CPUs by setup, repeats on each: {setups}."


def setup_rotation_line(record):
    """The rotation's line of one setup's record of a duet batch, the setup named by its
    letter in the batch and its name ("A (release)"); None for a record of no duet."""
    batch = record.get("batch") or {}
    if not 0 < batch.get("setup", 0) <= len(batch.get("setups", ())):
        return None
    tag = f"{letter(batch['setup'] - 1)} ({batch['setups'][batch['setup'] - 1]})"
    return rotation_line([tag], [record])
