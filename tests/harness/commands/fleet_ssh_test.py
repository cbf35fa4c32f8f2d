"""The fleet's playbooks over SSH, as an operator's fleet is reached: test hosts each in a
network namespace with its own sshd and unprivileged user (ssh_hosts), the stand-in
bench/run.sh of fleet_test. One host's link is cut during its run and mended after the
play, one host dies during its run, one names a checkout the playbook did not make, one
misses a package its user may not install; two measure as they should."""

import hashlib
import json
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from fixtures import sample_record
from commands.fleet_test import NEEDS, run_playbook, stand_in_project
from ssh_hosts import SshHosts, unavailable

# In the order they measure: the two that work stand either side of the faults.
NAMES = ["a", "cut", "slow", "dead", "refused", "needs", "b"]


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


def act_on_start(hosts, actions, stop):
    """Each action (host name: what to do to its host) done as soon as that host's run
    has begun (the stand-in's line in ~/runs.log)."""
    waiting = dict(actions)
    while waiting and not stop.is_set():
        for name in list(waiting):
            log = hosts.home(name) / "runs.log"
            if log.exists() and "start" in log.read_text():
                waiting.pop(name)()
        time.sleep(0.05)


@NEEDS
class FleetOverSsh(unittest.TestCase):
    @staticmethod
    def no_user_left(prefix):
        accounts = Path("/etc/passwd").read_text(encoding="utf-8").splitlines()
        left = [line.split(":")[0] for line in accounts if line.startswith(prefix)]
        if left:
            raise AssertionError(f"test users left behind: {', '.join(left)}")

    @classmethod
    def setUpClass(cls):
        reason = unavailable()
        if reason:
            raise unittest.SkipTest(reason)
        cls.top = Path(tempfile.mkdtemp())
        cls.addClassCleanup(shutil.rmtree, cls.top)
        stand_in_project(cls.top)
        cls.hosts = SshHosts(NAMES, limit=600).__enter__()
        # Runs after the hosts are stopped: the users they made are gone too.
        cls.addClassCleanup(cls.no_user_left, f"idbf{cls.hosts.tag}")
        cls.addClassCleanup(cls.hosts.stop)
        cls.results = cls.top / "results"
        older = sample_record()
        older["machine"]["name"] = "m-old"
        (cls.results / "m-old").mkdir(parents=True)
        (cls.results / "m-old" / "older.json").write_text(json.dumps(older))
        cls.inventory = cls.top / "inventory.ini"
        cls.inventory.write_text("".join(cls.host_line(name) for name in NAMES))
        cls.theirs = tree(cls.hosts.home("refused") / "mine")
        actions = {
            "cut": lambda: cls.hosts.cut("cut"),
            "slow": lambda: cls.hosts.cut("slow"),
            "dead": lambda: cls.hosts.kill("dead"),
        }
        stop = threading.Event()
        watcher = threading.Thread(target=act_on_start, args=(cls.hosts, actions, stop))
        watcher.start()
        try:
            cls.played = cls.play("bench.yml")
        finally:
            stop.set()
            watcher.join()
        cls.hosts.mend("cut")
        cls.hosts.mend("slow")
        cls.wait_for_the_cut_run()
        cls.collected = cls.play("collect.yml")

    @classmethod
    def host_line(cls, name):
        home = cls.hosts.home(name)
        (home / "dir").mkdir()
        sleep = {"a": "4", "cut": "4", "slow": "300", "dead": "4"}.get(name, "0.5")
        (home / "dir" / "sleep").write_text(sleep)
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
    def wait_for_the_cut_run(cls):
        """The cut host's run went on without the controller: its end, within 30 s."""
        runs = cls.hosts.home("cut") / ".cache" / "idbench-fleet" / "cut" / "runs"
        deadline = time.monotonic() + 30
        while not list(runs.glob("run.*/exit-status")) and time.monotonic() < deadline:
            time.sleep(0.2)

    def records(self, machine):
        return sorted((self.results / machine).glob("*.json"))

    def test_the_records_of_the_hosts_that_stayed_arrive(self):
        for machine in ("m-a", "m-b"):
            with self.subTest(machine=machine):
                found = self.records(machine)
                self.assertEqual(len(found), 1, self.played.stdout)
                self.assertEqual(json.loads(found[0].read_text())["machine"]["name"], machine)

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
        runs = self.hosts.home("cut") / ".cache" / "idbench-fleet" / "cut" / "runs"
        self.assertEqual(list(runs.iterdir()), [])  # fetched, then removed from the host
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
        runs = self.hosts.home("slow") / ".cache" / "idbench-fleet" / "slow" / "runs"
        self.assertEqual(len(list(runs.glob("run.*/record.json"))), 1)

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


if __name__ == "__main__":
    unittest.main()
