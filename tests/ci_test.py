"""Tests of how CI chooses and times its work: the scripts and the presets choose tests by
their CTest labels, never by their names; every test of the build has its labels, each label
its tests; .ci/steps.sh prints each step's seconds and the total, on made-up steps.

    python3 -m unittest discover -s tests -p 'ci_test.py'

IDBENCH_BUILD_DIR, when set, names the build whose tests' labels are checked.
"""

import contextlib
import json
import os
import re
import select
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = os.environ.get("IDBENCH_BUILD_DIR")

# A ctest command that chooses tests by a regex of their names, or a list of names to ignore.
BY_NAME = re.compile(
    r"\bctest\b[^\n;&|]*?\s(-R|-E|-I|--tests-regex|--exclude-regex|--tests-information)[\s=]"
    r"|CTEST_CUSTOM_TESTS_IGNORE"
)


def choices_by_name(script):
    return [match.group(0) for match in BY_NAME.finditer(script.replace("\\\n", " "))]


class TestsChosenByLabel(unittest.TestCase):
    def test_a_choice_by_name_is_found(self):
        cases = [
            ("ctest --preset asan -E '^(TestData\\.|Tools\\.)'", True),
            ("ctest --preset x \\\n  -R '^Tools\\.harness'", True),
            ("  ctest --preset x --exclude-regex=Idbench", True),
            ('echo "set(CTEST_CUSTOM_TESTS_IGNORE a)" >build/CTestCustom.cmake', True),
            ("ctest --preset asan -L '^cxx$' -LE '^whole-program$'", False),
            ('grep -h -E "skipped" "$1"/Testing/Temporary/LastTest.log', False),
            ("ctest --preset x -LE a\ngrep -E b", False),
        ]
        for script, found in cases:
            with self.subTest(script=script):
                self.assertEqual(bool(choices_by_name(script)), found)

    def test_the_scripts_choose_no_test_by_name(self):
        scripts = [path for folder in (".ci", "tools") for path in (ROOT / folder).iterdir()]
        self.assertIn(ROOT / ".ci" / "run", scripts)
        for path in scripts:
            with self.subTest(script=path.name):
                self.assertEqual(choices_by_name(path.read_text()), [])

    def test_the_test_presets_choose_no_test_by_name(self):
        presets = json.loads((ROOT / "CMakePresets.json").read_text())["testPresets"]
        for preset in presets:
            for way in ("include", "exclude"):
                with self.subTest(preset=preset["name"], way=way):
                    self.assertNotIn("name", preset.get("filter", {}).get(way, {}))


# Each label's tests, as the build's tests were when the labels were made.
WHOLE_PROGRAM = {
    "Idbench.CompletesWithTheFullTranscript",
    "Idbench.FailsWhenStandardOutputIsLost",
    "Cases/IdbenchIdFailure.FailsAfterTheRawRunAndThePause/CannotBeWritten"
    "  # GetParam() = CannotBeWritten",
}
FULL_TRANSCRIPT = {"Idbench.CompletesWithTheFullTranscript"}
EACH_BUILD = {"Tools.harness.measuring.repeats", "Tools.harness.measuring.boundaries"}


def listed(argv, environment):
    """The names of the tests ctest lists with argv (-N or --show-only), from ROOT."""
    result = subprocess.run(
        ["ctest", *argv], cwd=ROOT, capture_output=True, text=True, env=environment, check=True
    )
    return result.stdout


@unittest.skipUnless(BUILD, "IDBENCH_BUILD_DIR names no build (it is set when ctest runs this)")
class Labels(unittest.TestCase):
    def setUp(self):
        self.environment = {k: v for k, v in os.environ.items() if k != "IDBENCH_EXCLUDE_LABEL"}
        shown = json.loads(listed(["--show-only=json-v1", "--test-dir", BUILD], self.environment))
        self.labels = {}
        for test in shown["tests"]:
            labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
            self.labels[test["name"]] = set(labels[0] if labels else [])

    def labelled_with(self, label):
        return {name for name, labels in self.labels.items() if label in labels}

    def test_every_test_is_cxx_or_tools_and_each_label_has_its_tests(self):
        known = {"cxx", "tools", "whole-program", "full-transcript", "each-build"}
        for name, labels in self.labels.items():
            with self.subTest(test=name):
                self.assertLessEqual(labels, known)
                in_python = name.startswith("Tools.") or name == (
                    "TestData.DigestAgreesWithAnIndependentGenerator"
                )
                self.assertEqual(labels & {"cxx", "tools"}, {"tools" if in_python else "cxx"})
        self.assertIn("Tools.ci", self.labelled_with("tools"))
        self.assertIn("TestData.MatchesThePinnedDigestOfAllOfIt", self.labelled_with("cxx"))
        cases = [
            ("whole-program", WHOLE_PROGRAM),
            ("full-transcript", FULL_TRANSCRIPT),
            ("each-build", EACH_BUILD),
        ]
        for label, tests in cases:
            with self.subTest(label=label):
                self.assertEqual(self.labelled_with(label), tests)

    @unittest.skipUnless(
        BUILD and Path(BUILD).resolve() == (ROOT / "build" / "release").resolve(),
        "the release preset's build is not the one checked",
    )
    def test_the_test_presets_leave_out_the_labels_the_environment_names(self):
        everything = set(self.labels)
        cases = [
            (None, everything),
            ("^full-transcript$", everything - FULL_TRANSCRIPT),
            ("^whole-program$", everything - WHOLE_PROGRAM),
        ]
        for label, tests in cases:
            with self.subTest(label=label):
                environment = dict(self.environment)
                if label:
                    environment["IDBENCH_EXCLUDE_LABEL"] = label
                names = re.findall(
                    r"^ *Test +#\d+: (.*)$",
                    listed(["--preset", "release", "-N"], environment),
                    re.M,
                )
                self.assertEqual(set(names), tests)


