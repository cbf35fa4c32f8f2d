"""A batch: several setups measured in one run, each repeat running every setup once
in an order shuffled from a seed, with progress a person can plan around."""

import itertools
import random
import secrets
import time
from datetime import datetime, timezone

from harness.text import letter


def shuffled_orders(setups, seed):
    """The order (setup indices from 0) of each repeat in turn, made as the batch goes:
    shuffled anew for each repeat, the same for the same seed."""
    shuffler = random.Random(seed)
    while True:
        order = list(range(setups))
        shuffler.shuffle(order)
        yield order


def repeat_orders(setups, repeats, seed):
    """The orders of the first `repeats` repeats, as a batch of that seed runs them."""
    return list(itertools.islice(shuffled_orders(setups, seed), repeats))


def duration(seconds):
    """A span of time as a person reads it: 45 s, 12 min 5 s, 2 h 3 min."""
    seconds = round(seconds)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60} min"


def progress_line(number, count, index, name, sink, elapsed, done, left, measuring):
    """A progress line: the repeat, the setup, the time elapsed, and once a setup's
    repeat has been measured, the time left at the mean pace so far."""
    line = (
        f"repeat {number} of {count}, setup {letter(index)} ({name}, {sink} sink): "
        f"{duration(elapsed)} elapsed"
    )
    if done:
        line += f", about {duration(measuring / done * left)} left"
    return line


def new_batch_id():
    return secrets.token_hex(8)


def run_batch(benches, names, repeats, seed, clock=time.monotonic):
    """Runs every setup's warm-up, then each repeat of every setup in its shuffled
    order; each setup's bench result and batch block, in the setups' order."""
    started = clock()
    for index, bench in enumerate(benches):
        bench.warm_up(f"setup {letter(index)} ({names[index]}, {bench.config.sink} sink)")
    orders = zip(range(1, repeats + 1), shuffled_orders(len(benches), seed))
    batch_id = new_batch_id()
    measured = [[] for _ in benches]
    placed = [[] for _ in benches]
    measuring, done, total = 0.0, 0, repeats * len(benches)
    for number, order in orders:
        for place, index in enumerate(order, 1):
            bench = benches[index]
            now = clock()
            bench.say(
                progress_line(
                    number,
                    repeats,
                    index,
                    names[index],
                    bench.config.sink,
                    now - started,
                    done,
                    total - done,
                    measuring,
                )
            )
            placed[index].append(
                {
                    "order": [i + 1 for i in order],
                    "place": place,
                    "started": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
                }
            )
            measured[index].append(bench.run_repeat(number))
            bench.clear()
            measuring += clock() - now
            done += 1
    blocks = [
        {
            "id": batch_id,
            "seed": seed,
            "setups": list(names),
            "setup": index + 1,
            "interleave": "setup",
            "repeats": placed[index],
        }
        for index in range(len(benches))
    ]
    return [bench.result(runs) for bench, runs in zip(benches, measured)], blocks
