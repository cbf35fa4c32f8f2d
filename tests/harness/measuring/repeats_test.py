"""Tests of harness.measuring.repeats that need no measurement: idbench's figures, write_limits.

WRITE_LIMITS, when set, names a built write_limits to check as well."""

import contextlib
import inspect
import io
import itertools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import jsonschema

from fixtures import Clock, Config, FakeBench
from harness import ROOT, BenchError
from harness.recorded.record import RECORD_VERSION, schema_path
from harness.recorded.programs import round_programs
from harness.measuring import batch
from harness.measuring.launching import launch, launch_report, launched_pid, peak_rss_of
from harness.measuring.program_runs import parse_idbench_output
from harness.measuring.repeats import Bench, BenchConfig, BenchInterface, agreed_write_calls
from harness.measuring import setups
from harness.measuring.durable import NO_DISK, NOT_ASKED
from harness.measuring.sink import Sink


class Parsing(unittest.TestCase):
    def test_idbench_figures(self):
        output = b"abc\nRAW:1622ms\n\nPress any key to continue...ID :33167ms\n"
        self.assertEqual(parse_idbench_output(output), (1622, 33167))
        self.assertEqual(
            parse_idbench_output(b"abc\n\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1\n"), (None, None)
        )
        self.assertEqual(parse_idbench_output(b"RAW:-3ms\nID :0ms\n"), (-3, 0))

    @unittest.skipUnless(os.environ.get("WRITE_LIMITS"), "WRITE_LIMITS names no build")
    def test_write_limits_tells_its_build_and_fails_without_standard_output(self):
        write_limits = os.environ["WRITE_LIMITS"]
        context = setups.run_tool([write_limits, "--context"])
        self.assertEqual(sorted(context), ["build_type", "compiler", "standard_library"])
        self.assertTrue(all(context.values()))
        with open("/dev/full", "w", encoding="ascii") as full:
            result = subprocess.run(
                [write_limits, "--sizes"],
                stdout=full,
                stderr=subprocess.PIPE,
                text=True,
                check=False,
            )
        self.assertEqual(result.returncode, 1)
        self.assertIn("standard output could not be written", result.stderr)


class Building(unittest.TestCase):
    """The configure step runs only when the preset's build is not configured since the
    presets last changed; building alone brings a configured build up to date."""

    def test_configured_builds_are_built_only(self):
        root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, root)
        presets = root / "CMakePresets.json"
        presets.write_text("{}")
        made = root / "build" / "release"
        configure = ["cmake", "--preset", "release"]
        build = ["cmake", "--build", "--preset", "release", "--target", "idbench", "write_limits"]
        # (case, the files the build has, the cache's age against the presets in s, commands)
        cases = [
            ("never configured", [], 0, [configure, build]),
            ("configured since", ["CMakeCache.txt", "Makefile"], 0, [build]),
            ("configured with Ninja", ["CMakeCache.txt", "build.ninja"], 0, [build]),
            ("the presets changed since", ["CMakeCache.txt", "Makefile"], -1, [configure, build]),
            ("its generation failed", ["CMakeCache.txt"], 0, [configure, build]),
        ]
        for name, files, age, commands in cases:
            with self.subTest(name):
                shutil.rmtree(root / "build", ignore_errors=True)
                made.mkdir(parents=True)
                for file in files:
                    (made / file).write_text("")
                now = presets.stat().st_mtime
                if files:
                    os.utime(made / "CMakeCache.txt", (now + age, now + age))
                ran = []

                def run(command, **keywords):
                    ran.append(command)
                    return subprocess.CompletedProcess(command, 0, "", "")

                with mock.patch.object(setups, "ROOT", root), mock.patch.object(
                    setups.subprocess, "run", side_effect=run
                ):
                    found = setups.build("release")
                self.assertEqual(ran, commands)
                self.assertEqual(found, (made / "idbench", made / "bench" / "write_limits"))


