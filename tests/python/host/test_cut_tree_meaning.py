"""What the flat ``cut_results`` tree of a ROOT output says about its values.

Behaviours covered:
- every branch has a title giving its meaning (and the unit of a value), which uproot
  and ROOT's ``TTree::Print`` show; the native run, and the engine's writer of spill
  texts given the run's processed lines, lay out the same branches with the same
  titles and contents (the lists of reference momenta too);
- ``<cut>_measured`` is set exactly where the histograms' rule for a measured value
  holds (one TOF space point at each station, a single track, one pattern-recognition
  track in the tracker, a point at station 5, a usable time of flight with a
  tracker-0 momentum), and the histograms leave out exactly the judged events it
  clears;
- the spill tables that ``iter_spill_cuts`` gives, of a ROOT or a JSON-lines output,
  carry the same flags and loss;
- ``mom_loss`` is beta*gamma(TOF) * m_mu - p, with p the last tracker-0 point at
  station 5, plane 2, of any track (as the momentum-loss cut takes it, not the
  ``TKU_mom_cut`` value), computed here again from the spills' TOF times and track
  points; 0 where not measured;
- a file with the flat tree of earlier versions (no ``_measured`` branches, no
  ``mom_loss``) still reads with ``read_cut_table`` and ``read_cut_flow``;
- the README's command on the flat tree, with its way of silencing ROOT's warnings
  about the VORN classes, prints none of them.
"""

from __future__ import annotations

import copy
import json
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from reconcuts._constants import MODULE_CUT_NAMES, MUON_MASS
from reconcuts.cli import EXIT_OK, main
from reconcuts.flow.histogram_spec import ALL
from reconcuts.flow.results import read_cut_flow, read_cut_table, read_histograms

uproot = pytest.importorskip("uproot")

LIGHT_FLIGHT_TIME = np.float32(25.48)
#: Cuts whose value can mean "not measured".
WITH_NOT_MEASURED = ("TOFDT", "Track_p_value", "TKU_hits", "TKD_hits", "TKU_mom_cut",
                     "TKD_mom_cut", "Mom_loss_cut", "Mass_cut")


def _reference_point(momentum: float) -> dict:
    return {"tracker": 0, "station": 5, "plane": 2,
            "position": {"x": 0.0, "y": 0.0, "z": 12001.3},
            "momentum": {"x": 0.0, "y": 0.0, "z": momentum}}


def _with_a_second_upstream_point(documents: list[dict]) -> tuple[list[dict], tuple[int, int]]:
    """The documents with one event given a second track whose tracker-0 reference point
    (160 MeV/c, outside the TKU window) comes after the in-window one: the momentum-loss
    cut takes the later point, the TKU_mom_cut value the in-window one."""
    documents = copy.deepcopy(documents)
    for document in documents:
        if document.get("daq_event_type") != "physics_event":
            continue
        for event in document["recon_events"]:
            tracks = (event.get("scifi_event") or {}).get("tracks") or []
            tof = event.get("tof_event") or {}
            if len(tracks) == 1 and len(tof.get("tof0", [])) == 1 and len(tof.get("tof1", [])) == 1:
                tracks.append({"tracker": 0, "p_value": 0.5, "charge": 1,
                               "points": [_reference_point(160.0)]})
                return documents, (document["spill_number"], event["event_number"])
    raise AssertionError("no event with one track and one space point at each TOF")


@pytest.fixture(scope="module")
def outputs(tmp_path_factory, small_spills, mapper_type):
    """A native run's ROOT output of the small simulation (one event with a second
    upstream point), its JSON-lines output, those processed lines written to ROOT by
    the engine's writer of spill texts, and the documents."""
    from reconcuts.io._root_output import PendingRootFile
    from reconcuts.io.outputs import spill_text_writer

    directory = tmp_path_factory.mktemp("cut-tree")
    documents, marked = _with_a_second_upstream_point(small_spills)
    source = directory / "sim.jsonl"
    source.write_text("".join(json.dumps(document) + "\n" for document in documents))
    native = directory / "native.root"
    assert main(["run", "--quiet", str(source), "-o", str(native)]) == EXIT_OK
    lines = directory / "native.jsonl"
    assert main(["run", "--quiet", str(source), "-o", str(lines)]) == EXIT_OK

    rewritten = directory / "rewritten.root"
    pending = PendingRootFile(rewritten, MODULE_CUT_NAMES)
    writer = spill_text_writer(pending.output)
    for line in lines.read_text(encoding="utf-8").splitlines():
        writer.write(line)
    writer.close()
    pending.complete()
    return {"native": native, "rewritten": rewritten, "lines": lines, "documents": documents,
            "marked": marked}


