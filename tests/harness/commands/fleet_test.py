"""Tests of the fleet's playbook (bench/fleet/bench.yml), run by Ansible against hosts on
this machine only, in a copy of the project whose bench/run.sh and tools/install-deps
are stand-ins: what it fetches, where, what it never overwrites, and how it names the
hosts that fail. The real bench/run.sh on a fleet is .ci/check-fleet's."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from fixtures import sample_record
from harness import ROOT

# A bench/run.sh that writes a sample record (bench/stand_in_record.json, of a batch of its
# own) as the machine it is told, after its progress line and half a second (or the
# seconds in DIR/sleep); or refuses a DIR named "full" as the real one does a DIR without
# room; or, given a batch id in DIR/batch-id, makes a record of that batch. Given
# DIR/hold, it waits once started (DIR/held says so) until DIR/go is there, for at most
# the seconds in DIR/hold: a test acts on the run while it is surely going.
STAND_IN_RUN = """\
#!/bin/sh
exec python3 "$(dirname "$0")/stand_in_run.py" "$@"
"""
STAND_IN_RUN_PY = """\
import argparse, json, secrets, sys, time
from pathlib import Path
parser = argparse.ArgumentParser()
for option in ("--sink", "--repeat", "--machine", "--json"):
    parser.add_argument(option)
parser.add_argument("dir")
args = parser.parse_args()
# When each run starts and ends, one line each, to tell whether two overlapped.
with open(Path(args.dir).parent / "runs.log", "a") as log:
    log.write(f"start {time.time()}\\n")
print("repeat 1 of 1, setup A (stand-in, null sink): 0 s elapsed, about 1 s left",
      file=sys.stderr, flush=True)
sleep = Path(args.dir) / "sleep"
record = json.loads((Path(__file__).parent / "stand_in_record.json").read_text())
record["batch"]["id"] = secrets.token_hex(8)  # a batch of its own, as each run's
record["machine"]["name"] = args.machine
record["context"]["date"] = "2026-12-21T01:00:00Z"
# A checkpointed record, not complete, while it runs, as the real one writes them.
if (Path(args.dir) / "checkpoint").exists():
    Path(args.json).write_text(json.dumps(dict(record, complete=False)))
hold = Path(args.dir) / "hold"
if hold.exists():
    (Path(args.dir) / "held").touch()
    until = time.monotonic() + float(hold.read_text())
    while not (Path(args.dir) / "go").exists():
        if time.monotonic() > until:
            print(f"stand-in: held {hold.read_text()} s and never let go", file=sys.stderr)
            sys.exit(4)
        time.sleep(0.05)
time.sleep(float(sleep.read_text()) if sleep.exists() else 0.5)
with open(Path(args.dir).parent / "runs.log", "a") as log:
    log.write(f"end {time.time()}\\n")
if Path(args.dir).name == "full":
    print(f"bench/run.sh: not enough space in {args.dir}: needs 7.3 GB, has 0.0 GB free",
          file=sys.stderr)
    sys.exit(2)
pinned = Path(args.dir) / "batch-id"
if pinned.exists():
    record["batch"]["id"] = pinned.read_text().strip()
# A run stopped part way, as a checkpointed record says it: then its exit status.
stopped = (Path(args.dir) / "stopped").exists()
if stopped:
    record["complete"] = False
Path(args.json).write_text(json.dumps(record))
sys.exit(3 if stopped else 0)
"""
BATCH = "0123456789abcdef"
# ssh, each of its calls logged in DIR/calls (DIR its own directory); a call whose number
# DIR/drop lists (one a line) ends as a connection dropped ends, exit 255, and connects
# nowhere: what Ansible's connection sees of a link that drops one.
STAND_IN_SSH = """\
#!/bin/sh
here=$(dirname "$0")
echo "$*" >>"$here/calls"
if grep -qx "$(wc -l <"$here/calls")" "$here/drop" 2>/dev/null; then
  echo "Connection closed by the stand-in ssh" >&2
  exit 255
