"""Histograms of the cut variables and their plots.

Behaviours covered:
- the "all" histogram of a cut holds every judged event's value, the N-1 histogram
  those passing every other listed cut (all listed cuts, for a cut not in the list);
- the momentum-loss plot shows beta*gamma * m_mu - p(TKU), leaving out events without
  a valid time of flight;
- windows come from the datacards, ranges from the window or, for open windows, from
  fixed physics ranges; filling in blocks equals filling at once;
- the plots are PNG files, one per windowed cut with data and one of the mass, drawn
  without touching the caller's matplotlib backend.
"""

from __future__ import annotations

import numpy as np
import pytest

from reconcuts.constants import MUON_MASS
from reconcuts.cut_histograms import CutHistograms
from reconcuts.cut_settings import CutSettings

NAMES = ("TOF0", "TOFDT", "TKU_mom_cut", "TKD_mom_cut", "Mom_loss_cut", "Mass_cut")
SETTINGS = CutSettings.from_datacards({"recon_cuts": {"Misc_cuts": {
    "good_particle": ["TOF0", "TOFDT", "TKU_mom_cut", "Mom_loss_cut", "Mass_cut"]}}})


def _events(seed: int, rows: int = 400):
    rng = np.random.default_rng(seed)
    judged = rng.random((rows, len(NAMES))) < 0.95
    passed = rng.random((rows, len(NAMES))) < 0.8
    values = np.column_stack([
        rng.integers(0, 3, rows), rng.normal(30.5, 1.0, rows), rng.normal(140, 8, rows),
        rng.normal(90, 10, rows), np.where(rng.random(rows) < 0.1, 0.0, rng.normal(1.5, 0.05, rows)),
        rng.normal(104, 4, rows),
    ]).astype(np.float32)
    return judged, passed, values


def _spec(histograms, key):
    return next(spec for spec in [*histograms.specs, histograms.mass] if spec.key == key)


def _others_pass(judged, passed, cut):
    listed = [NAMES.index(name) for name in SETTINGS.good_particle if name != cut]
    return np.all(judged[:, listed] & passed[:, listed], axis=1)


@pytest.mark.parametrize("cut", ["TOFDT", "TKU_mom_cut", "TKD_mom_cut", "Mass_cut"])
def test_all_and_n_minus_1_histograms_hold_the_right_events(cut):
    judged, passed, values = _events(1)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    spec = _spec(histograms, cut)
    i = NAMES.index(cut)
    for selection, mask in [("all", judged[:, i]),
                            ("n_minus_1", judged[:, i] & _others_pass(judged, passed, cut))]:
        expected, _ = np.histogram(values[mask, i], bins=spec.edges)
        assert np.array_equal(spec.counts[selection], expected), selection
        assert spec.total(selection) == mask.sum()


def test_mass_plot_also_holds_events_passing_every_listed_cut():
    judged, passed, values = _events(2)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    every = _others_pass(judged, passed, None) & judged[:, NAMES.index("Mass_cut")]
    assert histograms.mass.total("all_cuts") == every.sum()


def test_momentum_loss_plot_shows_the_implied_loss():
    judged, passed, values = _events(3)
    histograms = CutHistograms(SETTINGS)
    histograms.fill(NAMES, judged, passed, values)
    spec = _spec(histograms, "Mom_loss_cut")
    loss, tku = NAMES.index("Mom_loss_cut"), NAMES.index("TKU_mom_cut")
    mask = judged[:, loss] & judged[:, tku] & (values[:, loss] > 0)
    implied = values[mask, loss].astype(np.float64) * MUON_MASS - values[mask, tku]
    expected, _ = np.histogram(implied, bins=spec.edges)
    assert np.array_equal(spec.counts["all"], expected)
    assert spec.window == (SETTINGS.min_mom_loss, SETTINGS.max_mom_loss)


def test_windows_and_ranges_follow_the_datacards():
    settings = CutSettings.from_datacards({"recon_cuts": {"TOF_cuts": {"dt_min": 29, "dt_max": 32}}})
    histograms = CutHistograms(settings)
    tof = _spec(histograms, "TOFDT")
    assert tof.window == (29.0, 32.0) and (tof.edges[0], tof.edges[-1]) == (26.0, 35.0)
    open_window = _spec(CutHistograms(CutSettings()), "TOFDT")
    assert open_window.edges[0] < 25.48 < 40.0 <= open_window.edges[-1]


def test_filling_in_blocks_equals_filling_at_once():
    judged, passed, values = _events(4)
    once, blocks = CutHistograms(SETTINGS), CutHistograms(SETTINGS)
    once.fill(NAMES, judged, passed, values)
    for rows in np.array_split(np.arange(len(values)), 5):
        blocks.fill(NAMES, judged[rows], passed[rows], values[rows])
    for a, b in zip([*once.specs, once.mass], [*blocks.specs, blocks.mass]):
        for selection in a.counts:
            assert np.array_equal(a.counts[selection], b.counts[selection])
            assert a.underflow[selection] == b.underflow[selection]


def test_plots_are_png_files_drawn_without_touching_the_backend(tmp_path):
    import matplotlib

    from reconcuts.plotting import write_plots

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
