"""The compression of a run's ROOT output, and what a ROOT output cannot hold.

Behaviours covered:
- each ``--compression`` setting (names with and without a level, ``none``, ROOT's
  integers) gives the file that setting, as ROOT and uproot report it, and both read
  back the same cut results and spills as the default output; the default is ZSTD at
  level 1;
- settings that are no ROOT compression, or a setting for a JSON-lines output, are
  refused before any work with status 2, and by the Python API with ValueError;
- a JSON-lines input holding members that the event model has no place for, run to a
  ROOT output, ends with one warning giving their number and paths (array items as
  ``[]``), on any number of threads; a JSON-lines output, or an input of the model's
  members only, gives none; the Python API logs it and keeps it in the summary.
"""

from __future__ import annotations

import json
import logging
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, EXIT_USAGE, main

uproot = pytest.importorskip("uproot")

UNWRITTEN = "the ROOT output holds the event model only"


def _spill_texts(path: Path) -> list[str]:
    """The spills of a ROOT output as ROOT reads them, as the core library's text."""
    from reconcuts.run._native_run import engine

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
                columns[name].append(getattr(tree, name))
        return columns
    finally:
        file.Close()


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
    assert all(np.array_equal(found[name], expected[name]) for name in expected)
    by_root = _cut_results_by_root(root, output)
    assert all(np.array_equal(np.asarray(by_root[name]), expected[name]) for name in expected)
    assert _spill_texts(output) == _spill_texts(default_output)


def test_python_writer_and_the_default_agree(tmp_path, root):
    from reconcuts import _engine
    from reconcuts.io.formats import open_writer
    from reconcuts.io.root_compression import DEFAULT_ROOT_COMPRESSION, describe_root_compression

    assert _engine.ROOT_COMPRESSION == DEFAULT_ROOT_COMPRESSION == 501
    assert describe_root_compression(DEFAULT_ROOT_COMPRESSION) == "zstd:1"
    # Spills written from Python take the setting too.
    output = tmp_path / "python.root"
    writer = open_writer(output, compression="lz4:2")
    writer.write_document({"run_number": 1, "spill_number": 2, "daq_event_type": "end_of_run"})
    writer.close()
    assert _compression_by_root(root, output) == 402


BAD_SETTINGS = ["bogus", "zstd:0", "zstd:10", "zlib:x", "zstd:", "1000", "303", "100", "-1", "7"]


@pytest.mark.parametrize("setting", BAD_SETTINGS)
def test_bad_settings_are_refused_before_any_work(tmp_path, small_jsonl, capsys, setting):
    output = tmp_path / "out.root"
    assert main(["run", str(small_jsonl), "-o", str(output), "--compression", setting]) == EXIT_USAGE
    err = capsys.readouterr().err
    assert "--compression" in err and repr(setting) in err
    assert list(tmp_path.iterdir()) == []
    from reconcuts.io.formats import open_writer

    with pytest.raises(ValueError, match="compression"):
        open_writer(output, compression=setting)


def test_a_setting_for_a_json_lines_output_is_refused(tmp_path, small_jsonl, capsys):
    output = tmp_path / "out.jsonl"
    assert main(["run", str(small_jsonl), "-o", str(output), "--compression", "zstd"]) == EXIT_USAGE
    assert "--compression is for ROOT outputs" in capsys.readouterr().err
    assert list(tmp_path.iterdir()) == []


def _with_foreign_members(source: Path, target: Path) -> int:
    """`source` with members the event model does not hold: a comment per spill, a
    calorimeter block per event and a quality flag per TOF0 space point; their number."""
    added = 0
    with source.open() as lines, target.open("w") as out:
        for line in lines:
            document = json.loads(line)
            document["comment"] = "beam test"
            added += 1
            for event in document.get("recon_events") or []:
                if not event:
                    continue
                event["calorimeter_event"] = {"energy": 1.5}
                added += 1
                for point in (event.get("tof_event") or {}).get("tof0") or []:
                    point["quality"] = 1
                    added += 1
            out.write(json.dumps(document) + "\n")
    return added


