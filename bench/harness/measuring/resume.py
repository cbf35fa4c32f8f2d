"""bench/run.sh --resume RECORD: a batch that stopped before its last repeat, taken up
where it stopped, with the seed, the setups and the options its records keep (run until
clear, its plan: the planned repeats and looks, the limits' rounds, the time spent), the
repeats of setups that had finished the round it stopped in kept; refused, with the
reason, for a record that is complete, of another commit, made with other options than
those given, or planned by another rule of looks."""

import re
from dataclasses import dataclass
from pathlib import Path

from harness import BenchError, Refused
from harness.measuring.batch import Begun
from harness.basics.output_paths import is_standard_output, output_problem, plot_problem
from harness.basics.sequential import SPENDING_POWER, looks
from harness.recorded.record import load
from harness.measuring.setups import numbered_file, setups_of
from harness.recorded.warnings.kinds import kept_as_recorded


# The progress line that says where the chart goes: kept in the first setup's log, so
# that a resumed batch draws the chart the stopped one was asked for.
CHART_LINE = "the chart goes to {path} once the batch is complete"


def chart_line(path):
    return CHART_LINE.format(path=path)


def recorded_chart(resumed):
    """The chart the stopped batch was asked for (the last its log names), or None."""
    pattern = re.escape(CHART_LINE).replace(re.escape("{path}"), "(.+)")
    found = [re.fullmatch(pattern, line) for line in resumed.records[0]["log"]]
    paths = [match.group(1) for match in found if match]
    if not paths:
        return None
    return paths[-1] if paths[-1] == "-" else Path(paths[-1])


@dataclass
class Resumed:
    """A stopped batch: the path --json names, and each setup's record, in order."""

    json: Path
    records: list


def batch_records(path):
    """The records of the batch that the record at path is of (every setup's, in the
    setups' order, found as --json named them), and the --json path; RecordError or
    Refused with the reason."""
    path = Path(path).expanduser().absolute()
    record = load(path)
    if record["complete"]:
        raise Refused(f"{path} is complete: there is nothing left to measure")
    block = record["batch"]
    problem = plan_problem(block.get("until_clear"))
    if problem:
        raise Refused(f"{path} is of a batch run until clear {problem}")
    count, number = len(block["setups"]), block["setup"]
    base = path
    if count > 1:
        match = re.fullmatch(rf"(.*)-{number}", path.stem)
        if not match:
            raise Refused(f"{path} is setup {number} of {count}, so its name must end in -{number}")
        base = path.with_name(match.group(1) + path.suffix)
    records = [load(numbered_file(base, n, count)) for n in range(1, count + 1)]
    for n, other in enumerate(records, 1):
        if (other["batch"] or {}).get("id") != block["id"] or other["complete"]:
            raise Refused(f"{numbered_file(base, n, count)} is not a stopped record of this batch")
        if len(other["repeats"]) != len(record["repeats"]):
            raise Refused(f"{numbered_file(base, n, count)} holds another count of repeats")
    return Resumed(base, records)


def plan_problem(plan):
    """Why a stopped batch run until clear cannot go on with its plan (None: it can, or
    it is no such batch): its looks planned by another rule than this checkout's, whose
    shares of alpha would not add up to the whole."""
    if not plan:
        return None
    if plan["spending_power"] != SPENDING_POWER or plan["looks"] != len(
        looks(plan["budget"], plan.get("pairs", 1))
    ):
        return (
            f"whose looks were planned by another rule ({plan['looks']} looks, spending power "
            f"{plan['spending_power']:g}): it is judged as it stopped; to measure more, run "
            "a new batch with bench/run.sh --until-clear"
        )
    return None


def resumed_plan(resumed):
    """The plan a stopped batch run until clear goes on with (its until_clear block), or
    None for a batch of fixed repeats."""
    return resumed.records[0]["batch"].get("until_clear")


def recorded_budget(plan):
    """The --until-clear and --budget a plan was made with, as the options hold them."""
    if not plan:
        return {"until_clear": False}
    if plan["budget_seconds"] is not None:
        return {"until_clear": True, "budget": ("seconds", plan["budget_seconds"])}
    return {"until_clear": True, "budget": ("repeats", plan["budget"])}


def recorded_options(resumed):
    """The options the batch was run with, as bench/run.sh's arguments (dests) hold
    them: its sinks and presets in the order of its setups (the sinks slowest, the
    presets fastest), its --sync from its disk setups."""
    first = resumed.records[0]
    context, block = first["context"], first["batch"]
    contexts = [record["context"] for record in resumed.records]
    place = (context["sink"], context["filesystem"]["path"])
    presets = []
    for other in contexts:
        if (other["sink"], other["filesystem"]["path"]) != place:
            break
        presets.append(other["preset"])
    # Its disk setups' repeats say each durable point's time (none without --durable).
    seconds = next(
        (
            (repeat.get("durable") or {}).get("seconds")
            for record in resumed.records
            for repeat in record["repeats"]
            if (repeat.get("durable") or {}).get("seconds") is not None
        ),
        None,
    )
    return {
        "durable": seconds is not None,
        "durable_seconds": seconds,
        "repeat": context["repeats"],
        "sink": list(dict.fromkeys(other["sink"] for other in contexts)),
        "sync": any(other["sync"] for other in contexts),
        "preset": ",".join(presets),
        "seed": block["seed"],
        "interleave": block["interleave"],
        "pairs": block.get("pairs", 1) if block["interleave"] == "duet" else None,
        "machine": first["machine"]["name"],
        "cpus": context["pinned_cpus"],
        "json": resumed.json,
        "limits": (resumed_plan(resumed) or {}).get("limits"),
    } | recorded_budget(resumed_plan(resumed))


