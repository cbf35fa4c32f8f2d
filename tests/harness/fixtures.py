"""What the bench's tests share: a record made from made-up figures, a way to run a
main function and see what it printed, and bench/run.sh's main over made-up builds
with fake benches on a made-up clock.

The tests run with the bench's package on the path (bench/python does that)."""

import contextlib
import copy
import io
import json
import math
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock

from harness.commands import cpu_options, run
from harness.commands.committed_docs import doc_pages
from harness.measuring import repeats
from harness.measuring.batch import new_batch_id
from harness.recorded.programs import BY_NAME, PROGRAMS, WALL_RUNS
from harness.recorded.context import CONTEXT_KEYS
from harness.recorded.figures.table import DURABLE, MEASURED, SYNCED
from harness.measuring.durable import NOT_ASKED
from harness import ROOT
from harness.recorded.record import load, make_record, write_record


# The made-up figures of one repeat, roughly as this machine measures them.
SAMPLE_FIGURES = {
    "raw_ms": 1600,
    "id_ms": 33000,
    "raw_limit_ms": 900,
    "id_write_limit_ms": 16500,
    "id_lookup_limit_ms": 27000,
    "peak_rss_kib": 40000,
}


def sample_record(repeats=None, sink="null", batch=None):
    """A record as bench/run.sh makes it, from made-up figures; of a batch of its own
    unless one is given."""
    repeats = repeats or [dict(SAMPLE_FIGURES, order="idbench first")]
    for repeat in repeats:
        for figure in SYNCED + DURABLE:
            repeat.setdefault(figure, None)
        repeat.setdefault("durable", NOT_ASKED)
        repeat.setdefault("wall_ms", None)
        repeat.setdefault("counters", None)
    context = {key: f"some {key}" for key in CONTEXT_KEYS}
    context.update(
        {
            "filesystem": {"type": "ext4", "source": "/dev/vda", "path": "/work"},
            "free_bytes": 80_000_000_000,
            "load_average": [0.1, 0.2, 0.3],
            "cpus": 2,
            "pinned_cpus": None,
            "sink": sink,
            "repeats": len(repeats),
            "idbench_sha256": "0" * 64,
            "memory_bytes": 24 * 2**30,
            "virtualization": "none",
            "cpu_governor": None,
            "mount_options": "rw,relatime",
            "block_device": {
                "name": "vda",
                "model": None,
                "rotational": False,
                "scheduler": "none",
            },
            "writeback": {
                "dirty_ratio": 20,
                "dirty_background_ratio": 10,
                "dirty_bytes": 0,
                "dirty_background_bytes": 0,
                "dirty_expire_centisecs": 3000,
            },
            "sync": False,
            "transparent_hugepage": {"value": "madvise", "reason": None},
            "cpu_mitigations": {
                "value": {"meltdown": "Not affected", "spectre_v2": "Mitigation: Retpolines"},
                "reason": None,
            },
            "audit_rules": {"value": None, "reason": "auditctl is not installed"},
            "write_cache": (
                {"value": "write back", "reason": None}
                if sink == "disk"
                else {"value": None, "reason": "the null sink writes to no device"}
            ),
        }
    )
    sizes = {"raw_bytes": 6_854_989_100, "id_bytes": 388_968_800}
    calls = {"raw": 205, "id": 100_000_000, "limits": {"raw": 205, "id": 100_000_000}}
    result = {"repeats": repeats, "write_calls": calls, "log": ["repeat 1 of 1"]}
    batch = batch or {
        "id": new_batch_id(),
        "seed": 5489,
        "setups": ["release"],
        "setup": 1,
        "interleave": "setup",
        "repeats": [{"order": [1], "place": 1, "started": "2026-12-20T12:00:00Z"} for _ in repeats],
    }
    return make_record(context, [], sizes, result, batch)


