"""``reconcuts run`` gives what it gave when the recorded fixtures were made.

Each case under fixtures/run/expected/ (written by fixtures/make_run_fixtures.py) is
run again, in a scratch directory holding the inputs so that they are named as a user
names them, and compared with what was recorded:

- the exit status, and which files the run wrote (none, for a strict run that stops);
- problems on standard error: the same locations (file and line, or entry) in the same
  order, the same kind of problem, and a spill's recorded errors word for word (the
  wording of a JSON parser's diagnostic may differ);
- JSON-lines outputs byte for byte (a .gz output: its decompressed bytes);
- the metadata sidecar and JSON report: every key the recording has, with the same
  counts (keys added later are allowed); the CSV report: every recorded column;
- ROOT outputs: the recorded objects of the same classes; ``cut_results`` array by
  array, each branch with its recorded title; ``cutflow`` and ``datacards`` as JSON,
  as the sidecar; the ``spills`` tree entry by entry, each ``VORN::Data`` written as
  JSON text by the core library;
- the package's readers (``read_cut_flow``, ``read_cut_table``, ``read_events``) give
  for each written spill file what they gave for the recorded one when it was made;
- the terminal output (cut-flow table on standard output, the rest of standard error)
  as recorded.

A run with ``--executor dask`` of a recorded case's command must give what the local
run recorded. (It names inputs in its problem reports by their absolute paths; the
directory of the run is taken out of its texts before they are compared.)
"""

from __future__ import annotations

import concurrent.futures
import csv
import gzip
import importlib.util
import io
import json
import math
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
import pytest

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "run"
INPUTS = FIXTURES / "inputs"
EXPECTED = FIXTURES / "expected"
RECORDED = sorted(path.name for path in EXPECTED.iterdir() if path.is_dir())
#: Runs on Dask workers: name -> (the recorded case they must equal, options added).
DASK_CASES = {
    "dask_jsonl_to_jsonl": ("jsonl_to_jsonl",
                            ["--executor", "dask", "--workers", "2",
                             "--spills-per-partition", "4"]),
    "dask_odd_to_root": ("odd_to_root",
                         ["--executor", "dask", "--workers", "2",
                          "--spills-per-partition", "4"]),
}
HAVE_DASK = importlib.util.find_spec("distributed") is not None
CASES = RECORDED + (sorted(DASK_CASES) if HAVE_DASK else [])
PREFIX = "reconcuts: "


@dataclass
class CaseRun:
    """One case: what was recorded and what the run gives now."""

    name: str
    recorded: dict[str, Any]  #: command.json: arguments, status, written files
    expected: Path  #: the recorded files
    work: Path  #: the directory the run ran in
    status: int
    written: list[str]
    stdout: bytes
    stderr: bytes

    def text(self, name: str) -> str:
        """A file the run wrote (or "stdout", "stderr") as text, with the directory of
        the run taken out."""
        if name in ("stdout", "stderr"):
            data = self.stdout if name == "stdout" else self.stderr
        else:
            data = (self.work / name).read_bytes()
        return data.decode("utf-8").replace(f"{self.work}/", "")

    def inputs(self) -> list[str]:
        """The inputs named on the command line."""
        return [name for name in self.recorded["arguments"]
                if (INPUTS / name).is_file() and not name.endswith(".json")]


def _environment() -> dict[str, str]:
    environment = dict(os.environ)
    environment.pop("VORN_VERBOSE_LEVEL", None)  # the command's own default, as for a user
    return environment


def _run_case(name: str, scratch: Path) -> CaseRun:
    recorded_as, options = DASK_CASES.get(name, (name, []))
    recorded = json.loads((EXPECTED / recorded_as / "command.json").read_text(encoding="utf-8"))
    work = scratch / name
    shutil.copytree(INPUTS, work)
    before = {path.name for path in work.iterdir()}
    result = subprocess.run(
        [sys.executable, "-m", "reconcuts", *recorded["arguments"], *options],
        cwd=work, env=_environment(), capture_output=True, check=False, timeout=600)
    written = sorted(path.name for path in work.iterdir() if path.name not in before)
    return CaseRun(name, recorded, EXPECTED / recorded_as, work, result.returncode, written,
                   result.stdout, result.stderr)


