"""The harness's imports run one way: every import of every module (function bodies
included, read from its syntax tree) is of its own layer or one below
(harness.basics.layers), no modules import each other however indirectly, and no import
hides inside a function but one of an optional package, with a comment that says so."""

import ast
import re
import tempfile
import textwrap
import unittest
from pathlib import Path

from harness import ROOT
from harness.basics.layers import ENTRY_POINTS, LAYERS

PACKAGE = ROOT / "bench" / "harness"


def imported(tree, package, modules, where):
    """The package's modules that a module's tree imports, each with the line and
    whether the import is inside a function or class; and the others inside one.
    where: the module's package, as the parts of its dotted name (for relative imports)."""
    found, inner = [], []
    parents = {child: node for node in ast.walk(tree) for child in ast.iter_child_nodes(node)}

    def nested(node):
        while node in parents:
            node = parents[node]
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                return True
        return False

    def targets(parts, names=()):
        """The modules a dotted name under the package is, or whose names it imports
        (from package.parts import name: a module, or a name of parts itself)."""
        base = ".".join(parts)
        if not names:
            return [base or "__init__"]
        found = []
        for name in names:
            module = f"{base}.{name}" if base else name
            found.append(module if module in modules else base or "__init__")
        return sorted(set(found))

    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                names += targets(parts[1:]) if parts[0] == package else [None]
        elif isinstance(node, ast.ImportFrom):
            parts = (node.module or "").split(".") if node.module else []
            if node.level == 0 and parts[0] != package:
                names = [None]
            else:
                if node.level:
                    parts = list(where[: len(where) - node.level + 1]) + parts
                else:
                    parts = parts[1:]
                names = targets(parts, [alias.name for alias in node.names])
        else:
            continue
        for name in names:
            if name is not None:
                found.append((name, node.lineno, nested(node)))
            elif nested(node):
                inner.append(node.lineno)
    return found, inner


def commented(lines, lineno):
    """Whether the line of an import, or the one above it, carries a comment."""
    return "#" in lines[lineno - 1] or lines[lineno - 2].strip().startswith("#")


def cycles(graph):
    """Every circle of imports found by a depth-first walk, as the modules in order."""
    found, state, path = [], {}, []

    def visit(module):
        state[module] = "open"
        path.append(module)
        for target in sorted(graph.get(module, ())):
            if state.get(target) == "open":
                found.append(path[path.index(target) :] + [target])
            elif target not in state:
                visit(target)
        path.pop()
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            visit(module)
    return found


def package_modules(directory):
    """Every module of the package in directory by its dotted name (a folder's
    __init__.py by the folder's; the package's own, "__init__"), with its path and the
    parts of the package it is in."""
    modules = {}
    for path in sorted(Path(directory).rglob("*.py")):
        parts = path.relative_to(directory).with_suffix("").parts
        where = parts[:-1]
        if parts[-1] == "__init__":
            where, parts = parts[:-1], parts[:-1] or ("__init__",)
        modules[".".join(parts)] = (path, where)
    return modules


def layer_places(modules, layers):
    """Each module's layer by its place from the bottom (0): the layer of its folder;
    the package's own __init__ is of the lowest. A module in no layer's folder has none."""
    folders = {folder: place for place, (folder, _) in enumerate(layers)}
    places = {}
    for name in modules:
        top = name.split(".")[0]
        if name == "__init__":
            places[name] = 0
        elif top in folders:
            places[name] = folders[top]
    return places


def import_problems(directory, package, layers):
    """Everything wrong with the imports of the package in directory, in words: a
    module in no layer's folder, a layer with no folder, an import of a layer above, an
    import inside a function of the package or without a comment, a circle."""
    modules = package_modules(directory)
    place = layer_places(modules, layers)
    problems, graph = [], {}
    problems += [f"{name}: in no layer" for name in modules if name not in place]
    problems += [
        f"{folder}: a layer with no folder"
        for folder, _ in layers
        if not (Path(directory) / folder).is_dir()
    ]
    for name, (path, where) in modules.items():
        text = path.read_text(encoding="utf-8")
        found, inner = imported(ast.parse(text, str(path)), package, modules, where)
        lines = [""] + text.splitlines()
        for target, lineno, nested in found:
            graph.setdefault(name, set()).add(target)
            if nested:
                problems.append(f"{name}:{lineno}: imports {target} inside a function")
            if target in place and name in place and place[target] > place[name]:
                problems.append(
                    f"{name}:{lineno}: imports {target}, of the layer above "
                    f"({layers[place[name]][0]} imports {layers[place[target]][0]})"
                )
        for lineno in inner:
            if not commented(lines, lineno + 1):
                problems.append(f"{name}:{lineno}: an import inside a function with no comment")
    for circle in cycles(graph):
        problems.append("a circle: " + " → ".join(circle))
    return problems


