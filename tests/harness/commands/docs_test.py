"""The tables of figures in the README and under docs/ are printed by the tools from the
records committed under docs/: each is printed again here and must match the text. The
reference is an index and a page per task, each short; what a tool printed adds no
heading to a page's outline, and every link between the pages resolves."""

import os
import re
import shlex
import shutil
import tempfile
import subprocess
import unittest
from pathlib import Path

from fixtures import anchors, doc_pages, headings, page_lines
from harness import ROOT
from harness.commands import cli
from harness.commands.committed_docs import (
    DRAWN,
    PRINTED,
    committed_names,
    demoted,
    demotion,
    printed,
)

INDEX = ROOT / "docs" / "bench.md"
# A link's target and anchor: [text](target#anchor), an image's too.
LINK = re.compile(r"\]\(([^)\s#]*)(?:#([^)\s]*))?(?:\s+\"[^\"]*\")?\)")
# A page named with its anchor in the tools' own text: a --help's story, a comparison's.
NAMED = re.compile(r"\b(docs/[\w/.-]+\.md)(?:#([\w-]+))?")


def outline_problems(text):
    """The headings a printed output adds to a page's outline, in words: one not below
    the section it stands in, or at the level of a page's sections (2) or above."""
    problems, section = [], 0
    for level, title, _, printed_ in headings(text):
        if not printed_:
            section = level
        elif level <= max(section, 2):
            problems.append(f"{'#' * level} {title} (in a level {section} section)")
    return problems


def links(text):
    """Each relative link of a Markdown page, outside its code: (target, anchor), the
    target "" for the page itself and the anchor None when there is none."""
    prose = "\n".join(line for line, kind in page_lines(text) if kind != "fenced")
    prose = re.sub(r"`[^`\n]*`", "``", prose)
    return [link.groups() for link in LINK.finditer(prose) if not re.match(r"[a-z]+:", link[1])]


def link_problems(page, pairs):
    """What of page's links (target, anchor) lead nowhere, in words: a file that is not
    there, or an anchor that is no heading of the page it names."""
    problems = []
    for target, anchor in pairs:
        path = (page.parent / target).resolve() if target else page
        if not path.exists():
            problems.append(f"{target}: no such file")
        elif anchor is not None and (path.suffix != ".md" or anchor not in anchors(path)):
            problems.append(f"{target}#{anchor}: no such heading")
    return problems


class Tables(unittest.TestCase):
    def test_every_printed_table_matches_its_record(self):
        seen = 0
        for page in doc_pages():
            for match in PRINTED.finditer(page.read_text(encoding="utf-8")):
                command, record, text = match.group(1), match.group(2), match.group(3) or ""
                seen += 1
                with self.subTest(page=page.name, record=record):
                    for name in committed_names(record):
                        self.assertTrue((ROOT / name).is_file(), f"{name} is not committed")
                    expected = printed(command, record)
                    # Its headings as deep as the page put them, the text otherwise as is.
                    levels = max(demotion(text, expected), 0)
                    self.assertEqual(
                        text,
                        demoted(expected, levels),
                        f"{page.name}: the table from {record} differs from what "
                        f"`{command} {record}` prints; make it anew with tools/refresh-docs",
                    )
        self.assertGreater(seen, 0, "no printed tables found")

    def test_no_table_of_figures_is_typed_in(self):
        """A Markdown table with a column of milliseconds stands between the markers."""
        for page in doc_pages():
            text = PRINTED.sub("", page.read_text(encoding="utf-8"))
            headers = [
                line
                for line in text.splitlines()
                if line.startswith("|") and re.search(r"\bms\b", line)
            ]
            with self.subTest(page=page.name):
                self.assertEqual(
                    headers, [], f"{page.name}: a table of figures outside the " "printed blocks"
                )

    def test_a_printed_block_is_read_with_its_headings_as_deep_as_the_page_put_them(self):
        tool = "answer\n\n## Figures\n\n| a |\n\n## Context"
        cases = [
            (tool, 0),
            ("answer\n\n### Figures\n\n| a |\n\n### Context", 1),
            ("answer\n\n#### Figures\n\n| a |\n\n#### Context", 2),
        ]
        for text, levels in cases:
            with self.subTest(levels=levels):
                self.assertEqual(demotion(text, tool), levels)
                self.assertEqual(demoted(tool, levels), text)
        # Demoted unevenly, or its text changed, it is not what the tool printed.
        for text in (
            "answer\n\n### Figures\n\n| a |\n\n## Context",
            "answer\n\n### Figures\n\n| b |\n\n### Context",
        ):
            with self.subTest(text=text):
                self.assertNotEqual(demoted(tool, demotion(text, tool)), text)
        # A "#" inside a table cell is no heading.
        self.assertEqual(demoted("| # of calls |", 1), "| # of calls |")


