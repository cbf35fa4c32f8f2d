"""The report's block of durable lines (--durable): each point's µs a line beside the
lines and syncs it made, and why a point has no figure or stopped short; nothing for a
record that measured none. The rows are built as data; harness.shown.blocks prints
them."""

from statistics import median

from harness.basics.text import number, spread
from harness.recorded.figures.table import BY_KEY, DURABLE, FIGURES, SYNC_METHODS, rate
from harness.shown.certainty import uncertain, with_range
from harness.shown.blocks import lines, table

HEAD = ["sync", "lines a sync", "µs a line", "lines", "syncs", "note"]
# The ID run's time, whose rate (ns per line) is what a flushed line costs.
FLUSHED = next(figure.key for figure in FIGURES if figure.rate == "id_ns_per_line")
PARTS = ("median", "min", "max")


def points_of(record):
    """Each repeat's durable points that were measured (a list per repeat)."""
    return [
        r["durable"]["points"] for r in record["repeats"] if (r.get("durable") or {}).get("points")
    ]


def durable_rows(record):
    """Per point: its method, its lines a sync, its µs a line (median, minimum, maximum),
    the median lines and syncs of a repeat, and the reasons its repeats gave."""
    measured = points_of(record)
    rows = []
    for key in DURABLE:
        method, k = BY_KEY[key].durable
        counts = [points[key] for points in measured]
        reasons = list(dict.fromkeys(c["reason"] for c in counts if c["reason"]))
        rows.append(
            {
                "method": "O_DSYNC" if method == "dsync" else method,
                "lines_per_sync": k,
                "summary": tuple(record[part][key] for part in PARTS),
                "lines": round(median(c["lines"] for c in counts)),
                "syncs": round(median(c["syncs"] for c in counts)),
                "reasons": reasons,
            }
        )
    return rows


def durable_blocks(record):
    """The block as printed, after its line; none where no repeat measured a point."""
    measured = points_of(record)
    if not measured:
        return []
    repeats = len(measured)
    seconds = record["repeats"][0]["durable"]["seconds"]
    rows = [
        [
            row["method"],
            str(row["lines_per_sync"]),
            spread(*row["summary"], "µs", repeats),
            str(row["lines"]),
            str(row["syncs"]),
            "; ".join(row["reasons"]),
        ]
        for row in durable_rows(record)
    ]
    said = (
        f"Durable lines ({SYNC_METHODS['fdatasync'].format(k='K lines')}, or O_DSYNC): "
        f"each point {seconds:g} s a repeat; lines and syncs a repeat's median."
    )
    return [lines(said), table(HEAD, rows, ["l", "r", "r", "r", "r", "l"])]


def flushed_line_us(record):
    """What a flushed line of the ID run costs in µs: (median, minimum, maximum), from
    the record's rate of its ID run's times."""
    lines = record["limit_write_calls"]["id"]
    found = [rate(FLUSHED, record[part][FLUSHED], record["raw_bytes"], lines) for part in PARTS]
    return tuple(None if ns is None else ns / 1e3 for ns in found)


def durable_finding(record):
    """The headline's durable line as data: the sync method (fdatasync, or fsync where
    that was refused), its µs a line at one line a sync (median, minimum, maximum), the
    ID run's flushed line in µs (the same), the repeats that measured each, and the
    fewest lines a sync from which the durable line's median costs at most twice the
    flushed one (None: not below the most measured) with that cost's (median, minimum,
    maximum); None without durable lines or an ID run."""
    flushed = flushed_line_us(record)
    if not points_of(record) or not flushed[0]:
        return None
    for method in ("fdatasync", "fsync"):
        keys = {BY_KEY[key].durable[1]: key for key in DURABLE if BY_KEY[key].durable[0] == method}
        costs = {k: record["median"][key] for k, key in keys.items()}
        if costs[1] is None:
            continue
        within = [
            k for k, cost in sorted(costs.items()) if cost is not None and cost <= 2 * flushed[0]
        ]
        return {
            "method": method,
            "one_a_sync": tuple(record[part][keys[1]] for part in PARTS),
            "flushed": flushed,
            "repeats": (len(points_of(record)), len(record["repeats"])),
            "within_twice_from": within[0] if within else None,
            "within_twice": tuple(record[part][keys[within[0]]] for part in PARTS)
            if within
            else None,
            "most": max(costs),
        }
    return None


def durable_headline(record, min_change=None):
    """The headline's sentence on durable lines, each cost with its repeats' range and
    called uncertain where they spread beyond the spread warning's limit at min_change;
    None without durable lines."""
    found = durable_finding(record)
    if found is None:
        return None
    method, cost, flushed = found["method"], found["one_a_sync"], found["flushed"]
    ratio = cost[0] / flushed[0]
    times = f"{ratio:.0f}" if ratio >= 10 else f"{ratio:.1f}"
    durable_repeats, flushed_repeats = found["repeats"]
    named = [("the durable line's", cost), ("the flushed line's", flushed)]
    unsure = uncertain(named, min_change)
    said = (
        f"A durable line ({method} after each) costs {_us(cost, durable_repeats)} µs here "
        f"against {_us(flushed, flushed_repeats)} µs for a flushed one, {times} times as "
        f"much{unsure}; "
    )
    since = found["within_twice_from"]
    if since is None:
        return said + (
            f"it is not within twice the flushed one even at {found['most']} lines a sync."
        )
    if since == 1:
        return said + "with a sync after every line it is within twice the flushed one."
    # A median within twice from repeats that spread beyond the limit is said so.
    unsure = uncertain([("its", found["within_twice"])], min_change)
    return said + f"from {since} lines a sync it is within twice the flushed one{unsure}."


def _us(summary, repeats):
    return with_range(summary, lambda value: number(value, "µs"), repeats)
