"""ROOT input and output.

Behaviours covered:
- spills written to the ``spills`` tree read back equal, in ROOT and in uproot (the
  objects are streamed object-wise so that uproot can read them);
- the flat ``cut_results`` tree holds one entry per event of a counted spill, with the
  values and flags of the spill's cut records, and uproot reads it;
- the cutflow and datacards are stored as TObjString and read back by uproot and ROOT;
- the engine's table reader agrees with the pure-Python reading of the same documents,
  including repeated names (the earliest record wins, as good_particle reads them;
  for good_particle itself the latest), null events and events without
  a cut list;
- files that are not ROOT files or hold no ``spills`` tree are refused with a message;
- nothing appears under the final name when discarded, or before it is complete; the
  engine's writer of spill texts refuses text a ROOT file cannot hold, writing after it
  is let go, and a place where no file can be created;
- without the extension, the library named by RECONCUTS_VORN_LIB is loaded, and a
  failed load names every path it tried;
- ``reconcuts --print-lib`` names the installed library, and the README's macro reads
  the ``spills`` tree of an output in ROOT's C++ with it.
"""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from reconcuts._constants import MODULE_CUT_NAMES
from reconcuts.flow.results import read_cut_table, read_metadata
from reconcuts.flow.spill_cuts import SpillCuts

uproot = pytest.importorskip("uproot")


def _cut(name, passed, value, description="x>=1"):
    return {"name": name, "description": description, "passed": passed, "value": value}


def _processed_spill(spill_number, daq_event_type="physics_event", errors=None):
    """A spill document as the module would give it back, with hand-made results."""
    events = [
        {"event_number": 0, "cuts": [_cut("TOF0", True, 1.0), _cut("TOFDT", False, 31.25),
                                     _cut("good_particle", False, 0.0)]},
        None,
        {"event_number": 2},
        {"event_number": 3, "cuts": [_cut("TOF0", False, 2.0), _cut("Mass_cut", True, 105.5),
                                     _cut("TOF0", True, 1.0, "a later record")]},
    ]
    document = {"run_number": 7, "spill_number": spill_number, "daq_event_type": daq_event_type,
                "daq_data": {"trigger_count": 4}, "recon_events": events}
    if errors:
        document["errors"] = {"MapCppReconCuts": errors}
    return document


def _write_processed(path, documents):
    """Writes `documents` as the engine writes a run's spills: the flat tree holds the
    records of the spills that count."""
    from reconcuts.io._root_output import PendingRootFile
    from reconcuts.io.outputs import spill_text_writer

    pending = PendingRootFile(path, MODULE_CUT_NAMES)
    writer = spill_text_writer(pending.output)
    for document in documents:
        writer.write(json.dumps(document))
    writer.close()
    pending.complete({"cutflow": json.dumps({"events": 2}), "datacards": '{"recon_cuts": {}}'})


@pytest.fixture
def processed_root(tmp_path):
    """A ROOT file of three processed spills: counted, not physics, with an error."""
    documents = [_processed_spill(1), _processed_spill(2, "calibration_event"),
                 _processed_spill(3, errors=["something failed"])]
    path = tmp_path / "processed.root"
    _write_processed(path, documents)
    return path, documents


def test_spills_read_back_equal_in_root(small_root, small_spills, root):
    file = root.TFile.Open(str(small_root), "READ")
    try:
        tree = file.Get("spills")
        texts = []
        for entry in range(int(tree.GetEntries())):
            assert tree.GetEntry(entry) > 0
            texts.append(str(root.VORN.DataToJsonText(tree.data)))
    finally:
        file.Close()
    expected = []
    for document in small_spills:
        # ROOT reads a missing cut list back as an empty one.
        document = dict(document, recon_events=[dict(event, cuts=event.get("cuts", []))
                                                for event in document["recon_events"]])
        data = root.VORN.DataFromJsonText(json.dumps(document))
        root.SetOwnership(data, True)
        expected.append(str(root.VORN.DataToJsonText(data)))
    assert texts == expected


def test_uproot_reads_the_spill_objects(tmp_path, root):
    # uproot 5.7 misreads the object-wise std::map of a spill's errors, so this file
    # holds spills without errors.
    path = tmp_path / "no-errors.root"
    _write_processed(path, [_processed_spill(1), _processed_spill(2, "calibration_event")])
    with uproot.open(path) as file:
        spills = file["spills"]["data/_spill"].array(library="np")
    assert [spill.member("_spill_number") for spill in spills] == [1, 2]
    event = spills[0].member("_recon_events")[3]
    cuts = [(c.member("_name"), c.member("_passed"), c.member("_value")) for c in event.member("_cuts_list")]
    assert cuts == [("TOF0", False, 2.0), ("Mass_cut", True, 105.5), ("TOF0", True, 1.0)]