class Outline(unittest.TestCase):
    def test_every_page_is_read(self):
        # Found apart from doc_pages(): a page in a folder of its own is checked too.
        found = {
            Path(folder) / name
            for folder, _, names in os.walk(ROOT / "docs")
            for name in names
            if name.endswith(".md")
        }
        self.assertGreater(len(found), 3)
        self.assertEqual(set(doc_pages()), found | {ROOT / "README.md"})

    def test_no_printed_output_adds_a_heading_to_a_pages_outline(self):
        for page in doc_pages():
            with self.subTest(page=str(page.relative_to(ROOT))):
                self.assertEqual(
                    outline_problems(page.read_text(encoding="utf-8")),
                    [],
                    "a printed output's headings join the page's outline: put them one # "
                    "deeper than the section they stand in, and tools/refresh-docs keeps them so",
                )

    def test_a_printed_heading_must_be_below_its_section_and_the_pages_sections(self):
        def page(section, printed_heading):
            return (
                f"# Page\n\n{section}\n\n<!-- printed by: bench/compare a b -->\n"
                f"answer\n\n{printed_heading}\n\n<!-- end -->\n"
            )

        cases = [
            ("## Section", "### Figures", []),
            ("## Section", "## Figures", ["## Figures (in a level 2 section)"]),
            ("### Section", "### Figures", ["### Figures (in a level 3 section)"]),
            ("### Section", "#### Figures", []),
            # Under the page's title alone: still never at the level of its sections.
            ("text", "## Figures", ["## Figures (in a level 1 section)"]),
            ("text", "### Figures", []),
            # Fenced, it is code, no heading.
            ("## Section", "```\n## Figures\n```", []),
        ]
        for section, printed_heading, expected in cases:
            with self.subTest(section=section, printed=printed_heading):
                self.assertEqual(outline_problems(page(section, printed_heading)), expected)

    def test_the_index_is_short_and_names_every_page_each_short(self):
        index = INDEX.read_text(encoding="utf-8")
        self.assertLess(len(index.splitlines()), 100, "docs/bench.md is an index")
        named = {(INDEX.parent / target).resolve() for target, _ in links(index)}
        found = sorted((ROOT / "docs" / "bench").glob("*.md"))
        self.assertGreater(len(found), 1, "no pages under docs/bench/")
        for page in found:
            with self.subTest(page=page.name):
                self.assertIn(page, named, "a page the index does not name")
                lines = len(page.read_text(encoding="utf-8").splitlines())
                self.assertLess(lines, 400, f"{page.name}: {lines} lines; split it")

    def test_every_page_is_under_400_lines(self):
        for page in doc_pages():
            with self.subTest(page=str(page.relative_to(ROOT))):
                lines = len(page.read_text(encoding="utf-8").splitlines())
                self.assertLess(lines, 400, f"{lines} lines; split it by topic")


