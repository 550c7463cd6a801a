"""The efficiency of the selection against a variable, bin by bin, with Wilson intervals."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Sequence

import numpy as np

from reconcuts.flow.cut_flow import DEFAULT_Z, wilson_interval
from reconcuts.flow.histogram_spec import round_binning

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow.cut_table import CutTable

#: The variable of the efficiency curve unless told another: the tracker-0 momentum.
DEFAULT_VARIABLE = "TKU_mom_cut"
#: Bins aimed at across an efficiency curve.
EFFICIENCY_BINS = 30

_AXES = {
    "TOFDT": ("TOF1 − TOF0 time difference", "ns"),
    "Track_p_value": ("track p-value", ""),
    "TKU_mom_cut": ("momentum in tracker 0", "MeV/c"),
    "TKD_mom_cut": ("momentum in tracker 1", "MeV/c"),
    "Mass_cut": ("reconstructed mass", "MeV/c$^2$"),
}


@dataclass(frozen=True)
class EfficiencyCurve:
    """Per bin of a cut's tested value: the events with a measured value there and
    those of them passing every cut of the "good_particle" list."""

    variable: str  #: the cut whose tested value is on the axis
    edges: np.ndarray  #: bin edges
    judged: np.ndarray  #: int64 per bin: events with a measured value in the bin
    passed: np.ndarray  #: int64 per bin: those of them passing the whole list
    good_particle: tuple[str, ...]  #: the list
    outside: int = 0  #: events with a measured value outside the edges
    quantity: str = ""  #: what the axis shows
    unit: str = ""  #: its unit

    @classmethod
    def from_histograms(cls, histograms: CutHistograms) -> EfficiencyCurve:
        """The curve against the tracker-0 momentum that `histograms` counted as they
        were filled."""
        counts = histograms.efficiency
        quantity, unit = _AXES[DEFAULT_VARIABLE]
        return cls(DEFAULT_VARIABLE, counts.edges, counts.judged.copy(), counts.passed.copy(),
                   counts.good_particle, counts.outside, quantity, unit)

    @classmethod
    def from_table(cls, table: CutTable, variable: str = DEFAULT_VARIABLE,
                   edges: Sequence[float] | None = None,
                   good_particle: Sequence[str] | None = None,
                   mask: Any = None) -> EfficiencyCurve:
        """The curve of the events of `table` (those of `mask` when given) against the
        tested value of cut `variable`, in bins of `edges` (default: about 30 round
        bins around the cut's window, or over the values' central 99 %). An event
        counts where the value was measured: where the table knows that, as it says;
        else a finite value, and above 0 for the momenta. KeyError for a variable that
        no event holds."""
        listed = table._good_particle(good_particle)
        column = table[variable]
        selected = table.passing(listed)
        values = column.values.astype(np.float64)
        usable = _usable(variable, values, column.judged, column.measured)
        if mask is not None:
            chosen = np.zeros(len(table), dtype=bool)
            chosen[np.asarray(mask)] = True
            usable &= chosen
        if edges is None:
            edges = _default_edges(table, variable, values[usable])
        edges = np.asarray(edges, dtype=np.float64)
        inside = usable & (values >= edges[0]) & (values < edges[-1])
        index = np.searchsorted(edges, values[inside], side="right") - 1
        bins = len(edges) - 1
        judged = np.bincount(index, minlength=bins).astype(np.int64)
        passed = np.bincount(index[selected[inside]], minlength=bins).astype(np.int64)
        quantity, unit = _AXES.get(variable, (f"{variable} value", ""))
        return cls(variable, edges, judged, passed, tuple(listed),
                   int(np.count_nonzero(usable) - np.count_nonzero(inside)), quantity, unit)

    def efficiency(self, z: float = DEFAULT_Z) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Per bin: passed/judged (NaN for an empty bin) and its Wilson interval."""
        with np.errstate(invalid="ignore", divide="ignore"):
            ratio = np.where(self.judged > 0, self.passed / np.maximum(self.judged, 1), np.nan)
        bounds = np.array([wilson_interval(int(p), int(j), z)
                           for p, j in zip(self.passed, self.judged)]).reshape(-1, 2)
        return ratio, bounds[:, 0], bounds[:, 1]

    @property
    def axis_label(self) -> str:
        return f"{self.quantity} [{self.unit}]" if self.unit else self.quantity


def _usable(variable: str, values: np.ndarray, judged: np.ndarray,
            measured: np.ndarray | None) -> np.ndarray:
    usable = judged & np.isfinite(values)
    if measured is not None:
        return usable & measured
    if variable in ("TKU_mom_cut", "TKD_mom_cut"):
        usable &= values > 0.0
    return usable


def efficiency_edges(settings: CutSettings, variable: str = DEFAULT_VARIABLE) -> np.ndarray:
    """The bins of the efficiency curve of a cut's variable: about 30 round bins over
    the range of the cut's histogram."""
    from reconcuts.flow.histogram_spec import histogram_specs

    for spec in histogram_specs(settings):
        if spec.cut == variable and spec.key == variable:
            bins, start, stop = round_binning(spec.start, spec.stop, EFFICIENCY_BINS)
            return np.linspace(start, stop, bins + 1)
    raise KeyError(variable)


class EfficiencyCounts:
    """The counts of an efficiency curve against the tracker-0 momentum, filled block
    by block as the cut histograms are; they add up over runs of the same settings."""

    def __init__(self, settings: CutSettings) -> None:
        self.edges = efficiency_edges(settings)
        self.good_particle = tuple(settings.good_particle)
        self.judged = np.zeros(len(self.edges) - 1, dtype=np.int64)
        self.passed = np.zeros(len(self.edges) - 1, dtype=np.int64)
        self.outside = 0

    def fill(self, names: Sequence[str], judged: np.ndarray, passed: np.ndarray,
             values: np.ndarray) -> None:
        """Adds a block of events: arrays of shape (events, len(names))."""
        column = {name: i for i, name in reversed(list(enumerate(names)))}
        if DEFAULT_VARIABLE not in column or judged.shape[0] == 0:
            return
        passes = judged & passed
        selected = np.ones(judged.shape[0], dtype=bool)
        for name in self.good_particle:
            selected &= passes[:, column[name]] if name in column else False
        i = column[DEFAULT_VARIABLE]
        x = values[:, i].astype(np.float64)
        usable = _usable(DEFAULT_VARIABLE, x, judged[:, i], None)
        inside = usable & (x >= self.edges[0]) & (x < self.edges[-1])
        index = np.searchsorted(self.edges, x[inside], side="right") - 1
        self.judged += np.bincount(index, minlength=len(self.judged))
        self.passed += np.bincount(index[selected[inside]], minlength=len(self.passed))
        self.outside += int(np.count_nonzero(usable) - np.count_nonzero(inside))

    def __iadd__(self, other: EfficiencyCounts) -> EfficiencyCounts:
        self.judged += other.judged
        self.passed += other.passed
        self.outside += other.outside
        return self


def _default_edges(table: CutTable, variable: str, values: np.ndarray) -> np.ndarray:
    if table.thresholds is not None:
        try:
            return efficiency_edges(table.thresholds, variable)
        except KeyError:
            pass
    if len(values) == 0:
        return np.linspace(0.0, 1.0, 2)
    low, high = np.percentile(values, [0.5, 99.5])
    if high <= low:
        low, high = low - 0.5, high + 0.5
    bins, start, stop = round_binning(float(low), float(high), EFFICIENCY_BINS)
    return np.linspace(start, stop, bins + 1)
