"""Histograms of the values that the windowed cuts test, filled as spills stream by."""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

from reconcuts.constants import MUON_MASS
from reconcuts.cut_settings import CutSettings
from reconcuts.histogram_spec import HistogramSpec

_BINS = 80

#: Range shown for a cut whose window is open or empty.
_FALLBACK_RANGES = {
    "TOFDT": (24.0, 40.0),
    "Track_p_value": (0.0, 1.0),
    "TKU_mom_cut": (100.0, 200.0),
    "TKD_mom_cut": (0.0, 200.0),
    "Mom_loss_cut": (-20.0, 80.0),
    "Mass_cut": (60.0, 160.0),
}

#: Range of the mass plot: muons and pions (139.6); electrons and events without a
#: valid time of flight fall below it and are counted as outside.
MASS_RANGE = (50.0, 170.0)


def _plot_range(cut: str, window: tuple[float, float]) -> tuple[float, float]:
    low, high = window
    width = high - low
    if math.isfinite(low) and math.isfinite(high) and 0.0 < width < 1e6:
        return low - width, high + width
    return _FALLBACK_RANGES[cut]


class CutHistograms:
    """For each cut with a window, the tested value of every judged event and of the
    events passing every other listed cut (N-1); and the reconstructed mass.

    The momentum-loss window depends on each event's tracker momentum p, so that plot
    shows the loss it implies, beta*gamma(TOF) * m_mu - p, against the fixed window
    [min_mom_loss, max_mom_loss]. Binning is fixed up front, so memory stays flat.
    """

    def __init__(self, settings: CutSettings) -> None:
        """Empty histograms with windows and ranges from `settings`."""
        self.settings = settings
        s = settings
        windows = {
            "TOFDT": ("TOF1 - TOF0 time difference [ns]", (s.dt_min, s.dt_max)),
            "Track_p_value": ("track p-value", (s.min_p_value, math.inf)),
            "TKU_mom_cut": ("momentum in tracker 0, station 5 [MeV/c]", (s.TKU_min_mom, s.TKU_max_mom)),
            "TKD_mom_cut": ("momentum in tracker 1, station 5 [MeV/c]", (s.TKD_min_mom, s.TKD_max_mom)),
            "Mom_loss_cut": ("momentum loss TOF to tracker 0, "
                             "$\\beta\\gamma_{TOF}\\, m_\\mu - p_{TKU}$ [MeV/c]",
                             (s.min_mom_loss, s.max_mom_loss)),
            "Mass_cut": ("reconstructed mass [MeV/c$^2$]", (s.min_mass, s.max_mass)),
        }
        self.specs: list[HistogramSpec] = []
        for cut, (label, window) in windows.items():
            if cut == "Track_p_value":
                low, high = 0.0, 1.0
            else:
                low, high = _plot_range(cut, window)
            self.specs.append(HistogramSpec(cut, cut, label, window, np.linspace(low, high, _BINS + 1)))
        self.mass = HistogramSpec("mass", "Mass_cut", "reconstructed mass [MeV/c$^2$]",
                                  (s.min_mass, s.max_mass), np.linspace(*MASS_RANGE, 121))

    def __iadd__(self, other: CutHistograms) -> CutHistograms:
        """Adds the entries of `other`, histograms made from the same settings."""
        for mine, theirs in zip([*self.specs, self.mass], [*other.specs, other.mass]):
            mine += theirs
        return self

    def fill(self, names: Sequence[str], judged: np.ndarray, passed: np.ndarray,
             values: np.ndarray) -> None:
        """Adds a block of events: arrays of shape (events, len(names))."""
        if judged.shape[0] == 0:
            return
        column = {name: i for i, name in reversed(list(enumerate(names)))}
        passes = judged & passed
        listed = self.settings.good_particle
        listed_pass = np.zeros((judged.shape[0], len(listed)), dtype=bool)
        for position, name in enumerate(listed):
            if name in column:
                listed_pass[:, position] = passes[:, column[name]]
        failures = (~listed_pass).sum(axis=1)

        def others_pass(cut: str) -> np.ndarray:
            if cut in listed:
                return failures - (~listed_pass[:, listed.index(cut)]) == 0
            return failures == 0

        for spec in [*self.specs, self.mass]:
            if spec.cut not in column:
                continue
            judged_here = judged[:, column[spec.cut]]
            x = values[:, column[spec.cut]].astype(np.float64)
            if spec.key == "Mom_loss_cut":
                if "TKU_mom_cut" not in column:
                    continue
                # A zero beta*gamma means no valid time of flight: there is no loss to show.
                judged_here = judged_here & judged[:, column["TKU_mom_cut"]] & (x > 0.0)
                x = x * MUON_MASS - values[:, column["TKU_mom_cut"]]
            spec.fill("all", x[judged_here])
            spec.fill("n_minus_1", x[judged_here & others_pass(spec.cut)])
            if spec is self.mass:
                spec.fill("all_cuts", x[judged_here & (failures == 0)])
