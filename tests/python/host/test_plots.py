"""Histograms of the cut variables and their plots.

Behaviours covered:
- the histograms are ``hist.Hist`` objects (value axis with flow bins, a "selection"
  category axis, integer storage) built from bin counts, so counts filled elsewhere
  feed them; counts of the wrong length are refused;
- the "all" histogram of a cut holds every judged event's value, the N-1 histogram
  those passing every other listed cut, and for a cut not in the list the second one
  holds the events passing every listed cut; values that mean "not measured" are left
  out of the axis and counted;
- the momentum-loss histogram holds beta*gamma * m_mu - p(TKU), leaving out (and
  counting) events without a valid time of flight;
- windows come from the datacards (a bound at the largest float is an open end),
  ranges from the window or, for open windows, from fixed physics ranges; bin widths
  are round and edges fall on multiples of them;
- filling in blocks equals filling at once, and histograms of separate blocks add up
  to those of all events, as sets and as ``hist.Hist`` objects;
- the plots are PNG files, one per windowed cut with data and one of the mass, drawn
  without touching the caller's matplotlib backend, also on a log scale.
"""

from __future__ import annotations

import math

import hist
import numpy as np
import pytest

from reconcuts._constants import MUON_MASS
from reconcuts.flow.cut_histograms import CutHistograms, make_hist
from reconcuts.flow.cut_settings import CutSettings
from reconcuts.flow.histogram_spec import ALL, GOOD_PARTICLE, N_MINUS_1

NAMES = ("TOF0", "TOFDT", "TKU_mom_cut", "TKD_mom_cut", "Mom_loss_cut", "Mass_cut")
SETTINGS = CutSettings.from_datacards({"recon_cuts": {"Misc_cuts": {
    "good_particle": ["TOF0", "TOFDT", "TKU_mom_cut", "Mom_loss_cut", "Mass_cut"]}}})


def _events(seed: int, rows: int = 400):
    rng = np.random.default_rng(seed)
    judged = rng.random((rows, len(NAMES))) < 0.95
    passed = rng.random((rows, len(NAMES))) < 0.8
    values = np.column_stack([
        rng.integers(0, 3, rows), rng.normal(30.5, 1.0, rows), rng.normal(140, 8, rows),
        np.where(rng.random(rows) < 0.1, 0.0, rng.normal(90, 10, rows)),
        np.where(rng.random(rows) < 0.1, 0.0, rng.normal(1.5, 0.05, rows)),
        rng.normal(104, 4, rows),
    ]).astype(np.float32)
    return judged, passed, values


def _spec(histograms, key):
    return histograms.spec(key)


def _others_pass(judged, passed, cut):
    listed = [NAMES.index(name) for name in SETTINGS.good_particle if name != cut]
    return np.all(judged[:, listed] & passed[:, listed], axis=1)


def _reference(spec, x):
    """The same values filled by boost-histogram itself."""
    reference = hist.Hist(hist.axis.Regular(spec.bins, spec.start, spec.stop), storage=hist.storage.Int64())
    reference.fill(x)
    return reference.view(flow=True)


def test_histograms_are_hist_objects_built_from_counts():
    judged, passed, values = _events(1)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    assert list(histograms) == ["TOFDT", "Track_p_value", "TKU_mom_cut", "TKD_mom_cut",
                                "Mom_loss_cut", "Mass_cut", "mass"]
    tof = histograms["TOFDT"]
    assert isinstance(tof, hist.Hist) and isinstance(tof.storage_type(), hist.storage.Int64)
    assert isinstance(tof.axes[0], hist.axis.Regular) and tof.axes[0].traits.underflow
    assert list(tof.axes["selection"]) == [ALL, N_MINUS_1]
    assert tof.axes[0].label == "TOF1 − TOF0 time difference [ns]"
    spec = _spec(histograms, "TOFDT")
    rebuilt = make_hist(spec, {ALL: histograms.counts["TOFDT"][ALL]})
    assert np.array_equal(rebuilt[:, ALL].view(flow=True), tof[:, ALL].view(flow=True))
    assert rebuilt[:, N_MINUS_1].sum(flow=True) == 0
    with pytest.raises(ValueError, match="2 counts for"):
        make_hist(spec, {ALL: np.zeros(2, dtype=np.int64)})
    with pytest.raises(ValueError, match="counts for"):
        histograms.add_counts("TOFDT", ALL, np.zeros(3))
    # Slicing and rebinning are hist's own.
    assert tof[::hist.rebin(2), ALL].sum(flow=True) == tof[:, ALL].sum(flow=True)


