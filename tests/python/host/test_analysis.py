"""Analysis of a run's events: sliced, weighted and grouped cut tables, the
simulator's truth per species, and the plots of the selection.

Behaviours covered:
- weighted flows hold the sums of the weights and of their squares that NumPy gives
  for every count, add up over partitions, round-trip through the dictionary form,
  refuse to mix with unweighted counts, and show in the text, CSV and pandas forms;
- ``CutTable[mask]`` (boolean mask, index array, slice) gives the table of those
  events and keeps what the table knows; bad masks are refused; ``cut_flow(mask=)``
  equals the flow of the sliced table;
- ``cut_flow(by=)`` gives flows per label, in the order first met, that add up to the
  whole, with the table's thresholds kept (also for another list);
- ``to_pandas`` has one row per event: identifiers, then value, passed, judged per cut
  (and measured, read from a tree that records it);
- the flows per species of ``run --truth`` (printed, in the JSON and CSV reports, and
  from the Python API) equal counts made independently from the truth CSV, events
  missing from it counted as "no truth";
- truth files that are not the simulator's CSV, lack a column, have a bad line or
  repeat an event are refused before any work with status 2 and a message;
- ``run --plots`` and ``plot`` write cut_flow.png and the efficiency curve, with or
  without --truth (``plot`` refusing a bad truth file as ``run`` does); the curve that
  the histograms count as they fill (over partitions) equals the curve of the table.
"""

from __future__ import annotations

import csv
import json
import math
from pathlib import Path

import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, EXIT_USAGE, main
from reconcuts.flow.cut_flow import WEIGHTED_COLUMNS, CutFlow
from reconcuts.flow.cut_settings import CutSettings
from reconcuts.flow.cut_table import CutTable
from reconcuts.flow.results import read_cut_table
from reconcuts.flow.truth import NO_TRUTH, BadTruthFile, read_truth
from reconcuts.sim._write import write_simulation
from reconcuts.sim.simulation_config import SimulationConfig

NAMES = ("TOF0", "TOF1", "TOFDT", "Mass_cut", "good_particle")
LISTED = ("TOF0", "TOFDT", "Mass_cut")


def _block(seed: int, rows: int):
    rng = np.random.default_rng(seed)
    judged = rng.random((rows, len(NAMES))) < 0.9
    passed = rng.random((rows, len(NAMES))) < 0.7
    weights = rng.uniform(0.2, 3.0, rows)
    return judged, passed, weights


