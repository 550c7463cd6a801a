"""The efficiency of the selection against a variable, bin by bin, with Wilson intervals."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Sequence

import numpy as np

from reconcuts.flow.cut_flow import DEFAULT_Z, wilson_interval
from reconcuts.flow.histogram_spec import round_binning

if TYPE_CHECKING:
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
        usable = column.judged & np.isfinite(values)
        if column.measured is not None:
            usable &= column.measured
        elif variable in ("TKU_mom_cut", "TKD_mom_cut"):
            usable &= values > 0.0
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
        passed = np.bincount(index, weights=selected[inside], minlength=bins).round().astype(np.int64)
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


def _default_edges(table: CutTable, variable: str, values: np.ndarray) -> np.ndarray:
    from reconcuts.flow.histogram_spec import histogram_specs

    if table.thresholds is not None:
        for spec in histogram_specs(table.thresholds):
            if spec.cut == variable and spec.key == variable:
                bins, start, stop = round_binning(spec.start, spec.stop, EFFICIENCY_BINS)
                return np.linspace(start, stop, bins + 1)
    if len(values) == 0:
        return np.linspace(0.0, 1.0, 2)
    low, high = np.percentile(values, [0.5, 99.5])
    if high <= low:
        low, high = low - 0.5, high + 0.5
    bins, start, stop = round_binning(float(low), float(high), EFFICIENCY_BINS)
    return np.linspace(start, stop, bins + 1)
