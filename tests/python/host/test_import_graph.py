"""The package's modules import one another without a circle.

The graph is read from the source with ``ast``, and it counts an import wherever it
stands: at a module's top level and inside its functions alike. An import inside a
function is deferred, not gone: the module still needs the other to do its work, and
a circle through a function (one module importing another at the top, the other
importing it back where it is used) is the same tangle, met at call time instead of
import time. Only imports under ``if TYPE_CHECKING:`` are left out, since they never
run and name types for annotations only.

``from package import name`` depends on the module ``package.name`` when there is one
(a source file, or the compiled extension its stub describes), else on ``package``.
Importing a submodule runs its packages' ``__init__`` too; those edges are not
counted, since a package that exports its children's names lazily would otherwise
close a circle with each of them.
"""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[3] / "src"
PACKAGE = SOURCE / "reconcuts"


def _module_names() -> dict[str, Path]:
    """Every module of the package by its dotted name: its source files, and the
    compiled extensions that their stubs stand for."""
    modules: dict[str, Path] = {}
    for path in sorted([*PACKAGE.rglob("*.py"), *PACKAGE.rglob("*.pyi")]):
        parts = list(path.relative_to(SOURCE).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        modules.setdefault(".".join(parts), path)
    return modules


def _without_type_checking(tree: ast.Module) -> ast.Module:
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and "TYPE_CHECKING" in ast.unparse(node.test):
            node.body = [ast.Pass()]
    return tree


def _imported(name: str, path: Path, modules: dict[str, Path]) -> set[str]:
    """The package's modules that the module `name` (at `path`) imports."""
    package = name if path.stem == "__init__" else name.rpartition(".")[0]
    found: set[str] = set()
    for node in ast.walk(_without_type_checking(ast.parse(path.read_text(encoding="utf-8")))):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                anchor = package.split(".")[: len(package.split(".")) - node.level + 1]
                base = ".".join([*anchor, *([base] if base else [])])
            for alias in node.names:
                submodule = f"{base}.{alias.name}"
                found.add(submodule if submodule in modules else base)
    return {target for target in found if target in modules and target != name}


def _graph() -> dict[str, set[str]]:
    modules = _module_names()
    return {name: _imported(name, path, modules) for name, path in modules.items()}


def _circles(graph: dict[str, set[str]]) -> list[list[str]]:
    """The strongly connected parts of `graph` with more than one module (Tarjan)."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    circles: list[list[str]] = []

    def visit(module: str) -> None:
        index[module] = low[module] = len(index)
        stack.append(module)
        on_stack.add(module)
        for target in sorted(graph[module]):
            if target not in index:
                visit(target)
                low[module] = min(low[module], low[target])
            elif target in on_stack:
                low[module] = min(low[module], index[target])
        if low[module] == index[module]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == module:
                    break
            if len(part) > 1:
                circles.append(sorted(part))

    for module in sorted(graph):
        if module not in index:
            visit(module)
    return circles


def test_the_package_has_no_import_circle():
    graph = _graph()
    circles = _circles(graph)
    described = ["; ".join(f"{module} imports {', '.join(sorted(graph[module] & set(circle)))}"
                           for module in circle) for circle in circles]
    assert not circles, "import circles:\n" + "\n".join(described)


@pytest.mark.parametrize(("source", "importer", "imported", "circle"), [
    ("from reconcuts.run import pipeline\n", "reconcuts.io.formats", "reconcuts.run.pipeline",
     True),
    ("def late():\n    from reconcuts.io.formats import format_of\n",
     "reconcuts.run.pipeline", "reconcuts.io.formats", True),
    ("from .. import _native\n", "reconcuts.dask.api", "reconcuts._native", True),
    ("import reconcuts.flow.cut_flow\n", "reconcuts.run.summary", "reconcuts.flow.cut_flow",
     True),
    ("from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from reconcuts.run import pipeline\n",
     "reconcuts.io.formats", "reconcuts.run.pipeline", False),
])
def test_the_graph_sees_a_circle_through_any_import_that_runs(tmp_path, source, importer,
                                                             imported, circle):
    """A circle closed by a top-level, a function's, a relative or a plain import is
    found; one closed only for the type checker is not."""
    written = tmp_path / "module.py"
    written.write_text(source, encoding="utf-8")
    graph = _graph()
    graph[importer] = _imported(importer, written, _module_names())
    graph[imported] = graph[imported] | {importer}
    found = any(importer in part and imported in part for part in _circles(graph))
    assert found == circle
