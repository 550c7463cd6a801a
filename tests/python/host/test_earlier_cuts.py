"""Spills processed again: the cut records they bring from an earlier run.

Behaviours covered:
- a skim made with other thresholds and run again removes, by default, the earlier
  records of the module's cut names before processing: the cut flow is that of a first
  run with the new thresholds, agrees with good_particle, and the run says for how many
  events it removed records; the output holds each name once per event;
- ``--keep-earlier-cuts`` keeps them: good_particle judges the earlier records, the
  cut flow counts those same records (and this run's good_particle verdict), so it
  agrees with good_particle, and the run warns of it; on Dask workers too;
- the Python API's Pipeline takes the same option, for spills given as proxies and as
  JSON text;
- where an event holds several records of one name, the C++ table reader and the
  Python reading both take the earliest, and the latest good_particle.
"""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, main
from reconcuts._constants import MODULE_CUT_NAMES
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.cut_settings import TRACKER_DEFAULTS
from reconcuts.io.data_files import default_datacards_path
from reconcuts.flow.results import read_events
from reconcuts.flow.spill_cuts import SpillCuts

#: Thresholds of the earlier run: the defaults with a momentum correction of 7 MeV/c,
#: the mean loss of the simulated beamline before tracker 0.
CORRECTED = {"recon_cuts": {"Tracker_cuts": dict(TRACKER_DEFAULTS, mom_correction=7)}}


def _run(capsys, report: Path, *args: object) -> tuple[int, str, dict]:
    """Runs ``reconcuts run`` here; returns (status, stderr, report)."""
    capsys.readouterr()
    status = main(["run", "--quiet", *map(str, args), "--report", str(report)])
    err = capsys.readouterr().err
    return status, err, json.loads(report.read_text())


def _agrees_with_good_particle(report: dict) -> bool:
    flow = CutFlow.from_dict(report)
    return flow.passed["good_particle"] == flow.cumulative[-1]


@pytest.fixture(scope="module")
def skim(tmp_path_factory, small_jsonl, mapper_type):
    """The small simulation processed with the corrected thresholds, as JSON lines and
    as ROOT, with the report of that run and of a first run with the defaults."""
    directory = tmp_path_factory.mktemp("skim")
    cards = directory / "corrected-cuts.json"
    cards.write_text(json.dumps(CORRECTED))
    reports = {}
    for name, options in (("corrected", ["--datacards", cards, "-o", directory / "skim.jsonl"]),
                          ("defaults", [])):
        report = directory / f"{name}.json"
        assert main(["run", "--quiet", str(small_jsonl), *map(str, options),
                     "--report", str(report)]) == EXIT_OK
        reports[name] = json.loads(report.read_text())
    assert main(["run", "--quiet", str(small_jsonl), "--datacards", str(cards),
                 "-o", str(directory / "skim.root")]) == EXIT_OK
    flows = {name: CutFlow.from_dict(report) for name, report in reports.items()}
    # The two thresholds give different verdicts, so that the record judged shows.
    assert flows["corrected"].passed["Mass_cut"] != flows["defaults"].passed["Mass_cut"]
    assert flows["corrected"].passed["good_particle"] > 0
    return directory, reports


def _counts(report: dict) -> dict:
    return CutFlow.from_dict(report).to_dict(counts_only=True)


@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
def test_earlier_records_are_removed_before_processing_by_default(tmp_path, skim, capsys, suffix):
    directory, reports = skim
    output = tmp_path / f"again{suffix}"
    status, err, report = _run(capsys, tmp_path / "flow.json", directory / f"skim{suffix}",
                                "-o", output)
    assert status == EXIT_OK
    assert _counts(report) == _counts(reports["defaults"])
    assert _agrees_with_good_particle(report)
    events = reports["defaults"]["events"]
    assert report["run"]["events_cleared"] == events
    assert report["run"]["events_with_kept_cuts"] == 0
    # Each name once per event in the output.
    for event in read_events(output):
        names = [record.name for record in event.records]
        assert len(names) == len(set(names)) and set(names) <= set(MODULE_CUT_NAMES)


