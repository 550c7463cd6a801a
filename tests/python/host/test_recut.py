"""Re-cutting a skim: the table that other datacards give, from what the skim stores.

Behaviours covered:
- ``CutTable.recut`` agrees exactly with a real run of ``reconcuts run`` with the new
  datacards on the same spills (same names, judged and passed arrays, float32 values
  bit for bit) over a table of datacards: other windows, ``mom_correction``, another
  "good_particle" list, an empty one, one naming an unknown cut or good_particle
  itself, open windows, bounds at and beyond +-FLT_MAX, a section holding one key,
  and bounds placed exactly on stored values (the TOF time difference judged in
  double against a float bound, a momentum and a mass on an inclusive bound); for
  ROOT skims read from the flat tree and JSON-lines skims read from their spills; on
  spills with a second tracker-0 point (the mass cut takes the later one), a zero time
  difference and one of exactly the light's flight time;
- ``reconcuts recut`` prints the cut flow that ``run`` prints for the same datacards,
  and writes the same report counts and plots;
- bad input: datacards the module refuses (its message, status 2), a file without cut
  results (status 2, as the readers refuse it), a skim of an earlier version without
  what re-cutting needs (status 2; CannotRecut in the API), never a traceback.
"""

from __future__ import annotations

import copy
import json
from pathlib import Path

import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, EXIT_USAGE, main
from reconcuts.flow.cut_settings import TRACKER_DEFAULTS
from reconcuts.flow.recut import CannotRecut
from reconcuts.flow.results import read_cut_table

uproot = pytest.importorskip("uproot")

FLT_MAX = float(np.finfo(np.float32).max)
#: The thresholds the skims were made with: not the defaults, so that nothing of the
#: first run's verdicts can pass for the re-cut's.
SKIM_CARDS = {"recon_cuts": {
    "TOF_cuts": {"dt_min": 30.0, "dt_max": 33.0},
    "Tracker_cuts": dict(TRACKER_DEFAULTS, mom_correction=7, TKU_min_mom=120),
}}


def _reference_point(tracker: int, momentum: float) -> dict:
    return {"tracker": tracker, "station": 5, "plane": 2,
            "position": {"x": 0.0, "y": 0.0, "z": 12001.3},
            "momentum": {"x": 3.0, "y": -4.0, "z": momentum}}


def _edge_events(documents: list[dict]) -> list[dict]:
    """The documents with a few events changed: one given a second track whose tracker-0
    point (160 MeV/c, outside the default TKU window) comes after the first, one with a
    second tracker-1 point, one with a zero time difference and one whose time
    difference is the light's flight time (beta = 1)."""
    documents = copy.deepcopy(documents)
    edits = ["second TKU point", "second TKD point", "zero dt", "beta one"]
    for document in documents:
        if document.get("daq_event_type") != "physics_event":
            continue
        for event in document["recon_events"]:
            tracks = (event.get("scifi_event") or {}).get("tracks") or []
            tof = event.get("tof_event") or {}
            if not edits or len(tracks) != 1 or len(tof.get("tof0", [])) != 1 \
                    or len(tof.get("tof1", [])) != 1:
                continue
            edit = edits.pop(0)
            if edit == "second TKU point":
                tracks.append({"tracker": 0, "p_value": 0.5, "charge": 1,
                               "points": [_reference_point(0, 160.0)]})
            elif edit == "second TKD point":
                tracks.append({"tracker": 1, "p_value": 0.5, "charge": 1,
                               "points": [_reference_point(1, 75.0), _reference_point(1, 20.0)]})
            elif edit == "zero dt":
                tof["tof1"][0]["time"] = tof["tof0"][0]["time"]
            else:
                tof["tof1"][0]["time"] = tof["tof0"][0]["time"] + 25.48
    assert not edits, f"no event left for {edits}"
    return documents


@pytest.fixture(scope="module")
def spills(tmp_path_factory, small_spills, mapper_type) -> Path:
    path = tmp_path_factory.mktemp("recut") / "spills.jsonl"
    path.write_text("".join(json.dumps(document) + "\n" for document in _edge_events(small_spills)))
    return path


@pytest.fixture(scope="module")
def skims(spills) -> dict[str, Path]:
    """The spills processed with SKIM_CARDS, as ROOT and as JSON lines."""
    cards = spills.parent / "skim-cards.json"
    cards.write_text(json.dumps(SKIM_CARDS))
    out = {}
    for suffix in (".root", ".jsonl"):
        out[suffix] = spills.parent / f"skim{suffix}"
        assert main(["run", "--quiet", str(spills), "--datacards", str(cards),
                     "-o", str(out[suffix])]) == EXIT_OK
    return out


