"""The answer of a comparison in a line per record: what changed against the baseline,
from the comparison's own rows (harness.worked_out.verdicts.figure_rows), the lead figure
first with its change and interval, the others counted by verdict; and beside it what
the two records differ in that makes them measure different things."""

from pathlib import Path

from harness.basics.stats import PAIRS_AT_ONCE_TEST, TEST_NAMED
from harness.basics.text import letter, share
from harness.recorded.file_system import file_system_label
from harness.recorded.programs import ran_limits, ran_limits_alone
from harness.shown.views import ANSWER_LEAD
from harness.worked_out.unlike import unlike
from harness.worked_out.verdicts import repeat_rounds

# How the answer counts the figures of each unit it does not name: one, several.
UNIT_NOUNS = {
    "ms": ("time", "times"),
    "µs": ("durable line", "durable lines"),
    "ratio": ("ratio", "ratios"),
    "KiB": ("memory figure",) * 2,
    "count": ("count", "counts"),
    "share": ("share", "shares"),
}
CLEAR = ("higher", "lower")
# A clear change smaller than the minimum: the figure's own word, so qualified.
SMALL = {"higher, below the minimum": 0, "lower, below the minimum": 1}


def record_name(name, record):
    """What the answer calls a record: its setup's name in its batch, else its file's."""
    batch = record.get("batch")
    if batch and 0 < batch.get("setup", 0) <= len(batch.get("setups", ())):
        return batch["setups"][batch["setup"] - 1]
    return Path(name).name


def shown_names(names, records):
    """The records' names (their files', or their setups') in headings: files with their
    setups' names beside them where those differ, which says what the setups differ in."""
    setups = [record_name(name, record) for name, record in zip(names, records)]
    if len(records) < 2 or len(set(setups)) < len(setups) or setups == list(names):
        return list(names)
    return [f"{name} ({setup})" for name, setup in zip(names, setups)]


def lines_go(record, disks):
    """Where a setup's lines go, as a question words it: a preposition and a place (the
    null sink; this disk, when the comparison's disk setups are on one disk; else the
    file system)."""
    context = record["context"]
    if context.get("sink") == "null":
        return "into", "the null sink"
    found = context.get("filesystem") or {"type": "unknown", "source": "unknown"}
    if disks == 1 and found["source"].startswith("/dev/"):
        return "on", "this disk"
    return "on", file_system_label(found)


def question(base, other, records):
    """What a pair of setups of one batch asks, when they differ in where their lines
    go alone ("Per-line flushing on this disk against the null sink"); else None."""
    batches = [(record.get("batch") or {}).get("id") for record in (base, other)]
    if batches[0] is None or batches[0] != batches[1]:
        return None
    if base["context"].get("preset") != other["context"].get("preset"):
        return None
    disks = {
        file_system_label(record["context"]["filesystem"])
        for record in records
        if record["context"].get("sink") == "disk" and record["context"].get("filesystem")
    }
    (_, against), (preposition, place) = (lines_go(record, len(disks)) for record in (base, other))
    if place == against:
        return None
    return f"Per-line flushing {preposition} {place} against {against}"


def verdict_words(found, figure):
    """A verdict in the answer's words: the figure's own for a change (a small one
    qualified), alike with its minimum, else the verdict's name."""
    verdict = found["verdict"]
    if verdict in CLEAR:
        return figure.words[CLEAR.index(verdict)]
    if verdict in SMALL:
        return f"{figure.words[SMALL[verdict]]}, below the minimum"
    if verdict == "alike" and found.get("min_change") is not None:
        return f"alike within ±{share(found['min_change'])}"
    return verdict


def lead_text(found, figure, name):
    """The lead figure's change: "ID run 1.47× slower (1.34–1.62)"."""
    words = verdict_words(found, figure)
    if found["ratio"] is None:
        return f"{name} {words}"
    if found["low"] is None:
        return f"{name} {found['ratio']:.2f}×, {words}"
    return f"{name} {found['ratio']:.2f}× {words} ({found['low']:.2f}–{found['high']:.2f})"


def counted(groups):
    """Groups of figures counted in words, the clear changes first, the largest first:
    "3 ratios higher", "6 figures no clear difference"."""
    parts = []
    for (clear, unit, words), count in sorted(groups.items(), key=lambda g: (not g[0][0], -g[1])):
        one, several = UNIT_NOUNS[unit] if clear else ("figure", "figures")
        parts.append(f"{count} {one if count == 1 else several} {words}")
    return parts