def recorded_dirs(resumed):
    """The DIRs the batch worked in, in order, as its records' contexts name them."""
    paths = [record["context"]["filesystem"]["path"] for record in resumed.records]
    return [Path(path) for path in dict.fromkeys(paths)]


def resumed_args(args, given, dirs=None):
    """args with the stopped batch's options in (its DIRs too, unless dirs are given, and
    its chart, unless --plot is); why they cannot be resumed (words) when an option
    given differs from the record's, the setups do, or the chart cannot be drawn."""
    if not dirs:
        dirs = recorded_dirs(args.resumed)
        missing = [str(path) for path in dirs if not path.is_dir()]
        if missing:
            return f"{args.resume} was measured in {', '.join(missing)}, which is gone: give DIRs"
        args.dirs = dirs
    recorded = recorded_options(args.resumed)
    for dest, value in recorded.items():
        if dest in given and _shown(given[dest]) != _shown(value):
            option = dest.replace("_", "-")
            return (
                f"{args.resume} was made with --{option} {_shown(value)}, not "
                f"{_shown(given[dest])}: give the same options, or none of them"
            )
        setattr(args, dest, value)
    names = [setup.name for setup in setups_of(dirs, args.preset.split(","), args.sink)]
    made = args.resumed.records[0]["batch"]["setups"]
    if names != made:
        return f"{args.resume} is of the setups {', '.join(made)}, not {', '.join(names)}"
    chart = None if "plot" in given else recorded_chart(args.resumed)
    if chart:
        problem = plot_problem(chart) or (not is_standard_output(chart) and output_problem(chart))
        if problem:
            return (
                f"the chart it was asked for cannot be drawn: {problem} "
                "(--plot FILE.svg draws it elsewhere)"
            )
        args.plot = chart
    return None


def _shown(value):
    if isinstance(value, tuple) and value[0] in ("repeats", "seconds"):  # a --budget
        return str(value[1]) + ("s" if value[0] == "seconds" else "")
    if isinstance(value, (list, tuple)):
        return ",".join(map(str, value))
    if isinstance(value, bool):
        return "on" if value else "off"
    return str(value)


def resumed_contexts(resumed, contexts):
    """The records' contexts, once each setup's commit and idbench build are found to be
    those its record was made with (Refused if not), and the warnings they had before
    measuring."""
    for record, context in zip(resumed.records, contexts):
        made = record["context"]
        for key, what in (("project_version", "commit"), ("idbench_sha256", "idbench build")):
            if made[key] != context[key]:
                raise Refused(
                    f"{resumed.json}: made by the {what} {made[key]}, but this checkout "
                    f"gives {context[key]}: resume it from the checkout that made it"
                )
    warnings = [
        [w for w in record["warnings"] if kept_as_recorded(w) and w["kind"] != "incomplete"]
        for record in resumed.records
    ]
    return [record["context"] for record in resumed.records], warnings


def begun_of(resumed):
    """What the stopped batch had measured, for run_batch to go on from: the repeats of
    the round it stopped in that some setups had finished too."""
    held = [record["batch"].get("unpaired") for record in resumed.records]
    return Begun(
        batch_id=resumed.records[0]["batch"]["id"],
        measured=[list(record["repeats"]) for record in resumed.records],
        placed=[list(record["batch"]["repeats"]) for record in resumed.records],
        unpaired=[[(one["repeat"], one["place"])] if one else None for one in held],
    )


def resumed_results(resumed, results, setups=None):
    """Each setup's result with the log of the run that stopped before its own, once its
    write calls agree with those the record holds (BenchError if not); a count this run
    has not made yet (a setup that has run nothing since, a round of idbench alone) is
    the record's. setups: the indices of the setups the results are of, when not all."""
    records = resumed.records if setups is None else [resumed.records[i] for i in setups]
    joined = []
    for record, result in zip(records, results):
        calls = result["write_calls"]
        held = {
            "raw": record["raw_write_calls"],
            "id": record["id_write_calls"],
            "limits": record["limit_write_calls"],
        }
        if not _agree(calls, held):
            raise BenchError(
                f"the write calls ({calls}) differ from those of the repeats before "
                f"({held}): the count is unsound"
            )
        log = record["log"] + ["resumed"] + result["log"]
        joined.append(dict(result, write_calls=held, log=log))
    return joined


def _agree(calls, held):
    """Whether every count made (not None) is the one held, in nested blocks too."""
    if isinstance(held, dict):
        return all(_agree((calls or {}).get(key), value) for key, value in held.items())
    return calls is None or calls == held