def run_main(main, argv):
    """Runs a main function; its exit status, standard output and standard error."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = main(argv)
        except SystemExit as exit_:
            status = exit_.code
    return status, out.getvalue(), err.getvalue()


class FakeBench:
    """A bench whose every repeat takes `seconds` on a made-up clock, a quarter of it
    for each program (idbench alone: a quarter), and whose figures are `scale` times a
    fixed set; it notes what it was asked to do."""

    def __init__(self, config, clock, seconds=10, scale=1.0, calls=None, stop_after=None):
        self.config = config
        self.stop_after = stop_after
        self.during = None  # something to do during the first repeat
        self.at = {}  # something to do at the start of a repeat, by its number
        self.jitter = None  # with a repeat's number: what its figures are multiplied by
        self.clock = clock
        self.seconds = seconds
        self.scale = scale
        self.log = []
        self.calls = calls if calls is not None else []
        self.rounds = {}  # the programs each repeat was asked to run, by its number
        self.wall_ms = 10**6  # each program's own wall clock, as its record says it
        self.raw_calls = 205  # idbench's into test-raw.dat (a libc++ build makes 411)

    def say(self, line):
        self.log.append(line)

    def warm_up(self, setup=None):
        self.calls.append(("warm-up", self))
        self.say(f"warm-up, {setup}...")

    def pin(self, cpus, tag=""):
        self.calls.append(("pin", tuple(cpus), self))

    def run_repeat(self, number, programs=repeats.PROGRAMS):
        self.calls.append(("repeat", number, self))
        self.rounds[number] = programs
        if number in self.at:
            self.at[number]()
        if number == self.stop_after:
            raise KeyboardInterrupt
        if self.during:
            self.during()
            self.during = None
        self.clock.advance(self.seconds * len(programs) / len(repeats.PROGRAMS))
        repeat = {key: None for key in MEASURED}
        scale = self.scale * (self.jitter(number) if self.jitter else 1)
        repeat.update({key: round(value * scale) for key, value in SAMPLE_FIGURES.items()})
        repeat["peak_rss_kib"] = 40000
        repeat["durable"] = NOT_ASKED
        repeat["order"] = "idbench first" if number % 2 else "limits first"
        repeat["wall_ms"] = {name: self.wall_ms for name in WALL_RUNS}
        repeat["counters"] = None
        if programs != repeats.PROGRAMS:  # one side alone: as Bench makes such a repeat
            parts = [
                ({k: repeat[k] for k in program.figures}, {program.name: self.wall_ms})
                for program in PROGRAMS
                if program.name in programs
            ]
            return repeats.repeat_of(number, parts, limits=getattr(self.config, "limits", None))
        return repeat

    def lead_in_of(self, program):
        pass

    def measure_program(self, program):
        self.calls.append(("program", program, self))
        self.clock.advance(self.seconds / 4)
        own = BY_NAME[program].figures  # each program its own figures, as the runner's
        figures = {
            k: round(SAMPLE_FIGURES[k] * self.scale) if k in SAMPLE_FIGURES else None for k in own
        }
        return figures, {program: self.wall_ms}

    def repeat_of(self, number, parts):
        return repeats.repeat_of(number, parts, limits=getattr(self.config, "limits", None))

    def clear(self):
        self.calls.append(("clear", self))

    def result(self, repeats):
        # As a bench's own: the write calls of the repeats it ran, unknown before one.
        calls = {
            "raw": self.raw_calls,
            "id": 100_000_000,
            "limits": {"raw": 205, "id": 100_000_000},
        }
        if not any(call[0] in ("repeat", "program") for call in self.calls if call[-1] is self):
            calls = {"raw": None, "id": None, "limits": {"raw": None, "id": None}}
        return {"repeats": repeats, "write_calls": calls, "log": self.log}

    def stop_child(self):
        pass

    def lane(self, pair):
        """The setup's bench of another pair at once: its own runs, the setup's log and
        calls (a copy, so that whatever a test made of this one holds for it too)."""
        made = copy.copy(self)
        made.pair, made.rounds = pair, {}
        return made


class Clock:
    """A made-up clock: it stands still until a test moves it. The setups of a duet move
    it from threads of their own: each move is whole, never lost to another."""

    def __init__(self):
        self.now = 0.0
        self.lock = threading.Lock()

    def advance(self, seconds):
        with self.lock:
            self.now += seconds

    def __call__(self):
        return self.now


class Config:
    """A bench's configuration, as much of it as the fake bench reads."""

    sink = "null"