def condition_text(value):
    """A condition's value in words: yes or no, not Python's True or False."""
    if value is None:
        return "n/a"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, list):
        return "/".join(map(str, value))
    return str(value)


def values_text(tags, values):
    """Each record's value of a condition, by its tag: "null in A, disk in B"."""
    return ", ".join(f"{condition_text(value)} in {tag}" for tag, value in zip(tags, values))


def unlike_text(tags, records):
    """What two records differ in that makes them measure different things, for the
    answer's head: ", records that differ in sink (null in A, disk in B)"; "" if
    nothing."""
    parts = [f"{c.label} ({values_text(tags, values)})" for c, values in unlike(records)]
    if not parts:
        return ""
    listed = parts[0] if len(parts) == 1 else f"{', '.join(parts[:-1])} and {parts[-1]}"
    return f", records that differ in {listed}"


def answer_line(index, names, records, rows):
    """The answer for record index against the baseline, in one line."""
    lead_key, lead_name = ANSWER_LEAD
    parts, groups = [], {}
    for row in rows:
        figure, found = row["figure"], row["others"][index - 1]["verdict"]
        if figure.key == lead_key:
            parts.insert(0, lead_text(found, figure, lead_name))
            continue
        clear = found["verdict"] in CLEAR
        group = (clear, figure.unit if clear else None, verdict_words(found, figure))
        groups[group] = groups.get(group, 0) + 1
    parts += counted(groups)
    base, other = (f"{letter(i)} ({record_name(names[i], records[i])})" for i in (0, index))
    asked = question(records[0], records[index], records)
    differ = unlike_text([letter(0), letter(index)], [records[0], records[index]])
    return f"{asked + ', ' if asked else ''}{other} against {base}{differ}: " + "; ".join(parts)


def answer_lines(names, records, rows):
    """The comparison's answer: a line for every record but the baseline."""
    return [answer_line(index, names, records, rows) for index in range(1, len(records))]


# Why the limits ran in some rounds only, by the rule of a batch run until clear.
LIMITS_RAN = {
    "looks": "the limits ran in the first round and at the looks",
    "once": "the limits ran once, in a round of their own after idbench's",
}


def repeats_said(records):
    """How many repeats the records' figures are medians of, as a title says it: ("5",
    "") or, where the limits ran in fewer repeats than idbench, ("28", ", the limits' of
    7"); the counts of records that differ joined ("5 and 6"), or of more their range
    ("1–28")."""

    def counts(ran):
        found = sorted({sum(1 for r in record["repeats"] if ran(r)) for record in records})
        return " and ".join(map(str, found)) if len(found) < 3 else f"{found[0]}–{found[-1]}"

    idbench, limits = counts(lambda r: not ran_limits_alone(r)), counts(ran_limits)
    return idbench, "" if limits == idbench else f", the limits' of {limits}"


def limits_line(record):
    """How many of the record's rounds ran the limits, and idbench, when not every one
    did: what its limits' figures, and those made from them, are judged on, and the ID
    figures; None when every round ran both."""
    # A round's programs, of the first of its repeats (several a round: pairs at once).
    by_round = {}
    for repeat, round_ in zip(record["repeats"], repeat_rounds(record)):
        by_round.setdefault(round_, repeat)
    firsts, count = list(by_round.values()), len(by_round)
    ran = sum(
        1
        for repeat in firsts
        if not (repeat.get("absent") or {}).get("programs") or ran_limits_alone(repeat)
    )
    idbench = sum(1 for repeat in firsts if not ran_limits_alone(repeat))
    if ran == idbench == count:
        return None
    rule = ((record.get("batch") or {}).get("until_clear") or {}).get("limits")
    why = LIMITS_RAN.get(rule)
    said = "every round" if idbench == count else f"{idbench} of {count} rounds"
    # Several repeats of one round are not enough: their verdicts come from round means.
    fewest = TEST_NAMED[PAIRS_AT_ONCE_TEST].fewest_rounds
    too_few = (record.get("batch") or {}).get("pairs", 1) > 1 and ran < fewest
    return (
        f"The limits' figures, and those made from them, are judged on {ran} of "
        f"{count} rounds"
        + (f": {why}" if why else "")
        + f"; idbench's on {said}."
        + (
            f" {'One round' if ran == 1 else f'{ran} rounds'} of pairs at once: too few for "
            f"their verdicts, which come from the means of {fewest} rounds or more "
            "(--limits looks or every runs the limits in more)."
            if too_few
            else ""
        )
    )