def _arrays(path: Path) -> dict[str, np.ndarray]:
    with uproot.open(path) as file:
        return file["cut_results"].arrays(library="np")


def _titles(path: Path) -> dict[str, str]:
    with uproot.open(path) as file:
        return {branch.name: branch.title for branch in file["cut_results"].branches}


def test_every_branch_says_what_it_holds_and_in_which_unit(outputs):
    titles = _titles(outputs["native"])
    for name, title in titles.items():
        assert title and title != name and not title.startswith(name + "/"), \
            f"{name}: {title!r} is no description"
    expected_units = {"TOFDT_value": "[ns]", "TKU_mom_cut_value": "[MeV/c]",
                      "TKD_mom_cut_value": "[MeV/c]", "Mass_cut_value": "[MeV/c^2]",
                      "mom_loss": "[MeV/c]"}
    for name, unit in expected_units.items():
        assert unit in titles[name], f"{name}: {titles[name]!r}"
    assert "beta*gamma" in titles["Mom_loss_cut_value"] and "mom_loss" in titles["Mom_loss_cut_value"]
    for cut in WITH_NOT_MEASURED:
        assert f"{cut}_measured" in titles[f"{cut}_value"], cut
    assert {name for name in titles if name.endswith("_measured")} == \
        {f"{cut}_measured" for cut in WITH_NOT_MEASURED}


def test_the_writer_of_spill_texts_lays_out_the_same_tree_as_the_native_run(outputs):
    native, python = _arrays(outputs["native"]), _arrays(outputs["rewritten"])
    assert _titles(outputs["rewritten"]) == _titles(outputs["native"])
    assert list(python) == list(native)
    for name, values in native.items():
        assert python[name].dtype == values.dtype, name
        if values.dtype == object:  # a branch of a list per event
            assert len(python[name]) == len(values), name
            for mine, theirs in zip(python[name], values):
                assert mine.dtype == theirs.dtype and np.array_equal(mine, theirs), name
        else:
            assert np.array_equal(python[name], values), name


def _histogram_rule(arrays: dict[str, np.ndarray], cut: str) -> np.ndarray:
    """Which judged values are measured, by the rules the histograms have used."""
    value = arrays[f"{cut}_value"].astype(np.float64)
    measured = arrays[f"{cut}_judged"] & np.isfinite(value)

    def passes(name: str) -> np.ndarray:
        return arrays[f"{name}_judged"] & arrays[f"{name}_passed"]

    if cut == "TOFDT":
        return measured & passes("TOF0") & passes("TOF1")
    if cut == "Track_p_value":
        return measured & passes("Single_track")
    if cut in ("TKU_hits", "TKD_hits"):
        return measured & (value >= 0)
    if cut in ("TKU_mom_cut", "TKD_mom_cut"):
        return measured & (value > 0)
    beta_gamma = arrays["Mom_loss_cut_value"].astype(np.float64)
    return (measured & arrays["TKU_mom_cut_judged"] & (arrays["TKU_mom_cut_value"] > 0)
            & arrays["Mom_loss_cut_judged"] & np.isfinite(beta_gamma) & (beta_gamma > 0))


@pytest.mark.parametrize("cut", WITH_NOT_MEASURED)
def test_measured_flags_follow_the_histograms_rule(outputs, cut):
    arrays = _arrays(outputs["native"])
    measured = arrays[f"{cut}_measured"]
    assert np.array_equal(measured, _histogram_rule(arrays, cut))
    judged = arrays[f"{cut}_judged"]
    assert measured.any() or cut == "TKD_hits"
    assert not (measured & ~judged).any()
    histograms = read_histograms(outputs["native"])
    for spec in histograms.specs.values():
        if spec.cut == cut:
            assert histograms.left_out[spec.key][ALL] == int(np.count_nonzero(judged & ~measured))


def _upstream_momentum(event: dict) -> float:
    p = 0.0
    for track in (event.get("scifi_event") or {}).get("tracks") or []:
        for point in track["points"]:
            if (point["tracker"], point["station"], point["plane"]) == (0, 5, 2):
                m = point["momentum"]
                p = float(np.float32(np.sqrt(m["x"] ** 2 + m["y"] ** 2 + m["z"] ** 2)))
    return p


def _beta_gamma(event: dict) -> float | None:
    tof = event.get("tof_event") or {}
    if len(tof.get("tof0", [])) != 1 or len(tof.get("tof1", [])) != 1:
        return None
    dt = np.float32(tof["tof1"][0]["time"] - tof["tof0"][0]["time"])
    if dt == 0:
        return None
    beta = float(LIGHT_FLIGHT_TIME / dt)
    if not 0.0 <= beta <= 1.0:
        return None
    return beta / np.sqrt(1.0 - beta * beta)


