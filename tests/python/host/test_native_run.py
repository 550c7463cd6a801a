"""The native run: what it gives on several threads, what it fills and writes, what it
imports, and how it stops. What it writes and reports is held against the recorded
fixtures in test_run_fixtures.py; here:

- on the bundled sample and on simulated files with every kind of bad line in them,
  a run on several threads writes the same bytes as on one (plain and gzip; the gzip
  members hold the same bytes), the same metadata, and finds the same cut flow, run
  summary and problems (in order, in the same words);
- the histograms it fills, block by block, hold every counted event, on any number of
  threads; spills processed before have their earlier records cleared or kept and
  counted; a strict run stops at the first problem and leaves no output;
- a ROOT output holds the same objects on any number of threads (its trees the same
  entries in the same order, as ROOT and uproot read them), and the run names the
  members of its inputs that the event model does not hold;
- no run (JSON lines or ROOT files), no simulation, nor the readers of a run's results
  import PyROOT;
- SIGINT and SIGTERM stop a native run with status 130 and leave no output.
"""

from __future__ import annotations

import gzip
import json
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from reconcuts.flow.cut_histograms import CutHistograms
from reconcuts.io.data_files import default_datacards_path, sample_path
from reconcuts.io.outputs import begin_output
from reconcuts.run.pipeline import Pipeline
from reconcuts.sim.simulation_config import SimulationConfig
from reconcuts.sim.spill_simulator import SpillSimulator


def _bad_lines(documents: list[dict]) -> list[bytes]:
    """Spill lines with every kind of bad line the reader meets between them."""
    good = [json.dumps(document, separators=(",", ":")).encode() for document in documents]
    with_prior = json.loads(good[2])
    with_prior["errors"] = {"MapCppReconCuts": ["an earlier failure", 5]}
    bad_member = json.loads(good[3])
    bad_member["recon_events"][0]["tof_event"]["tof0"] = "bad"
    both = json.loads(good[4])
    both["errors"] = {"MapCppReconCuts": ["earlier"]}
    both["recon_events"][0]["tof_event"]["tof0"] = "bad"
    return [
        good[0], b"", b"   \t",
        b'{"run_number": 1, "spill_number": ', b"[1, 2, 3]", b"\xff\xfe not text",
        b'{"a": 1}{"b": 2}', good[1] + "\u00a0\u2003".encode(),  # Unicode white space
        json.dumps(with_prior).encode(), json.dumps(bad_member).encode(), json.dumps(both).encode(),
        good[5] + b"\x00garbage", b"\x00" + good[6], b'{"x": NaN}', b"null",
        b"\r" + good[7] + b"\r", good[8] + b"\x1c", b"[" * 300 + b"]" * 300,
        b'{"format_version": 9}', json.dumps({"errors": {"MapCppReconCuts": ["a\u2028b  c" * 80] * 5}}).encode(),
        good[9] + b"\t",
    ] + good[10:] + [_with_members_the_model_does_not_hold(documents[0])]


def _with_members_the_model_does_not_hold(document: dict) -> bytes:
    """A spill line as another program writes it: members in another order, numbers in
    other forms, members that the event model does not hold, an earlier cut record."""
    spill = {"comment": "caf\u00e9", **json.loads(json.dumps(document))}
    event = spill["recon_events"][0]
    event["calorimeter_event"] = {"cells": [[1, 2.50], [3, 1e2]]}
    event["cuts"] = [{"name": "TOF0", "description": "old", "passed": False, "value": 0}]
    event["tof_event"]["tof0"][0]["adc"] = -0.0
    return json.dumps(spill, indent=None, separators=(", ", ": ")).encode()


