"""The fleet's playbooks over SSH, as an operator's fleet is reached: test hosts each in a
network namespace with its own sshd and unprivileged user (ssh_hosts), the stand-in
bench/run.sh of fleet_test. One host's link is cut during its run and mended after the
play, one host dies during its run, one names a checkout the playbook did not make, one
misses a package its user may not install; two measure as they should. Each fault is made
once its host's run is seen going (the stand-in held until the test lets it go on), so
nothing depends on how fast the machine is."""

import hashlib
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from fixtures import sample_record
from commands.fleet_test import (
    NEEDS,
    playbook_command,
    run_playbook,
    ssh_calls,
    stand_in_project,
    stand_in_ssh,
)
from ssh_hosts import SshHosts, namespaces_unusable, unavailable, unshared_uid

# In the order they measure: the two that work stand either side of the faults.
NAMES = ["a", "cut", "slow", "dead", "refused", "needs", "b"]
# What the test does to a host's run once it is seen: held (the stand-in waiting for
# DIR/go), or its progress line shown by the play. The play cannot end before: each of
# these runs goes on only once let go, or its host lost by what is done to it.
ACTS = {
    "a": ("shown", ["go"]),
    "cut": ("held", ["cut", "go"]),
    "slow": ("held", ["cut"]),  # never let go: still running when collected
    "dead": ("held", ["kill"]),
}
# The call of b's ssh that drops, as a busy link drops one: in its checkout, before its run.
DROPPED_CALL = 4
# The seconds a held run waits, the play may take, and the cut host's run may take to
# end once let go: bounds for a machine that hangs, not paces.
HOLD, PLAY_LIMIT, END_LIMIT = 600, 600, 60


def tree(path):
    """Every file and directory under path, with its mode and bytes."""
    return {
        str(item.relative_to(path)): (
            item.stat().st_mode,
            hashlib.sha256(item.read_bytes()).hexdigest() if item.is_file() else None,
        )
        for item in sorted(path.rglob("*"))
    }


def summary_line(played):
    return next((line for line in played.stdout.splitlines() if "hosts failed:" in line), "")


class Playing:
    """A playbook as it runs: its lines of output as they come."""

    def __init__(self, argv, env, errors):
        self.lines = []
        self.process = subprocess.Popen(
            argv,
            stdout=subprocess.PIPE,
            stderr=errors,
            text=True,
            env=env,
            start_new_session=True,
        )
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def shown(self, text):
        return any(text in line for line in list(self.lines))

    def stop(self):
        """Ended, with whatever it started (its own session)."""
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def result(self, errors):
        self.process.wait()
        self.reader.join()
        self.process.stdout.close()
        return subprocess.CompletedProcess(
            self.process.args, self.process.returncode, "".join(self.lines), errors.read_text()
        )