@pytest.fixture(scope="module")
def foreign_input(tmp_path_factory, small_jsonl) -> tuple[Path, int]:
    path = tmp_path_factory.mktemp("foreign") / "foreign.jsonl"
    return path, _with_foreign_members(small_jsonl, path)


@pytest.mark.parametrize("threads", ["1", "3"])
def test_a_root_output_says_once_on_standard_error_what_it_did_not_write(
        tmp_path, foreign_input, mapper_type, threads):
    source, added = foreign_input
    output = tmp_path / "out.root"
    done = subprocess.run([sys.executable, "-m", "reconcuts", "run", "--quiet", str(source),
                           "-o", str(output), "--threads", threads],
                          capture_output=True, text=True, check=False)
    assert done.returncode == EXIT_OK, done.stderr
    warnings = [line for line in done.stderr.splitlines() if UNWRITTEN in line]
    assert warnings == [
        f"reconcuts: {UNWRITTEN}: {added} members of the input were not written (comment, "
        "recon_events[].calorimeter_event, recon_events[].tof_event.tof0[].quality); a "
        "JSON-lines output (-o skim.jsonl) is the lossless skim"]
    # At the end: the command's last line.
    assert [line for line in done.stderr.splitlines() if line.startswith("reconcuts:")][-1] == warnings[0]


def test_json_lines_outputs_and_plain_inputs_say_nothing_of_it(tmp_path, foreign_input,
                                                               small_jsonl, mapper_type, caplog):
    source, _ = foreign_input
    with caplog.at_level(logging.WARNING, logger="reconcuts"):
        assert main(["run", "--quiet", str(source), "-o", str(tmp_path / "out.jsonl")]) == EXIT_OK
        assert main(["run", "--quiet", str(small_jsonl), "-o", str(tmp_path / "out.root")]) == EXIT_OK
        assert main(["run", "--quiet", str(source)]) == EXIT_OK
    assert UNWRITTEN not in caplog.text


def test_the_python_api_logs_it_and_keeps_it_in_the_summary(tmp_path, foreign_input, mapper_type,
                                                            caplog):
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.io.formats import open_writer
    from reconcuts.run.pipeline import Pipeline

    source, added = foreign_input
    pipeline = Pipeline(default_datacards_path().read_text())
    pipeline.writer = writer = open_writer(tmp_path / "out.root", pipeline.output_cut_names())
    with caplog.at_level(logging.WARNING, logger="reconcuts"):
        summary = pipeline.run([source, source])
    writer.close(pipeline.metadata())
    assert summary.unwritten_members == 2 * added
    assert summary.unwritten_member_paths == [
        "comment", "recon_events[].calorimeter_event", "recon_events[].tof_event.tof0[].quality"]
    assert [record.getMessage() for record in caplog.records
            if UNWRITTEN in record.getMessage()] == [summary.describe_unwritten_members()]


def test_a_line_read_after_a_second_look_is_counted_once(tmp_path, small_jsonl, mapper_type):
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.io.formats import open_writer
    from reconcuts.run.pipeline import Pipeline

    # Unicode white space around a line: the engine reads it only once Python has
    # stripped it, looking at the text once more on the way.
    document = json.loads(small_jsonl.read_text().splitlines()[0])
    document["comment"] = "beam test"
    source = tmp_path / "spaced.jsonl"
    source.write_text("\u3000" + json.dumps(document) + "\u3000\n", encoding="utf-8")
    pipeline = Pipeline(default_datacards_path().read_text())
    pipeline.writer = writer = open_writer(tmp_path / "out.root", pipeline.output_cut_names())
    summary = pipeline.run([source])
    writer.close(pipeline.metadata())
    assert summary.spills_read == 1 and summary.malformed_records == 0
    assert (summary.unwritten_members, summary.unwritten_member_paths) == (1, ["comment"])