class WriteCalls(unittest.TestCase):
    """Each repeat keeps its own write calls; the record's are those they agree on."""

    def repeat(self, raw=205, id_=100_000_000, limit_raw=205, limit_id=100_000_000):
        return {"idbench": {"raw": raw, "id": id_}, "limits": {"raw": limit_raw, "id": limit_id}}

    def test_repeats_that_agree_give_their_counts(self):
        cases = [
            ([self.repeat(), self.repeat()], (205, 100_000_000, 205, 100_000_000)),
            # A count /proc did not give (None) is no disagreement.
            ([self.repeat(raw=None), self.repeat()], (205, 100_000_000, 205, 100_000_000)),
            ([self.repeat(raw=None, id_=None)], (None, None, 205, 100_000_000)),
            ([], (None, None, None, None)),
        ]
        for repeats, (raw, id_, limit_raw, limit_id) in cases:
            with self.subTest(repeats=repeats):
                self.assertEqual(
                    agreed_write_calls(repeats),
                    {"raw": raw, "id": id_, "limits": {"raw": limit_raw, "id": limit_id}},
                )

    def test_repeats_that_disagree_fail_the_run(self):
        cases = [
            (
                [self.repeat(), self.repeat(raw=206)],
                "idbench's write calls into test-raw.dat differ from one repeat to another "
                "(205 in repeat 1, 206 in repeat 2): the count is unsound",
            ),
            (
                [self.repeat(), self.repeat(), self.repeat(limit_id=99_999_999)],
                "the ID write limit's write calls differ from one repeat to another "
                "(100000000 in repeat 1, 100000000 in repeat 2, 99999999 in repeat 3): the "
                "count is unsound",
            ),
        ]
        for repeats, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(BenchError) as raised:
                    agreed_write_calls(repeats)
                self.assertEqual(str(raised.exception), message)


class Sync(unittest.TestCase):
    def test_an_fsync_is_timed_only_with_sync(self):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        (work / "test-raw.dat").write_bytes(b"abc" * 1000)
        for sync, expected in ((True, float), (False, type(None))):
            with self.subTest(sync=sync):
                sink = Sink("disk", sync, work)
                self.assertIsInstance(sink.timed_sync("test-raw.dat"), expected)
        with self.assertRaises(FileNotFoundError):
            Sink("disk", True, work).timed_sync("missing.dat")


MIB = 1024
# A program whose peak resident memory is known: its interpreter (a few MiB) and the
# bytes it fills, every page of them touched.
FILLS = [sys.executable, "-I", "-S", "-c", "import sys; b = b'x' * (int(sys.argv[1]) << 20)"]


