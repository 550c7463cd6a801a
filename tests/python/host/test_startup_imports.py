"""What a short run imports: a run to JSON lines (or to no output) without plots loads
the engine and the standard library, none of the heavy libraries that other outputs
need, and writes what it writes whatever else the process has imported."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

#: Libraries that no run without plots or a ROOT output uses: loading any of
#: them costs a one-spill run more than its work. rich draws the progress bar, which
#: only a terminal shows (these runs write to pipes).
HEAVY = ("numpy", "matplotlib", "hist", "boost_histogram", "rich", "ROOT", "cppyy",
         "_MapCppReconCuts", "dask", "distributed", "pandas", "uproot", "awkward", "scipy")

#: What the control runs import before the command: the heavy libraries and the
#: package's modules that need them.
PRELOADED = ("numpy", "rich.progress", "reconcuts.flow.cut_histograms",
             "reconcuts.flow.results", "reconcuts.io._root_output")

# Runs the command in this interpreter after importing the modules of argv[2], then
# writes which of the modules of argv[1] are loaded to the file argv[3].
_PROBE = """
import json, sys
heavy, preloaded, found_file = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
for name in preloaded:
    __import__(name)
from reconcuts.cli import main
try:
    status = main(sys.argv[4:])
finally:
    with open(found_file, "w") as found:
        json.dump(sorted(name for name in heavy if name in sys.modules), found)
sys.exit(status)
"""


@pytest.fixture(scope="module")
def one_spill(small_jsonl, tmp_path_factory) -> Path:
    """A JSON-lines file of one physics spill."""
    lines = small_jsonl.read_text().splitlines()
    line = next(line for line in lines if json.loads(line).get("daq_event_type") == "physics_event")
    path = tmp_path_factory.mktemp("one-spill") / "one.jsonl"
    path.write_text(line + "\n")
    return path


def _run(arguments: list[str], folder: Path, preloaded: tuple[str, ...]) -> dict:
    """Runs `arguments` (``{folder}`` standing for `folder`) through the probe; returns
    the exit status, the printed text, the heavy modules loaded and the files written."""
    folder.mkdir()
    found_file = folder.parent / f"{folder.name}-found.json"
    argv = [argument.replace("{folder}", str(folder)) for argument in arguments]
    result = subprocess.run(
        [sys.executable, "-c", _PROBE, json.dumps(HEAVY), json.dumps(preloaded),
         str(found_file), *argv],
        capture_output=True, timeout=300)
    return {
        "status": result.returncode,
        "stdout": result.stdout,
        "stderr": result.stderr,
        "heavy": json.loads(found_file.read_text()),
        "files": {path.name: path.read_bytes() for path in sorted(folder.iterdir())},
    }


@pytest.mark.parametrize("arguments", [
    ["run", "{input}"],
    ["run", "{input}", "-o", "{folder}/skim.jsonl"],
    ["run", "-q", "{input}", "-o", "{folder}/skim.jsonl.gz", "--report", "{folder}/flow.json"],
    ["run", "{input}", "-o", "{folder}/skim.jsonl", "--report", "{folder}/flow.csv",
     "--threads", "2", "--keep-earlier-cuts"],
    ["run", "{root input}", "-o", "{folder}/skim.jsonl"],
], ids=["cut flow only", "jsonl output", "gzip output and JSON report, quiet",
        "CSV report, two threads, earlier cuts kept", "ROOT input"])
def test_a_run_to_json_lines_imports_no_heavy_library_and_writes_the_same(
        mapper_type, one_spill, small_root, tmp_path, arguments):
    arguments = [argument.replace("{input}", str(one_spill))
                 .replace("{root input}", str(small_root)) for argument in arguments]
    lean = _run(arguments, tmp_path / "lean", ())
    control = _run(arguments, tmp_path / "control", PRELOADED)

    assert lean["status"] == 0, lean["stderr"].decode()
    assert lean["heavy"] == [], f"the run imported {lean['heavy']}"
    # The probe sees what is loaded: the control run has the heavy libraries it imported.
    assert {"numpy", "rich"} <= set(control["heavy"])
    assert control["status"] == lean["status"]
    assert control["stdout"] == lean["stdout"]
    assert control["stderr"] == lean["stderr"]
    assert control["files"] == lean["files"]
    if "-o" in arguments:
        assert any(name.startswith("skim.jsonl") and content
                   for name, content in lean["files"].items())
    if "-q" not in arguments:
        assert b"good_particle" in lean["stdout"]


#: ROOT's interpreter and ROOT's Python binding, whose loading starts the interpreter (a
#: process then takes half a second longer to start and holds hundreds of megabytes
#: more): a run that reads and writes no ROOT file needs neither.
ROOT_RUNTIME = ("libCling.so", "libCPyCppyy.so")

# Runs the command after argv[1], then writes the names of the native libraries that
# the process has mapped to the file argv[1].
_LIBRARY_PROBE = """
import sys
from reconcuts.cli import main
try:
    status = main(sys.argv[2:])
finally:
    with open("/proc/self/maps") as maps:
        names = {line.rsplit("/", 1)[-1].strip() for line in maps if "/" in line}
    with open(sys.argv[1], "w") as found:
        found.write("\\n".join(sorted(names)))
sys.exit(status)
"""


@pytest.mark.skipif(not Path("/proc/self/maps").exists(), reason="needs Linux's /proc")
@pytest.mark.parametrize("threads", ["1", "2"])
def test_a_json_lines_run_loads_neither_roots_interpreter_nor_its_python_binding(
        one_spill, tmp_path, threads):
    found_file = tmp_path / "libraries.txt"
    result = subprocess.run(
        [sys.executable, "-c", _LIBRARY_PROBE, str(found_file), "run", "-q", str(one_spill),
         "-o", str(tmp_path / "skim.jsonl"), "--threads", threads],
        capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode()
    libraries = set(found_file.read_text().split("\n"))
    # The probe sees the native libraries: the engine's own and the core library.
    assert "libVornCpp.so" in libraries
    assert any(name.startswith("_engine.") for name in libraries)
    assert not libraries & set(ROOT_RUNTIME), f"the run loaded {sorted(libraries & set(ROOT_RUNTIME))}"