def test_cut_results_tree_holds_the_counted_events(processed_root):
    path, _ = processed_root
    with uproot.open(path) as file:
        tree = file["cut_results"]
        arrays = tree.arrays(library="np")
        assert set(tree.keys()) >= {f"{name}_{suffix}" for name in MODULE_CUT_NAMES
                                    for suffix in ("judged", "passed", "value")}
    # Only spill 1 counts; its events 0 and 3 hold cut lists.
    assert arrays["spill_number"].tolist() == [1, 1]
    assert arrays["event_number"].tolist() == [0, 3]
    # Event 3 holds two TOF0 records: the earlier is the one good_particle judges.
    assert arrays["TOF0_passed"].tolist() == [True, False]
    assert arrays["TOFDT_judged"].tolist() == [True, False]
    assert arrays["TOFDT_value"].tolist() == [31.25, 0.0]
    assert arrays["Mass_cut_value"].tolist() == [0.0, 105.5]
    assert arrays["TKU_hits_judged"].tolist() == [False, False]


def test_metadata_reads_back_through_uproot_and_root(processed_root, root):
    path, _ = processed_root
    assert read_metadata(path) == {"cutflow": {"events": 2}, "datacards": {"recon_cuts": {}}}
    file = root.TFile.Open(str(path))
    try:
        assert json.loads(str(file.Get("datacards").GetString())) == {"recon_cuts": {}}
        assert file.Get("spills").GetEntries() == 3
    finally:
        file.Close()


def test_table_from_the_flat_tree_equals_the_table_from_the_spills(processed_root, monkeypatch):
    path, documents = processed_root
    from_tree = read_cut_table(path)
    import reconcuts.flow.results as results

    monkeypatch.setattr(results, "_table_from_cut_tree", lambda _: None)
    from_spills = read_cut_table(path)
    names: list[str] = []
    from_documents = [SpillCuts.from_document(document, names) for document in documents]
    expected = from_documents[0]
    assert set(from_tree.names) == set(from_spills.names) == set(expected.names)
    for table in (from_tree, from_spills):
        assert table.event_number.tolist() == expected.event_numbers.tolist()
        for name in expected.names:
            column = expected.column(name)
            assert np.array_equal(table[name].values, expected.values[:, column]), name
            assert np.array_equal(table[name].judged, expected.judged[:, column]), name
            assert np.array_equal(table[name].passed, expected.passed[:, column]), name


def test_cpp_table_reader_agrees_with_python_reading():
    names: list[str] = []
    native_names: list[str] = []
    for document in (_processed_spill(1), _processed_spill(2, errors=["e1", "e2"])):
        native = SpillCuts.from_text(json.dumps(document), native_names)
        python = SpillCuts.from_document(document, names)
        assert native.names == python.names
        for field in ("event_numbers", "judged", "passed", "values"):
            assert np.array_equal(getattr(native, field), getattr(python, field)), field
        assert (native.errors, native.counted) == (python.errors, python.counted)


@pytest.mark.parametrize(
    ("content", "message"),
    [("not a ROOT file", "ROOT cannot open"), (None, "no TTree named 'spills'")],
)
def test_files_without_spills_are_refused(tmp_path, root, content, message):
    from reconcuts import _engine

    path = tmp_path / "input.root"
    if content is None:
        file = root.TFile.Open(str(path), "RECREATE")
        root.TNamed("something", "else").Write()
        file.Close()
    else:
        path.write_text(content)
    with pytest.raises((OSError, ValueError), match=message):
        _engine.root_spill_entries(str(path))


_WITHOUT_EXTENSION = (
    "import sys\n"
    "sys.modules['_MapCppReconCuts'] = None  # as if the extension were not installed\n"
    "from reconcuts._native import load_vorn\n"
    "try:\n"
    "    print(load_vorn().VORN.Data)\n"
    "except ImportError as error:\n"
    "    print('ImportError:', error)\n"
)


def _loaded_library() -> str:
    with open("/proc/self/maps") as maps:
        return next(line.split()[-1] for line in maps if line.rstrip().endswith("libVornCpp.so"))


