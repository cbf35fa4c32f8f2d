"""Test hosts reached over SSH, made and removed by the test itself: each host a network
namespace of its own with its own sshd (Debian's openssh-server: its config, host key and
port in a temporary directory) and its own unprivileged user, made for the test with a
key made for it. The controller (ansible-playbook) runs in one more namespace, linked to
each host's by a veth pair: every address is inside those namespaces (169.254.33.x), none
on this machine's own network. Every sshd ends by itself after `limit` seconds; stop()
removes the namespaces, ends the users' processes (by their id) and removes the users.

    with SshHosts(["a", "b"]) as hosts:
        subprocess.run(hosts.in_controller(["ansible-playbook", ...]))
"""

import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PORT = 2222
NEEDED = ("ip", "nft", "ssh", "ssh-keygen", "useradd", "userdel", "timeout", "/usr/sbin/sshd")
CUT = (
    "table inet idbench_cut {\n chain input {\n"
    "  type filter hook input priority 0; policy drop;\n }\n}\n"
)


def unavailable():
    """Why test hosts cannot be made here, or None."""
    if os.geteuid() != 0:
        return "test hosts need root (network namespaces, useradd)"
    missing = [tool for tool in NEEDED if not shutil.which(tool)]
    if missing:
        return f"test hosts need {', '.join(missing)} (tools/install-deps ci)"
    return namespaces_unusable()


def namespaces_unusable():
    """Why no network namespace can be used here, or None: one is made, its lo brought
    up and removed, as the hosts' are. Made is not enough: in a chroot, whose / is not a
    mount point, `ip netns add` succeeds and every `ip -n` after it fails."""
    probe = f"idbench-probe-{os.getpid()}"
    try:
        for step in (["ip", "netns", "add", probe], ["ip", "-n", probe, "link", "set", "lo", "up"]):
            try:
                done = subprocess.run(step, capture_output=True, text=True, timeout=30)
            except subprocess.TimeoutExpired:
                return f"no network namespace can be used here: `{' '.join(step)}` hung 30 s"
            if done.returncode != 0:
                return (
                    f"no network namespace can be used here: `{' '.join(step)}` exited"
                    f" {done.returncode}: {done.stderr.strip()}"
                )
        return None
    finally:
        subprocess.run(["ip", "netns", "del", probe], capture_output=True, check=False, timeout=30)


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def unshared_uid(uid_map=Path("/proc/self/uid_map")):
    """A user id far above those useradd hands out, free here and mapped in this user
    namespace (a container's map may stop at 65536); None where none is, and useradd then
    chooses. The hosts' users are ended by their id, and a fresh root's users (or another
    test run's) that got the same id from a passwd file of their own would be ended with
    them, as /proc shows them all."""
    spans = []
    for line in uid_map.read_text().splitlines():
        inside, _, count = (int(field) for field in line.split())
        low, high = max(inside, 1_000_000), min(inside + count, 2_000_000_000)
        if high - low > 1_000_000:
            spans.append((low, high))
    if not spans:
        return None
    taken = {entry.pw_uid for entry in pwd.getpwall()}
    while True:
        uid = random.randrange(*random.choice(spans))
        if uid not in taken:
            return uid