def test_mom_loss_is_the_loss_the_cut_judges_from_the_tof_and_the_last_upstream_point(outputs):
    arrays = _arrays(outputs["native"])
    expected = {}
    for document in outputs["documents"]:
        if document.get("daq_event_type") != "physics_event":
            continue
        for event in document["recon_events"]:
            beta_gamma, p = _beta_gamma(event), _upstream_momentum(event)
            measured = beta_gamma is not None and np.isfinite(beta_gamma) and beta_gamma > 0 and p > 0
            expected[document["spill_number"], event["event_number"]] = \
                beta_gamma * MUON_MASS - p if measured else 0.0
    rows = list(zip(arrays["spill_number"].tolist(), arrays["event_number"].tolist()))
    computed = np.array([expected[row] for row in rows])
    assert np.count_nonzero(computed) > len(rows) // 2
    np.testing.assert_allclose(arrays["mom_loss"], computed, rtol=0, atol=2e-3)
    assert np.array_equal(arrays["mom_loss"] != 0, arrays["Mom_loss_cut_measured"])
    # The event with a second upstream point: the loss is counted from that point (160).
    row = rows.index(outputs["marked"])
    assert 130 <= arrays["TKU_mom_cut_value"][row] <= 150
    assert arrays["mom_loss"][row] == pytest.approx(
        float(arrays["Mom_loss_cut_value"][row]) * MUON_MASS - 160.0, abs=2e-3)


def test_spill_tables_of_any_output_carry_the_flags_and_loss_of_the_tree(outputs):
    from reconcuts.flow.results import iter_spill_cuts

    arrays = _arrays(outputs["native"])
    for path in (outputs["native"], outputs["lines"]):
        spills = [spill for spill in iter_spill_cuts(path) if spill.counted]
        assert np.array_equal(np.concatenate([spill.mom_loss for spill in spills]), arrays["mom_loss"])
        for cut in WITH_NOT_MEASURED:
            flags = np.concatenate([spill.measured[:, spill.column(cut)] for spill in spills])
            assert np.array_equal(flags, arrays[f"{cut}_measured"]), (path.name, cut)


def test_a_flat_tree_of_earlier_versions_still_reads(outputs, tmp_path):
    path = outputs["native"]
    older = tmp_path / "older.root"
    arrays = _arrays(path)
    kept = {name: values for name, values in arrays.items()
            if not name.endswith("_measured")
            and name not in ("mom_loss", "tof_dt", "TKU_momenta", "TKD_momenta")}
    with uproot.open(path) as file:
        texts = {name: str(file[name]) for name in ("cutflow", "datacards")}
    with uproot.recreate(older) as file:
        file["cut_results"] = kept
        for name, text in texts.items():
            file[name] = text
    new, old = read_cut_table(path), read_cut_table(older)
    assert sorted(old.names) == sorted(new.names)  # uproot writes the branches in its own order
    for name in new.names:
        for field in ("judged", "passed", "values"):
            assert np.array_equal(getattr(old[name], field), getattr(new[name], field)), (name, field)
    assert read_cut_flow(older).to_dict() == read_cut_flow(path).to_dict()


def _readme_root_command() -> list[str]:
    readme = Path(__file__).resolve().parents[3] / "README.md"
    line = next(line for line in readme.read_text(encoding="utf-8").splitlines()
                if line.startswith("root ") and "cut_results->" in line)
    return shlex.split(line)


def test_the_readme_command_on_the_flat_tree_prints_no_dictionary_warnings(outputs, tmp_path):
    root_program = shutil.which("root", path=str(Path(sys.executable).parent)) or shutil.which("root")
    if root_program is None:
        pytest.skip("no root executable")
    shutil.copyfile(outputs["native"], tmp_path / "skim.root")
    command = _readme_root_command()
    assert "skim.root" in command
    result = subprocess.run([root_program, "-b", "-q", *command[1:]], cwd=tmp_path,
                            capture_output=True, text=True, timeout=300)
    # root -q exits with the value of the last expression: here the entries drawn.
    assert "(long long)" in result.stdout, result.stderr
    assert "no dictionary" not in result.stdout + result.stderr
    print_result = subprocess.run(
        [root_program, "-l", "-b", "-q", "-e", "gErrorIgnoreLevel = kError;", "skim.root",
         "-e", "cut_results->Print()"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert "TOF1 - TOF0 time difference [ns]" in print_result.stdout
