"""What the README and the pages under docs/ hold that the tools made, each listed once,
and how each is made anew from the records committed beside it: the printed blocks,
whose markers name their command (so the markers are their list), and the charts and
pages under docs/, each with the command that draws it (DRAWN). tools/refresh-docs
remakes them from here; the docs tests read the same lists."""

import contextlib
import io
import re
import shlex
import tempfile
from pathlib import Path

from harness import ROOT, BenchError
from harness.commands import compare, platforms, report, simulate

# A block a tool printed: <!-- printed by: COMMAND ARGUMENTS --> TEXT <!-- end -->.
PRINTED = re.compile(
    r"<!-- printed by: (bench/report|bench/compare|bench/simulate|bench/platforms table) "
    r"(\S+(?: \S+)*) -->\n(?:<!-- end -->|(.*?)\n<!-- end -->)",
    re.S,
)
COMMANDS = {
    "bench/report": report.main,
    "bench/compare": compare.main,
    "bench/simulate": simulate.main,
    "bench/platforms table": lambda argv: platforms.main(["table"] + argv),
}
# The version a committed page names as its maker: a new commit alone leaves it as is.
STAMP = "docs"
# Each chart and page committed under docs/ and the command that draws it, from the root.
DRAWN = {
    "docs/bench-null.svg": "bench/report --plot docs/bench-null.svg docs/bench-null.json",
    "docs/bench-disk.svg": "bench/report --plot docs/bench-disk.svg docs/bench-disk.json",
    "docs/sinks-null-disk.svg": (
        "bench/report --plot docs/sinks-null-disk.svg docs/sinks-null-disk-1.json "
        "docs/sinks-null-disk-2.json"
    ),
    "docs/durable-tmpfs.svg": "bench/report --plot docs/durable-tmpfs.svg docs/durable-tmpfs.json",
    "docs/durable-disk.svg": "bench/report --plot docs/durable-disk.svg docs/durable-disk.json",
    "docs/aa-duet-both.svg": (
        "bench/report --plot docs/aa-duet-both.svg docs/aa-duet-both-1.json "
        "docs/aa-duet-both-2.json"
    ),
    "docs/builds-duet.svg": (
        "bench/report --plot docs/builds-duet.svg docs/builds-duet-1.json "
        "docs/builds-duet-2.json"
    ),
    "docs/batch-builds.svg": (
        "bench/report --plot docs/batch-builds.svg docs/batch-builds-1.json "
        "docs/batch-builds-2.json"
    ),
    "docs/bench-null.html": (
        f"bench/report --html docs/bench-null.html --version-stamp {STAMP} docs/bench-null.json"
    ),
    "docs/batch-builds.html": (
        f"bench/report --html docs/batch-builds.html --version-stamp {STAMP} "
        "docs/batch-builds-1.json docs/batch-builds-2.json"
    ),
}
HEADING = re.compile(r"(?m)^(#+) ")
FENCE = re.compile(r"(?m)^ {0,3}(?:```|~~~)")


def doc_pages(root=ROOT):
    """The README and every page of the docs, the pages in docs/'s folders too."""
    root = Path(root)
    return [root / "README.md", *sorted((root / "docs").rglob("*.md"))]


def records(command):
    """The records a command of DRAWN draws from, as it names them."""
    return [word for word in shlex.split(command) if word.endswith(".json")]


def run(command, arguments, root=ROOT):
    """Runs a command (a key of COMMANDS) from root, so that its output names the records
    as the page does: its exit status, standard output and standard error."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), contextlib.chdir(root):
        try:
            status = COMMANDS[command](list(arguments))
        except SystemExit as exit_:
            status = exit_.code
    return status, out.getvalue(), err.getvalue()


def printed(command, arguments, root=ROOT):
    """What the command prints, from root, for a marker's arguments (one string: records
    named from the root and options). A record it names that is not committed, or a
    command that fails, is a BenchError."""
    for name in committed_names(arguments):
        if not (Path(root) / name).is_file():
            raise BenchError(f"{name} is not committed (`{command} {arguments}`)")
    status, out, err = run(command, arguments.split(), root)
    if status != 0:
        raise BenchError(f"`{command} {arguments}` exited with status {status}: {err.strip()}")
    return out.rstrip("\n")


def demoted(text, levels):
    """text with each heading line levels deeper: a printed output as a page holds it."""
    return HEADING.sub(lambda heading: "#" * levels + heading.group(0), text)


def demotion(text, expected):
    """How many levels deeper text's first heading is than expected's (0 if none)."""
    found = [HEADING.search(block) for block in (text, expected)]
    if not all(found):
        return 0
    return len(found[0].group(1)) - len(found[1].group(1))


def section_level(before):
    """The level of the page's section that text ending in before stands in (0 under
    the title alone); headings in fenced code and in printed blocks are none."""
    level, fenced = 0, False
    for line in PRINTED.sub("", before).split("\n"):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced and HEADING.match(line):
            level = len(HEADING.match(line).group(1))
    return level


def block_levels(old, expected, before):
    """How much deeper a block's headings go than the tool prints them: as deep as the
    page put them, or, in a block new to the page, one below its section and below the
    page's sections (level 2)."""
    if HEADING.search(old):
        return max(demotion(old, expected), 0)
    first = HEADING.search(expected)
    if not first:
        return 0
    return max(max(section_level(before), 2) + 1 - len(first.group(1)), 0)


def remade_page(text, root=ROOT):
    """A page's text with each printed block made anew, and the commands of those that
    changed (a BenchError as printed's)."""
    parts, stale, end = [], [], 0
    for block in PRINTED.finditer(text):
        command, arguments, old = block.group(1), block.group(2), block.group(3) or ""
        expected = printed(command, arguments, root)
        new = demoted(expected, block_levels(old, expected, text[: block.start()]))
        if new != old:
            stale.append(f"{command} {arguments}")
        body = f"{new}\n" if new else ""
        parts += [text[end : block.start()], f"<!-- printed by: {command} {arguments} -->\n"]
        parts += [body, "<!-- end -->"]
        end = block.end()
    return "".join(parts + [text[end:]]), stale


def committed_names(arguments):
    """The files a marker's arguments name: an argument of its own, or one of A,B."""
    return [
        name
        for argument in arguments.split()
        if not argument.startswith("--")
        for name in argument.split(",")
    ]


def drawn_anew(picture, root=ROOT):
    """The bytes DRAWN's command for picture draws now from root's records."""
    command = DRAWN[picture]
    name, *arguments = shlex.split(command)
    with tempfile.TemporaryDirectory() as directory:
        into = Path(directory) / Path(picture).name
        arguments[arguments.index(picture)] = str(into)
        status, _, err = run(name, arguments, root)
        if status != 0 or not into.is_file():
            raise BenchError(f"`{command}` exited with status {status}: {err.strip()}")
        return into.read_bytes()
