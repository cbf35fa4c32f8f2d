"""bench/run.sh's --until-clear, --budget and --limits: what they refuse, and the
stopping rule they ask for (harness.worked_out.until_clear)."""

from harness.measuring.resume import resumed_plan
from harness.shown.until_clear import look_line
from harness.worked_out.until_clear import UntilClear


def until_clear_problem(args, argv):
    """Why bench/run.sh's arguments cannot run until clear as given, in the words of a
    usage error, or None: --until-clear compares setups, so needs two or more, and takes
    its repeats from --budget; --limits once or looks runs the limits by its looks."""
    if args.budget and not args.until_clear:
        return "argument --budget: only with --until-clear"
    if args.until_clear and len(args.setups) < 2:
        return "argument --until-clear: needs two setups or more to compare"
    if args.until_clear and any(a.split("=")[0] == "--repeat" for a in argv):
        return "argument --until-clear: takes its repeats from --budget, not --repeat"
    if args.limits not in (None, "every") and not args.until_clear:
        return f"argument --limits: {args.limits} only with --until-clear, whose looks they follow"
    return None


def until_clear_of(args, made, progress):
    """bench/run.sh's stopping rule: None without --until-clear; for a stopped batch
    taken up again, on the plan its records keep."""
    if not args.until_clear:
        return None
    plan = resumed_plan(args.resumed) if args.resumed else None
    pairs = args.pairs or 1
    return UntilClear(args.budget, made, progress, look_line, args.limits, plan=plan, pairs=pairs)
