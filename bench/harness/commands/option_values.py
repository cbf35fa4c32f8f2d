"""The values bench/run.sh's options take, each checked as argparse reads it: a
refused value is a usage error that says what was expected."""

import argparse
import os
import re
from pathlib import Path

from harness.basics.machine import name_problem
from harness.basics.output_paths import directory_problem

# The most repeats a run takes: at about 3.6 minutes a setup and repeat on the null
# sink (more on a disk), 1000 repeats of one setup are 60 hours of measuring, more than
# anyone plans; a larger number is a typing error, not a wish.
MAX_REPEATS = 1000


def repeat_count(text):
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not '{text}'")
    if int(text) > MAX_REPEATS:
        raise argparse.ArgumentTypeError(
            f"at most {MAX_REPEATS} (60 hours of measuring a setup on the null sink), "
            f"not {text}"
        )
    return int(text)


def pair_count(text):
    if not re.fullmatch(r"[1-9][0-9]*", text) or int(text) > 512:
        raise argparse.ArgumentTypeError(f"must be a whole number from 1 to 512, not '{text}'")
    return int(text)


# Where a setup's lines go: real files in DIR, or /dev/null.
SINKS = ("disk", "null")


def sink_list(text):
    """The sinks of a batch, each one setup (per DIR and preset), in the order given."""
    sinks = text.split(",")
    for sink in sinks:
        if sink not in SINKS:
            raise argparse.ArgumentTypeError(
                f"unknown sink '{sink}' (choose from {', '.join(SINKS)}, or both: null,disk)"
            )
    for sink in SINKS:
        if sinks.count(sink) > 1:
            raise argparse.ArgumentTypeError(
                f"'{sink}' is given {sinks.count(sink)} times: each sink is one setup "
                "(several DIRs make several disk setups)"
            )
    return sinks


def work_parent(text):
    path = Path(text).expanduser().absolute()
    if path.exists() and not path.is_dir():
        raise argparse.ArgumentTypeError(f"not a directory: {text}")
    if not path.is_dir():
        raise argparse.ArgumentTypeError(f"no such directory: {text}")
    if not os.access(path, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"{text} cannot be written")
    problem = directory_problem(path)
    if problem:
        raise argparse.ArgumentTypeError(problem)
    return path


def machine_name(text):
    problem = name_problem(text)
    if problem:
        raise argparse.ArgumentTypeError(problem)
    return text


def seed(text):
    if not re.fullmatch(r"[0-9]+", text) or int(text) >= 2**32:
        raise argparse.ArgumentTypeError(
            f"must be a whole number from 0 to 4294967295, not '{text}'"
        )
    return int(text)


def percentage(text):
    """A percentage from 0 up to (not including) 100, as a share."""
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 <= value < 100:
        raise argparse.ArgumentTypeError(f"must be a percentage from 0 to 100, not '{text}'")
    return value / 100


def cpu_list(text):
    """A list of CPUs as taskset -c takes it (3, 2,3, 0-3, 0,2-3): sorted numbers."""
    cpus = set()
    for part in text.split(","):
        match = re.fullmatch(r"([0-9]+)(?:-([0-9]+))?", part)
        if not match or (match.group(2) and int(match.group(2)) < int(match.group(1))):
            raise argparse.ArgumentTypeError(
                f"must be CPU numbers and ranges separated by commas (3, 2,3 or 2-3), "
                f"not '{text}'"
            )
        first = int(match.group(1))
        cpus.update(range(first, int(match.group(2) or first) + 1))
    return sorted(cpus)


def cpus_problem(cpus, count, allowed):
    """Why the measured programs cannot be pinned to cpus on a machine of count CPUs
    where this process may run on allowed; None when they can."""
    missing = [cpu for cpu in cpus if cpu >= count]
    if missing:
        return f"CPU {missing[0]} does not exist (this machine has CPUs 0-{count - 1})"
    barred = [cpu for cpu in cpus if cpu not in allowed]
    if barred:
        shown = ",".join(map(str, sorted(allowed)))
        return f"CPU {barred[0]} is not allowed here (allowed: {shown})"
    return None


def unknown_option(known, argv):
    """The first of argv that is an option none of known (or an abbreviation of one, as
    argparse takes them) is; None when there is none. "-" and negative numbers are
    values, and nothing after "--" is an option."""
    for text in argv:
        if text == "--":
            return None
        name = text.split("=", 1)[0]
        if text.startswith("-") and text != "-" and not text[1:].isdigit():
            if not any(option.startswith(name) for option in known):
                return text
    return None


BUDGET_UNITS = {"s": 1, "min": 60, "h": 3600}


def budget(text):
    """--until-clear's budget: repeats (a whole number from 5) or a time (90s, 40min,
    2h), as ("repeats", N) or ("seconds", S)."""
    match = re.fullmatch(r"([1-9][0-9]*)(s|min|h)?", text)
    if not match:
        raise argparse.ArgumentTypeError(
            f"must be repeats (a whole number) or a time (90s, 40min, 2h), not '{text}'"
        )
    count, unit = int(match[1]), match[2]
    if unit:
        return "seconds", count * BUDGET_UNITS[unit]
    if not 5 <= count <= MAX_REPEATS:
        raise argparse.ArgumentTypeError(f"must be from 5 to {MAX_REPEATS} repeats, not {text}")
    return "repeats", count
