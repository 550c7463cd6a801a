"""The histograms of the cut variables, declared in one place: what each shows, its
window and its binning.

Everything that fills the histograms (the Python host, or a native run that hands
back bin counts) takes its binning from :func:`histogram_specs`, so that counts filled
anywhere line up bin for bin and add up exactly.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from functools import cached_property

import numpy as np

from reconcuts.flow.cut_settings import CutSettings

#: A bound at or beyond the largest finite float means the window is open on that side.
FLOAT_MAX = 3.4028234663852886e38

#: Selections of the events in a histogram.
ALL = "all"  #: every judged event
N_MINUS_1 = "n_minus_1"  #: passing every other cut of the good_particle list
GOOD_PARTICLE = "good_particle"  #: passing every cut of the good_particle list

#: Bins aimed at across a plot; the width is then rounded to 1, 2, 2.5 or 5 times a power of ten.
TARGET_BINS = 60
_ROUND_STEPS = (1.0, 2.0, 2.5, 5.0, 10.0)


@dataclass(frozen=True)
class HistogramSpec:
    """One histogram: which cut gives the values, what the axis shows, the window the
    cut accepts, the binning, and which events are left out as not measured."""

    key: str  #: name of the histogram and file name stem of its plot
    cut: str  #: cut whose records give the values
    title: str  #: what the histogram shows, in words
    quantity: str  #: the axis quantity, without unit
    unit: str  #: unit of the axis ("" for none)
    window: tuple[float, float]  #: the accepted interval; an open end is infinite
    bins: int  #: number of bins of the regular axis
    start: float  #: lower edge of the first bin
    stop: float  #: upper edge of the last bin
    selections: tuple[str, ...]  #: the event selections it holds, "all" first
    left_out: str  #: which judged events are not on the axis, and why

    @cached_property
    def edges(self) -> np.ndarray:
        """The bin edges (not to be changed)."""
        return np.linspace(self.start, self.stop, self.bins + 1)

    @property
    def width(self) -> float:
        """The bin width."""
        return (self.stop - self.start) / self.bins

    @property
    def axis_label(self) -> str:
        """The axis title with its unit, e.g. "reconstructed mass [MeV/c²]"."""
        return f"{self.quantity} [{self.unit}]" if self.unit else self.quantity


def open_window(low: float, high: float) -> tuple[float, float]:
    """The window with bounds at the largest finite float (the module's "no window")
    read as open ends."""
    return (-math.inf if low <= -FLOAT_MAX else low, math.inf if high >= FLOAT_MAX else high)


def round_width(raw: float) -> float:
    """The width of 1, 2, 2.5 or 5 times a power of ten nearest to `raw` (by ratio)."""
    power = 10.0 ** math.floor(math.log10(raw))
    return min((step * power for step in _ROUND_STEPS), key=lambda width: abs(math.log(width / raw)))


def round_binning(low: float, high: float, target: int = TARGET_BINS) -> tuple[int, float, float]:
    """Bins of a round width covering [low, high], with edges on multiples of the width:
    (bins, start, stop)."""
    width = round_width((high - low) / target)
    start = math.floor(low / width + 1e-9) * width
    stop = math.ceil(high / width - 1e-9) * width
    bins = int(round((stop - start) / width))
    return bins, round(start, 12), round(stop, 12)


#: Range shown for a cut whose window is open or empty. That of "TOFDT" holds the
#: electron (25.5 ns), muon and pion peaks of the beamline's momenta, and is shown
#: beside any window.
FALLBACK_RANGES = {
    "TOFDT": (24.0, 40.0),
    "Track_p_value": (0.0, 1.0),
    "TKU_mom_cut": (100.0, 200.0),
    "TKD_mom_cut": (0.0, 200.0),
    "Mom_loss_cut": (-20.0, 80.0),
    "Mass_cut": (60.0, 160.0),
}

#: Range of the mass plot: muons and pions (139.6); electrons fall below it.
MASS_RANGE = (50.0, 170.0)

_NO_TOF = "without a usable TOF or tracker-0 momentum"


def _plot_range(cut: str, window: tuple[float, float]) -> tuple[float, float]:
    low, high = window
    width = high - low
    if math.isfinite(low) and math.isfinite(high) and 0.0 < width < 1e6:
        if cut == "TOFDT":
            # The electron, muon and pion peaks that a window is placed between stay
            # on the axis, however narrow the window.
            shown = FALLBACK_RANGES[cut]
            return min(low - width, shown[0]), max(high + width, shown[1])
        return low - width, high + width
    return FALLBACK_RANGES[cut]


def histogram_specs(settings: CutSettings) -> list[HistogramSpec]:
    """The histograms of the cut variables under `settings`: one per cut with a window,
    then the reconstructed mass over a wide range."""
    s = settings
    listed = set(s.good_particle)
    # (key, cut, title, quantity, unit, window, events left out)
    rows = [
        ("TOFDT", "TOFDT", "Time of flight from TOF0 to TOF1", "TOF1 − TOF0 time difference",
         "ns", (s.dt_min, s.dt_max), "without one space point at TOF0 and one at TOF1"),
        ("Track_p_value", "Track_p_value", "Track fit p-value", "track p-value", "",
         (s.min_p_value, math.inf), "without exactly one track"),
        ("TKU_mom_cut", "TKU_mom_cut", "Momentum in tracker 0 (upstream), station 5",
         "momentum in tracker 0", "MeV/c", (s.TKU_min_mom, s.TKU_max_mom),
         "without a point at tracker 0, station 5"),
        ("TKD_mom_cut", "TKD_mom_cut", "Momentum in tracker 1 (downstream), station 5",
         "momentum in tracker 1", "MeV/c", (s.TKD_min_mom, s.TKD_max_mom),
         "without a point at tracker 1, station 5"),
        ("Mom_loss_cut", "Mom_loss_cut", "Momentum lost between TOF1 and tracker 0",
         "$\\beta\\gamma_{TOF}\\, m_\\mu - p_{TKU}$", "MeV/c", (s.min_mom_loss, s.max_mom_loss),
         _NO_TOF),
        ("Mass_cut", "Mass_cut", "Reconstructed mass, $(p_{TKU} + $mom_correction$) / \\beta\\gamma_{TOF}$",
         "reconstructed mass", "MeV/c$^2$", (s.min_mass, s.max_mass), _NO_TOF),
    ]
    specs = []
    for key, cut, title, quantity, unit, window, left_out in rows:
        window = open_window(*window)
        low, high = (0.0, 1.0) if cut == "Track_p_value" else _plot_range(cut, window)
        selections = (ALL, N_MINUS_1) if cut in listed else (ALL, GOOD_PARTICLE)
        specs.append(HistogramSpec(key, cut, title, quantity, unit, window,
                                   *round_binning(low, high), selections, left_out))
    mass_selections = (ALL, N_MINUS_1, GOOD_PARTICLE) if "Mass_cut" in listed else (ALL, GOOD_PARTICLE)
    specs.append(HistogramSpec(
        "mass", "Mass_cut",
        f"Reconstructed mass from {MASS_RANGE[0]:g} to {MASS_RANGE[1]:g} MeV/c$^2$: muons and pions",
        "reconstructed mass", "MeV/c$^2$", open_window(s.min_mass, s.max_mass),
        *round_binning(*MASS_RANGE, target=120), mass_selections, _NO_TOF))
    return specs