@pytest.fixture(scope="module")
def runs(tmp_path_factory) -> dict[str, CaseRun]:
    """Every case run once, side by side."""
    scratch = tmp_path_factory.mktemp("run-fixtures")
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(len(CASES), 8)) as pool:
        futures = {name: pool.submit(_run_case, name, scratch) for name in CASES}
        return {name: future.result() for name, future in futures.items()}


def _files(run: CaseRun, *suffixes: str) -> list[str]:
    return [name for name in run.recorded["written"] if name.endswith(suffixes)]


def _problem(line: str, inputs: list[str]) -> tuple[str, str] | None:
    """(location, what) of a problem line on standard error, or None for other lines.
    `what` is the message up to its first colon (the kind of problem), or the whole
    message for a spill that came back with errors, whose recorded errors it quotes."""
    if line.startswith(PREFIX + "stopped at the first problem"):
        return "", line
    text = line[len(PREFIX):] if line.startswith(PREFIX) else line
    for name in inputs:
        if text.startswith(name + ":"):
            location, _, message = text.partition(": ")
            if " came back with " not in message:
                message = message.split(":", 1)[0]
            return location, message
    return None


def _problems(stderr: str, inputs: list[str]) -> list[tuple[str, str]]:
    lines = stderr.splitlines()
    return [found for found in (_problem(line, inputs) for line in lines) if found is not None]


def _assert_covers(expected: Any, actual: Any, inputs: list[str], where: str = "") -> None:
    """`actual` holds everything `expected` holds: every key of its objects, lists of the
    same length, equal numbers (floats to 1e-9), strings and booleans; problem texts
    compared as on standard error."""
    if isinstance(expected, dict):
        assert isinstance(actual, dict), f"{where}: {actual!r} is no object"
        for key, value in expected.items():
            assert key in actual, f"{where}: no key {key!r}"
            if key == "problems":
                assert [_problem(text, inputs) for text in actual[key]] == \
                       [_problem(text, inputs) for text in value], f"{where}.problems"
            else:
                _assert_covers(value, actual[key], inputs, f"{where}.{key}")
    elif isinstance(expected, list):
        assert isinstance(actual, list) and len(actual) == len(expected), \
            f"{where}: {actual!r} is not a list of {len(expected)}"
        for index, (value, other) in enumerate(zip(expected, actual)):
            _assert_covers(value, other, inputs, f"{where}[{index}]")
    elif isinstance(expected, float) and not isinstance(actual, bool):
        assert isinstance(actual, (int, float)) and math.isclose(
            expected, actual, rel_tol=1e-9, abs_tol=1e-9), f"{where}: {actual!r} != {expected!r}"
    else:
        assert type(actual) is type(expected) and actual == expected, \
            f"{where}: {actual!r} != {expected!r}"


def _csv_value(text: str) -> Any:
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def _csv_rows(text: str) -> list[dict[str, Any]]:
    return [{key: _csv_value(value) for key, value in row.items()}
            for row in csv.DictReader(io.StringIO(text))]


@pytest.mark.parametrize("case", CASES)
def test_status_written_files_and_problems(runs, case):
    run = runs[case]
    assert (run.status, run.written) == (run.recorded["status"], run.recorded["written"]), \
        run.stderr.decode(errors="replace")[-2000:]
    expected = (run.expected / "stderr.txt").read_text(encoding="utf-8")
    assert _problems(run.text("stderr"), run.inputs()) == _problems(expected, run.inputs())