@NEEDS
class FleetOverSsh(unittest.TestCase):
    @staticmethod
    def no_user_left(prefix):
        accounts = Path("/etc/passwd").read_text(encoding="utf-8").splitlines()
        left = [line.split(":")[0] for line in accounts if line.startswith(prefix)]
        if left:
            raise AssertionError(f"test users left behind: {', '.join(left)}")

    @staticmethod
    def nothing_left_in_tmp(before, uids):
        """Ansible unpacks each module under TMPDIR, and a module killed there (the dead
        host's, or the slow one's when the hosts stop) never removes it: left in the
        machine's, its files outlive the user, whose uid the next test's user may get."""
        left = [
            entry.path
            for entry in os.scandir(tempfile.gettempdir())
            if entry.name not in before and entry.stat(follow_symlinks=False).st_uid in uids
        ]
        if left:
            raise AssertionError(f"the test hosts left in {tempfile.gettempdir()}: {left}")

    @classmethod
    def setUpClass(cls):
        reason = unavailable()
        if reason:
            raise unittest.SkipTest(reason)
        cls.top = Path(tempfile.mkdtemp())
        cls.addClassCleanup(shutil.rmtree, cls.top)
        stand_in_project(cls.top)
        before = set(os.listdir(tempfile.gettempdir()))
        cls.hosts = SshHosts(NAMES, limit=600).__enter__()
        # Runs after the hosts are stopped: the users they made are gone too.
        cls.addClassCleanup(cls.no_user_left, f"idbf{cls.hosts.tag}")
        uids = {pwd.getpwnam(cls.hosts.user(name)).pw_uid for name in NAMES}
        cls.addClassCleanup(cls.nothing_left_in_tmp, before, uids)
        cls.addClassCleanup(cls.hosts.stop)
        cls.results = cls.top / "results"
        older = sample_record()
        older["machine"]["name"] = "m-old"
        (cls.results / "m-old").mkdir(parents=True)
        (cls.results / "m-old" / "older.json").write_text(json.dumps(older))
        cls.inventory = cls.top / "inventory.ini"
        cls.inventory.write_text("".join(cls.host_line(name) for name in NAMES))
        cls.theirs = tree(cls.hosts.home("refused") / "mine")
        cls.played = cls.play_acting("bench.yml")
        cls.hosts.mend("cut")
        cls.hosts.mend("slow")
        cls.wait_for_the_cut_run()
        cls.collected = cls.play("collect.yml")

    @classmethod
    def host_line(cls, name):
        home = cls.hosts.home(name)
        (home / "dir").mkdir()
        if name in ACTS:
            (home / "dir" / "hold").write_text(str(HOLD))
        if name == "slow":
            (home / "dir" / "checkpoint").touch()
        line = f"{name} bench_machine=m-{name} bench_dir={home / 'dir'}"
        if name == "refused":
            (home / "mine" / "notes").mkdir(parents=True)
            (home / "mine" / "notes" / "todo.txt").write_text("mine, not the playbook's\n")
            (home / "mine" / "project").write_text("a file where the playbook puts a directory\n")
            line += f" checkout={home / 'mine'}"
        if name == "needs":
            (home / "missing").write_text("gnuplot-nox\n")
        if name == "b":
            dropping = stand_in_ssh(cls.top / "ssh-b", drop=[DROPPED_CALL])
            line += f" ansible_ssh_executable={dropping}"
        user = cls.hosts.user(name)
        subprocess.run(["chown", "-R", f"{user}:{user}", home], check=True)
        return f"{line} {cls.hosts.inventory_vars(name)}\n"

    @classmethod
    def play(cls, playbook):
        return run_playbook(
            cls.top,
            cls.inventory,
            playbook,
            f"results={cls.results}",
            cls.hosts.environment(),
            wrap=cls.hosts.in_controller([]),
        )

    @classmethod
    def play_acting(cls, playbook):
        """The playbook run while each host of ACTS is acted on as its run is seen; the
        play's result, or a failure with what was seen when the play ended first."""
        errors = cls.top / f"{playbook}.stderr"
        with open(errors, "w") as sink:
            playing = Playing(
                playbook_command(
                    cls.top,
                    cls.inventory,
                    playbook,
                    f"results={cls.results}",
                    cls.hosts.in_controller([]),
                ),
                cls.hosts.environment(),
                sink,
            )
        try:
            waiting = cls.act_as_seen(playing)
        except BaseException:
            playing.stop()
            playing.result(errors)
            raise
        late = playing.process.poll() is None
        if late:
            playing.stop()
        played = playing.result(errors)
        seen = "; ".join(cls.what_was_seen(name, waiting[name][0]) for name in waiting)
        if late or waiting:
            raise AssertionError(
                (f"{playbook} still ran after {PLAY_LIMIT} s" if late else f"{playbook} ended")
                + f" (exit {played.returncode}) with the test's acts to do: {seen or 'none'};"
                f" its summary: {summary_line(played) or 'none'};"
                f" its last lines: {played.stdout.splitlines()[-9:]}"
            )
        return played

    @classmethod
    def act_as_seen(cls, playing):
        """Each act of ACTS done once its event is seen, until the play ends or may take
        no longer; the acts left to do."""
        waiting = dict(ACTS)
        deadline = time.monotonic() + PLAY_LIMIT
        while playing.process.poll() is None and time.monotonic() < deadline:
            for name, (event, actions) in list(waiting.items()):
                if cls.seen(name, event, playing):
                    for action in actions:
                        cls.act(name, action)
                    del waiting[name]
            time.sleep(0.05)
        return waiting

    @classmethod
    def seen(cls, name, event, playing):
        if event == "held":
            return (cls.hosts.home(name) / "dir" / "held").exists()
        return playing.shown(f"{name}: repeat 1 of 1, setup A (stand-in, null sink)")

    @classmethod
    def act(cls, name, action):
        if action == "go":
            (cls.hosts.home(name) / "dir" / "go").touch()
        else:
            getattr(cls.hosts, action)(name)

    @classmethod
    def what_was_seen(cls, name, event):
        home = cls.hosts.home(name)
        log = home / "runs.log"
        outputs = sorted(cls.runs(name).glob("run.*/output.log"))
        files = sorted(path.name for path in (home / "dir").iterdir())
        return (
            f"{name}'s run was not seen {event} (DIR has {files},"
            f" runs.log {log.read_text().split() if log.exists() else 'absent'},"
            f" its runs' output {[path.read_text() for path in outputs]})"
        )

    @classmethod
    def runs(cls, name):
        return cls.hosts.home(name) / ".cache" / "idbench-fleet" / name / "runs"

    @classmethod
    def wait_for_the_cut_run(cls):
        """The cut host's run went on without the controller, let go: its end."""
        deadline = time.monotonic() + END_LIMIT
        while not list(cls.runs("cut").glob("run.*/exit-status")):
            if time.monotonic() > deadline:
                raise AssertionError(
                    f"the cut host's run did not end within {END_LIMIT} s of the play:"
                    f" {cls.what_was_seen('cut', 'ended')}"
                )
            time.sleep(0.05)

    def records(self, machine):
        return sorted((self.results / machine).glob("*.json"))

    def test_the_records_of_the_hosts_that_stayed_arrive(self):
        for machine in ("m-a", "m-b"):
            with self.subTest(machine=machine):
                found = self.records(machine)
                self.assertEqual(len(found), 1, self.played.stdout)
                self.assertEqual(json.loads(found[0].read_text())["machine"]["name"], machine)

    def test_a_host_whose_connection_dropped_once_measures_as_the_others(self):
        calls = ssh_calls(self.top / "ssh-b")
        # The call dropped was tried again, the same, and the play went on with the host.
        self.assertGreater(len(calls), DROPPED_CALL + 1, calls)
        self.assertEqual(calls[DROPPED_CALL - 1], calls[DROPPED_CALL])
        self.assertEqual(len(self.records("m-b")), 1, self.played.stdout)
        self.assertNotRegex(summary_line(self.played), "[:;] b: ")

    def test_every_failed_host_is_named_with_why(self):
        self.assertNotEqual(self.played.returncode, 0)
        summary = summary_line(self.played)
        self.assertIn("5 of 7 hosts failed", summary)
        for host, why in (
            ("cut", "lost during its run .* which goes on there in .*bench/fleet/collect.yml"),
            ("slow", "lost during its run"),
            ("dead", "lost during its run"),
            ("refused", "this playbook did not make it .*: refused, nothing in it touched"),
            ("needs", "missing gnuplot-nox, which needs root to install, and become failed"),
        ):
            with self.subTest(host=host):
                self.assertRegex(summary, f"{host}: [^;]*{why}")

    def test_the_cut_hosts_record_is_collected_once_it_is_back(self):
        found = self.records("m-cut")
        self.assertEqual(len(found), 1, self.collected.stdout)
        self.assertEqual(json.loads(found[0].read_text())["machine"]["name"], "m-cut")
        # Fetched, then removed from the host.
        self.assertEqual(list(self.runs("cut").iterdir()), [])
        # The dead host is still named, and the checkout refused; the others had nothing
        # to collect.
        summary = summary_line(self.collected)
        self.assertIn("2 of 7 hosts failed", summary)
        self.assertRegex(summary, "refused: [^;]*refused, nothing in it touched")
        self.assertIn("dead: unreachable", summary)
        self.assertEqual(self.records("m-dead"), [])

    def test_a_run_still_going_is_named_and_left_its_partial_record_not_fetched(self):
        self.assertRegex(
            self.collected.stdout, r"run\.\w+ is still running \(repeat 1 of 1, setup A \(stand-in"
        )
        self.assertFalse((self.results / "m-slow").exists())
        self.assertEqual(len(list(self.runs("slow").glob("run.*/record.json"))), 1)

    def test_a_checkout_the_playbook_did_not_make_is_left_byte_for_byte(self):
        self.assertEqual(tree(self.hosts.home("refused") / "mine"), self.theirs)
        self.assertEqual(self.records("m-refused"), [])

    def test_the_operator_sees_each_hosts_progress_figures_and_this_plays_comparison(self):
        out = self.played.stdout
        self.assertIn("a: repeat 1 of 1, setup A (stand-in, null sink)", out)
        for machine in ("m-a", "m-b"):
            with self.subTest(machine=machine):
                self.assertRegex(out, f"machine {machine} at commit [0-9a-f]{{40}}: ")
                self.assertIn(str(self.records(machine)[0]), out)
        comparison = (self.results / "comparison.md").read_text()
        self.assertIn("| m-a |", comparison)
        self.assertIn("| m-b |", comparison)
        self.assertNotIn("m-old", comparison)
        self.assertIn("the records of this play:", out)