class PeakMemory(unittest.TestCase):
    """A program's own peak memory, not the harness's."""

    def test_a_program_of_known_peak_memory(self):
        for mib in (64, 256):
            with self.subTest(mib=mib):
                peak = peak_rss_of(FILLS + [str(mib)])
                self.assertGreater(peak, mib * MIB)
                self.assertLess(peak, (mib + 24) * MIB)

    def test_the_harness_memory_does_not_count(self):
        # The harness grows far past the program: started straight from here, the
        # program's figure would start from this process's 512 MiB.
        ballast = b"y" * (512 << 20)
        peak = peak_rss_of(FILLS + ["32"])
        self.assertLess(peak, 64 * MIB)
        self.assertGreater(len(ballast), peak)

    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "GNU time is not installed")
    def test_it_agrees_with_gnu_time(self):
        with tempfile.NamedTemporaryFile("r") as out:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *FILLS, "128"], check=True)
            gnu_time = int(out.read().split()[-1])
        peak = peak_rss_of(FILLS + ["128"])
        self.assertLess(abs(peak - gnu_time), 0.03 * gnu_time, (peak, gnu_time))

    def test_the_launcher_reports_the_program_and_its_status(self):
        child, report = launch(["sh", "-c", "printf abc; exit 3"], stdout=subprocess.PIPE)
        pid = launched_pid(report)
        out, _ = child.communicate()
        ended = launch_report(report)
        self.assertIsInstance(pid, int)
        self.assertNotEqual(pid, child.pid)
        self.assertEqual((out, ended["status"], child.returncode), (b"abc", 3, 3))
        if ended["io"] is not None:  # where /proc/PID/io is readable
            self.assertEqual(ended["io"][1], 3)  # the three bytes it wrote
        child, report = launch(["/nonexistent/program"], stderr=subprocess.PIPE)
        launched_pid(report)
        _, err = child.communicate()
        self.assertEqual(launch_report(report)["status"], 127)
        self.assertIn(b"cannot start /nonexistent/program", err)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "not root: no other user")
    def test_the_launcher_counts_the_writes_of_another_users_program(self):
        """As any user but root, whom a zombie's /proc/PID/io is refused to: its counts
        come from its exit, or a user's record would lack the write calls."""
        scope = Path("/proc/sys/kernel/yama/ptrace_scope")
        if scope.exists() and int(scope.read_text()) >= 2:
            self.skipTest(f"Yama's ptrace_scope is {scope.read_text().strip()}: only root traces")
        python = shutil.which("python3", path="/usr/bin:/bin")
        if python is None:
            self.skipTest("no python3 in /usr/bin or /bin for another user")
        with tempfile.TemporaryDirectory() as place:
            os.chmod(place, 0o755)
            launcher = Path(place) / "launcher.py"
            shutil.copy(ROOT / "bench" / "launcher.py", launcher)
            os.chmod(launcher, 0o644)
            read_end, write_end = os.pipe()
            command = [python, "-I", "-S", str(launcher), str(write_end), "-", "any"]
            done = subprocess.run(
                [*command, "sh", "-c", "printf abc"],
                capture_output=True,
                pass_fds=[write_end],
                user=65534,
                group=65534,
                timeout=30,
                check=False,
            )
            os.close(write_end)
            with os.fdopen(read_end) as report:
                lines = report.read().splitlines()
        self.assertEqual((done.returncode, done.stdout), (0, b"abc"), done.stderr)
        written = [line.split() for line in lines if line.startswith("io ")]
        self.assertEqual([int(fields[2]) for fields in written], [3], lines)

    def test_ctrl_c_ends_the_program_and_the_launcher_reports_it(self):
        """SIGINT to the process group, as a terminal's Ctrl-C sends it: the program ends
        by it, the launcher reports status 130 without a traceback; a program started
        with SIGINT ignored keeps ignoring it."""
        for ignored, status in ((False, 130), (True, 0)):
            with self.subTest(ignored=ignored):
                # The program says it started (exec done), then waits for its input to
                # end: the signal is sent to a program surely running, and one that
                # ignores it ends only once told, however slow the machine.
                child, report = launch(
                    ["sh", "-c", "echo started; read line; exit 0"],
                    stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    start_new_session=True,
                    preexec_fn=(lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
                    if ignored
                    else None,
                )
                launched_pid(report)
                self.assertEqual(child.stdout.readline(), b"started\n")
                os.killpg(child.pid, signal.SIGINT)
                _, err = child.communicate(timeout=60)
                self.assertEqual(err, b"")
                self.assertEqual(
                    (launch_report(report)["status"], child.returncode), (status, status)
                )


AFFINITY = [sys.executable, "-I", "-S", "-c", "import os; print(sorted(os.sched_getaffinity(0)))"]


class Pinning(unittest.TestCase):
    """The launcher pins the program it starts, not itself, to the CPUs given."""

    def affinity_through_launcher(self, cpus):
        child, report = launch(AFFINITY, cpus, stdout=subprocess.PIPE, text=True)
        launched_pid(report)
        out, _ = child.communicate()
        return out.strip(), launch_report(report)["status"]

    def test_the_program_runs_on_the_cpus_given_and_only_there(self):
        allowed = sorted(os.sched_getaffinity(0))
        cases = [([allowed[-1]], str([allowed[-1]])), (None, str(allowed))]
        if len(allowed) > 2:
            cases.append((allowed[:2], str(allowed[:2])))
        for cpus, expected in cases:
            with self.subTest(cpus=cpus):
                self.assertEqual(self.affinity_through_launcher(cpus), (expected, 0))

    def test_a_cpu_that_does_not_exist_ends_the_launcher_with_127(self):
        child, report = launch(
            AFFINITY, [os.cpu_count()], stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        launched_pid(report)
        out, err = child.communicate()
        self.assertEqual((out, launch_report(report)["status"]), (b"", 127))
        self.assertIn(b"launcher: cannot start", err)


# Made-up programs, each noting what it is, where it works and its CPUs in the name of
# an empty file in LOG (a written note would count among idbench's bytes): idbench
# writes 10 bytes into its RAW file and 20 into its ID file around its pause, as the
# real one does at full size; write_limits prints a figure for each limit.
NOTE = """import os, sys, time
def note(program, work):
    cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))))
    name = f"{time.monotonic_ns():020d} {program} {os.path.basename(work)} {cpus}"
    open(os.path.join(LOG, name), "x").close()
"""
FAKE_IDBENCH = """note("idbench", os.getcwd())
with open("test-raw.dat", "wb") as raw:
    raw.write(b"r" * 10)
sys.stdout.write("RAW:5ms\\n\\nPress any key to continue...")
sys.stdout.flush()
sys.stdin.readline()
with open("test-id.dat", "wb") as ids:
    ids.write(b"i" * 20)
sys.stdout.write("ID :7ms\\n")
"""
FAKE_WRITE_LIMITS = """work, limit = sys.argv[1:]
note(limit, work)
with open(os.path.join(work, f"limit-{limit}.dat"), "wb") as out:
    out.write(b"x" * 10)
ms = {"raw": 3, "id-write": 4, "id-lookup": 6}[limit]
print(f"{limit} bytes=10 writes=1 ns={ms * 10**6} ms={ms}")
"""


class ProgramInterleave(unittest.TestCase):
    """Real benches with made-up programs, interleaved by program: each program of every
    setup back to back, in its setup's own directory, pinned, with the disk sink's
    lead-in before each ID limit."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)
        self.log = self.dir / "log"
        for name, text in (("idbench", FAKE_IDBENCH), ("write_limits", FAKE_WRITE_LIMITS)):
            script = self.dir / name
            script.write_text(f"#!{sys.executable}\nLOG = {str(self.log)!r}\n{NOTE}{text}")
            script.chmod(0o755)

    def benches(self, sink="null", **config):
        """Setups a and b's benches of the made-up programs, each in a new directory of
        its own, the programs' log empty; config: the rest of their BenchConfig."""
        for path in (self.log, self.dir / "a", self.dir / "b"):
            shutil.rmtree(path, ignore_errors=True)
        self.log.mkdir()
        made = []
        for setup in ("a", "b"):
            work = self.dir / setup
            work.mkdir()
            made.append(
                Bench(
                    BenchConfig(
                        sink,
                        False,
                        work,
                        idbench=self.dir / "idbench",
                        write_limits=self.dir / "write_limits",
                        sizes={"raw_bytes": 10, "id_bytes": 20},
                        **config,
                    )
                )
            )
        return made

    def run_batch(self, interleave="program", until=None, **config):
        """Setups a and b's batch of two rounds, interleaved so and stopped by until
        (None: the two rounds whole); config: their benches' (benches)."""
        benches = self.benches(**config)
        with contextlib.redirect_stderr(io.StringIO()):
            return batch.run_batch(benches, ["a", "b"], 2, 11, interleave=interleave, until=until)

    def noted(self):
        """The programs the made-up programs' log noted, by their command, sorted."""
        return sorted(name.split()[1] for name in os.listdir(self.log))

    def test_each_program_runs_in_its_setups_directory_pinned_in_the_shuffled_order(self):
        pinned = [max(os.sched_getaffinity(0))]
        # On the disk sink each ID limit starts right after an uncounted RAW limit.
        lead_ins = {"null": {}, "disk": {"id-write": ["raw"], "id-lookup": ["raw"]}}
        commands = {
            "idbench": "idbench",
            "raw_limit": "raw",
            "id_write_limit": "id-write",
            "id_lookup_limit": "id-lookup",
        }
        for sink in ("null", "disk"):
            with self.subTest(sink=sink):
                results, blocks = self.run_batch(sink=sink, cpus=pinned)
                expected = ["raw a", "raw b"]  # the warm-ups
                for repeat in batch.program_orders(2, 2, 11):
                    for program, order in repeat:
                        for index in order:
                            command = commands[program]
                            for run in lead_ins[sink].get(command, []) + [command]:
                                expected.append(f"{run} {'ab'[index]}")
                notes = [name.split()[1:] for name in sorted(os.listdir(self.log))]
                self.assertEqual([f"{program} {work}" for program, work, _ in notes], expected)
                self.assertEqual({cpus for _, _, cpus in notes}, {str(pinned[0])})
                for result in results:
                    self.assertEqual(len(result["repeats"]), 2)
                    for repeat in result["repeats"]:
                        figures = [repeat[key] for key in ("raw_ms", "id_ms", "raw_limit_ms")]
                        figures += [repeat["id_write_limit_ms"], repeat["id_lookup_limit_ms"]]
                        self.assertEqual(figures, [5, 7, 3, 4, 6])
                    self.assertEqual(
                        [r["order"] for r in result["repeats"]], ["idbench first", "limits first"]
                    )
                # Every output file cleared after each program; idbench's console is small.
                for setup in ("a", "b"):
                    names = [path.name for path in (self.dir / setup).iterdir()]
                    self.assertEqual(names, ["idbench.out"])
                self.assertEqual([block["interleave"] for block in blocks], ["program"] * 2)


class IdbenchAlone:
    """A stopping rule that asks for the limits in every round but the second."""

    planned = 2

    def programs(self, number):
        return round_programs(number != 2)

    def limits_rounds(self, first, last):
        return sum(1 for number in range(first, last + 1) if number != 2)

    owed = False  # no round of the limits alone after idbench's

    def rounds_after(self, rounds):
        return 0

    def __call__(self, number, results, round_seconds=None):
        return False


class RoundsOfIdbenchAlone(ProgramInterleave):
    """A round that runs idbench alone, interleaved either way: no limit starts, and its
    repeat holds their figures, wall clock and counters null, saying why."""

    def test_a_round_without_the_limits_runs_none_and_says_so(self):
        schema = json.loads(schema_path(RECORD_VERSION).read_text())
        properties = schema["$defs"]["repeat"]["properties"]
        # A null setup's repeats have no durable points in any round, whatever the
        # limits; nor have any without --durable.
        blocks = {None: NOT_ASKED, 0.5: NO_DISK}
        for interleave, seconds in itertools.product(("setup", "program"), blocks):
            with self.subTest(interleave=interleave, durable_seconds=seconds):
                results, _ = self.run_batch(interleave, IdbenchAlone(), durable_seconds=seconds)
                # The warm-ups, round 1's four programs of each setup, round 2's idbench.
                self.assertEqual(
                    self.noted(),
                    sorted(["raw"] * 4 + ["id-write", "id-lookup"] * 2 + ["idbench"] * 4),
                )
                for result in results:
                    second = result["repeats"][1]
                    figures = [second[key] for key in ("raw_ms", "id_ms", "raw_limit_ms")]
                    figures += [second["id_write_limit_ms"], second["id_lookup_limit_ms"]]
                    self.assertEqual(figures, [5, 7, None, None, None])
                    self.assertEqual(second["order"], "idbench alone")
                    self.assertEqual(
                        second["absent"]["programs"],
                        ["raw_limit", "id_write_limit", "id_lookup_limit"],
                    )
                    self.assertEqual(second["wall_ms"]["id_lookup_limit"], None)
                    self.assertEqual(set(second["counters"]["runs"]["raw_limit"].values()), {None})
                    self.assertIsNone(second["counters"]["processes"]["raw_limit"])
                    self.assertNotIn("absent", result["repeats"][0])
                    durable = [repeat["durable"] for repeat in result["repeats"]]
                    self.assertEqual(durable, [blocks[seconds]] * 2)
                    # (The made-up programs' counters are no real ones: those parts alone.)
                    for part in ("absent", "wall_ms", "order"):
                        jsonschema.validate(second[part], properties[part])


class LimitsAlone(IdbenchAlone):
    """A stopping rule that asks for the limits alone in the second round (--limits once's)."""

    def programs(self, number):
        return round_programs(True, idbench=number != 2)


class RoundsOfTheLimitsAlone(ProgramInterleave):
    """A round of the limits alone, interleaved either way: idbench does not start, and
    its repeat holds idbench's figures and wall clock null, saying why by the rule."""

    def test_a_round_of_the_limits_alone_runs_no_idbench_and_says_so(self):
        for interleave in ("setup", "program"):
            with self.subTest(interleave=interleave):
                results, _ = self.run_batch(interleave, LimitsAlone(), limits="once")
                # The warm-ups, round 1's four programs of each setup, round 2's limits.
                self.assertEqual(
                    self.noted(),
                    sorted(["raw"] * 6 + ["id-write", "id-lookup"] * 4 + ["idbench"] * 2),
                )
                for result in results:
                    second = result["repeats"][1]
                    self.assertEqual((second["raw_ms"], second["id_ms"]), (None, None))
                    self.assertIsNotNone(second["raw_limit_ms"])
                    self.assertIsNotNone(second["id_lookup_limit_ms"])
                    self.assertEqual(second["order"], "limits alone")
                    self.assertEqual(second["absent"]["programs"], ["idbench"])
                    self.assertIn("this round ran the limits alone", second["absent"]["reason"])
                    self.assertIsNone(second["wall_ms"]["idbench"])


class TheFakeBenchIsABench(unittest.TestCase):
    def test_both_declare_the_interface_with_the_same_signatures(self):
        interface = BenchInterface
        methods = [
            name
            for name, value in vars(interface).items()
            if callable(value) and not name.startswith("_")
        ]
        self.assertIn("measure_program", methods)
        for name in methods:
            expected = inspect.signature(getattr(interface, name))
            for bench in (Bench, FakeBench):
                with self.subTest(bench=bench.__name__, method=name):
                    self.assertEqual(inspect.signature(getattr(bench, name)), expected)
        self.assertIsInstance(FakeBench(Config(), Clock()), interface)
        config = BenchConfig("null", False, Path("/nonexistent"))
        self.assertIsInstance(Bench(config), interface)


if __name__ == "__main__":
    unittest.main()