class MadeUpBuilds(unittest.TestCase):
    """bench/run.sh's main over two made-up builds, release and libcxx, in a temporary
    directory (self.dir), each setup's bench made by the test in place of idbench's."""

    default_way = False  # a batch that asks for no way: by setup, not the default

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)
        idbench = self.dir / "idbench"
        idbench.write_bytes(b"a made-up program")
        facts = {"compiler": "g++ 12", "standard_library": "libstdc++", "build_type": "Release"}
        self.builds = {
            preset: (idbench, self.dir / "write_limits", facts) for preset in ("release", "libcxx")
        }
        self.clock = Clock()
        self.made = []

    def run_with(self, argv, bench, sizes=None):
        """main(argv) over the made-up builds and data of sizes (idbench's by default),
        each setup's bench bench(config, progress); its status, output and errors."""
        sizes = sizes or {"raw_bytes": 6_854_989_100, "id_bytes": 388_968_800}
        # One setup at a time unless the test asks for a way: the batches here were made
        # for it, and the default way has tests of its own (a class sets this False).
        way = cpu_options.default_way if self.default_way else lambda *_: ("setup", None, None)
        with mock.patch.object(run, "built", return_value=(self.builds, sizes)):
            with mock.patch.object(run, "Bench", side_effect=bench):
                with mock.patch.object(cpu_options, "default_way", side_effect=way):
                    return run_main(run.main, argv)


class UntilClearBuilds(MadeUpBuilds):
    """MadeUpBuilds for batches run until clear, on the made-up clock."""

    def main(self, argv, scales, jitters=(None, None), stop_at=(None, None), seconds=10, at=None):
        """main with two made-up setups of these scales and jitters, each stopped by
        Ctrl-C at the start of its repeat stop_at (None: never), each program taking
        seconds / 4 on the made-up clock, the first doing what `at` says at the start of
        a repeat ({number: callback})."""

        def bench(config, progress=None):
            index = len(self.made)
            made = FakeBench(config, self.clock, seconds, scales[index], stop_after=stop_at[index])
            made.jitter = jitters[index]
            made.at = dict(at or {}) if index == 0 else {}
            made.wall_ms = seconds * 1000 / 4  # as the clock: a resume takes its pace
            made.raw_calls = (205, 411)[index]  # the two builds' own, as release's and libc++'s
            self.made.append(made)
            return made

        with mock.patch("harness.worked_out.until_clear.time.monotonic", self.clock):
            with mock.patch("harness.measuring.batch.time.monotonic", self.clock):
                return self.run_with(argv, bench)

    def records(self, name="r"):
        """The two setups' records of the batch written to name.json."""
        return [json.loads((self.dir / f"{name}-{n}.json").read_text()) for n in (1, 2)]


def reachable_directory():
    """A new directory every user may enter: under the temporary directory when each of its
    parents lets them through, else under /tmp."""
    for parent in (tempfile.gettempdir(), "/tmp"):
        parts = [Path(parent).resolve(), *Path(parent).resolve().parents]
        if all(part.stat().st_mode & 0o001 for part in parts):
            made = Path(tempfile.mkdtemp(dir=parent))
            made.chmod(0o777)
            return made
    raise unittest.SkipTest("no temporary directory here lets every user in")


def mounted_tmpfs(test, directory, options):
    """Mounts a small tmpfs on directory for the test (root only), unmounted after it;
    False, with the test skipped, where it cannot be mounted."""
    result = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(directory)],
        capture_output=True,
        text=True,
        check=False,
    )
    if result.returncode != 0:
        test.skipTest(f"cannot mount a tmpfs here (needs root): {result.stderr.strip()}")
        return False
    test.addCleanup(subprocess.run, ["umount", "-l", str(directory)], check=False)
    return True


def markdown_tables(text):
    """The cells of every Markdown table in text, in order, the head's first and the
    rule lines left out."""
    tables, current = [], None
    for line in text.splitlines():
        if line.startswith("|"):
            current = [] if current is None else current
            if not line.startswith("|---"):
                current.append(line[2:-2].split(" | "))
        elif current is not None:
            tables.append(current)
            current = None
    if current is not None:
        tables.append(current)
    return tables


def printed_tables(names):
    """The tables bench/compare (for several records) and bench/report (for each) print,
    in the order an HTML page of the records shows them."""
    from harness.commands import compare as compare_cli
    from harness.commands import report as report_cli

    outputs = [run_main(compare_cli.main, names)] if len(names) > 1 else []
    outputs += [run_main(report_cli.main, [name]) for name in names]
    tables = []
    for status, out, err in outputs:
        assert status == 0, err
        tables += markdown_tables(out)
    return tables


# Strings a record could carry that would run, were a page to take them as markup.
HOSTILE_HOST = "<img src=x onerror=\"document.title='ran';window.ran=1\">"
HOSTILE_SETUP = "</script><script>document.title='ran';window.ran=2</script>"
HOSTILE_WARNING = '<b onmouseover="window.ran=3">bold</b> & more'