# Two made-up steps, a job beside them started in the first and collected in the second
# ($2, a sh script), $3 run before it is collected; the clock set so that the first step
# takes 100 s and the second 150 s. A stale figure of the job's own seconds is there before.
STEPS = """set -euo pipefail
. "$1"
echo 999 >build/side-job.seconds
step first
start_beside side-job sh -c "$2"
SECONDS=100
step second
eval "$3"
finish_beside side-job
SECONDS=250
steps_passed
"""
# A job still running when a step fails: it says its process id through a FIFO, which the
# failing step reads, so that it fails once the job runs; it keeps the job's and its
# wrapper's (which writes the job's seconds once the job has ended) in build/job.pid.
STILL_RUNNING = (
    "echo $$ >build/started; exec sleep 300",
    'read -r pid <build/started; echo "$pid ${beside_pid[side-job]}" >build/job.pid; false',
)


def wait_ended(pid, seconds):
    """Whether the process pid ends within seconds (a pidfd polled, no reaping)."""
    try:
        pidfd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([pidfd], [], [], seconds)[0])
    finally:
        os.close(pidfd)


class StepTimes(unittest.TestCase):
    def run_steps(self, job, before_collecting):
        """The run's result, and whether the job it left running ended within 30 s of it."""
        with tempfile.TemporaryDirectory() as work:
            build = Path(work) / "build"
            build.mkdir()
            os.mkfifo(build / "started")
            result = subprocess.run(
                ["bash", "-c", STEPS, "steps", str(ROOT / ".ci" / "steps.sh"), job]
                + [before_collecting],
                cwd=work,
                capture_output=True,
                text=True,
                timeout=60,
                check=False,
            )
            kept = build / "job.pid"
            if not kept.exists():
                return result, None
            pids = [int(pid) for pid in kept.read_text().split()]
            ended = all(wait_ended(pid, 30) for pid in pids)
            for pid in pids if not ended else []:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            return result, ended

    def table(self, stdout):
        """The steps' rows (number: seconds, name), the total, the jobs' rows."""
        rows = dict(
            (int(number), (int(seconds), name))
            for number, seconds, name in re.findall(r"^ +(\d+) +(\d+)  (.+)$", stdout, re.M)
        )
        total = re.search(r"^ *total +(\d+)$", stdout, re.M)
        jobs = re.findall(r"^side-job +(\S+) +(\S+) +(\S+) +(\S+)$", stdout, re.M)
        return rows, int(total.group(1)) if total else None, jobs

    def test_each_step_s_seconds_and_the_total_passed_or_failed(self):
        # (the job, a command before it is collected, CI's exit status, what standard error
        # says, whether the job was collected)
        failed = "CI FAILED at step: 2. second (exit 1)\n"
        cases = [
            ("echo from the job", "true", 0, "", True),
            (
                "echo from the job; exit 3",
                "true",
                1,
                "=== side-job failed (exit 3)\n" + failed,
                True,
            ),
            (*STILL_RUNNING, 1, failed, False),
        ]
        for job, before_collecting, status, stderr, collected in cases:
            with self.subTest(job=job, before_collecting=before_collecting):
                result, ended = self.run_steps(job, before_collecting)
                # CI's end ends the job it has not collected.
                self.assertIn(ended, (None, True), "the job still runs 30 s after CI's end")
                self.assertEqual((result.returncode, result.stderr), (status, stderr))
                self.assertIn("=== 1. first (", result.stdout)
                self.assertIn("=== 2. second (", result.stdout)
                self.assertEqual("from the job" in result.stdout, collected)
                self.assertEqual(result.stdout.endswith("CI passed: all 2 steps\n"), status == 0)
                rows, total, jobs = self.table(result.stdout)
                self.assertEqual(sorted(rows), [1, 2])
                self.assertEqual((rows[1][1], rows[2][1]), ("first", "second"))
                # Within 10 s of the clock set: a busy machine's pauses, not a step's own
                # seconds counted from CI's start (250 s for the second when it passes).
                self.assertAlmostEqual(rows[1][0], 100, delta=10)
                self.assertAlmostEqual(rows[2][0], 150 if status == 0 else 0, delta=10)
                self.assertAlmostEqual(total, 250 if status == 0 else 100, delta=10)
                self.assertEqual(len(jobs), 1)
                started_in, collected_in, seconds, waited = jobs[0]
                self.assertEqual((started_in, collected_in), ("1", "2" if collected else "-"))
                if collected:
                    self.assertLess(max(int(seconds), int(waited)), 10)
                else:
                    # Still running when the table is made, ended after it.
                    self.assertEqual(seconds, "-")
                    self.assertEqual(waited, "-")


if __name__ == "__main__":
    unittest.main()