@pytest.mark.parametrize("use_loaded_library", [True, False], ids=["library", "missing-path"])
def test_library_named_by_the_environment_is_loaded_or_named_in_the_error(
        tmp_path, root, use_loaded_library):
    import os
    import subprocess
    import sys

    library = _loaded_library() if use_loaded_library else str(tmp_path / "libVornCpp.so")
    result = subprocess.run([sys.executable, "-c", _WITHOUT_EXTENSION], capture_output=True,
                            text=True, env=dict(os.environ, RECONCUTS_VORN_LIB=library), check=True)
    if use_loaded_library:
        assert "VORN.Data" in result.stdout
    else:
        assert "ImportError: cannot load the VORN event-model library; tried:" in result.stdout
        assert f"{library} (no such file)" in result.stdout
        assert "RECONCUTS_VORN_LIB" in result.stdout


def test_root_output_appears_only_when_complete_and_not_at_all_when_discarded(tmp_path,
                                                                            small_spills):
    from reconcuts.io._root_output import PendingRootFile
    from reconcuts.io.outputs import spill_text_writer

    pending = PendingRootFile(tmp_path / "out.root")
    writer = spill_text_writer(pending.output)
    writer.write(json.dumps(small_spills[0]))
    writer.close()
    assert not (tmp_path / "out.root").exists()
    pending.discard()
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(FileNotFoundError):
        PendingRootFile(tmp_path / "missing" / "out.root")


@pytest.mark.parametrize("name", ["out.root", "out.jsonl.gz"])
def test_writer_of_spill_texts_refuses_what_it_cannot_write_and_leaves_nothing(tmp_path, name):
    from reconcuts import _engine
    from reconcuts.io.outputs import begin_output, spill_text_writer

    pending = begin_output(tmp_path / name)
    writer = spill_text_writer(pending.output)
    writer.write(json.dumps({"run_number": 1, "spill_number": 1, "daq_event_type": "end_of_run"}))
    if name.endswith(".root"):
        # A ROOT file holds the event model: text that it does not read as a spill is refused.
        with pytest.raises(ValueError):
            writer.write("not a spill")
    writer.discard()
    with pytest.raises(ValueError, match="closed"):
        writer.write("{}")
    pending.discard()
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(OSError, match=f"{tmp_path / 'missing' / name}"):
        _engine.SpillTextWriter(str(tmp_path / "missing" / name), str(tmp_path / "missing" / name),
                                name.endswith(".root"), name.endswith(".gz"), False)


def _readme_macro() -> str:
    readme = Path(__file__).resolve().parents[3] / "README.md"
    lines = readme.read_text(encoding="utf-8").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("// spills.C"))
    end = next(i for i in range(start, len(lines)) if lines[i] == "}")
    return "\n".join(lines[start:end + 1]) + "\n"