def _on_stored_values(table) -> dict:
    """Datacards whose bounds lie exactly on values of `table`: a TOF time difference
    whose double lies above its float32 (so a float comparison would pass it), a
    tracker-0 momentum and the mass it gives with a correction of 7 MeV/c."""
    inputs = table.recut_inputs
    dt = inputs.time_differences
    above = np.flatnonzero((dt != 0) & (dt > dt.astype(np.float32)))
    dt_max = float(np.float32(dt[above[len(above) // 2]]))
    momenta = inputs.TKU_momenta
    momentum = float(np.sort(momenta)[len(momenta) // 2])
    cards = {"recon_cuts": {"TOF_cuts": {"dt_min": 28.0, "dt_max": dt_max},
                            "Tracker_cuts": dict(TRACKER_DEFAULTS, TKU_min_mom=momentum,
                                                 mom_correction=7)}}
    mass = table.recut(cards)["Mass_cut"]
    measured = mass.values[mass.values > 90]
    cards["recon_cuts"]["Tracker_cuts"]["min_mass"] = float(np.sort(measured)[len(measured) // 2])
    return cards


CASES = {
    "defaults": {"recon_cuts": {}},
    "other windows": {"recon_cuts": {
        "TOF_cuts": {"dt_min": 31.0, "dt_max": 31.9},
        "Tracker_cuts": {"min_p_value": 0.05, "TKU_min_mom": 135, "TKU_max_mom": 145,
                         "TKD_min_mom": 60, "TKD_max_mom": 90, "min_mom_loss": 3,
                         "max_mom_loss": 20, "mom_correction": 0, "min_mass": 100,
                         "max_mass": 108}}},
    "mom_correction": {"recon_cuts": {"Tracker_cuts": dict(TRACKER_DEFAULTS, mom_correction=7.3)}},
    "negative mom_correction": {"recon_cuts": {
        "Tracker_cuts": dict(TRACKER_DEFAULTS, mom_correction=-12.5, min_mass=85)}},
    "another list": {"recon_cuts": {"Misc_cuts": {"good_particle": [
        "TKD_hits", "TKD_mom_cut", "Track_p_value"]}}},
    "list of the tuned cuts": {"recon_cuts": {
        "Tracker_cuts": dict(TRACKER_DEFAULTS, max_mass=104),
        "Misc_cuts": {"good_particle": ["Mass_cut", "Mom_loss_cut", "TKU_mom_cut", "TOFDT"]}}},
    "empty list": {"recon_cuts": {"Misc_cuts": {"good_particle": []}}},
    "unknown cut listed": {"recon_cuts": {"Misc_cuts": {"good_particle": ["TOF0", "Mass_cutt"]}}},
    "good_particle listed": {"recon_cuts": {"Misc_cuts": {"good_particle": ["good_particle"]}}},
    "open windows": {"recon_cuts": {
        "TOF_cuts": {"dt_min": -FLT_MAX, "dt_max": FLT_MAX},
        "Tracker_cuts": {"min_p_value": -FLT_MAX, "TKU_min_mom": -FLT_MAX,
                         "TKU_max_mom": FLT_MAX, "TKD_min_mom": -FLT_MAX,
                         "TKD_max_mom": FLT_MAX, "min_mom_loss": -FLT_MAX,
                         "max_mom_loss": FLT_MAX, "mom_correction": 0,
                         "min_mass": -FLT_MAX, "max_mass": FLT_MAX}}},
    "bounds beyond FLT_MAX": {"recon_cuts": {
        "TOF_cuts": {"dt_min": -1e39, "dt_max": 1e39},
        "Tracker_cuts": dict(TRACKER_DEFAULTS, TKU_max_mom=1e39, min_mom_loss=-1e39,
                             max_mom_loss=1e300, min_mass=-1e39, max_mass=1e39)}},
    "closed windows": {"recon_cuts": {
        "TOF_cuts": {"dt_min": 32.0, "dt_max": 31.0},
        "Tracker_cuts": dict(TRACKER_DEFAULTS, TKU_min_mom=150, TKU_max_mom=130)}},
    "a section with one key": {"recon_cuts": {"Tracker_cuts": {"min_mass": 99}}},
    "on stored values": None,
}


def _real_run(spills: Path, cards: dict, directory: Path):
    path = directory / "cards.json"
    path.write_text(json.dumps(cards))
    output = directory / "rerun.root"
    assert main(["run", "--quiet", str(spills), "--datacards", str(path),
                 "-o", str(output)]) == EXIT_OK
    return read_cut_table(output)


def _assert_same_table(recut, rerun) -> None:
    assert recut.names == rerun.names
    for field in ("run_number", "spill_number", "event_number", "judged"):
        np.testing.assert_array_equal(getattr(recut, field), getattr(rerun, field), err_msg=field)
    for i, name in enumerate(recut.names):
        different = np.flatnonzero(recut.passed[:, i] != rerun.passed[:, i])
        assert len(different) == 0, f"{name}: verdicts differ at events {different[:10]}"
        bits, rerun_bits = recut.values[:, i].view(np.uint32), rerun.values[:, i].view(np.uint32)
        different = np.flatnonzero(bits != rerun_bits)
        assert len(different) == 0, (f"{name}: values differ at events {different[:10]}: "
                                     f"{recut.values[different[:5], i]} against "
                                     f"{rerun.values[different[:5], i]}")


@pytest.mark.parametrize("suffix", [".root", ".jsonl"])
@pytest.mark.parametrize("case", list(CASES))
def test_recut_agrees_exactly_with_a_real_run(tmp_path, spills, skims, case, suffix):
    table = read_cut_table(skims[suffix])
    assert table.recut_inputs is not None
    cards = CASES[case] or _on_stored_values(table)
    _assert_same_table(table.recut(cards), _real_run(spills, cards, tmp_path))


def test_the_edge_events_reach_the_cuts(skims):
    """The spills hold what the table of cases is meant to exercise."""
    table = read_cut_table(skims[".root"])
    inputs = table.recut_inputs
    assert (np.diff(inputs.TKU_offsets) == 2).any() and (np.diff(inputs.TKD_offsets) == 2).any()
    mom_loss = table["Mom_loss_cut"]
    assert np.isinf(mom_loss.values).any(), "no event with beta = 1"
    single_points = table.passing(["TOF0", "TOF1"])
    assert (single_points & (table["TOFDT"].values == 0)).any(), "no event with dt = 0"
    # The second tracker-0 point is outside the skim's window: the value is the first,
    # while the mass cut takes the later one.
    last = inputs.upstream_momenta()
    tku = table["TKU_mom_cut"]
    assert (tku.judged & (tku.values != last) & (last > 0)).any()


def test_datacards_are_taken_as_text_document_or_settings(skims):
    from reconcuts.flow.cut_settings import CutSettings

    table = read_cut_table(skims[".root"])
    cards = CASES["other windows"]
    by_text = table.recut(json.dumps(cards))
    for other in (table.recut(cards), table.recut(CutSettings.from_datacards(cards))):
        np.testing.assert_array_equal(other.passed, by_text.passed)
        np.testing.assert_array_equal(other.values.view(np.uint32), by_text.values.view(np.uint32))
    with pytest.raises(ValueError, match="good_particle"):
        table.recut({"recon_cuts": {"Misc_cuts": {}}})


def _output(capsys, *args: object) -> tuple[int, str, str]:
    capsys.readouterr()
    status = main([*map(str, args)])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.mark.parametrize("suffix", [".root", ".jsonl"])
def test_the_command_prints_and_reports_what_run_does(tmp_path, capsys, spills, skims, suffix):
    cards = tmp_path / "cards.json"
    cards.write_text(json.dumps(CASES["other windows"]))
    status, recut_out, recut_err = _output(capsys, "recut", skims[suffix], "--datacards", cards,
                                           "--report", tmp_path / "recut.json",
                                           "--plots", tmp_path / "recut-plots")
    assert status == EXIT_OK, recut_err
    status, run_out, _ = _output(capsys, "run", spills, "--datacards", cards,
                                 "--report", tmp_path / "run.json",
                                 "--plots", tmp_path / "run-plots")
    assert status == EXIT_OK
    assert recut_out == run_out
    assert "re-cut" in recut_err and "Traceback" not in recut_err
    recut_report = json.loads((tmp_path / "recut.json").read_text())
    run_report = json.loads((tmp_path / "run.json").read_text())
    for key in ("events", "good_particle", "cuts", "flow", "thresholds", "datacards"):
        assert recut_report[key] == run_report[key], key
    assert recut_report["recut"]["skims"] == [str(skims[suffix])]
    assert sorted(path.name for path in (tmp_path / "recut-plots").iterdir()) == \
        sorted(path.name for path in (tmp_path / "run-plots").iterdir())


def test_the_histograms_of_a_recut_are_those_of_a_real_run(tmp_path, spills, skims):
    from reconcuts import _engine
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow.results import read_histograms

    cards = CASES["mom_correction"]
    path = tmp_path / "cards.json"
    path.write_text(json.dumps(cards))
    output = tmp_path / "rerun.root"
    assert main(["run", "--quiet", str(spills), "--datacards", str(path), "-o", str(output)]) == EXIT_OK
    stored = read_histograms(output)
    table = read_cut_table(skims[".root"]).recut(cards)
    histograms = CutHistograms(CutSettings.from_datacards(cards))
    measured, mom_loss = _engine.measured(list(table.names), table.judged, table.passed,
                                          table.values, table.recut_inputs.upstream_momenta())
    histograms.fill(table.names, table.judged, table.passed, table.values, measured, mom_loss)
    assert histograms.events == stored.events
    for key, selections in stored.counts.items():
        for selection, counts in selections.items():
            np.testing.assert_array_equal(histograms.counts[key][selection], counts,
                                          err_msg=f"{key} {selection}")


def _earlier_version_skim(root, skim: Path, path: Path) -> Path:
    """`skim` with its spills and a flat tree without the branches that re-cutting
    needs, as outputs of earlier versions have it."""
    source = root.TFile.Open(str(skim), "READ")
    output = root.TFile.Open(str(path), "RECREATE")
    try:
        cuts = source.Get("cut_results")
        for name in ("tof_dt", "TKU_momenta", "TKD_momenta"):
            cuts.SetBranchStatus(name, 0)
        output.cd()
        for tree in (source.Get("spills"), cuts):
            tree.CloneTree(-1).Write()
    finally:
        output.Close()
        source.Close()
    return path


def test_a_skim_of_an_earlier_version_says_it_cannot_be_recut(tmp_path, capsys, skims, root):
    old = _earlier_version_skim(root, skims[".root"], tmp_path / "old.root")
    with uproot.open(old) as file:
        assert "tof_dt" not in file["cut_results"] and "TOFDT_value" in file["cut_results"]
    table = read_cut_table(old)
    assert table.recut_inputs is None and len(table) == len(read_cut_table(skims[".root"]))
    with pytest.raises(CannotRecut, match="tof_dt"):
        table.recut({"recon_cuts": {}})
    status, out, err = _output(capsys, "recut", old)
    assert status == EXIT_USAGE and out == ""
    assert f"{old}: " in err and "cannot be judged again" in err and "Traceback" not in err


@pytest.mark.parametrize("cards, message", [
    ({"recon_cuts": {"Misc_cuts": {"good_particle": "TOF0"}}}, 'needs a "good_particle" array'),
    ({"recon_cut": {}}, '"recon_cuts" is missing'),
    ("{not json", "not valid JSON"),
])
def test_datacards_the_module_refuses_are_refused(tmp_path, capsys, skims, cards, message):
    path = tmp_path / "cards.json"
    path.write_text(cards if isinstance(cards, str) else json.dumps(cards))
    status, out, err = _output(capsys, "recut", skims[".root"], "--datacards", path)
    assert status == EXIT_USAGE and out == ""
    assert message in err and str(path) in err and "Traceback" not in err


def test_a_file_without_cut_results_is_refused_as_the_readers_refuse_it(capsys, spills):
    status, out, err = _output(capsys, "recut", spills)
    assert status == EXIT_USAGE and out == ""
    assert "holds no cut results" in err and "Traceback" not in err


def test_the_flows_per_species_of_a_truth_table_are_those_of_run(tmp_path, capsys):
    simulation, truth = tmp_path / "sim.jsonl", tmp_path / "truth.csv"
    assert main(["simulate", "--quiet", "-o", str(simulation), "--truth", str(truth),
                 "--spills", "6", "--events-per-spill", "50", "--seed", "11"]) == EXIT_OK
    skim = tmp_path / "skim.root"
    assert main(["run", "--quiet", str(simulation), "-o", str(skim)]) == EXIT_OK
    cards = tmp_path / "cards.json"
    cards.write_text(json.dumps(CASES["mom_correction"]))
    status, recut_out, err = _output(capsys, "recut", skim, "--datacards", cards, "--truth", truth,
                                     "--report", tmp_path / "recut.json")
    assert status == EXIT_OK, err
    status, run_out, _ = _output(capsys, "run", simulation, "--datacards", cards, "--truth", truth,
                                 "--report", tmp_path / "run.json")
    assert status == EXIT_OK
    assert recut_out == run_out and "mu" in recut_out
    recut_report = json.loads((tmp_path / "recut.json").read_text())
    assert recut_report["species"] == json.loads((tmp_path / "run.json").read_text())["species"]


def test_a_slice_of_a_table_recuts_as_the_same_slice_of_the_recut(skims):
    table = read_cut_table(skims[".root"])
    cards = CASES["other windows"]
    whole = table.recut(cards)
    momenta = np.diff(table.recut_inputs.TKU_offsets)
    for rows in (momenta == 2, np.flatnonzero(table["TOFDT"].values > 31.5)[::-1], slice(5, 400, 3)):
        part, expected = table[rows].recut(cards), whole[rows]
        np.testing.assert_array_equal(part.passed, expected.passed)
        np.testing.assert_array_equal(part.values.view(np.uint32), expected.values.view(np.uint32))
