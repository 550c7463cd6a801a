"""Histograms of a run, as the Python API and the output files give them, and
``reconcuts plot`` on files with and without cut results.

Behaviours covered:
- ``read_histograms`` gives ``hist.Hist`` objects whose "all" counts (axis, flow bins
  and left-out events) equal the cut flow's judged counts of their cut;
- a ROOT output holds them as TH1D objects that uproot and ROOT read, equal to the
  histograms filled again from the JSON-lines output of the same run;
- the histograms of two runs add up to those of one run over both inputs;
- ``reconcuts plot`` refuses a file without cut results with a clear message and
  status 2, writing nothing; it plots a ROOT output from its stored histograms, on a
  log scale when asked;
- ``read_histograms`` and ``read_cut_table`` refuse such a file too, with
  ``NoCutResults`` in the words of ``plot``;
- ``specs`` gives each histogram's spec by its name, in the histograms' order.
"""

from __future__ import annotations

import hist
import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, EXIT_USAGE, main
from reconcuts.flow.histogram_spec import ALL
from reconcuts.flow.results import NoCutResults, read_cut_flow, read_cut_table, read_histograms
from reconcuts.io._root_output import HISTOGRAM_DIRECTORY


def _simulate(path, seed):
    assert main(["simulate", "-o", str(path), "--spills", "5", "--events-per-spill", "40",
                 "--seed", str(seed), "--quiet"]) == EXIT_OK
    return path


@pytest.fixture(scope="module")
def runs(tmp_path_factory, mapper_type):
    """Two simulated files, each run into ROOT and JSON lines, and one run over both."""
    directory = tmp_path_factory.mktemp("histograms")
    a, b = _simulate(directory / "sim-a.jsonl", 11), _simulate(directory / "sim-b.jsonl", 12)
    outputs = {}
    for name, inputs in [("a", [a]), ("b", [b]), ("ab", [a, b])]:
        for suffix in (".root", ".jsonl"):
            output = directory / f"{name}{suffix}"
            assert main(["run", "--quiet", *map(str, inputs), "-o", str(output)]) == EXIT_OK
            outputs[name, suffix] = output
    outputs["raw", ".jsonl"] = a
    outputs["raw", ".root"] = _simulate(directory / "sim-a.root", 11)
    return outputs


def _same(first, second):
    return list(first) == list(second) and all(first[key] == second[key] for key in first) \
        and first.left_out == second.left_out and first.events == second.events


def test_all_counts_equal_the_judged_counts_of_the_cut_flow(runs):
    output = runs["ab", ".root"]
    histograms, flow = read_histograms(output), read_cut_flow(output)
    assert histograms.events == flow.events > 0
    for spec in histograms.specs.values():
        h = histograms[spec.key]
        assert isinstance(h, hist.Hist)
        on_axis = int(h[:, ALL].sum(flow=True))
        assert on_axis + histograms.left_out[spec.key][ALL] == flow.judged[spec.cut], spec.key
        assert on_axis > 0, spec.key


def test_root_output_holds_th1_objects_that_uproot_and_root_read(runs, root):
    import uproot

    output = runs["ab", ".root"]
    stored = read_histograms(output)
    refilled = read_histograms(runs["ab", ".jsonl"])
    assert _same(stored, refilled)
    with uproot.open(output) as file:
        th1 = file[f"{HISTOGRAM_DIRECTORY}/Mass_cut_all"]
        assert th1.classname == "TH1D"
        assert np.array_equal(th1.values(flow=True), stored["Mass_cut"][:, ALL].view(flow=True))
        assert np.allclose(th1.axis().edges(), stored.spec("Mass_cut").edges)
        assert th1.member("fTitle").startswith("Reconstructed mass")
    file = root.TFile.Open(str(output), "READ")
    try:
        th1 = file.Get(f"{HISTOGRAM_DIRECTORY}/TOFDT_n_minus_1")
        assert th1.ClassName() == "TH1D"
        view = stored["TOFDT"][:, "n_minus_1"].view(flow=True)
        assert [th1.GetBinContent(i) for i in range(th1.GetNbinsX() + 2)] == list(view)
        assert th1.GetYaxis().GetTitle() == f"Events / {stored.spec('TOFDT').width:g} ns"
    finally:
        file.Close()


def test_histograms_of_two_runs_add_up_to_one_run_over_both(runs):
    a, b = read_histograms(runs["a", ".root"]), read_histograms(runs["b", ".jsonl"])
    both = read_histograms(runs["ab", ".root"])
    assert _same(a + b, both)
    assert a["TKU_mom_cut"] + b["TKU_mom_cut"] == both["TKU_mom_cut"]


@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
def test_plot_refuses_a_file_without_cut_results(runs, tmp_path, capsys, caplog, suffix):
    directory, raw = tmp_path / "plots", runs["raw", suffix]
    assert main(["plot", str(raw), "-o", str(directory)]) == EXIT_USAGE
    err = capsys.readouterr().err
    assert f"{raw} holds no cut results" in err and "reconcuts run" in err
    # A JSON-lines file without its metadata file is said so once.
    said = [record for record in caplog.records if "no metadata beside it" in record.getMessage()]
    assert len(said) == (1 if suffix == ".jsonl" else 0)
    assert not directory.exists()


@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
@pytest.mark.parametrize("reader", [read_histograms, read_cut_table], ids=["histograms", "table"])
def test_readers_refuse_a_file_without_cut_results_as_plot_does(runs, tmp_path, capsys, reader,
                                                               suffix):
    raw = runs["raw", suffix]
    assert main(["plot", str(raw), "-o", str(tmp_path / "plots")]) == EXIT_USAGE
    refusal = capsys.readouterr().err.splitlines()[-1]
    with pytest.raises(NoCutResults) as refused:
        reader(raw)
    assert isinstance(refused.value, ValueError) and refused.value.path == raw
    assert refusal == f"reconcuts: {refused.value}"
    # A processed file of the same spills reads as before.
    assert len(reader(runs["a", suffix])) > 0


def test_specs_give_each_histogram_by_its_name_in_order(runs):
    histograms = read_histograms(runs["ab", ".root"])
    assert list(histograms.specs) == list(histograms)
    assert histograms.specs["Mass_cut"].cut == "Mass_cut"
    assert histograms.specs["mass"].key == "mass"
    assert [spec.key for spec in histograms.specs.values()] == list(histograms)


def test_plot_draws_a_root_output_from_its_histograms(runs, tmp_path, capsys):
    output = runs["ab", ".root"]
    assert main(["plot", str(output), "-o", str(tmp_path / "linear")]) == EXIT_OK
    capsys.readouterr()
    assert main(["plot", str(output), "-o", str(tmp_path / "log"), "--log-y"]) == EXIT_OK
    names = sorted(path.name for path in (tmp_path / "linear").iterdir())
    assert names == sorted(path.name for path in (tmp_path / "log").iterdir())
    assert {"mass.png", "Mass_cut.png", "TOFDT.png", "Track_p_value.png"} <= set(names)
    assert capsys.readouterr().out.split() == [str(tmp_path / "log" / name) for name in [
        *(f"{key}.png" for key in read_histograms(output)), "cut_flow.png",
        "efficiency_TKU_mom_cut.png"]]


def test_run_refuses_log_scale_without_plots(tmp_path, capsys):
    assert main(["run", "--log-y", "-o", str(tmp_path / "x.jsonl")]) == EXIT_USAGE
    assert "--log-y needs --plots" in capsys.readouterr().err