@pytest.mark.parametrize("cut", ["TOFDT", "TKU_mom_cut", "TKD_mom_cut", "Mass_cut"])
def test_all_and_n_minus_1_histograms_hold_the_right_events(cut):
    judged, passed, values = _events(1)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    spec = _spec(histograms, cut)
    i = NAMES.index(cut)
    x = values[:, i].astype(np.float64)
    if cut == "Mass_cut":  # a mass needs a tracker-0 momentum and a time of flight
        measured = (judged[:, NAMES.index("TKU_mom_cut")] & judged[:, NAMES.index("Mom_loss_cut")]
                    & (values[:, NAMES.index("Mom_loss_cut")] > 0))
    else:
        measured = x != 0
    listed = cut in SETTINGS.good_particle
    assert spec.selections == ((ALL, N_MINUS_1) if listed else (ALL, GOOD_PARTICLE))
    for selection, mask in [(ALL, judged[:, i]),
                            (spec.selections[1], judged[:, i] & _others_pass(judged, passed, cut))]:
        assert np.array_equal(histograms[cut][:, selection].view(flow=True),
                              _reference(spec, x[mask & measured])), selection
        assert histograms.left_out[cut][selection] == (mask & ~measured).sum()
        assert histograms.total(cut, selection) == mask.sum()
    if cut == "TKD_mom_cut":
        assert histograms.left_out[cut][ALL] > 0


def test_mass_plot_also_holds_events_passing_every_listed_cut():
    judged, passed, values = _events(2)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    every = _others_pass(judged, passed, None) & judged[:, NAMES.index("Mass_cut")]
    assert histograms.total("mass", GOOD_PARTICLE) == every.sum()
    assert _spec(histograms, "mass").selections == (ALL, N_MINUS_1, GOOD_PARTICLE)


def test_momentum_loss_plot_shows_the_implied_loss():
    judged, passed, values = _events(3)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    spec = _spec(histograms, "Mom_loss_cut")
    loss, tku = NAMES.index("Mom_loss_cut"), NAMES.index("TKU_mom_cut")
    mask = judged[:, loss] & judged[:, tku] & (values[:, loss] > 0)
    implied = values[mask, loss].astype(np.float64) * MUON_MASS - values[mask, tku]
    assert np.array_equal(histograms.counts["Mom_loss_cut"][ALL], _reference(spec, implied))
    assert histograms.left_out["Mom_loss_cut"][ALL] == (judged[:, loss] & ~mask).sum() > 0
    assert spec.window == (SETTINGS.min_mom_loss, SETTINGS.max_mom_loss)


#: Flight times from TOF0 to TOF1 of electrons and of pions of the beamline's momenta.
ELECTRON_PEAK, PION_PEAK = 25.48, 35.2


@pytest.mark.parametrize("window, axis", [
    ((29.0, 32.0), (24.0, 40.0)),
    ((30.75, 31.0), (24.0, 40.0)),
    ((20.0, 50.0), (-10.0, 80.0)),
], ids=["muon-window", "narrow", "wide"])
def test_windows_and_ranges_follow_the_datacards(window, axis):
    """A set time-of-flight window is shown with the electron and pion peaks around it."""
    low, high = window
    settings = CutSettings.from_datacards({"recon_cuts": {"TOF_cuts": {"dt_min": low, "dt_max": high}}})
    tof = _spec(CutHistograms(settings), "TOFDT")
    assert tof.window == window and (tof.edges[0], tof.edges[-1]) == axis
    assert tof.edges[0] <= min(low, ELECTRON_PEAK) and tof.edges[-1] >= max(high, PION_PEAK)
    mass = _spec(CutHistograms(CutSettings.from_datacards(
        {"recon_cuts": {"Tracker_cuts": {"min_mass": 99, "max_mass": 110}}})), "Mass_cut")
    assert (mass.edges[0], mass.edges[-1]) == (88.0, 121.0)
    open_window = _spec(CutHistograms(CutSettings()), "TOFDT")
    assert open_window.window == (-math.inf, math.inf)  # +-3.4e38 is no window
    assert open_window.edges[0] < 25.48 < 40.0 <= open_window.edges[-1]


