"""Behaviours that depend on process-wide state, each checked in a fresh interpreter.

Behaviours covered:
- process() works in an interpreter that has not used ROOT yet: neither imported it,
  nor imported it without looking anything up in it (ROOT defers loading its C++
  binding until then), and the result can be used through ROOT afterwards;
- when ROOT or its C++ binding cannot be imported, process() raises RuntimeError with
  the wrapper's text, on every call, and the import is not tried again;
- at VORN_VERBOSE_LEVEL=0 every error recorded from an Exceptions::Exception writes
  "Stack trace:" with the trace to the log, once per call; a spill processed without
  error writes none, and nothing writes "Unhandled exception".
"""

import json
import re

import pytest

SPILL = {"run_number": 4, "spill_number": 9, "daq_event_type": "physics_event",
         "daq_data": {}, "recon_events": [{"event_number": 0}]}

BORN_MAPPER = f"""
import json
import _MapCppReconCuts
mapper = _MapCppReconCuts.MapCppReconCuts()
mapper.birth(json.dumps({{"recon_cuts": {{"Misc_cuts": {{"good_particle": []}}}}}}))
spill = {SPILL!r}
"""


@pytest.mark.parametrize("preamble", [
    "",
    "import ROOT",
], ids=["ROOT not imported", "ROOT imported, not used"])
def test_process_before_root_is_used(preamble, run_python):
    code = preamble + BORN_MAPPER + """
results = [mapper.process(spill), mapper.process(json.dumps(spill)), mapper.process(5)]
import ROOT
print(ROOT.VORN.DataToJsonText(results[0]))
print(ROOT.VORN.DataToJsonText(results[1]))
print(list(map(str, results[2].GetSpill().GetErrors()["MapCppReconCuts"])))
"""
    run = run_python(code)
    assert run.returncode == 0, run.stderr
    first, second, errors = run.stdout.splitlines()
    assert first == second
    cuts = json.loads(first)["recon_events"][0]["cuts"]
    assert cuts == [{"name": "good_particle", "description": "good_particle==true",
                     "passed": True, "value": 1.0}]
    assert errors == repr(
        ["PyObjectWrapper::lazy_unwrap: Could not parse PyObject as a valid data type"])


@pytest.mark.parametrize("blocked", ["ROOT", "cppyy"])
def test_failed_root_import_raises_on_every_call(blocked, run_python):
    code = f"""
import sys
sys.modules[{blocked!r}] = None
""" + BORN_MAPPER + f"""
for given in (spill, 5):
    try:
        mapper.process(given)
    except RuntimeError as error:
        print(error)
del sys.modules[{blocked!r}]
try:
    mapper.process(spill)
except RuntimeError as error:
    print(error)
"""
    run = run_python(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "PyObjectWrapper::wrap_root_object_proxy<VORN::Data>: Failed to import ROOT"] * 3


#: (id, Python expression of the input, whether an error is recorded)
LOGGED_CASES = [
    ("valid dict", "spill", False),
    ("valid text", "json.dumps(spill)", False),
    ("int", "5", True),
    ("keyword int", None, True),
    ("list", "[spill]", True),
    ("None", "None", True),
    ("JobHeaderData proxy", "ROOT.VORN.JobHeaderData()", True),
    ("ImageData proxy", "ROOT.VORN.ImageData()", True),
    ("TNamed proxy", "ROOT.TNamed('a', 'b')", True),
    ("std::vector<int> proxy", "ROOT.std.vector[int]()", True),
    ("unserialisable dict", "dict(spill, owner=object())", True),
    ("unreadable text", "'{'", True),
    ("wrong member type", "dict(spill, run_number='4')", True),
]


def test_stack_trace_logged_for_each_recorded_exception(run_python):
    calls = "\n".join(
        f"os.write(2, b'@@ {name}\\n')\n"
        + ("mapper.process(data=5)" if expr is None else f"mapper.process({expr})")
        for name, expr, _ in LOGGED_CASES)
    code = "import os\nimport ROOT\n" + BORN_MAPPER + calls + "\nos.write(2, b'@@ end\\n')\n"

    run = run_python(code, env={"VORN_VERBOSE_LEVEL": "0"})

    assert run.returncode == 0, run.stderr
    assert "Unhandled exception" not in run.stderr
    sections = re.split(r"^@@ ", run.stderr, flags=re.MULTILINE)[1:]
    logs = dict(section.split("\n", 1) for section in sections)
    for name, _, recorded in LOGGED_CASES:
        traces = [line for line in logs[name].splitlines() if line.startswith("Stack trace:")]
        assert len(traces) == int(recorded), (name, logs[name])
        if recorded:
            assert "process_pyobj" in logs[name], name
