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
from harness.basics.layers import ENTRY_POINTS, LAYERS, layer_of

PACKAGE = ROOT / "bench" / "harness"


def imported(tree, package, modules):
    """The package's modules that a module's tree imports, each with the line and
    whether the import is inside a function or class; and the others inside one."""
    found, inner = [], []
    parents = {child: node for node in ast.walk(tree) for child in ast.iter_child_nodes(node)}

    def nested(node):
        while node in parents:
            node = parents[node]
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                return True
        return False

    def target(parts, names=()):
        """The module of a dotted name under the package, or the modules it names."""
        base = ".".join(parts)
        if not base:
            return [a if a in modules else "__init__" for a in names] or ["__init__"]
        found = [f"{base}.{a}" for a in names if f"{base}.{a}" in modules]
        return found + ([base] if len(found) < len(names) or not names else [])

    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                names += target(parts[1:]) if parts[0] == package else [None]
        elif isinstance(node, ast.ImportFrom):
            parts = (node.module or "").split(".") if node.level == 0 else [package]
            if node.level == 0 and parts[0] != package:
                names = [None]
            else:
                # from package import name: a module, or a name of the package itself.
                names = target(parts[1:], [a.name for a in node.names])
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


def import_problems(directory, package, layers):
    """Everything wrong with the imports of the package in directory, in words: a
    module in no layer, an import of a layer above, an import inside a function of the
    package or without a comment, a circle."""
    modules = {}
    for path in sorted(Path(directory).rglob("*.py")):
        name = ".".join(path.relative_to(directory).with_suffix("").parts)
        if path.name == "__init__.py" and name != "__init__":
            if not path.read_text(encoding="utf-8").strip():
                continue  # an empty package of a layer's folder
            name = name[: -len(".__init__")]
        modules[name] = path
    problems, graph = [], {}
    names = [name for _, _, members in layers for name in members]
    place = {name: index for index, (_, _, members) in enumerate(layers) for name in members}
    problems += [f"{name}: in no layer" for name in modules if name not in place]
    problems += [f"{name}: in the layers, but no module" for name in names if name not in modules]
    for name, path in modules.items():
        text = path.read_text(encoding="utf-8")
        found, inner = imported(ast.parse(text, str(path)), package, modules)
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

    def test_each_entry_point_runs_its_command_module(self):
        commands = layer_of()
        for script, module in ENTRY_POINTS.items():
            with self.subTest(script=script):
                text = (ROOT / script).read_text(encoding="utf-8")
                self.assertIn(f"-m harness.{module} ", text)
                self.assertEqual(commands[module], len(LAYERS) - 1)
                path = PACKAGE / (module.replace(".", "/") + ".py")
                self.assertIn('if __name__ == "__main__":', path.read_text())

    def test_the_developers_guide_names_every_module_in_its_layer(self):
        guide = (ROOT / "docs" / "developing.md").read_text(encoding="utf-8")
        for name, _, modules in LAYERS:
            with self.subTest(layer=name):
                found = re.search(rf"\n  - \*\*{name}\*\*(.*?)(?=\n  - \*\*|\n\n)", guide, re.S)
                self.assertIsNotNone(found, f"docs/developing.md has no bullet for {name}")
                named = set(re.findall(r"`([\w.]+)`", found.group(1)))
                inside = {module.split(".", 1)[-1] for module in modules}
                self.assertEqual(sorted(inside - named), [], f"not named under {name}")

    def test_a_made_up_package_with_a_circle_and_an_upward_import_fails(self):
        modules = {
            "low": "import json\n\nfrom made_up import high\n",
            "a": "from made_up.b import thing\n",
            # The circle closes inside a function: still an import, and hidden.
            "b": "def thing():\n    from made_up import a\n\n    return a\n",
            "high": "from . import low\n\n\ndef f():\n    # Optional.\n    import yaml\n",
            "quiet": "def f():\n    import yaml\n",
        }
        layers = (
            ("bottom", "", ("low", "quiet")),
            ("middle", "", ("a", "b")),
            ("top", "", ("high",)),
        )
        with tempfile.TemporaryDirectory() as directory:
            for name, text in modules.items():
                (Path(directory) / f"{name}.py").write_text(textwrap.dedent(text))
            problems = import_problems(directory, "made_up", layers)
        self.assertEqual(
            sorted(problems),
            sorted(
                [
                    "low:3: imports high, of the layer above (bottom imports top)",
                    "b:2: imports a inside a function",
                    "quiet:2: an import inside a function with no comment",
                    "a circle: a → b → a",
                    "a circle: high → low → high",
                ]
            ),
        )


if __name__ == "__main__":
    unittest.main()