fi
exec ssh "$@"
"""


def stand_in_ssh(directory, drop=()):
    """STAND_IN_SSH in directory, dropping the calls numbered in drop; its path."""
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "drop").write_text("".join(f"{number}\n" for number in drop))
    (directory / "ssh").write_text(STAND_IN_SSH)
    (directory / "ssh").chmod(0o755)
    return directory / "ssh"


def ssh_calls(directory):
    calls = directory / "calls"
    return calls.read_text().splitlines() if calls.exists() else []


def git(repo, *args):
    subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True)


NEEDS = unittest.skipUnless(
    shutil.which("ansible-playbook") and shutil.which("git"),
    "needs ansible-playbook and git (tools/install-deps fleet)",
)
LOCAL = "ansible_connection=local ansible_python_interpreter=/usr/bin/python3"


def stand_in_project(top):
    """A copy of the project's playbook, compare and harness, with stand-ins for
    bench/run.sh and tools/install-deps, committed: what the hosts get."""
    project = top / "project"
    (project / "tools").mkdir(parents=True)
    shutil.copytree(
        ROOT / "bench" / "fleet",
        project / "bench" / "fleet",
        ignore=shutil.ignore_patterns("*.pyc"),
    )
    for name in ("python", "harness"):
        (project / "bench" / name).symlink_to(ROOT / "bench" / name)
    for name in ("compare", "report"):
        shutil.copy(ROOT / "bench" / name, project / "bench")
    # What the hosts' users run needs nothing outside the project: they may not enter
    # the directory of this one.
    scripts = {
        "bench/run.sh": STAND_IN_RUN,
        "bench/stand_in_run.py": STAND_IN_RUN_PY,
        "bench/stand_in_record.json": json.dumps(sample_record()),
        # What is missing: none, or what the host's ~/missing names.
        "tools/install-deps": '#!/bin/sh\n[ "$1" = --missing ] && cat "$HOME/missing" 2>/dev/null\n'
        "exit 0\n",
    }
    for name, text in scripts.items():
        (project / name).write_text(text)
        (project / name).chmod(0o755)
    git(project, "init", "-q")
    git(project, "add", ".")
    git(project, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "fleet")
    return project


def play(top, hosts, results, cwd=None, options=""):
    """The playbook of the project in top against hosts (inventory lines of host name
    and variables; each gets a DIR and a checkout of its own), null sink, 1 repeat."""
    lines = []
    for host, variables in hosts.items():
        work = top / "dirs" / host
        work.mkdir(parents=True, exist_ok=True)
        lines.append(f"{host} bench_dir={work} checkout={top}/checkouts/{host} {variables}")
    inventory = top / f"inventory-{results.name}.ini"
    inventory.write_text("\n".join(lines) + "\n")
    env = dict(
        os.environ, ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_NOCOLOR="1", ANSIBLE_FORKS="10"
    )
    return run_playbook(top, inventory, "bench.yml", f"results={results} {options}", env, cwd=cwd)


def playbook_command(top, inventory, playbook, options, wrap=()):
    """One of the project's playbooks in top (bench/fleet/PLAYBOOK), null sink, 1 repeat,
    a look at each run every second; wrap: the command it runs in."""
    return [
        *wrap,
        "ansible-playbook",
        "-i",
        str(inventory),
        str(top / "project" / "bench" / "fleet" / playbook),
        "-e",
        f"sink=null repeat=1 poll_every=1 {options}",
    ]


def run_playbook(top, inventory, playbook, options, env, wrap=(), cwd=None):
    """The playbook of playbook_command run to its end."""
    return subprocess.run(
        playbook_command(top, inventory, playbook, options, wrap),
        capture_output=True,
        text=True,
        env=env,
        cwd=cwd,
        check=False,
        timeout=600,
    )


def failed_hosts_line(played):
    return next((line for line in played.stdout.splitlines() if "hosts failed:" in line), "")


@NEEDS
class Fleet(unittest.TestCase):
    """Six hosts: two that work, four that fail each its own way."""

    @classmethod
    def setUpClass(cls):
        cls.top = Path(tempfile.mkdtemp())
        stand_in_project(cls.top)
        cls.results = cls.top / "results"
        again = cls.top / "dirs" / "again"
        again.mkdir(parents=True)
        (again / "batch-id").write_text(BATCH)
        # A record fetched before, where the host "again" will want to put its own.
        cls.kept = cls.results / "m-again" / f"20261221T010000Z-{BATCH}.json"
        cls.kept.parent.mkdir(parents=True)
        earlier = sample_record()
        earlier["machine"]["name"] = "m-again"
        cls.kept.write_text(json.dumps(earlier))
        cls.kept_text = cls.kept.read_text()
        # A whole record of the batch a run that stops part way makes again.
        stops = cls.top / "dirs" / "stops"
        stops.mkdir(parents=True)
        (stops / "batch-id").write_text(BATCH)
        (stops / "stopped").touch()
        cls.whole = cls.results / "m-stops" / f"20261221T010000Z-{BATCH}.json"
        cls.whole.parent.mkdir(parents=True)
        cls.whole.write_text(cls.kept_text)
        # A run of 3 s, looked at each second: the play waits for it.
        (cls.top / "dirs" / "a").mkdir(parents=True)
        (cls.top / "dirs" / "a" / "sleep").write_text("3")
        hosts = {
            "a": f"bench_machine=m-a {LOCAL}",
            "b": f"bench_machine=m-b {LOCAL}",
            "full": f"bench_machine=m-full {LOCAL}",
            "again": f"bench_machine=m-again {LOCAL}",
            "dotdot": f"bench_machine=.. {LOCAL}",
            "stops": f"bench_machine=m-stops {LOCAL}",
            # Nothing listens on the discard port of the loopback address.
            "gone": "ansible_host=127.0.0.1 ansible_port=9 ansible_connection=ssh"
            f" ansible_ssh_executable={stand_in_ssh(cls.top / 'ssh-gone')}",
        }
        cls.played = play(cls.top, hosts, cls.results)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def test_each_record_is_fetched_into_its_machines_directory(self):
        for machine in ("m-a", "m-b"):
            with self.subTest(machine=machine):
                found = list((self.results / machine).glob("*.json"))
                self.assertEqual(len(found), 1, self.played.stdout)
                self.assertRegex(found[0].name, r"^20261221T010000Z-[0-9a-f]{16}\.json$")
                self.assertEqual(json.loads(found[0].read_text())["machine"]["name"], machine)

    def test_the_records_are_compared_with_no_verdict_across_machines(self):
        comparison = (self.results / "comparison.md").read_text()
        self.assertIn("| m-a |", comparison)
        self.assertIn("| m-b |", comparison)
        self.assertIn("another machine", comparison)
        self.assertIn("Warning (one-machine-two-names)", comparison)

    def test_every_failed_host_is_named_with_why(self):
        self.assertNotEqual(self.played.returncode, 0)
        summary = next(line for line in self.played.stdout.splitlines() if "hosts failed:" in line)
        for host, why in (
            ("full", "bench/run.sh: not enough space in"),
            ("again", "File exists"),
            ("dotdot", "a machine name cannot be '..'"),
            (
                "stops",
                "exit 3 and its record says it is not complete .*: its partial record is kept as",
            ),
            ("gone", "unreachable"),
        ):
            with self.subTest(host=host):
                self.assertRegex(summary, f"{host}: [^;]*{why}")
        self.assertIn("5 of 7 hosts failed", summary)

    def test_a_host_that_stays_unreachable_is_tried_4_times_then_named(self):
        # Refused each time: its first connection tried once and 3 times more, then the
        # host is unreachable (named so above) and tried no more.
        self.assertEqual(len(ssh_calls(self.top / "ssh-gone")), 4, self.played.stdout)
        self.assertIn("fatal: [gone]: UNREACHABLE!", self.played.stdout)

    def test_the_wait_for_a_run_shows_its_progress_and_no_failure(self):
        lines = self.played.stdout.splitlines()
        progress = [line for line in lines if line.startswith("a: repeat 1 of 1, setup A")]
        self.assertGreaterEqual(len(progress), 1, self.played.stdout)
        self.assertRegex(progress[0], r"about 1 s left \(last output \d+ s ago\)$")
        self.assertEqual([line for line in lines if "RETRYING" in line], [])
        # A failure of the play's own is still shown as one.
        self.assertIn("fatal: [gone]: UNREACHABLE!", self.played.stdout)

    def test_the_hosts_measure_one_at_a_time(self):
        events = sorted(
            (float(when), what)
            for what, when in (
                line.split() for line in (self.top / "dirs" / "runs.log").read_text().splitlines()
            )
        )
        self.assertEqual(len(events), 10)  # a, b, full (refused after its start), again, stops
        self.assertEqual([what for _, what in events], ["start", "end"] * 5)

    def test_a_partial_record_is_kept_as_such_never_over_a_whole_one(self):
        self.assertEqual(self.whole.read_text(), self.kept_text)
        partial = self.whole.with_suffix(".partial")
        self.assertIs(json.loads(partial.read_text())["complete"], False)
        self.assertEqual(
            sorted(path.name for path in self.whole.parent.iterdir()),
            sorted([self.whole.name, partial.name]),
        )
        self.assertNotIn("m-stops", (self.results / "comparison.md").read_text())

    def test_a_record_fetched_before_is_never_overwritten(self):
        self.assertEqual(self.kept.read_text(), self.kept_text)
        # The one fetched beside it is kept too, for a person to look at.
        self.assertEqual(len(list(self.kept.parent.glob(".again-*.part"))), 1)
        self.assertFalse((self.results / "m-full").exists())
        self.assertFalse((self.top / "m-full").exists())


@NEEDS
class FleetResults(unittest.TestCase):
    """A results directory that holds a record of another benchmark: by default the play
    compares its own records alone (here one, on one host of two, narrowed with -e
    run_on); with -e compare=all, bench/compare refuses them all and the host's record
    is kept. Two plays, one after the other, on the same directory."""

    @classmethod
    def setUpClass(cls):
        cls.top = Path(tempfile.mkdtemp())
        stand_in_project(cls.top)
        cls.results = cls.top / "results"
        cls.other = sample_record()
        cls.other["machine"]["name"] = "elsewhere"
        cls.other["id_bytes"] += 1
        (cls.results / "elsewhere").mkdir(parents=True)
        (cls.results / "elsewhere" / "other.json").write_text(json.dumps(cls.other))
        hosts = {"a": f"bench_machine=m-a {LOCAL}", "b": f"bench_machine=m-b {LOCAL}"}
        # Given relative to where ansible-playbook starts.
        cls.alone = play(cls.top, hosts, Path("results"), cwd=cls.top, options="run_on=a")
        cls.after_alone = sorted(
            str(path.relative_to(cls.results)) for path in cls.results.rglob("*")
        )
        cls.played = play(
            cls.top,
            {"a": f"bench_machine=m-a {LOCAL}"},
            Path("results"),
            cwd=cls.top,
            options="compare=all",
        )

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def test_one_record_alone_is_not_a_failure(self):
        self.assertEqual(self.alone.returncode, 0, self.alone.stdout)
        self.assertIn("one record: nothing to compare", self.alone.stdout)
        # Host b ran nothing: no record, no checkout of its own.
        records = [path for path in self.after_alone if path.endswith(".json")]
        self.assertEqual(len([path for path in records if path.startswith("m-a/")]), 1, records)
        self.assertNotIn("m-b", self.after_alone)
        self.assertFalse((self.top / "checkouts" / "b").exists())

    def test_a_record_of_another_benchmark_fails_the_comparison_of_all_named(self):
        self.assertNotEqual(self.played.returncode, 0)
        self.assertRegex(
            self.played.stdout,
            # Sorted by path, the other benchmark's record is the baseline: both are named.
            r"bench/compare \S+ failed \(exit 2\): bench/compare: \S+/m-a/\S+\.json: measures "
            r"another benchmark: id_bytes is 388968800, not 388968801 as in \S+/other\.json",
        )
        self.assertEqual(failed_hosts_line(self.played), "")  # no host failed
        self.assertEqual(len(list((self.results / "m-a").glob("*.json"))), 2)
        self.assertEqual(
            json.loads((self.results / "elsewhere" / "other.json").read_text()), self.other
        )
        self.assertFalse((self.results / "comparison.md").exists())


if __name__ == "__main__":
    unittest.main()
