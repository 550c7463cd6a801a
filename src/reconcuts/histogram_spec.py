"""One histogram of a cut's tested value, with its window."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np


@dataclass
class HistogramSpec:
    """One plot: which cut, what is on the axis, its window and binning."""

    key: str  #: file name stem of the plot
    cut: str  #: cut whose records give the values
    label: str  #: axis label, with unit
    window: tuple[float, float]  #: the accepted interval; an end may be infinite
    edges: np.ndarray  #: bin edges
    #: counts per selection ("all", "n_minus_1", and for the mass plot "all_cuts")
    counts: dict[str, np.ndarray] = field(default_factory=dict)
    underflow: dict[str, int] = field(default_factory=dict)
    overflow: dict[str, int] = field(default_factory=dict)

    def fill(self, selection: str, values: np.ndarray) -> None:
        """Adds finite `values` to the histogram of `selection`."""
        values = values[np.isfinite(values)]
        counts, _ = np.histogram(values, bins=self.edges)
        self.counts[selection] = self.counts.get(selection, 0) + counts
        self.underflow[selection] = self.underflow.get(selection, 0) + int((values < self.edges[0]).sum())
        self.overflow[selection] = self.overflow.get(selection, 0) + int((values > self.edges[-1]).sum())

    def __iadd__(self, other: HistogramSpec) -> HistogramSpec:
        """Adds the entries of `other`, a histogram with the same binning."""
        if other.key != self.key or not np.array_equal(other.edges, self.edges):
            raise ValueError(f"cannot add histogram {other.key!r} to {self.key!r}: different binning")
        for selection, counts in other.counts.items():
            self.counts[selection] = self.counts.get(selection, 0) + counts
        for mine, theirs in ((self.underflow, other.underflow), (self.overflow, other.overflow)):
            for selection, count in theirs.items():
                mine[selection] = mine.get(selection, 0) + count
        return self

    def total(self, selection: str) -> int:
        """All entries of `selection`, those outside the range included."""
        inside = int(np.sum(self.counts.get(selection, 0)))
        return inside + self.underflow.get(selection, 0) + self.overflow.get(selection, 0)