@pytest.mark.parametrize("case", CASES)
def test_json_lines_outputs_are_byte_identical(runs, case):
    run = runs[case]
    for name in _files(run, ".jsonl", ".jsonl.gz"):
        expected, actual = (run.expected / name).read_bytes(), (run.work / name).read_bytes()
        if name.endswith(".gz"):
            expected, actual = gzip.decompress(expected), gzip.decompress(actual)
        assert actual == expected, f"{name} differs"


def _without_results(document: list) -> list:
    """A spill document parsed into (name, value) pairs, members in their order and
    duplicates kept, without its errors and the cuts of the events that are read."""
    events = [index for index, (name, _) in enumerate(document) if name == "recon_events"]
    kept = []
    for index, (name, value) in enumerate(document):
        if name == "errors":
            continue
        if events and index == events[-1] and isinstance(value, list):
            value = [[pair for pair in event if pair[0] != "cuts"]
                     if isinstance(event, list) else event for event in value]
        kept.append((name, value))
    return kept


def _spill_lines(path: Path) -> list[str]:
    """The lines of a JSON-lines input that give a spill: JSON objects."""
    from reconcuts._native import engine

    lines = []
    for raw in path.read_bytes().splitlines():
        try:
            text = raw.decode("utf-8").strip()
            document = json.loads(text)
        except ValueError:
            continue
        if isinstance(document, dict):
            lines.append(text if engine().is_spill_text(text) else None)
    return lines


@pytest.mark.parametrize("case", [case for case in CASES if case.startswith(("odd_", "skim_"))])
def test_json_lines_outputs_are_their_inputs_with_the_results(runs, case):
    """Each readable spill comes out as its line, every member in its order and
    duplicates too, but for the events' cuts and the spill's errors."""
    run = runs[case]
    inputs = [line for name in run.inputs() if name.endswith(".jsonl")
              for line in _spill_lines(run.work / name)]
    for name in _files(run, ".jsonl", ".jsonl.gz"):
        data = (run.work / name).read_bytes()
        outputs = (gzip.decompress(data) if name.endswith(".gz") else data).splitlines()
        assert len(outputs) == len(inputs), name
        for number, (source, written) in enumerate(zip(inputs, outputs), start=1):
            if source is None:  # no readable spill: the module's record of why
                continue
            # NaN and the infinities as their words, which compare equal.
            written_pairs, source_pairs = (
                json.loads(text, object_pairs_hook=list, parse_constant=str)
                for text in (written, source))
            assert _without_results(written_pairs) == _without_results(source_pairs), \
                f"{name}:{number}"


@pytest.mark.parametrize("case", CASES)
def test_sidecar_and_reports_hold_the_recorded_values(runs, case):
    run = runs[case]
    for name in _files(run, ".json"):
        _assert_covers(json.loads((run.expected / name).read_text(encoding="utf-8")),
                       json.loads(run.text(name)), run.inputs(), name)
    for name in _files(run, ".csv"):
        expected = _csv_rows((run.expected / name).read_text(encoding="utf-8"))
        actual = _csv_rows(run.text(name))
        assert len(actual) == len(expected), name
        for index, (row, other) in enumerate(zip(expected, actual)):
            _assert_covers(row, other, run.inputs(), f"{name} row {index + 1}")


def _spill_texts(root: Any, path: Path) -> list[str]:
    """Every entry of the file's spills tree as the core library's JSON text."""
    file = root.TFile.Open(str(path), "READ")
    assert file and not file.IsZombie(), f"ROOT cannot open {path}"
    try:
        tree = file.Get("spills")
        texts = []
        for entry in range(int(tree.GetEntries())):
            assert tree.GetEntry(entry) > 0, f"{path}: entry {entry} unreadable"
            texts.append(str(root.VORN.DataToJsonText(tree.data)))
        return texts
    finally:
        file.Close()


def _writes_root(case: str) -> bool:
    recorded = DASK_CASES.get(case, (case,))[0]
    written = json.loads((EXPECTED / recorded / "command.json").read_text())["written"]
    return any(name.endswith(".root") for name in written)