def test_run_says_how_many_events_lost_earlier_records(tmp_path, skim, capsys):
    directory, reports = skim
    capsys.readouterr()
    assert main(["run", str(directory / "skim.jsonl")]) == EXIT_OK
    err = capsys.readouterr().err
    assert (f"removed the earlier records of the module's cuts from {reports['defaults']['events']} "
            "events before processing them") in err


@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
def test_kept_earlier_records_are_what_good_particle_and_the_cut_flow_read(
        tmp_path, skim, capsys, caplog, suffix):
    directory, reports = skim
    status, err, report = _run(capsys, tmp_path / "flow.json", directory / f"skim{suffix}",
                                "--keep-earlier-cuts")
    assert status == EXIT_OK
    # good_particle judged the corrected records; the cut flow counts the same ones.
    assert _counts(report) == _counts(reports["corrected"])
    assert _agrees_with_good_particle(report)
    events = reports["corrected"]["events"]
    assert report["run"]["events_with_kept_cuts"] == events
    assert report["run"]["events_cleared"] == 0
    # Warned of through the package's logger, which the command prints.
    assert (f"{events} events kept the records of the module's cuts from an earlier run: "
            "good_particle judged those earlier records") in caplog.text


def test_kept_earlier_records_on_dask_workers(tmp_path, skim, capsys, caplog):
    pytest.importorskip("distributed")
    directory, reports = skim
    status, err, report = _run(capsys, tmp_path / "kept.json", directory / "skim.jsonl",
                               "--keep-earlier-cuts", "--executor", "dask", "--workers", "1", "--spills-per-partition", "2")
    assert status == EXIT_OK, err
    assert _counts(report) == _counts(reports["corrected"])
    assert report["run"]["events_with_kept_cuts"] == reports["corrected"]["events"]
    assert "good_particle judged those earlier records" in caplog.text
    status, _, report = _run(capsys, tmp_path / "removed.json", directory / "skim.jsonl",
                             "--executor", "dask",
                             "--workers", "1", "--spills-per-partition", "2")
    assert _counts(report) == _counts(reports["defaults"])
    assert report["run"]["events_cleared"] == reports["defaults"]["events"]


@pytest.mark.parametrize("keep", [False, True], ids=["removed", "kept"])
@pytest.mark.parametrize("form", ["proxy", "text"])
def test_pipeline_takes_the_same_option(skim, mapper_type, keep, form):
    from reconcuts.io._json_lines_reader import JsonLinesReader
    from reconcuts.run.pipeline import Pipeline
    from reconcuts.io.spill_input import SpillInput

    directory, reports = skim
    pipeline = Pipeline(default_datacards_path().read_text(), keep_earlier_cuts=keep)
    pipeline.birth()
    for item in JsonLinesReader(directory / "skim.jsonl"):
        if form == "text":
            from reconcuts._native import load_vorn

            item = SpillInput(item.location, str(load_vorn().VORN.DataToJsonText(item.payload)))
        pipeline.process(item)
    pipeline.death()
    expected = reports["corrected" if keep else "defaults"]
    assert pipeline.flow.to_dict(counts_only=True) == _counts(expected)
    assert (pipeline.summary.events_with_kept_cuts, pipeline.summary.events_cleared) == (
        (expected["events"], 0) if keep else (0, expected["events"]))


def test_repeated_names_read_as_good_particle_reads_them(root):
    from reconcuts.io._spill_cut_reader import SpillCutReader

    def cut(name, passed, value):
        return {"name": name, "description": "", "passed": passed, "value": value}

    document = {"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event",
                "daq_data": {"trigger_count": 1}, "recon_events": [{"event_number": 0, "cuts": [
                    cut("TOF0", True, 1.0), cut("good_particle", True, 1.0), cut("Other", False, 3.0),
                    cut("TOF0", False, 0.0), cut("Other", True, 4.0), cut("good_particle", False, 0.0)]}]}
    data = root.VORN.DataFromJsonText(json.dumps(document))
    root.SetOwnership(data, True)
    native = SpillCutReader().read(data)
    python = SpillCuts.from_document(document, [])
    for cuts in (native, python):
        assert cuts.names == ("TOF0", "good_particle", "Other")
        assert cuts.passed.tolist() == [[True, False, False]]
        assert cuts.values.tolist() == [[1.0, 0.0, 3.0]]
        assert cuts.judged.all()
    assert np.array_equal(native.values, python.values)