@pytest.fixture(scope="module")
def bad_inputs(tmp_path_factory) -> list[Path]:
    directory = tmp_path_factory.mktemp("native")
    documents = [spill.document for spill in
                 SpillSimulator(SimulationConfig(spills=14, events_per_spill=20, seed=3))]
    damaged = directory / "damaged.jsonl"
    damaged.write_bytes(b"\n".join(_bad_lines(documents)))  # the last line has no line end
    packed = gzip.compress(b"".join(json.dumps(d).encode() + b"\n" for d in documents), mtime=0)
    truncated = directory / "truncated.jsonl.gz"
    truncated.write_bytes(packed[: len(packed) * 2 // 3])
    return [damaged, directory / "missing.jsonl", truncated, sample_path()]


def _run(inputs: list[Path], output: Path, strict: bool = False, threads: int = 1,
         keep_earlier_cuts: bool = False, histograms: bool = False) -> dict:
    problems: list = []
    pipeline = Pipeline(default_datacards_path().read_text(), on_problem=problems.append,
                        strict=strict, threads=threads, keep_earlier_cuts=keep_earlier_cuts)
    pending = begin_output(output, pipeline.output_cut_names())
    pipeline.output = pending.output
    if histograms:
        pipeline.histograms = CutHistograms(pipeline.settings)
    stopped = None
    try:
        pipeline.run(inputs)
        pending.complete(pipeline.metadata())
    except Exception as error:  # noqa: BLE001 (the strict stop, compared below)
        pending.discard()
        stopped = str(error)
    written = output.read_bytes() if output.exists() else None
    if written is not None and threads > 1 and output.name.endswith(".gz"):
        written = gzip.decompress(written)  # gzip members, compressed by the threads
    return {
        "flow": pipeline.flow.to_dict(), "summary": pipeline.summary.to_dict(),
        "problems": problems, "stopped": stopped,
        "output": written,
        "metadata": sidecar.read_text() if (sidecar := Path(f"{output}.meta.json")).exists() else None,
        "histograms": None if pipeline.histograms is None else _histogram_contents(pipeline.histograms),
    }


def _histogram_contents(histograms: CutHistograms) -> dict:
    return {
        "events": histograms.events,
        "left_out": histograms.left_out,
        "counts": {key: histograms[key].view(flow=True).tolist() for key in histograms},
    }


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("suffix", [".jsonl", ".jsonl.gz"])
@pytest.mark.parametrize("which", ["sample", "bad-lines"])
def test_native_run_on_threads_gives_what_one_thread_gives(tmp_path, bad_inputs, suffix,
                                                           which, threads):
    inputs = [sample_path()] if which == "sample" else bad_inputs
    one = _run(inputs, tmp_path / f"one{suffix}")
    if threads > 1 and suffix.endswith(".gz"):
        one["output"] = gzip.decompress(one["output"])
    native = _run(inputs, tmp_path / f"native{suffix}", threads=threads)
    assert native["problems"] == one["problems"]
    assert native == one
    assert one["flow"]["events"] > 0
    if which == "bad-lines":
        assert len(one["problems"]) > 15


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("which", ["bad-lines", "processed before", "strict"])
def test_native_run_fills_the_histograms_with_every_counted_event(tmp_path, bad_inputs, which,
                                                                   threads):
    inputs, strict = bad_inputs, which == "strict"
    if which == "processed before":
        inputs = [tmp_path / "processed.jsonl"]
        _run([sample_path()], inputs[0])
    one = _run(inputs, tmp_path / "one.jsonl", strict=strict, histograms=True)
    native = _run(inputs, tmp_path / "native.jsonl", strict=strict, threads=threads,
                  histograms=True)
    assert native["histograms"] == one["histograms"]
    assert native == one
    assert native["histograms"]["events"] == native["flow"]["events"] > 0
    if which == "bad-lines":
        # More events than the native run hands over in one block.
        assert native["flow"]["events"] > 4096


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("keep", [False, True])
def test_spills_processed_before_have_their_records_cleared_or_kept(tmp_path, keep, threads):
    processed = tmp_path / "processed.jsonl"
    first = _run([sample_path()], processed)
    native = _run([processed], tmp_path / "native.jsonl", keep_earlier_cuts=keep,
                  threads=threads)
    assert native["flow"] == first["flow"]
    counted = native["summary"]["events_with_kept_cuts" if keep else "events_cleared"]
    assert counted == native["flow"]["events"] > 0
    # Cleared, the earlier records give way to this run's: the same lines again.
    if not keep:
        assert native["output"] == first["output"]


@pytest.mark.parametrize("threads", [1, 4])
def test_strict_native_run_stops_at_the_first_problem(tmp_path, bad_inputs, threads):
    one = _run(bad_inputs, tmp_path / "one.jsonl", strict=True)
    native = _run(bad_inputs, tmp_path / "native.jsonl", strict=True, threads=threads)
    assert native == one
    assert native["stopped"] and native["output"] is None
    assert len(native["problems"]) == 1


@pytest.mark.parametrize("suffix", [".jsonl.gz", ".root"])
def test_runs_and_their_readers_import_no_root(tmp_path, small_jsonl, suffix):
    # A run, a second run over the first's output, then the package's readers of the
    # second's results.
    first, output = tmp_path / f"first{suffix}", tmp_path / f"o{suffix}"
    code = ("import sys\nfrom reconcuts.cli import main\n"
            "from reconcuts.flow.results import iter_spill_cuts, read_cut_table, read_events\n"
            f"main(['run', '-q', {str(small_jsonl)!r}, '-o', {str(first)!r}])\n"
            f"status = main(['run', '-q', {str(first)!r}, '-o', {str(output)!r},"
            f" '--report', {str(tmp_path / 'r.json')!r}])\n"
            f"events = sum(1 for _ in read_events({str(output)!r}))\n"
            f"spills = sum(1 for _ in iter_spill_cuts({str(output)!r}))\n"
            f"rows = len(read_cut_table({str(output)!r}).event_number)\n"
            "heavy = [name for name in ('ROOT', 'cppyy', '_MapCppReconCuts') if name in sys.modules]\n"
            "print(status, heavy, events, spills, rows)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    line = result.stdout.split("\n")[0]
    assert line.startswith("0 [] "), result.stderr
    events, spills, rows = map(int, line[len("0 [] "):].split())
    counted = json.loads((tmp_path / "r.json").read_text())["events"]
    assert events == rows == counted > 0 and spills > 0


def test_simulation_to_root_and_a_run_on_it_import_no_root(tmp_path):
    simulated, output = tmp_path / "x.root", tmp_path / "skim.root"
    code = ("import sys\nfrom reconcuts.cli import main\n"
            f"first = main(['simulate', '-q', '-o', {str(simulated)!r}, '--spills', '3',"
            " '--events-per-spill', '10', '--seed', '4'])\n"
            f"second = main(['run', '-q', {str(simulated)!r}, '-o', {str(output)!r}])\n"
            "heavy = [name for name in ('ROOT', 'cppyy') if name in sys.modules]\n"
            "print(first, second, heavy)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.split("\n")[0] == "0 0 []", result.stderr
    assert simulated.is_file() and output.is_file()


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_signal_stops_a_native_run_and_leaves_no_output(tmp_path, signum):
    source = tmp_path / "long.jsonl"
    spill = next(iter(SpillSimulator(SimulationConfig(spills=1, events_per_spill=100, seed=1))))
    line = json.dumps(spill.document, separators=(",", ":"))
    source.write_text((line + "\n") * 1200)  # some seconds of work on one thread
    output = tmp_path / "out.jsonl"
    process = subprocess.Popen(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", "--threads", "1", str(source),
         "-o", str(output)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        while not any(p.name.endswith(".part") for p in tmp_path.iterdir()) and process.poll() is None:
            time.sleep(0.01)
        time.sleep(0.2)  # into the spills
        process.send_signal(signum)
        sent = time.monotonic()
        _, err = process.communicate(timeout=120)
        stopped_after = time.monotonic() - sent
    finally:
        process.kill()
    assert process.returncode == 130, err
    assert "interrupted" in err
    assert stopped_after < 2.0  # a spill takes milliseconds
    assert not output.exists()
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".part")] == []


def _root_contents(root, path: Path) -> dict:
    """Everything a ROOT output holds, as plain values: the spills as the core
    library's text, the flat tree's arrays, the run's strings and each histogram's
    title, contents (flow bins too) and entries."""
    import numpy as np
    import uproot

    file = root.TFile.Open(str(path), "READ")
    assert file and not file.IsZombie(), f"ROOT cannot open {path}"
    try:
        contents: dict = {"keys": sorted((key.GetName(), key.GetClassName())
                                         for key in file.GetListOfKeys())}
        spills = file.Get("spills")
        texts = []
        for entry in range(int(spills.GetEntries())):
            assert spills.GetEntry(entry) > 0
            texts.append(str(root.VORN.DataToJsonText(spills.data)))
        contents["spills"] = texts
        cuts = file.Get("cut_results")
        rows = []
        for entry in range(int(cuts.GetEntries())):
            cuts.GetEntry(entry)
            rows.append(tuple(leaf.GetValue() for leaf in cuts.GetListOfLeaves()))
        contents["cut_results"] = ([leaf.GetName() for leaf in cuts.GetListOfLeaves()], rows)
        # Every value of every branch, the lists' too, as uproot reads them.
        with uproot.open(path) as read:
            contents["cut_results_uproot"] = {
                name: [np.asarray(item).tolist() for item in values] if values.dtype == object
                else values.tolist()
                for name, values in read["cut_results"].arrays(library="np").items()}
        for name in ("cutflow", "datacards", "thresholds"):
            contents[name] = str(file.Get(name).GetString())
        directory = file.Get("histograms")
        histograms = {}
        for key in directory.GetListOfKeys():
            item = directory.Get(key.GetName())
            if key.GetClassName() == "TH1D":
                histograms[key.GetName()] = (
                    item.GetTitle(), item.GetNbinsX(), item.GetXaxis().GetXmin(),
                    item.GetXaxis().GetXmax(), item.GetEntries(),
                    np.array([item.GetBinContent(i) for i in range(item.GetNbinsX() + 2)]).tolist())
            else:
                histograms[key.GetName()] = str(item.GetString())
        contents["histograms"] = histograms
        return contents
    finally:
        file.Close()


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_root_output_holds_the_same_on_any_number_of_threads(tmp_path, root, bad_inputs,
                                                              threads):
    # A ROOT input among the bad ones: the sample as a run wrote it.
    made = tmp_path / "sample.root"
    _run([sample_path()], made)
    inputs = [bad_inputs[0], made, bad_inputs[1], tmp_path / "not-a-file.root"]

    def run(threads: int, name: str) -> tuple[dict, dict]:
        output = tmp_path / name
        problems: list = []
        pipeline = Pipeline(default_datacards_path().read_text(), on_problem=problems.append,
                            threads=threads)
        pipeline.histograms = CutHistograms(pipeline.settings)
        pending = begin_output(output, pipeline.output_cut_names())
        pipeline.output = pending.output
        pipeline.run(inputs)
        pending.complete(pipeline.metadata(), pipeline.histograms)
        return _root_contents(root, output), {"flow": pipeline.flow.to_dict(),
                                              "summary": pipeline.summary.to_dict(),
                                              "problems": [str(p) for p in problems]}

    one, one_run = run(1, "one.root")
    native, native_run = run(threads, "native.root")
    assert native_run == one_run
    assert native_run["summary"]["spills_written"] > 40
    # The one line with members the event model does not hold, named by their paths.
    assert native_run["summary"]["spills_with_unheld_members"] == 1
    assert native_run["summary"]["unheld_members"] == [
        "comment", "recon_events[].tof_event.tof0[].adc", "recon_events[].calorimeter_event"]
    assert len(native["spills"]) == native_run["summary"]["spills_written"]
    assert native["histograms"] and len(native["cut_results"][1]) == native_run["flow"]["events"]
    for key in one:
        assert native[key] == one[key], key