class CutAndMend(unittest.TestCase):
    """A test host's link cut and mended, in a namespace of its own with no sshd."""

    def setUp(self):
        reason = unavailable()
        if reason:
            self.skipTest(reason)
        self.hosts = SshHosts(["x"])
        self.addCleanup(self.hosts.stop)
        self.hosts.add_namespace(self.hosts.namespace("x"))

    def tables(self):
        listed = subprocess.run(
            ["ip", "netns", "exec", self.hosts.namespace("x"), "nft", "list", "tables"],
            capture_output=True,
            text=True,
            check=True,
        )
        return listed.stdout.split("\n")

    def test_a_mend_leaves_a_link_never_cut_as_it_is_and_undoes_a_cut(self):
        self.hosts.mend("x")
        self.assertNotIn("table inet idbench_cut", self.tables())
        self.hosts.cut("x")
        self.assertIn("table inet idbench_cut", self.tables())
        self.hosts.mend("x")
        self.assertNotIn("table inet idbench_cut", self.tables())
        self.hosts.mend("x")


class TestUsersIds(unittest.TestCase):
    CASES = (
        # (uid_map, the span the id must fall in, or None: useradd chooses)
        ("0 0 4294967295\n", (1_000_000, 2_000_000_000)),
        ("0 100000 65536\n", None),  # a container's 65536 ids: none far above useradd's
        ("0 0 65536\n1000000 300000 3000000\n", (1_000_000, 4_000_000)),
    )

    def test_an_id_far_above_useradds_and_mapped_here_or_none(self):
        with tempfile.TemporaryDirectory() as directory:
            uid_map = Path(directory) / "uid_map"
            for text, span in self.CASES:
                with self.subTest(uid_map=text):
                    uid_map.write_text(text)
                    for _ in range(50):
                        uid = unshared_uid(uid_map)
                        if span is None:
                            self.assertIsNone(uid)
                        else:
                            self.assertTrue(span[0] <= uid < span[1], uid)