class Imports(unittest.TestCase):
    def test_the_harness_imports_run_one_way(self):
        self.assertEqual(import_problems(PACKAGE, "harness", LAYERS), [])

    def test_each_entry_point_runs_the_command_module_of_its_name(self):
        for script in ENTRY_POINTS:
            with self.subTest(script=script):
                name = Path(script).name.removesuffix(".sh")
                text = (ROOT / script).read_text(encoding="utf-8")
                self.assertIn(f"-m harness.commands.{name} ", text)
                module = PACKAGE / "commands" / f"{name}.py"
                self.assertIn('if __name__ == "__main__":', module.read_text(encoding="utf-8"))
        scripts = [p for p in sorted((ROOT / "bench").iterdir()) if p.is_file()]
        running = [p for p in scripts if "-m harness." in p.read_text(errors="replace")]
        self.assertEqual([str(p.relative_to(ROOT)) for p in running], list(ENTRY_POINTS))

    def test_no_module_repeats_its_folders_name(self):
        for name in package_modules(PACKAGE):
            parts = name.split(".")
            with self.subTest(module=name):
                self.assertFalse(parts[-1] in parts[:-1], "named as its folder")

    def test_the_tests_are_in_the_folders_of_the_package(self):
        tests = ROOT / "tests" / "harness"
        folders = {path.parent.relative_to(tests) for path in tests.rglob("*_test.py")} - {
            Path(".")
        }
        self.assertEqual(sorted(f for f in folders if not (PACKAGE / f).is_dir()), [])
        self.assertEqual({f.parts[0] for f in folders}, {folder for folder, _ in LAYERS})
        for folder in folders:
            with self.subTest(folder=str(folder)):
                self.assertTrue((tests / folder / "__init__.py").is_file())

    def test_the_developers_guide_names_every_module_in_its_layer(self):
        guide = (ROOT / "docs" / "developing.md").read_text(encoding="utf-8")
        modules = package_modules(PACKAGE)
        for place, (folder, _) in enumerate(LAYERS):
            with self.subTest(layer=folder):
                found = re.search(rf"\n  - \*\*{folder}\*\*(.*?)(?=\n  - \*\*|\n\n)", guide, re.S)
                self.assertIsNotNone(found, f"docs/developing.md has no bullet for {folder}")
                named = set(re.findall(r"`([\w.]+)`", found.group(1)))
                inside = {
                    name.split(".", 1)[1]
                    for name, (path, _) in modules.items()
                    if name.startswith(f"{folder}.") and path.name != "__init__.py"
                }
                if place == 0:
                    inside.add("__init__")
                self.assertEqual(sorted(inside - named), [], f"not named under {folder}")

    def test_a_made_up_package_with_a_circle_an_upward_import_and_a_stray_module_fails(self):
        modules = {
            "__init__": "",
            "loose": "x = 1\n",
            "bottom/__init__": "",
            "bottom/low": "import json\n\nfrom made_up.top import high\n",
            "bottom/quiet": "def f():\n    import yaml\n",
            "middle/__init__": "",
            "middle/a": "from made_up.middle.b import thing\n",
            # The circle closes inside a function: still an import, and hidden.
            "middle/b": "def thing():\n    from . import a\n\n    return a\n",
            "top/__init__": "",
            "top/high": "from ..bottom import low\n\n\ndef f():\n"
            "    # Optional.\n    import yaml\n",
            "top/higher": "from . import high\nfrom .high import f\nfrom made_up import loose\n",
            "aside/__init__": "",
        }
        layers = (("bottom", ""), ("middle", ""), ("top", ""), ("missing", ""))
        with tempfile.TemporaryDirectory() as directory:
            for name, text in modules.items():
                path = Path(directory) / f"{name}.py"
                path.parent.mkdir(exist_ok=True)
                path.write_text(textwrap.dedent(text))
            problems = import_problems(directory, "made_up", layers)
        self.assertEqual(
            sorted(problems),
            sorted(
                [
                    "loose: in no layer",
                    "aside: in no layer",
                    "missing: a layer with no folder",
                    "bottom.low:3: imports top.high, of the layer above (bottom imports top)",
                    "middle.b:2: imports middle.a inside a function",
                    "bottom.quiet:2: an import inside a function with no comment",
                    "a circle: middle.a → middle.b → middle.a",
                    "a circle: bottom.low → top.high → bottom.low",
                ]
            ),
        )


if __name__ == "__main__":
    unittest.main()