class SshHosts:
    """Hosts by name: addresses, users, keys and namespaces of their own."""

    def __init__(self, names, limit=900):
        self.names, self.limit = list(names), limit
        self.tag = f"{os.getpid() % 100000}"
        self.controller = f"idbf{self.tag}c"
        self.sshd, self.made_users, self.made_spaces = {}, [], []
        self.top = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def namespace(self, name):
        return f"idbf{self.tag}h{self.names.index(name)}"

    def user(self, name):
        return f"idbf{self.tag}{name}"

    def address(self, name):
        return f"169.254.33.{4 * self.names.index(name) + 2}"

    def home(self, name):
        return self.top / "homes" / name

    def start(self):
        # Ended by a signal (CI ends its background steps so), the hosts are still removed.
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
        self.top = Path(tempfile.mkdtemp(prefix="idbench-hosts."))
        self.top.chmod(0o755)  # the users reach their homes through it
        self.add_namespace(self.controller)
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.top / "key"))
        # sshd's own directory, as Debian's ssh service makes it; left as it is after.
        Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
        known = []
        for index, name in enumerate(self.names):
            known.append(self.start_host(index, name))
        (self.top / "known_hosts").write_text("".join(known))
        for name in self.names:
            self.wait_listening(name)

    def add_namespace(self, space):
        run("ip", "netns", "add", space)
        self.made_spaces.append(space)
        run("ip", "-n", space, "link", "set", "lo", "up")

    def start_host(self, index, name):
        """The host's namespace, link, user and sshd; its line of known_hosts."""
        space, host_dir = self.namespace(name), self.top / "hosts" / name
        host_dir.mkdir(parents=True)
        self.add_namespace(space)
        near, far = f"vc{self.tag}x{index}", f"vh{self.tag}x{index}"
        run("ip", "-n", self.controller, "link", "add", near, "type", "veth", "peer", far)
        run("ip", "-n", self.controller, "link", "set", far, "netns", space)
        run(
            "ip",
            "-n",
            self.controller,
            "addr",
            "add",
            f"169.254.33.{4 * index + 1}/30",
            "dev",
            near,
        )
        run("ip", "-n", space, "addr", "add", f"{self.address(name)}/30", "dev", far)
        run("ip", "-n", self.controller, "link", "set", near, "up")
        run("ip", "-n", space, "link", "set", far, "up")
        self.add_user(name)
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(host_dir / "host_key"))
        config = host_dir / "sshd_config"
        config.write_text(
            f"Port {PORT}\nListenAddress {self.address(name)}\nHostKey {host_dir / 'host_key'}\n"
            f"PidFile {host_dir / 'sshd.pid'}\nAllowUsers {self.user(name)}\nUsePAM no\n"
            "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin no\n"
            "X11Forwarding no\nAllowTcpForwarding no\nPrintMotd no\nClientAliveInterval 2\n"
            "Subsystem sftp internal-sftp\n"
            # Ansible unpacks each module under TMPDIR: in the host's home, it goes with
            # the host, even when the test kills the module before it cleans up.
            f"SetEnv TMPDIR={self.home(name) / 'tmp'}\n"
        )
        log = open(host_dir / "sshd.log", "w")
        self.sshd[name] = subprocess.Popen(
            ["ip", "netns", "exec", space, "timeout", "--kill-after=5", str(self.limit)]
            + ["/usr/sbin/sshd", "-D", "-e", "-f", str(config)],
            stdout=log,
            stderr=log,
        )
        log.close()
        public = (host_dir / "host_key.pub").read_text().split()
        return f"[{self.address(name)}]:{PORT} {public[0]} {public[1]}\n"

    def add_user(self, name):
        user, home = self.user(name), self.home(name)
        # "*": no password, yet not a locked account, which sshd would refuse.
        uid = unshared_uid()
        chosen = ["-u", str(uid)] if uid is not None else []
        run("useradd", "-M", "-U", *chosen, "-d", str(home), "-s", "/bin/sh", "-p", "*", user)
        self.made_users.append(user)
        (home / ".ssh").mkdir(parents=True)
        (home / "tmp").mkdir(mode=0o700)
        shutil.copy(self.top / "key.pub", home / ".ssh" / "authorized_keys")
        run("chown", "-R", f"{user}:{user}", str(home))

    def wait_listening(self, name):
        log = self.top / "hosts" / name / "sshd.log"
        deadline = time.monotonic() + 20
        while "Server listening" not in log.read_text():
            if self.sshd[name].poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the sshd of test host {name} did not start: {log.read_text()}")
            time.sleep(0.05)

    def inventory_vars(self, name):
        """What an inventory line needs to reach the host as an operator's would, but that a
        dropped connection is tried again once, not three times: the hosts the tests lose
        for good would each cost four tries of every call, and one retry is what a drop
        once needs."""
        options = (
            f"-o UserKnownHostsFile={self.top / 'known_hosts'} -o StrictHostKeyChecking=yes"
            " -o IdentitiesOnly=yes -o ServerAliveInterval=1 -o ServerAliveCountMax=2"
        )
        return (
            f"ansible_host={self.address(name)} ansible_port={PORT} ansible_user={self.user(name)}"
            f" ansible_ssh_private_key_file={self.top / 'key'} ansible_timeout=5"
            " ansible_ssh_retries=1"
            f" ansible_ssh_common_args='{options}' ansible_python_interpreter=/usr/bin/python3"
        )

    def environment(self):
        """Ansible's environment for the hosts: its SSH connections shared (as by default)
        but kept a few seconds only once a play is done, their sockets in the test's own
        directory."""
        return dict(
            os.environ,
            ANSIBLE_SSH_ARGS="-C -o ControlMaster=auto -o ControlPersist=3s",
            ANSIBLE_SSH_CONTROL_PATH_DIR=str(self.top / "cp"),
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_FORKS="10",
        )

    def in_controller(self, argv):
        """argv run in the controller's namespace, the one that reaches the hosts."""
        return ["ip", "netns", "exec", self.controller, *argv]

    def cut(self, name):
        """The host's link cut: every packet to it dropped, in its own namespace."""
        subprocess.run(
            ["ip", "netns", "exec", self.namespace(name), "nft", "-f", "-"],
            input=CUT,
            text=True,
            check=True,
        )

    def mend(self, name):
        """The host's link as before its cut, or as it is if it was never cut."""
        # One batch: the table added if missing (never twice), then deleted.
        subprocess.run(
            ["ip", "netns", "exec", self.namespace(name), "nft", "-f", "-"],
            input="add table inet idbench_cut\ndelete table inet idbench_cut\n",
            text=True,
            check=True,
            capture_output=True,
        )

    def kill(self, name):
        """The host gone for good: its sshd and every process of its user ended, its
        link removed."""
        self.sshd[name].terminate()
        self.sshd[name].wait()
        self.end_processes(self.user(name))
        run(
            "ip",
            "-n",
            self.namespace(name),
            "link",
            "del",
            f"vh{self.tag}x{self.names.index(name)}",
        )

    @staticmethod
    def end_processes(user):
        """Every process of a user this test made, ended by its id; the number ended."""
        try:
            uid = int(subprocess.run(["id", "-u", user], capture_output=True, text=True).stdout)
        except ValueError:
            return 0
        ended = 0
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and entry.stat().st_uid == uid:
                    os.kill(int(entry.name), signal.SIGKILL)
                    ended += 1
            except (OSError, ProcessLookupError):
                pass
        return ended

    def remove_user(self, user):
        """The user and its processes gone: a detached run (Ansible's async wrapper) may
        fork between one look at /proc and the next, and userdel refuses a user with a
        process, so both go round until the user is gone, for at most 10 s."""
        for _ in range(100):
            self.end_processes(user)
            if subprocess.run(["userdel", user], capture_output=True, check=False).returncode in (
                0,
                6,  # no such user
            ):
                return
            time.sleep(0.1)

    def stop(self):
        for process in self.sshd.values():
            if process.poll() is None:
                process.terminate()
                process.wait()
        for user in self.made_users:
            self.remove_user(user)
        for space in reversed(self.made_spaces):
            subprocess.run(["ip", "netns", "del", space], capture_output=True, check=False)
        if self.top:
            shutil.rmtree(self.top, ignore_errors=True)