@pytest.mark.parametrize("settings", [SETTINGS, CutSettings(), CutSettings.from_datacards(
    {"recon_cuts": {"TOF_cuts": {"dt_min": 27.3, "dt_max": 31.9}}})], ids=["listed", "defaults", "odd-window"])
def test_bin_widths_are_round(settings):
    for spec in CutHistograms(settings).specs.values():
        mantissa = spec.width / 10.0 ** math.floor(math.log10(spec.width))
        assert any(math.isclose(mantissa, step) for step in (1, 2, 2.5, 5)), (spec.key, spec.width)
        for edge in (spec.start, spec.stop):
            assert math.isclose(edge / spec.width, round(edge / spec.width), abs_tol=1e-6), spec.key
        assert 30 <= spec.bins <= 150, spec.key


def test_filling_in_blocks_equals_filling_at_once_and_blocks_add_up():
    judged, passed, values = _events(4)
    once, blocks = CutHistograms(SETTINGS), CutHistograms(SETTINGS)
    once.fill(NAMES, judged, passed, values)
    parts = []
    for rows in np.array_split(np.arange(len(values)), 5):
        blocks.fill(NAMES, judged[rows], passed[rows], values[rows])
        part = CutHistograms(SETTINGS)
        part.fill(NAMES, judged[rows], passed[rows], values[rows])
        parts.append(part)
    added = sum(parts[1:], parts[0])
    for histograms in (blocks, added):
        assert histograms.events == once.events == len(values)
        for key in once:
            assert histograms[key] == once[key], key
            assert histograms.left_out[key] == once.left_out[key], key
    assert parts[0]["mass"] + parts[1]["mass"] == (parts[0] + parts[1])["mass"]
    tracker = {key: value for key, value in CutSettings().as_dict().items()
               if key not in ("dt_min", "dt_max", "good_particle")}
    # Another good_particle list, and the same binning under another mom_correction.
    for other in (CutSettings(), CutSettings.from_datacards({"recon_cuts": {
            "Misc_cuts": {"good_particle": list(SETTINGS.good_particle)},
            "Tracker_cuts": {**tracker, "mom_correction": 20.0}}})):
        assert other != SETTINGS
        with pytest.raises(ValueError, match="different datacards"):
            once += CutHistograms(other)


def test_plots_are_png_files_drawn_without_touching_the_backend(tmp_path):
    import matplotlib

    from reconcuts.flow._plotting import write_plots

    backend = matplotlib.get_backend()
    judged, passed, values = _events(5)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    written = write_plots(histograms, tmp_path / "plots")
    # Track_p_value has no data here, so it has no plot.
    assert sorted(path.name for path in written) == sorted(
        [f"{name}.png" for name in NAMES if name != "TOF0"] + ["mass.png"])
    for path in written:
        assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert path.stat().st_size > 10_000
    assert matplotlib.get_backend() == backend
    assert sorted(p.name for p in (tmp_path / "plots").iterdir()) == sorted(p.name for p in written)
    logarithmic = write_plots(histograms, tmp_path / "log", log_y=True, sample="s.jsonl",
                              datacards="cards.json")
    assert [path.name for path in logarithmic] == [path.name for path in written]
    assert all(a.read_bytes() != b.read_bytes() for a, b in zip(written, logarithmic))


def test_plots_draw_without_warnings_and_name_a_selection_with_nothing_on_the_axis(tmp_path):
    import warnings

    from reconcuts.flow._plotting import _draw, write_plots

    judged, passed, values = _events(6)
    tkd = NAMES.index("TKD_mom_cut")
    # No event passing every listed cut has a point in tracker 1.
    values[_others_pass(judged, passed, None), tkd] = 0.0
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    assert histograms.total("TKD_mom_cut", GOOD_PARTICLE) > 0
    assert not histograms.counts["TKD_mom_cut"][GOOD_PARTICLE].any()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert write_plots(histograms, tmp_path / "plots")
        figure = _draw(histograms, _spec(histograms, "TKD_mom_cut"), False, "")
    side = figure.axes[1]
    entries = [text.get_text() for text in side.get_legend().get_texts()]
    assert entries and not any(entry.startswith("passing good_particle") for entry in entries)
    assert any(text.get_text().startswith("passing good_particle:") and "none to show" in text.get_text()
               for text in side.texts)