class NamespaceProbe(unittest.TestCase):
    """Network namespaces are usable only if one can be made, its lo brought up and
    removed: a stand-in ip, each of whose calls is logged, fails the step named."""

    STAND_IN_IP = """#!/bin/sh
echo "$*" >>"$(dirname "$0")/calls"
case "$1 $2" in
"$FAILS") echo "ip: $FAILS refused" >&2; exit 255 ;;
esac
exit 0
"""

    def probe(self, fails):
        top = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, top)
        (top / "ip").write_text(self.STAND_IN_IP)
        (top / "ip").chmod(0o755)
        path = f"{top}:{os.environ['PATH']}"
        with mock.patch.dict(os.environ, PATH=path, FAILS=fails):
            reason = namespaces_unusable()
        return reason, (top / "calls").read_text().splitlines()

    def test_a_namespace_whose_lo_cannot_be_brought_up_is_unusable(self):
        # As in a chroot: the namespace is made, `ip -n` refused (exit 255).
        probe = f"idbench-probe-{os.getpid()}"
        for fails, reason in (
            ("-n " + probe, f"`ip -n {probe} link set lo up` exited 255: ip: -n {probe} refused"),
            ("netns add", f"`ip netns add {probe}` exited 255: ip: netns add refused"),
            ("none", None),
        ):
            with self.subTest(fails=fails):
                found, calls = self.probe(fails)
                if reason is None:
                    self.assertIsNone(found)
                else:
                    self.assertEqual(found, f"no network namespace can be used here: {reason}")
                # Whatever failed, the probe's namespace is removed.
                self.assertEqual(calls[-1], f"netns del {probe}")


if __name__ == "__main__":
    unittest.main()
