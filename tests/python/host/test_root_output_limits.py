"""The compression of a run's ROOT output.

Behaviours covered:
- each ``--compression`` setting (names with and without a level, ``none``, ROOT's
  integers) gives the file that setting, as ROOT and uproot report it, and both read
  back the same cut results and spills as the default output; the default is ZSTD at
  level 1;
- settings that are no ROOT compression, or a setting for a JSON-lines output, are
  refused before any work with status 2, and by the Python API with ValueError;
- runs writing ROOT outputs on two threads at once leave SIGINT's action as it was.
"""

from __future__ import annotations

import json
import ctypes
import signal
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, EXIT_USAGE, main

uproot = pytest.importorskip("uproot")


def _spill_texts(path: Path) -> list[str]:
    """The spills of a ROOT output as ROOT reads them, as the core library's text."""
    from reconcuts._native import engine

    spills = engine().RootSpills(str(path))
    texts = []
    while (text := spills.next_text()) is not None:
        texts.append(text)
    spills.close()
    return texts


def _cut_results_by_uproot(path: Path) -> dict[str, np.ndarray]:
    with uproot.open(path) as file:
        return file["cut_results"].arrays(library="np")


def _cut_results_by_root(root, path: Path) -> dict[str, list]:
    file = root.TFile.Open(str(path))
    try:
        tree = file.Get("cut_results")
        names = [branch.GetName() for branch in tree.GetListOfBranches()]
        columns: dict[str, list] = {name: [] for name in names}
        for entry in range(tree.GetEntries()):
            tree.GetEntry(entry)
            for name in names:
                value = getattr(tree, name)
                # A list branch's vector is one object, refilled at each entry: copied.
                columns[name].append(list(value) if hasattr(value, "size") else value)
        return columns
    finally:
        file.Close()


def _same_column(found, expected: np.ndarray) -> bool:
    """Whether two columns hold the same entries, lists of a list branch included."""
    if expected.dtype != object:
        return np.array_equal(np.asarray(found), expected)
    return len(found) == len(expected) and all(
        np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float))
        for a, b in zip(found, expected))


def _compression_by_root(root, path: Path) -> int:
    file = root.TFile.Open(str(path))
    try:
        return file.GetCompressionSettings()
    finally:
        file.Close()


@pytest.fixture(scope="module")
def default_output(tmp_path_factory, small_jsonl, mapper_type) -> Path:
    output = tmp_path_factory.mktemp("default") / "default.root"
    assert main(["run", "--quiet", str(small_jsonl), "-o", str(output)]) == EXIT_OK
    return output


@pytest.mark.parametrize(("setting", "code", "by_uproot"), [
    (None, 501, "ZSTD(1)"),
    ("zstd", 501, "ZSTD(1)"),
    ("ZSTD:5", 505, "ZSTD(5)"),
    ("lz4", 401, "LZ4(1)"),
    ("lz4:4", 404, "LZ4(4)"),
    ("zlib", 101, "ZLIB(1)"),
    ("zlib:6", 106, "ZLIB(6)"),
    ("lzma", 201, "LZMA(1)"),
    ("none", 0, None),
    ("101", 101, "ZLIB(1)"),
    ("505", 505, "ZSTD(5)"),
])
def test_each_setting_gives_the_file_its_compression_and_both_readers_read_it_alike(
        tmp_path, small_jsonl, default_output, root, setting, code, by_uproot):
    output = tmp_path / "out.root"
    args = ["run", "--quiet", str(small_jsonl), "-o", str(output)]
    assert main(args + ([] if setting is None else ["--compression", setting])) == EXIT_OK
    assert _compression_by_root(root, output) == code
    with uproot.open(output) as file:
        assert (None if file.file.compression is None else str(file.file.compression)) == by_uproot
    expected = _cut_results_by_uproot(default_output)
    found = _cut_results_by_uproot(output)
    assert found.keys() == expected.keys() and len(expected["event_number"]) > 0
    assert all(_same_column(found[name], expected[name]) for name in expected)
    by_root = _cut_results_by_root(root, output)
    assert all(_same_column(by_root[name], expected[name]) for name in expected)
    assert _spill_texts(output) == _spill_texts(default_output)


