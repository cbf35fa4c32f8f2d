"""bench/run.sh's options of the disk sink alone: --sync, and the durable limits'
--durable and --durable-seconds; their values, and the combinations refused."""

import argparse

# Each durable point's time without --durable-seconds: 11 points, about a minute a repeat.
DURABLE_SECONDS = 5.0
# The longest durable point: where a sync costs nothing (a tmpfs), a point appends some
# 2 million lines a second, so a minute's file is about 1 GB, well within what a repeat
# writes anyway; a longer one would fill disks a run's space check never counted.
MAX_DURABLE_SECONDS = 60


def durable_seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not 0 < value <= MAX_DURABLE_SECONDS:
        raise argparse.ArgumentTypeError(
            f"must be seconds above 0 and at most {MAX_DURABLE_SECONDS}, not '{text}'"
        )
    return value


# bench/run.sh's entries (see harness.commands.cli.OPTIONS), in the order --help lists them.
DISK_OPTIONS = (
    (
        "--sync",
        dict(
            action="store_true",
            help="disk sink: also time the fsyncs, until on disk",
        ),
    ),
    (
        "--durable",
        dict(
            action="store_true",
            help="disk sink: also time lines synced every K lines",
        ),
    ),
    (
        "--durable-seconds",
        dict(
            type=durable_seconds,
            default=None,
            metavar="S",
            help="for --durable: each point's seconds (default: 5)",
        ),
    ),
)


def refuse_bad_disk_options(made, args):
    """--sync and --durable with the disk sink among the sinks (its setups alone use
    them), --durable-seconds only with --durable; a usage error (exit 2) with the reason
    otherwise. The seconds made the default when not given."""
    if args.sync and "disk" not in args.sink:
        made.error("argument --sync: only with --sink disk (the null sink writes nothing to sync)")
    if args.durable and "disk" not in args.sink:
        made.error(
            "argument --durable: only with --sink disk (the null sink's writes reach no "
            "disk, so a sync makes nothing durable)"
        )
    if args.durable_seconds is not None and not args.durable:
        made.error("argument --durable-seconds: only with --durable")
    if args.durable and args.durable_seconds is None:
        args.durable_seconds = DURABLE_SECONDS
