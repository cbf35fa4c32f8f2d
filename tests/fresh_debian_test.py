"""Tests of .ci/fresh-debian's refusals, in a copy of it in a made-up checkout, with
stand-ins for the tools it cannot have (a root is never made here).

    python3 -m unittest discover -s tests -p 'fresh_debian_test.py'
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / ".ci" / "fresh-debian"

BUILD = (
    "tools/install-deps run && cmake --preset release && cmake --build --preset release "
    "--target idbench"
)
TEST = "tools/install-deps test && cmake --workflow --preset release"
README = f"""# A project

```sh
{BUILD}
mkdir -p run && cd run && ../build/release/idbench
```

Its tests:

```sh
{TEST}
```

```sh
tools/install-deps bench && bench/run.sh
```
"""


class FreshDebian(unittest.TestCase):
    def setUp(self):
        self.top = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.top)
        self.checkout = self.top / "checkout"
        (self.checkout / ".ci").mkdir(parents=True)
        shutil.copy(SCRIPT, self.checkout / ".ci")
        self.bin = self.top / "bin"
        self.bin.mkdir()
        self.scratch = self.top / "scratch"
        self.scratch.mkdir()

    def stand_in(self, name, body):
        path = self.bin / name
        path.write_text(f"#!/bin/sh\n{body}\n")
        path.chmod(0o755)

    def run_script(self, readme):
        """Runs the copy on a checkout whose one commit holds readme; its exit status
        and standard error."""
        (self.checkout / "README.md").write_text(readme)
        for argv in (
            ["init", "-q"],
            ["add", "README.md"],
            [
                "-c",
                "user.name=t",
                "-c",
                "user.email=t@t",
                "commit",
                "-q",
                "--allow-empty",
                "-m",
                "readme",
            ],
        ):
            subprocess.run(["git", "-C", str(self.checkout), *argv], check=True)
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", TMPDIR=str(self.scratch))
        result = subprocess.run(
            [str(self.checkout / ".ci" / "fresh-debian")],
            capture_output=True,
            text=True,
            env=env,
            check=False,
        )
        return result.returncode, result.stderr

    def test_a_readme_without_its_two_commands_is_refused(self):
        cases = [
            (
                "no sh block",
                "# A project\n\n```text\nx\n```\n",
                "has no build block and test block",
            ),
            (
                "one sh block",
                f"```sh\n{BUILD}\n```\n",
                "has no build block and test block",
            ),
            (
                "the test block first",
                f"```sh\n{TEST}\n```\n\n```sh\n{BUILD}\n```\n",
                "first sh block does not start with the build command",
            ),
            (
                "a test block of two lines",
                README.replace(f"{TEST}\n", f"{TEST}\nrm -rf build\n"),
                "second sh block is not the one-line test command",
            ),
        ]
        for name, readme, message in cases:
            with self.subTest(name):
                status, err = self.run_script(readme)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)

    @unittest.skipUnless(os.geteuid() == 0, "making a root needs root")
    def test_a_root_that_cannot_be_made_fails_saying_why_and_leaves_nothing(self):
        cases = [
            (
                "no namespaces",
                "unshare",
                "echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1",
                "cannot make mount and PID namespaces here: unshare: unshare failed",
            ),
            (
                "the archive unreachable",
                "mmdebstrap",
                "echo 'E: apt-get update failed' >&2; exit 1",
                "could not make a Debian 12 root (is the archive reachable from here?)",
            ),
        ]
        # Past its options, the stand-in unshare runs the command it is given, here.
        passes = 'while [ "${1#-}" != "$1" ]; do shift; done; exec "$@"'
        for name, tool, body, message in cases:
            with self.subTest(name):
                self.stand_in("unshare", passes)
                self.stand_in("mmdebstrap", "exit 0")
                self.stand_in(tool, body)
                status, err = self.run_script(README)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertEqual(list(self.scratch.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
