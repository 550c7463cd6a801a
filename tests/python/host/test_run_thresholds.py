"""The thresholds a cut flow was counted under travel with the run's outputs.

Behaviours covered:
- the flows that ``read_cut_flow`` gives for outputs of every format, and the JSON
  report (which also stores the datacards as given), carry the effective thresholds;
- flows of runs with different thresholds refuse to add up, naming the key; flows of
  the same thresholds add up;
- files written before flows carried their thresholds still load: their thresholds
  come from the metadata's "thresholds", else its "datacards"; without either they
  are unknown, and so are those of a sum with such a flow.
"""

from __future__ import annotations

import json
import shutil
from pathlib import Path

import pytest

from reconcuts.cli import EXIT_OK, main
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.cut_settings import CutSettings
from reconcuts.flow.results import read_cut_flow, read_metadata
from reconcuts.io.data_files import default_datacards_path

#: The shipped thresholds with the mass cut's momentum correction at 7 MeV/c.
CORRECTED = {"recon_cuts": {"Tracker_cuts": {
    "min_p_value": 0.02, "TKU_min_mom": 130, "TKU_max_mom": 150, "TKD_min_mom": 50,
    "TKD_max_mom": 100, "min_mom_loss": 5, "max_mom_loss": 43.4, "mom_correction": 7,
    "min_mass": 99, "max_mass": 110}}}

#: A JSON-lines output recorded before flows carried their thresholds.
RECORDED = Path(__file__).resolve().parent / "fixtures" / "run" / "expected" / "jsonl_to_jsonl"


@pytest.fixture(scope="module")
def runs(tmp_path_factory, small_jsonl, mapper_type) -> dict[str, Path]:
    """The small simulation run under the shipped and the corrected thresholds, into
    ROOT and JSON lines, each with a JSON report."""
    directory = tmp_path_factory.mktemp("thresholds")
    cards = directory / "corrected.json"
    cards.write_text(json.dumps(CORRECTED))
    outputs = {}
    for name, datacards in [("shipped", []), ("corrected", ["--datacards", str(cards)])]:
        for suffix in (".root", ".jsonl.gz"):
            output = directory / f"{name}{suffix}"
            report = directory / f"{name}{suffix}.report.json"
            assert main(["run", "--quiet", str(small_jsonl), "-o", str(output), "--report",
                         str(report), *datacards]) == EXIT_OK
            outputs[name + suffix] = output
            outputs[name + suffix + ".report"] = report
    return outputs


@pytest.mark.parametrize("name", ["shipped", "corrected"])
@pytest.mark.parametrize("suffix", [".root", ".jsonl.gz"])
def test_outputs_and_reports_carry_the_thresholds_they_were_counted_under(runs, name, suffix):
    given = CORRECTED if name == "corrected" else json.loads(default_datacards_path().read_text())
    expected = CutSettings.from_datacards(given)
    assert read_cut_flow(runs[name + suffix]).thresholds == expected
    report = json.loads(runs[name + suffix + ".report"].read_text())
    assert report["datacards"] == given
    assert report["thresholds"] == expected.as_datacards()
    assert CutFlow.from_dict(report).thresholds == expected


@pytest.mark.parametrize(("first", "second"), [("shipped.root", "corrected.root"),
                                                ("corrected.jsonl.gz", "shipped.root")])
def test_flows_of_different_thresholds_refuse_to_add_up(runs, first, second):
    a, b = read_cut_flow(runs[first]), read_cut_flow(runs[second])
    with pytest.raises(ValueError, match=r"different thresholds: Tracker_cuts\.mom_correction is "):
        a + b
    other_format = first.replace(".root", ".jsonl.gz") if first.endswith(".root") else \
        first.replace(".jsonl.gz", ".root")
    total = a + read_cut_flow(runs[other_format])
    assert total.events == 2 * a.events and total.thresholds == a.thresholds


def _recorded_copy(tmp_path: Path, drop: tuple[str, ...] = ()) -> Path:
    """The recorded JSON-lines output beside a copy of its metadata, without `drop`."""
    output = tmp_path / "out.jsonl"
    shutil.copy(RECORDED / "out.jsonl", output)
    metadata = json.loads((RECORDED / "out.jsonl.meta.json").read_text())
    assert "thresholds" not in metadata["cutflow"]
    for key in drop:
        metadata.pop(key)
    (tmp_path / "out.jsonl.meta.json").write_text(json.dumps(metadata))
    return output


@pytest.mark.parametrize(
    ("drop", "known"),
    [((), True), (("thresholds",), True), (("thresholds", "datacards"), False)],
    ids=["thresholds-stored", "datacards-stored", "neither-stored"],
)
def test_flows_written_before_thresholds_travelled_still_load_and_add(tmp_path, runs, drop, known):
    recorded = read_metadata(RECORDED / "out.jsonl")
    flow = read_cut_flow(_recorded_copy(tmp_path, drop))
    assert flow.events == recorded["cutflow"]["events"] > 0
    if known:
        assert flow.thresholds == CutSettings.from_datacards(recorded["thresholds"])
        assert (flow + read_cut_flow(runs["shipped.root"])).thresholds == flow.thresholds
        with pytest.raises(ValueError, match="Tracker_cuts.mom_correction"):
            flow + read_cut_flow(runs["corrected.root"])
    else:
        assert flow.thresholds is None
        # A sum with a flow of unknown thresholds vouches for none.
        total = flow + read_cut_flow(runs["shipped.root"])
        assert total.thresholds is None
        assert total.events == flow.events + read_cut_flow(runs["shipped.root"]).events
