"""A batch run until clear on the progress: each round's look, its figures' intervals
and verdicts in the answer's words, and why the batch stopped."""

from harness.shown.finding import verdict_words
from harness.basics.text import change_text, letter
from harness.recorded.until_clear_block import WHY_STOPPED


def look_line(rows, look, number):
    """A round's progress line: on a look, its number and share of alpha; between looks,
    the next; and each primary figure's change with its interval at that look's level,
    and its verdict in the answer's words."""
    said = []
    for row in rows:
        for index, other in enumerate(row["others"]):
            found = other["verdict"]
            if found.get("primary"):
                name = f"{letter(index + 1)} {row['figure'].label}"
                words = verdict_words(found, row["figure"])
                said.append(f"{name} {change_text(found)} {words}")
    where = f"look {look['look']} of {look['looks']}"
    if number != look["repeats"]:
        where = f"{number} repeats (next: {where} at {look['repeats']} repeats"
    else:
        where += f" ({number} repeats"
    return f"{where}, alpha {look['alpha']:.2g}): " + "; ".join(said)


def stopped_line(until_clear):
    """Why a batch run until clear stopped, on the progress."""
    why = WHY_STOPPED[until_clear["stopped"]]
    where = f"look {until_clear['look']} of {until_clear['looks']}"
    if until_clear["look"] is None:
        where = f"no look (judged at the {until_clear['alpha']:.2g} the looks left over)"
    return f"until clear: stopped after {until_clear['repeats']} repeats, on {where}: {why}"