@pytest.mark.parametrize("case", [case for case in CASES if _writes_root(case)])
def test_root_outputs_have_the_recorded_content(runs, case, root):
    uproot = pytest.importorskip("uproot")
    run = runs[case]
    for name in _files(run, ".root"):
        with uproot.open(run.expected / name) as expected, uproot.open(run.work / name) as actual:
            classes = actual.classnames(cycle=False)
            for key, class_name in expected.classnames(cycle=False).items():
                assert classes.get(key) == class_name, f"{name}: {key}"
            for key in ("cutflow", "datacards"):
                _assert_covers(json.loads(str(expected[key])),
                               json.loads(str(actual[key]).replace(f"{run.work}/", "")),
                               run.inputs(), f"{name}:{key}")
            assert actual["spills"]["data"].typename == expected["spills"]["data"].typename
            if "cut_results" in expected:
                tree, other = expected["cut_results"], actual["cut_results"]
                assert other.num_entries == tree.num_entries, f"{name}: cut_results entries"
                arrays, others = tree.arrays(library="np"), other.arrays(library="np")
                for branch, values in arrays.items():
                    assert branch in others, f"{name}: no cut_results branch {branch}"
                    assert others[branch].dtype == values.dtype, f"{name}: {branch} type"
                    if values.dtype == object:  # a list per entry
                        assert len(others[branch]) == len(values), f"{name}: {branch} differs"
                        assert all(mine.dtype == theirs.dtype and np.array_equal(mine, theirs)
                                   for mine, theirs in zip(others[branch], values)), \
                            f"{name}: {branch} differs"
                    else:
                        assert np.array_equal(others[branch], values), f"{name}: {branch} differs"
                    assert other[branch].title == tree[branch].title, f"{name}: {branch} title"
        assert _spill_texts(root, run.work / name) == _spill_texts(root, run.expected / name), \
            f"{name}: the spills differ"


def _read_backs(case: str) -> dict:
    path = EXPECTED / DASK_CASES.get(case, (case,))[0] / "read_back.json"
    return json.loads(path.read_text(encoding="utf-8")) if path.is_file() else {}


@pytest.mark.parametrize("case", [case for case in CASES if _read_backs(case)])
def test_readers_give_what_they_gave_for_the_recorded_files(runs, case, root):
    from reconcuts.flow.results import read_cut_flow, read_cut_table, read_events

    run = runs[case]
    for name, recorded in _read_backs(case).items():
        path = run.work / name
        _assert_covers(recorded["cut_flow"], read_cut_flow(path).to_dict(counts_only=True),
                       run.inputs(), f"{name}: read_cut_flow")
        table, expected = read_cut_table(path), recorded["table"]
        assert list(table.names) == expected["names"], f"{name}: read_cut_table names"
        for key in ("run_number", "spill_number", "event_number"):
            assert getattr(table, key).tolist() == expected[key], f"{name}: {key}"
        for cut, columns in expected["cuts"].items():
            column = table[cut]
            assert column.judged.tolist() == columns["judged"], f"{name}: {cut} judged"
            assert column.passed.tolist() == columns["passed"], f"{name}: {cut} passed"
            assert np.array_equal(column.values, np.array(columns["values"], dtype=np.float32)), \
                f"{name}: {cut} values"
        assert sum(1 for _ in read_events(path)) == recorded["events"], f"{name}: read_events"


@pytest.mark.parametrize("case", CASES)
def test_terminal_output_is_as_recorded(runs, case):
    """The cut-flow table and the summary line. When their wording changes on purpose,
    `make_run_fixtures.py --terminal-only` records the new text."""
    run = runs[case]
    assert run.text("stdout") == (run.expected / "stdout.txt").read_text(encoding="utf-8")
    others = [line for line in run.text("stderr").splitlines()
              if _problem(line, run.inputs()) is None]
    recorded = [line for line in (run.expected / "stderr.txt").read_text(encoding="utf-8").splitlines()
                if _problem(line, run.inputs()) is None]
    assert others == recorded