def test_readme_macro_reads_the_spills_tree_with_the_printed_library(tmp_path, small_jsonl,
                                                                     mapper_type, capsys):
    from reconcuts.cli import EXIT_OK, main

    with pytest.raises(SystemExit) as stop:
        main(["--print-lib"])
    assert stop.value.code == EXIT_OK
    library = Path(capsys.readouterr().out.strip())
    assert library.name == "libVornCpp.so" and library.is_file()

    root_program = shutil.which("root", path=str(Path(sys.executable).parent)) or shutil.which("root")
    if root_program is None:
        pytest.skip("no root executable")
    assert main(["run", "--quiet", str(small_jsonl), "-o", str(tmp_path / "skim.root")]) == EXIT_OK
    (tmp_path / "spills.C").write_text(_readme_macro())
    result = subprocess.run(
        [root_program, "-l", "-b", "-q", "-e", f'gSystem->Load("{library}")', "spills.C"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    expected = [f"spill {d['spill_number']}: {len(d['recon_events'])} events"
                for d in map(json.loads, small_jsonl.read_text().splitlines())]
    assert [line for line in result.stdout.splitlines() if line.startswith("spill ")] == expected


@pytest.fixture(scope="module")
def whole_skim(tmp_path_factory, small_jsonl, mapper_type):
    """A ROOT file that the run wrote, where its spills tree ends in it, and the JSON
    lines that a run over it writes."""
    from reconcuts.cli import EXIT_OK, main
    from reconcuts._native import load_vorn

    directory = tmp_path_factory.mktemp("whole")
    skim = directory / "skim.root"
    assert main(["run", "--quiet", str(small_jsonl), "-o", str(skim)]) == EXIT_OK
    assert main(["run", "--quiet", str(skim), "-o", str(directory / "spills.jsonl")]) == EXIT_OK
    file = load_vorn().TFile.Open(str(skim), "READ")
    key = file.GetKey("spills")
    tree_end = key.GetSeekKey() + key.GetNbytes()
    file.Close()
    assert tree_end < skim.stat().st_size
    return skim, tree_end, (directory / "spills.jsonl").read_bytes()


_LOST = "and ROOT recovered nothing of it"


@pytest.mark.parametrize(
    ("cut_at", "said"),
    [
        (lambda size, tree_end: 10, "truncated (its 10 bytes do not hold the whole of ROOT's "
                                    f"file header) {_LOST}"),
        (lambda size, tree_end: 200, f"truncated (200 of its {{size}} bytes are there) {_LOST}"),
        (lambda size, tree_end: tree_end // 2,
         f"truncated ({{cut}} of its {{size}} bytes are there) {_LOST}"),
        (lambda size, tree_end: tree_end,
         "truncated ({cut} of its {size} bytes are there): read the 6 spills of the tree "
         "'spills' that ROOT recovered; any spills written after them are lost"),
        (lambda size, tree_end: size - 1,
         "truncated ({cut} of its {size} bytes are there): read the 6 spills"),
    ],
    ids=["in-the-header", "after-the-header", "among-the-baskets", "after-the-spills-tree",
         "one-byte-short"],
)
def test_run_over_a_root_file_cut_short_says_truncated_and_reads_what_root_recovers(
        tmp_path, whole_skim, capsys, cut_at, said):
    from reconcuts.cli import EXIT_PROBLEMS, EXIT_USAGE, main

    skim, tree_end, spills = whole_skim
    size = skim.stat().st_size
    cut = tmp_path / "cut.root"
    cut.write_bytes(skim.read_bytes()[: cut_at(size, tree_end)])
    said = said.format(cut=cut.stat().st_size, size=size)
    output = tmp_path / "out.jsonl"
    capsys.readouterr()
    status = main(["run", "--quiet", str(cut), "-o", str(output)])
    err = capsys.readouterr().err
    assert "not a ROOT file" not in err
    if "recovered nothing" in said:
        assert status == EXIT_USAGE
        assert f"reconcuts: input {cut}: the file is {said}\n" in err
        assert not output.exists()
    else:
        # The spills recovered are all there were: the output of the whole file.
        assert status == EXIT_PROBLEMS
        assert f"reconcuts: {cut}: the file is {said}" in err
        assert output.read_bytes() == spills


# Writes the spills of argv[1] to argv[2], saving the tree after the first three, and
# ends without closing the file, as a writer that is killed does.
_UNCLOSED_WRITER = (
    "import os, sys\n"
    "from reconcuts._native import load_vorn\n"
    "root = load_vorn()\n"
    "source = root.TFile.Open(sys.argv[1], 'READ')\n"
    "spills = source.Get('spills')\n"
    "target = root.TFile.Open(sys.argv[2], 'RECREATE')\n"
    "root.TVirtualStreamerInfo.SetStreamMemberWise(False)\n"
    "tree = root.TTree('spills', 'Spills (VORN::Data)')\n"
    "data = root.VORN.Data()\n"
    "tree.Branch('data', data)\n"
    "for entry in range(spills.GetEntries()):\n"
    "    spills.GetEntry(entry)\n"
    "    data.__assign__(spills.data)\n"
    "    tree.Fill()\n"
    "    if entry == 2:\n"
    "        tree.AutoSave('FlushBaskets')\n"
    "target.Flush()\n"
    "os._exit(0)\n"
)


def test_root_file_never_closed_gives_the_spills_saved_before_it_ended(
        tmp_path, whole_skim, capsys):
    from reconcuts.cli import EXIT_PROBLEMS, main

    skim, _, spills = whole_skim
    unclosed = tmp_path / "unclosed.root"
    subprocess.run([sys.executable, "-c", _UNCLOSED_WRITER, str(skim), str(unclosed)], check=True,
                   capture_output=True)
    output = tmp_path / "out.jsonl"
    capsys.readouterr()
    assert main(["run", "--quiet", str(unclosed), "-o", str(output)]) == EXIT_PROBLEMS
    assert (f"reconcuts: {unclosed}: the file was never closed by the program that wrote it: "
            "read the 3 spills of the tree 'spills' that ROOT recovered; any spills written "
            "after them are lost") in capsys.readouterr().err
    assert output.read_bytes().splitlines() == spills.splitlines()[:3]