class Links(unittest.TestCase):
    def test_every_relative_link_of_the_pages_resolves(self):
        seen = 0
        for page in doc_pages():
            found = links(page.read_text(encoding="utf-8"))
            seen += len(found)
            with self.subTest(page=str(page.relative_to(ROOT))):
                self.assertEqual(link_problems(page, found), [])
        self.assertGreater(seen, 0, "no links found")

    def test_every_page_the_tools_name_has_its_heading(self):
        # A --help's story and a comparison's pointer, and the comments that name a page.
        sources = [
            path
            for pattern in ("*.py", "*.sh", "*.yml", "*.ini")
            for path in (ROOT / "bench").rglob(pattern)
        ]
        seen = 0
        for source in sorted(sources):
            for page, anchor in NAMED.findall(source.read_text(encoding="utf-8")):
                seen += 1
                with self.subTest(source=str(source.relative_to(ROOT)), page=page):
                    self.assertEqual(
                        link_problems(ROOT / "x", [(page, anchor or None)]), [], source
                    )
        self.assertGreater(seen, 0, "no page named")

    def test_what_leads_nowhere_is_named(self):
        with tempfile.TemporaryDirectory() as directory:
            top = Path(directory)
            (top / "sub").mkdir()
            (top / "sub" / "b.md").write_text(
                "# B page\n\n## Two words: `code`\n\n## Again\n\n## Again\n\n"
                "```sh\n# a comment\n```\n\n<!-- printed by: bench/compare x y -->\n"
                "### Figures\n<!-- end -->\n",
                encoding="utf-8",
            )
            (top / "pic.svg").write_text("<svg/>", encoding="utf-8")
            page = top / "a.md"
            page.write_text("# A\n", encoding="utf-8")
            cases = [
                ("sub/b.md", "b-page", []),
                ("sub/b.md", "two-words-code", []),
                # GitHub numbers a heading's repeats.
                ("sub/b.md", "again-1", []),
                ("sub/b.md", "again-2", ["sub/b.md#again-2: no such heading"]),
                ("sub/b.md", "a-comment", ["sub/b.md#a-comment: no such heading"]),
                # A printed output's heading is none of the page's sections.
                ("sub/b.md", "figures", ["sub/b.md#figures: no such heading"]),
                ("sub/c.md", None, ["sub/c.md: no such file"]),
                ("pic.svg", None, []),
                ("", "a", []),
                ("", "b", ["#b: no such heading"]),
            ]
            for target, anchor, expected in cases:
                with self.subTest(target=target, anchor=anchor):
                    self.assertEqual(link_problems(page, [(target, anchor)]), expected)
        text = "[x](sub/b.md#again) ![p](pic.svg) [w](https://example.org/a.md#b) `[c](d.md)`"
        self.assertEqual(links(text), [("sub/b.md", "again"), ("pic.svg", None)])


