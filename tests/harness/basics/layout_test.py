"""The harness's modules stay small enough to read: no module over 300 lines, no class
over 120, no function over 80 (a table of data, an assignment, may be longer)."""

import ast
import tempfile
import unittest
from pathlib import Path

from harness import ROOT

MODULE_LINES = 300
CLASS_LINES = 120
FUNCTION_LINES = 80
# The modules over a limit today, which are being split; the list can only shrink: a
# module named here that is within the limits fails the test until it is taken out.
KNOWN_OVER = ()


def offences(path):
    """What of the module at path is over a limit, in words."""
    text = path.read_text(encoding="utf-8")
    found = []
    lines = len(text.splitlines())
    if lines > MODULE_LINES:
        found.append(f"{lines} lines (at most {MODULE_LINES})")
    for node in ast.walk(ast.parse(text, str(path))):
        if isinstance(node, ast.ClassDef):
            kind, limit = "class", CLASS_LINES
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            kind, limit = "function", FUNCTION_LINES
        else:
            continue
        size = node.end_lineno - node.lineno + 1
        if size > limit:
            found.append(
                f"{kind} {node.name} at line {node.lineno}: {size} lines (at most {limit})"
            )
    return found


def layout_problems(directory, known_over=()):
    """Every module of directory over a limit and not known to be, and every known one
    that no longer is; an empty list when the modules are as they should be."""
    problems = []
    for path in sorted(directory.rglob("*.py")):
        found = offences(path)
        name = path.relative_to(directory).as_posix()
        if found and name not in known_over:
            problems.append(f"{name}: {'; '.join(found)}")
        elif not found and name in known_over:
            problems.append(f"{name} is within the limits: take it out of KNOWN_OVER")
    return problems


def _is_main_block(node):
    test = getattr(node, "test", None)
    return (
        isinstance(node, ast.If)
        and isinstance(test, ast.Compare)
        and isinstance(test.left, ast.Name)
        and test.left.id == "__name__"
    )


def main_block_problems(directory):
    """Every test file whose `if __name__ == "__main__":` is not its last statement: run
    directly, such a file runs only the tests defined above it."""
    problems = []
    for path in sorted(directory.rglob("*_test.py")):
        body = ast.parse(path.read_text(encoding="utf-8"), str(path)).body
        places = [index for index, node in enumerate(body) if _is_main_block(node)]
        if places and places != [len(body) - 1]:
            line = body[places[0]].lineno
            problems.append(f"{path.relative_to(directory).as_posix()}:{line}")
    return problems


def _lines(count):
    return "x = 1\n" * count


def _function(name, count):
    """A function of count lines."""
    return f"def {name}():\n" + "".join("    x = 1\n" for _ in range(count - 1))


def _class(name, count, method=0):
    """A class of count lines, its first method of `method` lines."""
    body = ["    " + line for line in _function("m", method).splitlines()] if method else []
    body += ["    x = 1"] * (count - 1 - len(body))
    return "\n".join([f"class {name}:"] + body) + "\n"


class Limits(unittest.TestCase):
    CASES = (
        # (name, module text, offences found)
        ("300 lines", _lines(300), []),
        ("301 lines", _lines(301), ["301 lines (at most 300)"]),
        ("an 80-line function", _function("f", 80), []),
        (
            "an 81-line function",
            _function("f", 81),
            ["function f at line 1: 81 lines (at most 80)"],
        ),
        (
            "an 81-line method of a 120-line class",
            _class("C", 120, method=81),
            ["function m at line 2: 81 lines (at most 80)"],
        ),
        (
            "a 121-line class",
            _class("C", 121),
            ["class C at line 1: 121 lines (at most 120)"],
        ),
        ("a table of data of 200 lines", "TABLE = (\n" + "    1,\n" * 198 + ")\n", []),
    )

    def test_each_limit_at_its_edge(self):
        with tempfile.TemporaryDirectory() as directory:
            for name, text, expected in self.CASES:
                with self.subTest(name):
                    path = Path(directory) / "module.py"
                    path.write_text(text, encoding="utf-8")
                    self.assertEqual(offences(path), expected)

    def test_known_modules_are_let_off_only_while_over(self):
        with tempfile.TemporaryDirectory() as directory:
            directory = Path(directory)
            (directory / "long.py").write_text(_lines(301), encoding="utf-8")
            (directory / "short.py").write_text(_lines(3), encoding="utf-8")
            self.assertEqual(
                layout_problems(directory),
                ["long.py: 301 lines (at most 300)"],
            )
            self.assertEqual(layout_problems(directory, ("long.py",)), [])
            self.assertEqual(
                layout_problems(directory, ("long.py", "short.py")),
                ["short.py is within the limits: take it out of KNOWN_OVER"],
            )

    def test_every_harness_module_is_within_the_limits(self):
        problems = layout_problems(ROOT / "bench" / "harness", KNOWN_OVER)
        if problems:
            self.fail("modules over the limits:\n" + "\n".join(problems))


class MainBlock(unittest.TestCase):
    MAIN = 'if __name__ == "__main__":\n    unittest.main()\n'
    CASES = (
        # (name, test file text, whether it is found)
        ("at the end", "import unittest\nclass A:\n    pass\n" + MAIN, False),
        ("none", "class A:\n    pass\n", False),
        ("mid-file", "import unittest\n" + MAIN + "class A:\n    pass\n", True),
    )

    def test_a_main_block_before_other_statements_is_found(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "one_test.py"
            for name, text, found in self.CASES:
                with self.subTest(name):
                    path.write_text(text, encoding="utf-8")
                    expected = ["one_test.py:2"] if found else []
                    self.assertEqual(main_block_problems(Path(directory)), expected)

    def test_every_test_file_runs_whole_when_run_directly(self):
        problems = main_block_problems(ROOT / "tests")
        if problems:
            self.fail("a main block before the end:\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