def hostile_records(directory):
    """Two records in directory whose strings carry markup and script; their paths."""
    record = sample_record()
    record["context"]["host"] = HOSTILE_HOST
    record["context"]["preset"] = HOSTILE_SETUP
    record["context"]["cpu_model"] = HOSTILE_HOST
    record["batch"]["setups"] = [HOSTILE_SETUP]
    record["warnings"].append({"kind": "load", "message": HOSTILE_WARNING})
    path = Path(directory) / "hostile.json"
    write_record(path, record)
    other = copy.deepcopy(record)
    other["context"]["host"] = "quiet"
    other_path = Path(directory) / "other.json"
    write_record(other_path, other)
    return [str(path), str(other_path)]


def docs_text():
    """The text of every page, its whitespace made single spaces: words the docs say,
    however a line wraps them."""
    return " ".join(" ".join(page.read_text(encoding="utf-8").split()) for page in doc_pages())


HEADING = re.compile(r" {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*")
FENCE = re.compile(r" {0,3}(`{3,}|~{3,})")


def page_lines(text):
    """Each line of a Markdown page with what it is: "fenced" inside a fenced code block
    (its fences too), "printed" inside a block a tool printed (its markers too), else
    "text"."""
    fence, printed = None, False
    for line in text.split("\n"):
        opens = FENCE.match(line)
        if fence is None and opens:
            fence = opens.group(1)
            yield line, "fenced"
        elif fence is not None:
            if line.strip().startswith(fence[0] * len(fence)) and not line.strip(fence[0]).strip():
                fence = None
            yield line, "fenced"
        elif line.startswith("<!-- printed by: "):
            printed = True
            yield line, "printed"
        elif printed:
            printed = line != "<!-- end -->"
            yield line, "printed"
        else:
            yield line, "text"


def github_slug(title, seen):
    """The anchor GitHub gives a heading: its text in lower case, all but letters,
    digits, "_", "-" and spaces dropped, each space a "-"; a repeat gets -1, -2, ...
    seen: the anchors the page has given so far, and how often."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", title)
    slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
    anchor = slug
    while anchor in seen:
        seen[slug] += 1
        anchor = f"{slug}-{seen[slug]}"
    seen[anchor] = 0
    return anchor


def headings(text):
    """The headings of a Markdown page in order: (level, title, anchor, printed), printed
    when a tool's output brought it. Fenced code holds none."""
    found, seen = [], {}
    for line, kind in page_lines(text):
        heading = HEADING.fullmatch(line) if kind != "fenced" else None
        if heading:
            title = heading.group(2) or ""
            found.append(
                (len(heading.group(1)), title, github_slug(title, seen), kind == "printed")
            )
    return found


def anchors(page):
    """The anchors of a page's own headings, as GitHub makes them (those of a printed
    output left out: a link is to the page's sections)."""
    text = page.read_text(encoding="utf-8")
    return {anchor for _, _, anchor, printed in headings(text) if not printed}


def pairs_at_once_records(elapsed, rounds, waited=None):
    """Two records of one batch of pairs at once, made from docs/builds-duet-*.json: setup
    B's ID run exp(log) times A's 1000 s in each pair (elapsed: the logs), each run of B
    having waited for a CPU the ms of `waited` (None: none; A never), each pair in its
    round (rounds)."""
    made = []
    for side in (0, 1):
        record = json.loads(json.dumps(load(ROOT / "docs" / f"builds-duet-{side + 1}.json")))
        block = record["batch"]
        block.pop("until_clear")
        repeats = []
        for index, (log, wait) in enumerate(zip(elapsed, waited or [0.0] * len(elapsed))):
            repeat = copy.deepcopy(record["repeats"][index % 5])
            repeat["id_ms"] = 1_000_000 * math.exp(log * side)
            repeat["counters"]["runs"]["id"]["run_delay_ms"] = wait * side
            repeats.append(repeat)
        record["repeats"] = repeats
        places = [block["repeats"][i % 5] for i in range(len(elapsed))]
        pair = [rounds[:i].count(r) + 1 for i, r in enumerate(rounds)]
        block["repeats"] = [dict(p, round=r, pair=n) for p, r, n in zip(places, rounds, pair)]
        block["pairs"] = max(pair)
        made.append(record)
    return made