def _table(seed: int = 3, rows: int = 400) -> CutTable:
    judged, passed, _ = _block(seed, rows)
    rng = np.random.default_rng(seed + 100)
    values = rng.normal(100.0, 10.0, (rows, len(NAMES))).astype(np.float32)
    return CutTable(NAMES, np.full(rows, 7, np.int32), (np.arange(rows) // 50).astype(np.int32),
                    (np.arange(rows) % 50).astype(np.int32), judged, passed, values,
                    good_particle=LISTED)


# --- weighted counts -------------------------------------------------------------------

def test_weighted_sums_equal_numpy_sums_of_the_events_counted():
    judged, passed, weights = _block(1, 600)
    flow = CutFlow(LISTED)
    flow.add(NAMES, judged, passed, weights)
    w = flow.weighted
    passes = judged & passed
    assert flow.events == 600  # the counts stay numbers of events
    assert w.events == pytest.approx(weights.sum()) and w.events_squares == pytest.approx((weights ** 2).sum())
    for i, name in enumerate(NAMES):
        assert w.judged[name] == pytest.approx(weights[judged[:, i]].sum())
        assert w.judged_squares[name] == pytest.approx((weights[judged[:, i]] ** 2).sum())
        assert w.passed[name] == pytest.approx(weights[passes[:, i]].sum())
        assert w.passed_squares[name] == pytest.approx((weights[passes[:, i]] ** 2).sum())
    listed = np.column_stack([passes[:, NAMES.index(name)] for name in LISTED])
    for position in range(len(LISTED)):
        through = listed[:, : position + 1].all(axis=1)
        others = np.delete(listed, position, axis=1).all(axis=1)
        assert w.cumulative[position] == pytest.approx(weights[through].sum())
        assert w.cumulative_squares[position] == pytest.approx((weights[through] ** 2).sum())
        assert w.n_minus_1[position] == pytest.approx(weights[others].sum())
        assert w.n_minus_1_squares[position] == pytest.approx((weights[others] ** 2).sum())


def test_equal_weights_give_the_binomial_efficiency_and_error():
    judged, passed, _ = _block(2, 500)
    flow = CutFlow(LISTED)
    flow.add(NAMES, judged, passed, np.full(500, 2.5))
    for name in NAMES:
        efficiency, error = flow.weighted_efficiency(name)
        p = flow.passed[name] / flow.judged[name]
        assert efficiency == pytest.approx(p)
        assert error == pytest.approx(math.sqrt(p * (1 - p) / flow.judged[name]))


def test_weighted_flows_add_up_round_trip_and_refuse_unweighted_ones():
    judged, passed, weights = _block(4, 900)
    whole = CutFlow(LISTED)
    whole.add(NAMES, judged, passed, weights)
    parts = []
    for rows in np.array_split(np.arange(900), 4):
        part = CutFlow(LISTED)
        part.add(NAMES, judged[rows], passed[rows], weights[rows])
        parts.append(part)
    total = CutFlow.merged(parts)
    assert total.events == whole.events and total.passed == whole.passed
    assert total.weighted.passed == pytest.approx(whole.weighted.passed)
    assert total.weighted.n_minus_1_squares == pytest.approx(whole.weighted.n_minus_1_squares)
    again = CutFlow.from_dict(json.loads(json.dumps(whole.to_dict())))
    assert again == whole and again.weighted.cumulative == whole.weighted.cumulative

    unweighted = CutFlow(LISTED)
    unweighted.add(NAMES, judged, passed)
    with pytest.raises(ValueError, match="unweighted"):
        unweighted + whole
    with pytest.raises(ValueError, match="unweighted"):
        whole.add(NAMES, judged, passed)
    with pytest.raises(ValueError, match="3 weights for 900 events"):
        CutFlow(LISTED).add(NAMES, judged, passed, weights[:3])
    with pytest.raises(ValueError, match="not finite"):
        CutFlow(LISTED).add(NAMES, judged, passed, np.where(weights > 2.9, np.nan, weights))


def test_weighted_sums_show_in_text_csv_and_pandas():
    judged, passed, weights = _block(5, 300)
    flow = CutFlow(LISTED)
    flow.add(NAMES, judged, passed, weights)
    text = flow.format_table()
    w = flow.weighted
    assert f"sum of weights {w.events:.6g} ± {math.sqrt(w.events_squares):.3g}" in text
    assert f"{w.passed['Mass_cut']:.6g} ± {math.sqrt(w.passed_squares['Mass_cut']):.3g}" in text
    rows = {row["name"]: row for row in csv.DictReader(flow.to_csv().splitlines())}
    assert float(rows["TOF1"]["weighted_passed"]) == pytest.approx(w.passed["TOF1"])
    assert float(rows["TOF1"]["weighted_passed_error"]) == pytest.approx(math.sqrt(w.passed_squares["TOF1"]))
    pd = pytest.importorskip("pandas")
    frame = flow.to_pandas()
    assert set(WEIGHTED_COLUMNS) <= set(frame.columns)
    assert frame.loc["TOFDT", "weighted_judged"] == pytest.approx(w.judged["TOFDT"])
    assert frame["passed"].dtype == np.int64
    assert isinstance(frame, pd.DataFrame)


# --- slicing, groups, pandas -----------------------------------------------------------

@pytest.mark.parametrize("kind", ["mask", "indices", "slice"])
def test_a_table_sliced_holds_those_events_and_what_the_table_knows(kind):
    table = _table()
    settings = CutSettings(good_particle=LISTED)
    table = CutTable(*[getattr(table, field) for field in
                       ("names", "run_number", "spill_number", "event_number", "judged", "passed", "values")],
                     good_particle=LISTED, thresholds=settings)
    mask = table["TOFDT"].values > 100.0
    key = {"mask": mask, "indices": np.flatnonzero(mask)[::-1], "slice": slice(10, 90, 3)}[kind]
    rows = np.arange(len(table))[key]
    part = table[key]
    assert len(part) == len(rows)
    assert np.array_equal(part.event_number, table.event_number[rows])
    assert np.array_equal(part.values, table.values[rows])
    assert np.array_equal(part["Mass_cut"].passed, table["Mass_cut"].passed[rows])
    assert part.good_particle == LISTED and part.thresholds == settings
    if kind != "slice":
        assert table.cut_flow(mask=key) == part.cut_flow()
        assert table.cut_flow(mask=key).thresholds == settings


@pytest.mark.parametrize(("key", "error", "message"), [
    (np.ones(3, bool), IndexError, "a mask of 3 entries for a table of 400 events"),
    (np.array([0, 400]), IndexError, "out of bounds"),
    (5, TypeError, "boolean mask"),
    (np.array([0.5, 1.5]), TypeError, "boolean mask"),
    ("No_such_cut", KeyError, "No_such_cut"),
])
def test_bad_indices_are_refused(key, error, message):
    with pytest.raises(error, match=message):
        _table()[key]


def test_flows_by_label_add_up_to_the_whole_in_the_order_first_met():
    table = _table(rows=500)
    labels = np.array(["b", "a", "c"])[np.random.default_rng(9).integers(0, 3, 500)]
    _, _, weights = _block(9, 500)
    flows = table.cut_flow(by=labels, weights=weights)
    assert list(flows) == list(dict.fromkeys(labels.tolist()))
    assert CutFlow.merged(flows.values()) == table.cut_flow(weights=weights)
    for label, flow in flows.items():
        assert flow.events == np.count_nonzero(labels == label)
        assert flow.weighted.events == pytest.approx(weights[labels == label].sum())
    by_spill = table.cut_flow(["TOF0"], by=table.spill_number, mask=table.spill_number < 4)
    assert list(by_spill) == [0, 1, 2, 3]
    assert all(flow.good_particle == ("TOF0",) and flow.events == 50 for flow in by_spill.values())


def test_flows_keep_the_table_thresholds_also_for_another_list():
    settings = CutSettings(good_particle=LISTED, min_mass=101.0)
    table = _table()
    table = CutTable(table.names, table.run_number, table.spill_number, table.event_number,
                     table.judged, table.passed, table.values, thresholds=settings)
    assert table.cut_flow().good_particle == LISTED and table.cut_flow().thresholds == settings
    other = table.cut_flow(["TOF1"])
    assert other.thresholds.min_mass == 101.0 and other.thresholds.good_particle == ("TOF1",)
    with pytest.raises(ValueError, match="does not know the good_particle list"):
        CutTable(table.names, table.run_number, table.spill_number, table.event_number,
                 table.judged, table.passed, table.values).cut_flow()


def test_to_pandas_has_one_row_per_event_with_every_cut():
    pytest.importorskip("pandas")
    table = _table()
    frame = table.to_pandas()
    expected = ["run_number", "spill_number", "event_number"]
    for name in NAMES:
        expected += [f"{name}_value", f"{name}_passed", f"{name}_judged"]
    assert list(frame.columns) == expected
    assert len(frame) == len(table)
    column = NAMES.index("Mass_cut")
    assert np.array_equal(frame["Mass_cut_value"].to_numpy(), table.values[:, column])
    assert np.array_equal(frame["Mass_cut_passed"].to_numpy(),
                          table.judged[:, column] & table.passed[:, column])
    assert frame["event_number"].dtype == np.int32 and frame["TOF0_judged"].dtype == bool


def test_a_tree_that_records_what_was_measured_gives_it_to_the_table(tmp_path):
    uproot = pytest.importorskip("uproot")
    path = tmp_path / "measured.root"
    rows = 6
    measured = np.array([True, False, True, True, False, True])
    with uproot.recreate(path) as file:
        file["cut_results"] = {
            "run_number": np.full(rows, 5, np.int32), "spill_number": np.ones(rows, np.int32),
            "event_number": np.arange(rows, dtype=np.int32),
            "TKU_mom_cut_judged": np.ones(rows, bool), "TKU_mom_cut_passed": measured,
            "TKU_mom_cut_value": np.where(measured, 140.0, 0.0).astype(np.float32),
            "TKU_mom_cut_measured": measured}
    table = read_cut_table(path)
    assert np.array_equal(table["TKU_mom_cut"].measured, measured)
    assert np.array_equal(table[measured]["TKU_mom_cut"].measured, measured[measured])
    pytest.importorskip("pandas")
    assert list(table.to_pandas().columns)[3:] == [
        "TKU_mom_cut_value", "TKU_mom_cut_passed", "TKU_mom_cut_judged", "TKU_mom_cut_measured"]


# --- truth -----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def simulated(tmp_path_factory):
    """A simulation with its truth table, and the truth table without its first spill
    and a few more events (their events have no truth)."""
    directory = tmp_path_factory.mktemp("truth")
    spills, truth = directory / "sim.jsonl", directory / "truth.csv"
    write_simulation(SimulationConfig(spills=8, events_per_spill=60, seed=41,
                                      non_physics_fraction=0.15), spills, truth)
    lines = truth.read_text().splitlines()
    kept = [lines[0]] + [line for line in lines[1:]
                         if line.split(",")[1] != "2" and not line.split(",")[2].endswith("7")]
    partial = directory / "partial.csv"
    partial.write_text("\n".join(kept) + "\n")
    return directory, spills, truth, partial


@pytest.fixture(scope="module")
def skim(simulated):
    """The simulation processed into a ROOT output."""
    directory, spills, _, _ = simulated
    output = directory / "skim.root"
    assert main(["run", "-q", str(spills), "-o", str(output)]) == EXIT_OK
    return output


def _independent_counts(truth_csv: Path, table_csv: list[dict], names):
    """Per species, from the truth CSV and the per-event rows: events, and per cut
    the events judged and passed; the events without truth under NO_TRUTH."""
    particle = {(int(r["run_number"]), int(r["spill_number"]), int(r["event_number"])): r["particle"]
                for r in csv.DictReader(truth_csv.open())}
    counts: dict = {}
    for row in table_csv:
        species = particle.get((row["run"], row["spill"], row["event"]), NO_TRUTH)
        entry = counts.setdefault(species, {"events": 0, "judged": dict.fromkeys(names, 0),
                                            "passed": dict.fromkeys(names, 0)})
        entry["events"] += 1
        for name in names:
            entry["judged"][name] += row[name][0]
            entry["passed"][name] += row[name][0] and row[name][1]
    return counts


@pytest.mark.parametrize("which", ["truth", "partial"])
def test_species_counts_equal_those_counted_from_the_truth_file(simulated, which, tmp_path, capsys):
    directory, spills, truth, partial = simulated
    truth_csv = truth if which == "truth" else partial
    skim, report = tmp_path / "skim.root", tmp_path / "report.json"
    assert main(["run", str(spills), "-o", str(skim), "--truth", str(truth_csv),
                 "--report", str(report), "--threads", "2"]) == EXIT_OK
    printed = capsys.readouterr().out
    table = read_cut_table(skim)
    rows = [{"run": int(r), "spill": int(s), "event": int(e),
             **{name: (bool(table.judged[i, c]), bool(table.passed[i, c]))
                for c, name in enumerate(table.names)}}
            for i, (r, s, e) in enumerate(zip(table.run_number, table.spill_number, table.event_number))]
    expected = _independent_counts(truth_csv, rows, table.names)
    assert (NO_TRUTH in expected) == (which == "partial")

    stored = json.loads(report.read_text())["species"]
    assert stored["truth"] == str(truth_csv) and stored["no_truth_label"] == NO_TRUTH
    species = stored["species"]
    assert {entry["species"] for entry in species} == set(expected)
    assert sum(entry["events"] for entry in species) == len(table)  # no event dropped
    selected_total = sum(entry["selected"] for entry in species)
    for entry in species:
        mine = expected[entry["species"]]
        flow = entry["cut_flow"]
        assert entry["events"] == flow["events"] == mine["events"]
        for cut in flow["cuts"]:
            if cut["name"] in mine["judged"]:
                assert (cut["judged"], cut["passed"]) == (mine["judged"][cut["name"]],
                                                          mine["passed"][cut["name"]])
        assert entry["selected"] == mine["passed"]["good_particle"]
        assert entry["efficiency"] == pytest.approx(entry["selected"] / entry["events"])
        assert entry["purity"] == pytest.approx(entry["selected"] / selected_total)
    assert "selection (every cut of the good_particle list) per species" in printed
    assert "mu+" in printed and (which == "truth" or NO_TRUTH in printed)

    api = table.species_flows(truth_csv)
    assert {name: flow.events for name, flow in api.flows.items()} == \
        {name: counts["events"] for name, counts in expected.items()}
    assert api.efficiency("mu+")[0] == pytest.approx(
        expected["mu+"]["passed"]["good_particle"] / expected["mu+"]["events"])


def test_species_columns_in_a_csv_report(simulated, tmp_path):
    _, spills, truth, _ = simulated
    report = tmp_path / "flow.csv"
    assert main(["run", "-q", str(spills), "--truth", str(truth), "--report", str(report)]) == EXIT_OK
    rows = {row["name"]: row for row in csv.DictReader(report.open())}
    good = rows["good_particle"]
    assert int(good["judged"]) == sum(int(good[f"judged_{s}"]) for s in ("mu+", "pi+", "e+"))
    assert int(good["passed"]) == sum(int(good[f"passed_{s}"]) for s in ("mu+", "pi+", "e+"))
    assert float(good["purity_mu+"]) == pytest.approx(int(good["passed_mu+"]) / int(good["passed"]))


_HEADER = "run_number,spill_number,event_number,particle,physics_spill,momentum,mom_loss\n"


@pytest.mark.parametrize(("content", "message"), [
    (b"", "the file is empty, not a truth table of 'reconcuts simulate --truth'"),
    (b'{"run_number": 1}\n', "not a truth table of 'reconcuts simulate --truth': its first line "
                             "names none of the columns"),
    (b"\x1f\x8b\x08\x00\xff\xfe binary", "not a truth table of 'reconcuts simulate --truth': not UTF-8"),
    (b"run_number,spill_number,event_number,physics_spill\n1,1,0,True\n",
     "the truth table lacks the column particle"),
    (b"run_number,event_number,particle\n1,0,mu+\n", "lacks the column spill_number"),
    ((_HEADER + "1000,1,0,mu+,True,150,7\n1000,1,x,mu+,True,150,7\n").encode(),
     "line 3: event_number is 'x', not a whole number"),
    ((_HEADER + "1000,1,0,mu+,True,150\n").encode(), "line 2: 6 fields where the first line names 7"),
    ((_HEADER + "1000,1,0,,True,150,7\n").encode(), "line 2: no particle"),
    ((_HEADER + "1000,1,0,mu+,True,150,7\n1000,1,1,e+,True,150,7\n1000,1,0,pi+,True,150,7\n").encode(),
     "line 4: run 1000, spill 1, event 0 appears again (first on line 2)"),
], ids=["empty", "json", "binary", "no-particle", "no-spill", "bad-number", "short-line",
        "empty-particle", "repeated-event"])
def test_bad_truth_files_are_refused_before_any_work(tmp_path, skim, content, message, capsys):
    bad = tmp_path / "truth.csv"
    bad.write_bytes(content)
    with pytest.raises(BadTruthFile, match=message.replace("(", r"\(").replace(")", r"\)")):
        read_truth(bad)
    output = tmp_path / "out.root"
    assert main(["run", "-q", "-o", str(output), "--truth", str(bad)]) == EXIT_USAGE
    err = capsys.readouterr().err
    assert f"reconcuts: truth file {bad}" in err and message in err
    assert "Traceback" not in err and not output.exists()
    assert main(["plot", str(skim), "-o", str(tmp_path / "plots"), "--truth", str(bad)]) == EXIT_USAGE
    assert message in capsys.readouterr().err
    assert not (tmp_path / "plots").exists() or not list((tmp_path / "plots").iterdir())


@pytest.mark.parametrize("make", ["missing", "directory"])
def test_a_truth_path_that_is_no_file_is_refused(tmp_path, make, capsys):
    path = tmp_path / "truth.csv"
    if make == "directory":
        path.mkdir()
    assert main(["run", "-q", "--truth", str(path)]) == EXIT_USAGE
    assert f"truth file {path}: " + ("no such file" if make == "missing" else "is a directory") \
        in capsys.readouterr().err


def test_truth_on_dask_without_an_output_is_refused(simulated, capsys):
    _, spills, truth, _ = simulated
    assert main(["run", "-q", str(spills), "--truth", str(truth), "--executor", "dask"]) == EXIT_USAGE
    assert "--truth with --executor dask needs -o" in capsys.readouterr().err


# --- plots -----------------------------------------------------------------------------

@pytest.mark.parametrize("command", ["run", "plot"])
@pytest.mark.parametrize("with_truth", [False, True], ids=["plain", "truth"])
def test_plots_include_the_cut_flow_and_the_efficiency_curve(simulated, tmp_path, with_truth,
                                                             command):
    pytest.importorskip("mplhep")
    _, spills, truth, _ = simulated
    plots = tmp_path / "plots"
    if command == "run":
        args = ["run", "-q", str(spills), "--plots", str(plots)]
    else:
        skim = tmp_path / "skim.root"
        assert main(["run", "-q", str(spills), "-o", str(skim)]) == EXIT_OK
        args = ["plot", str(skim), "-o", str(plots)]
    if with_truth:
        args += ["--truth", str(truth)]
    assert main(args) == EXIT_OK
    names = {path.name for path in plots.iterdir()}
    assert {"cut_flow.png", "efficiency_TKU_mom_cut.png", "TOFDT.png", "mass.png"} <= names
    for name in names:
        assert (plots / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert not list(tmp_path.glob("reconcuts-*"))


def test_the_efficiency_curve_counts_the_events_of_each_bin(simulated, tmp_path):
    from reconcuts.flow.efficiency import EfficiencyCurve

    _, spills, _, _ = simulated
    skim = tmp_path / "skim.root"
    assert main(["run", "-q", str(spills), "-o", str(skim)]) == EXIT_OK
    table = read_cut_table(skim)
    edges = np.array([120.0, 130.0, 140.0, 150.0, 160.0])
    curve = EfficiencyCurve.from_table(table, "TKU_mom_cut", edges)
    momentum = table["TKU_mom_cut"].values
    measured = table["TKU_mom_cut"].judged & (momentum > 0)
    selected = table.passing(table.good_particle)
    for i in range(4):
        in_bin = measured & (momentum >= edges[i]) & (momentum < edges[i + 1])
        assert curve.judged[i] == np.count_nonzero(in_bin)
        assert curve.passed[i] == np.count_nonzero(in_bin & selected)
    ratio, low, high = curve.efficiency()
    assert np.all((low <= np.nan_to_num(ratio, nan=0.5)) & (np.nan_to_num(ratio, nan=0.5) <= high))
    assert curve.passed[0] == 0 and curve.passed[3] == 0  # outside the TKU_mom_cut window


def test_the_curve_the_histograms_count_equals_the_curve_of_the_table(simulated, tmp_path):
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.efficiency import EfficiencyCurve

    _, spills, _, _ = simulated
    skim = tmp_path / "skim.root"
    assert main(["run", "-q", str(spills), "-o", str(skim)]) == EXIT_OK
    table = read_cut_table(skim)
    assert table.thresholds is not None
    total = CutHistograms(table.thresholds)
    for part in (table[: len(table) // 3], table[len(table) // 3:]):  # as partitions add up
        histograms = CutHistograms(table.thresholds)
        histograms.fill(part.names, part.judged, part.passed, part.values)
        total += histograms
    counted = EfficiencyCurve.from_histograms(total)
    from_table = EfficiencyCurve.from_table(table)
    assert np.array_equal(counted.edges, from_table.edges)
    assert np.array_equal(counted.judged, from_table.judged) and counted.judged.sum() > 0
    assert np.array_equal(counted.passed, from_table.passed) and counted.passed.sum() > 0
    assert counted.outside == from_table.outside