def test_spill_text_writer_and_the_default_agree(tmp_path, root):
    from reconcuts import _engine
    from reconcuts.io.outputs import begin_output, spill_text_writer
    from reconcuts.io.root_compression import DEFAULT_ROOT_COMPRESSION, describe_root_compression

    assert _engine.ROOT_COMPRESSION == DEFAULT_ROOT_COMPRESSION == 501
    assert describe_root_compression(DEFAULT_ROOT_COMPRESSION) == "zstd:1"
    # Spill texts written by the engine's writer (as the simulator writes) take the
    # setting too.
    output = tmp_path / "texts.root"
    pending = begin_output(output, compression="lz4:2")
    writer = spill_text_writer(pending.output)
    writer.write(json.dumps({"run_number": 1, "spill_number": 2, "daq_event_type": "end_of_run"}))
    writer.close()
    pending.complete()
    assert _compression_by_root(root, output) == 402


BAD_SETTINGS = ["bogus", "zstd:0", "zstd:10", "zlib:x", "zstd:", "1000", "303", "100", "-1", "7"]


@pytest.mark.parametrize("setting", BAD_SETTINGS)
def test_bad_settings_are_refused_before_any_work(tmp_path, small_jsonl, capsys, setting):
    output = tmp_path / "out.root"
    assert main(["run", str(small_jsonl), "-o", str(output), "--compression", setting]) == EXIT_USAGE
    err = capsys.readouterr().err
    assert "--compression" in err and repr(setting) in err
    assert list(tmp_path.iterdir()) == []
    from reconcuts.io.outputs import begin_output

    with pytest.raises(ValueError, match="compression"):
        begin_output(output, compression=setting)


def test_a_setting_for_a_json_lines_output_is_refused(tmp_path, small_jsonl, capsys):
    output = tmp_path / "out.jsonl"
    assert main(["run", str(small_jsonl), "-o", str(output), "--compression", "zstd"]) == EXIT_USAGE
    assert "--compression is for ROOT outputs" in capsys.readouterr().err
    assert list(tmp_path.iterdir()) == []


class _SigAction(ctypes.Structure):
    """struct sigaction of glibc on Linux: handler, mask, flags, restorer."""
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16),
                ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]


def _sigint_action() -> int | None:
    action = _SigAction()
    assert ctypes.CDLL(None).sigaction(signal.SIGINT, None, ctypes.byref(action)) == 0
    return action.handler


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads glibc's struct sigaction")
def test_root_outputs_written_on_two_threads_at_once_leave_sigint_as_it_was(tmp_path, small_jsonl):
    # ROOT ignores SIGINT around each file write and puts back the action it saved in
    # one unlocked slot: two runs writing ROOT files at once used to leave SIGINT
    # ignored for the whole process (Ctrl-C then did nothing).
    from reconcuts.io.outputs import begin_output
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.run.pipeline import Pipeline

    datacards = default_datacards_path().read_text()
    before = _sigint_action()
    failures: list[BaseException] = []

    def run(index: int, round_: int) -> None:
        try:
            pipeline = Pipeline(datacards)
            pending = begin_output(tmp_path / f"out{index}_{round_}.root",
                                   pipeline.output_cut_names())
            pipeline.output = pending.output
            pipeline.run([small_jsonl])
            pending.complete(pipeline.metadata())
        except BaseException as error:  # reported below, in the test's thread
            failures.append(error)

    for round_ in range(12):
        threads = [threading.Thread(target=run, args=(index, round_)) for index in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not failures, failures
        assert _sigint_action() == before, f"SIGINT's action changed in round {round_}"