def checkout_copy():
    """A copy of what tools/refresh-docs reads and writes: the tools, the bench and its
    package, the README and docs/ (removed when the test ends)."""
    copy = Path(tempfile.mkdtemp(prefix="refresh-docs."))
    for folder in ("bench", "tools", "docs"):
        shutil.copytree(ROOT / folder, copy / folder, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(ROOT / "README.md", copy)
    return copy


def docs_files(top):
    """Every file of the README and docs/ under top, with its bytes."""
    files = [top / "README.md", *(path for path in (top / "docs").rglob("*") if path.is_file())]
    return {str(path.relative_to(top)): path.read_bytes() for path in files}


def refresh(copy, *options):
    done = subprocess.run(
        [str(copy / "tools" / "refresh-docs"), *options],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"},
        check=False,
    )
    return done.returncode, done.stdout.splitlines(), done.stderr


def edited(path, old, new):
    text = path.read_text(encoding="utf-8")
    assert old in text, (path, old)
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


class Refresh(unittest.TestCase):
    """tools/refresh-docs in a copy of the checkout: it names and remakes what was made
    stale there and nothing else, leaving the copy as the checkout is, so that here it
    would change nothing; --check only names; a failing command leaves every file."""

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
    def test_a_refresh_remakes_exactly_what_is_stale(self):
        copy = checkout_copy()
        self.addCleanup(shutil.rmtree, copy)
        # A cell typed over, a block emptied (as a new one stands), a chart and a page.
        edited(copy / "README.md", "| RAW vs RAW limit |", "| RAW vs the RAW limit |")
        batches = copy / "docs" / "bench" / "batches.md"
        text = batches.read_text(encoding="utf-8")
        marker = "docs/batch-builds-2.json -->\n"
        start = text.index(marker) + len(marker)
        end = text.index("<!-- end -->", start)
        batches.write_text(text[:start] + text[end:], encoding="utf-8")
        # Every chart and page of the list: one gone, the others cut short.
        (copy / "docs" / "bench-null.html").unlink()
        for picture in DRAWN:
            if (copy / picture).exists():
                (copy / picture).write_bytes((copy / picture).read_bytes()[:-1])
        stale = docs_files(copy)
        found = [
            "README.md: bench/report docs/bench-null.json",
            "docs/bench/batches.md: bench/compare docs/batch-builds-1.json "
            "docs/batch-builds-2.json",
            *DRAWN,
        ]
        self.assertIn("docs/bench-null.html", found)
        self.assertEqual(refresh(copy, "--check"), (1, [f"stale: {f}" for f in found], ""))
        self.assertEqual(docs_files(copy), stale)
        self.assertEqual(refresh(copy), (0, [f"remade: {f}" for f in found], ""))
        made, here = docs_files(copy), docs_files(ROOT)
        self.assertEqual(sorted(n for n in made.keys() | here if made.get(n) != here.get(n)), [])
        self.assertEqual(refresh(copy, "--check"), (0, [], ""))

    def test_a_failing_command_leaves_every_file_as_it_was(self):
        copy = checkout_copy()
        self.addCleanup(shutil.rmtree, copy)
        edited(copy / "README.md", "| RAW vs RAW limit |", "| RAW vs the RAW limit |")
        last = copy / "docs" / "platforms.md"
        with last.open("a", encoding="utf-8") as page:
            page.write("\n<!-- printed by: bench/report docs/gone.json -->\n<!-- end -->\n")
        before = docs_files(copy)
        status, out, err = refresh(copy)
        self.assertEqual((status, out), (2, []))
        self.assertIn("docs/platforms.md: docs/gone.json is not committed", err)
        after = docs_files(copy)
        self.assertEqual(
            sorted(n for n in after.keys() | before if after.get(n) != before.get(n)), []
        )


# The options through which each command of the README writes a file.
WRITES = {
    "bench/run.sh": ("--json", "--plot"),
    "bench/compare": ("--json", "--plot", "--html"),
    "bench/report": ("--html", "--plot"),
    "bench/export": ("--output",),
}

# bench/run.sh's options that take a value: any other word not an option is a DIR.
RUN_VALUED = {
    name for action in cli.parser()._actions if action.nargs != 0 for name in action.option_strings
}


def written(block, cwd):
    """Every path the commands of a sh block write (absolute, a directory's ending in
    /), followed through its cd commands from cwd: files named by an output option, a
    run's work directory in each DIR (the current directory without one), idbench's two
    files, mkdir's directories."""
    paths = []
    for command in re.split(r"&&|\|\||;|\||\n", block):
        words = shlex.split(command, comments=True)
        if not words:
            continue
        name, arguments = words[0], words[1:]
        if name == "cd":
            cwd = (cwd / arguments[0]).resolve()
        elif name == "mkdir":
            paths += [f"{cwd / word}/" for word in arguments if not word.startswith("-")]
        elif name.endswith("/idbench"):
            paths += [cwd / "test-raw.dat", cwd / "test-id.dat"]
        elif name in WRITES:
            dirs = []
            for before, word in zip([None] + arguments, arguments):
                option, _, value = word.partition("=") if word.startswith("--") else ("", "", "")
                if option in WRITES[name] and value:
                    paths.append(cwd / value)
                elif before in WRITES[name]:
                    paths.append(cwd / word)
                elif not word.startswith("-") and before not in RUN_VALUED:
                    dirs.append(cwd / word)
            if name == "bench/run.sh":
                paths += [f"{where / 'idbench-bench.x'}/" for where in dirs or [cwd]]
    return [os.path.normpath(path) + ("/" if str(path).endswith("/") else "") for path in paths]


class ReadmeCommands(unittest.TestCase):
    def test_the_readme_writes_nothing_into_docs_nor_anything_git_keeps(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        blocks = re.findall(r"```sh\n(.*?)```", readme, re.S)
        paths = [path for block in blocks for path in written(block, ROOT)]
        self.assertIn(str(ROOT / "results" / "disk.json"), paths)  # the commands were read
        for path in paths:
            with self.subTest(path=path):
                self.assertNotIn(ROOT / "docs", [Path(path), *Path(path).parents])
                if ROOT in Path(path).parents:
                    ignored = subprocess.run(
                        ["git", "check-ignore", "-q", path], cwd=ROOT, check=False
                    )
                    if ignored.returncode == 128:
                        self.skipTest("not a git checkout: what git leaves out is unknown")
                    self.assertEqual(ignored.returncode, 0, f"{path} is not left out by git")


if __name__ == "__main__":
    unittest.main()
