"""The check of a duet's CPUs over the whole batch: one whose runs waited for a CPU a
share of their time well above the others' carried a load of its own. Its kind, meaning
and message are in the table of harness.recorded.warnings.kinds."""

from statistics import median

from harness.recorded.duet_placing import cpu_waits
from harness.recorded.warnings.kinds import BUSIER_CPU_GAP, warning


def cpu_wait_shares(blocks, results):
    """For each CPU of a duet (in order), the share of its runs' wall time that they
    waited for a CPU (run-queue delay), over every setup's repeats."""
    return {cpu: waited / took for cpu, (waited, took) in cpu_waits(blocks, results).items()}


def busier_cpus(blocks, results, limit=BUSIER_CPU_GAP):
    """A warning for each CPU of a duet whose runs waited for a CPU a share of their
    wall time more than `limit` above the median of the other CPUs' shares."""
    shares = cpu_wait_shares(blocks, results)
    found = []
    for cpu, share in shares.items():
        others = [other for key, other in shares.items() if key != cpu]
        middle = median(others) if others else None
        if others and share - middle > limit:
            found.append(
                warning(
                    "duet-busier-cpu",
                    cpu=cpu,
                    share=share,
                    median=middle,
                    points=(share - middle) * 100,
                    limit_points=limit * 100,
                )
            )
    return found
