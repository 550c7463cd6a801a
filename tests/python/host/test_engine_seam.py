"""The seam between the package and the native run's extension ``reconcuts._engine``.

Behaviours covered:
- the stub ``_engine.pyi`` is installed beside the extension and names exactly what
  it exports: its constants, functions and classes, each class's attributes and
  methods, and each function's parameters in order;
- the run's options are typed objects: an input's location defaults to its path,
  a field refuses a value of another type, and a run reports its counts and its
  problems through them.
"""

from __future__ import annotations

import ast
from pathlib import Path

import pytest


def _engine():
    from reconcuts import _engine

    return _engine


def _stub() -> ast.Module:
    engine = _engine()
    stub = Path(engine.__file__).with_name("_engine.pyi")
    assert stub.is_file(), f"no stub beside {engine.__file__}"
    return ast.parse(stub.read_text(encoding="utf-8"))


def _public(names) -> set[str]:
    return {name for name in names if not name.startswith("_")}


def _top_level_names(tree: ast.Module) -> dict[str, ast.stmt]:
    found: dict[str, ast.stmt] = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found[node.target.id] = node
        elif isinstance(node, ast.Assign):
            found.update({target.id: node for target in node.targets
                          if isinstance(target, ast.Name)})
    return found


def test_the_stub_names_exactly_what_the_extension_exports():
    engine = _engine()
    stubbed = _public(_top_level_names(_stub()))
    exported = _public(dir(engine))
    assert stubbed == exported, (f"only in the stub: {sorted(stubbed - exported)}; "
                                 f"only in the extension: {sorted(exported - stubbed)}")


def test_the_stub_describes_every_class_member_the_extension_binds():
    engine = _engine()
    for name, node in _top_level_names(_stub()).items():
        if not isinstance(node, ast.ClassDef):
            continue
        stubbed = _public(_top_level_names(ast.Module(body=node.body, type_ignores=[])))
        bound = _public(dir(getattr(engine, name)))
        assert stubbed == bound, (f"{name}: only in the stub {sorted(stubbed - bound)}, only "
                                  f"bound {sorted(bound - stubbed)}")


def _bound_parameters(function) -> list[str]:
    """The parameter names of a pybind11 function, from the signature its doc begins with."""
    signature = function.__doc__.splitlines()[0]
    names, depth, start = [], 0, signature.index("(") + 1
    for position in range(start, len(signature)):
        character = signature[position]
        if character in "[(":
            depth += 1
        elif character in "])" and depth:
            depth -= 1
        elif character in ",)" and depth == 0:
            part = signature[start:position].split(":")[0].strip()
            if part and part != "*":
                names.append(part)
            start = position + 1
            if character == ")":
                break
    return names


def test_the_stub_gives_each_function_the_parameters_the_extension_takes():
    engine = _engine()
    functions = [node for node in _stub().body if isinstance(node, ast.FunctionDef)]
    assert functions
    for node in functions:
        stubbed = [argument.arg for argument in [*node.args.args, *node.args.kwonlyargs]]
        assert stubbed == _bound_parameters(getattr(engine, node.name)), node.name


def test_an_input_is_named_by_its_path_unless_given_a_location(tmp_path):
    from reconcuts.io.data_files import default_datacards_path

    engine = _engine()
    unreadable = tmp_path / "spills.jsonl"
    unreadable.write_text("[1]\n", encoding="utf-8")
    options = engine.RunOptions()
    options.datacards = default_datacards_path().read_text(encoding="utf-8")
    options.inputs = [engine.InputFile(str(unreadable)),
                      engine.InputFile(str(unreadable), location="named.jsonl"),
                      engine.InputFile(str(unreadable), refusal="not this one")]
    assert options.inputs[0].location == "" and options.inputs[0].stop_byte == engine.TO_THE_END
    heard: list[tuple[str, str, str]] = []

    def poll(spills, events, index, fraction, problems) -> bool:
        heard.extend(problems)
        return True

    result = engine.run(options, poll)
    not_a_spill = "expected a spill object, found an array"
    assert heard == [("input", f"{unreadable}:1", not_a_spill),
                     ("input", "named.jsonl:1", not_a_spill),
                     ("input", str(unreadable), "cannot read: not this one")]
    assert (result.inputs_started, result.spills_read, result.events) == (3, 0, 0)
    assert not result.stopped_strict


@pytest.mark.parametrize(("field", "value"), [
    ("threads", "4"), ("inputs", ["a.jsonl"]), ("strict", "yes"), ("good_particle", "TOFDT"),
])
def test_an_option_refuses_a_value_of_another_type(field, value):
    options = _engine().RunOptions()
    with pytest.raises(TypeError):
        setattr(options, field, value)
