"""Histograms of the values that the windowed cuts test, filled as spills stream by
and handed out as ``hist.Hist`` objects."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterator, Mapping, Sequence

import numpy as np

from reconcuts._constants import MUON_MASS
from reconcuts.flow.cut_settings import CutSettings
from reconcuts.flow.histogram_spec import ALL, GOOD_PARTICLE, N_MINUS_1, HistogramSpec, histogram_specs

if TYPE_CHECKING:
    import hist


def make_hist(spec: HistogramSpec, counts: Mapping[str, np.ndarray]) -> hist.Hist:
    """The ``hist.Hist`` of `spec` holding `counts`: per selection, the integer counts
    of the underflow bin, every bin and the overflow bin (``bins + 2`` of them, the
    layout of ``Hist.view(flow=True)``). Axes: the value (regular, with flow bins) and
    ``selection`` (categories of :attr:`HistogramSpec.selections`); integer storage."""
    import hist

    histogram = hist.Hist(
        hist.axis.Regular(spec.bins, spec.start, spec.stop, name=spec.key, label=spec.axis_label),
        hist.axis.StrCategory(list(spec.selections), name="selection", label="events",
                              overflow=False),
        storage=hist.storage.Int64(),
    )
    view = histogram.view(flow=True)
    for column, selection in enumerate(spec.selections):
        given = np.asarray(counts.get(selection, 0), dtype=np.int64)
        if given.ndim and given.shape != (spec.bins + 2,):
            raise ValueError(f"histogram {spec.key!r}, {selection}: {given.shape[0]} counts "
                             f"for {spec.bins} bins and two flow bins")
        view[:, column] = given
    return histogram


class CutHistograms(Mapping[str, "hist.Hist"]):
    """For each cut with a window, the tested value of every judged event, of the events
    passing every other cut of the good_particle list (N-1, for listed cuts) or passing
    them all (for other cuts); and the reconstructed mass of every particle type.

    Indexing by name gives a ``hist.Hist`` (see :func:`make_hist`). Judged events whose
    value means "not measured" (a tracker without a point, a p-value without a single
    track, no usable time of flight) are not on the axis; :attr:`left_out` counts them.
    The momentum-loss window depends on each event's tracker momentum p, so that
    histogram holds the loss it implies, beta*gamma(TOF) * m_mu - p, against the fixed
    window [min_mom_loss, max_mom_loss]. Counts are exact integers, so histograms of
    separate runs or partitions with the same settings add up.
    """

    def __init__(self, settings: CutSettings) -> None:
        """Empty histograms with windows and binning from `settings`."""
        self.settings = settings
        #: the binning and labels of each histogram by its name, in the order of the
        #: histograms
        self.specs: dict[str, HistogramSpec] = {spec.key: spec for spec in histogram_specs(settings)}
        #: per histogram and selection: counts of underflow, bins, overflow
        self.counts: dict[str, dict[str, np.ndarray]] = {
            key: {selection: np.zeros(spec.bins + 2, dtype=np.int64) for selection in spec.selections}
            for key, spec in self.specs.items()}
        #: per histogram and selection: judged events not on the axis
        self.left_out: dict[str, dict[str, int]] = {
            key: dict.fromkeys(spec.selections, 0) for key, spec in self.specs.items()}
        self.events = 0  #: events with cut results that were filled in
        from reconcuts.flow.efficiency import EfficiencyCounts

        #: per bin of the tracker-0 momentum, the events measured there and those of
        #: them passing every cut of the good_particle list (see EfficiencyCurve)
        self.efficiency = EfficiencyCounts(settings)

    def spec(self, key: str) -> HistogramSpec:
        """The binning and labels of histogram `key`; KeyError when there is none."""
        return self.specs[key]

    def __getitem__(self, key: str) -> hist.Hist:
        return make_hist(self.spec(key), self.counts[key])

    def __iter__(self) -> Iterator[str]:
        return iter(self.specs)

    def __len__(self) -> int:
        return len(self.specs)

    def total(self, key: str, selection: str) -> int:
        """Every event of `selection` in histogram `key`: on the axis, in its flow bins
        or left out."""
        return int(self.counts[key][selection].sum()) + self.left_out[key][selection]

    def is_empty(self, key: str) -> bool:
        """Whether histogram `key` holds no event at all."""
        return self.total(key, ALL) == 0

    def add_counts(self, key: str, selection: str, counts: np.ndarray, left_out: int = 0) -> None:
        """Adds counts filled elsewhere (``bins + 2`` integers, flow bins included) and
        the events left out, to one selection of one histogram."""
        mine = self.counts[key][selection]
        counts = np.asarray(counts, dtype=np.int64)
        if counts.shape != mine.shape:
            raise ValueError(f"histogram {key!r}: {counts.shape[0]} counts for {mine.shape[0]} "
                             "(bins and two flow bins)")
        mine += counts
        self.left_out[key][selection] += int(left_out)

    def __iadd__(self, other: CutHistograms) -> CutHistograms:
        """Adds the entries of `other`, histograms made from the same settings."""
        if other.settings != self.settings or list(other.specs.items()) != list(self.specs.items()):
            # Other thresholds select other events even where the binning agrees.
            raise ValueError("cannot add histograms made with different datacards "
                             "(thresholds, good_particle list or binning)")
        for key, by_selection in other.counts.items():
            for selection, counts in by_selection.items():
                self.add_counts(key, selection, counts, other.left_out[key][selection])
        self.efficiency += other.efficiency
        self.events += other.events
        return self

    def __add__(self, other: CutHistograms) -> CutHistograms:
        """The sum of two sets of histograms made from the same settings."""
        total = CutHistograms(self.settings)
        total += self
        total += other
        return total

    def fill(self, names: Sequence[str], judged: np.ndarray, passed: np.ndarray,
             values: np.ndarray) -> None:
        """Adds a block of events: arrays of shape (events, len(names))."""
        if judged.shape[0] == 0:
            return
        self.events += judged.shape[0]
        self.efficiency.fill(names, judged, passed, values)
        column = {name: i for i, name in reversed(list(enumerate(names)))}
        passes = judged & passed
        listed = self.settings.good_particle
        listed_pass = np.zeros((judged.shape[0], len(listed)), dtype=bool)
        for position, name in enumerate(listed):
            if name in column:
                listed_pass[:, position] = passes[:, column[name]]
        failures = (~listed_pass).sum(axis=1)

        def passing(name: str) -> np.ndarray | None:
            return passes[:, column[name]] if name in column else None

        selected = {
            GOOD_PARTICLE: lambda cut: failures == 0,
            N_MINUS_1: lambda cut: failures - (~listed_pass[:, listed.index(cut)]) == 0,
        }
        for spec in self.specs.values():
            if spec.cut not in column:
                continue
            judged_here = judged[:, column[spec.cut]]
            x = values[:, column[spec.cut]].astype(np.float64)
            measured = self._measured(spec, x, column, values, judged, passing)
            if spec.cut == "Mom_loss_cut" and "TKU_mom_cut" in column:
                x = x * MUON_MASS - values[:, column["TKU_mom_cut"]]
            # Bin numbers as in Hist.view(flow=True): 0 underflow, then [low, high) bins, then overflow.
            index = np.searchsorted(spec.edges, np.where(measured, x, 0.0), side="right")
            for selection in spec.selections:
                events = judged_here if selection == ALL else judged_here & selected[selection](spec.cut)
                on_axis = events & measured
                self.counts[spec.key][selection] += np.bincount(index[on_axis], minlength=spec.bins + 2)
                self.left_out[spec.key][selection] += int(np.count_nonzero(events) - np.count_nonzero(on_axis))

    @staticmethod
    def _measured(spec: HistogramSpec, x: np.ndarray, column: dict[str, int], values: np.ndarray,
                  judged: np.ndarray, passing) -> np.ndarray:  # noqa: ANN001
        """Which events hold a measured value of the histogram's quantity."""
        measured = np.isfinite(x)
        if spec.cut == "TOFDT":
            tof0, tof1 = passing("TOF0"), passing("TOF1")
            return measured & (tof0 & tof1 if tof0 is not None and tof1 is not None else x != 0.0)
        if spec.cut == "Track_p_value":
            single = passing("Single_track")
            return measured & (single if single is not None else x != 0.0)
        if spec.cut in ("TKU_mom_cut", "TKD_mom_cut"):
            return measured & (x > 0.0)
        # The loss and the mass need a time of flight (beta*gamma > 0 and finite) and a
        # tracker-0 momentum; without them the module records 0.
        if "TKU_mom_cut" not in column:
            return np.zeros(len(x), dtype=bool)
        momentum = values[:, column["TKU_mom_cut"]]
        measured &= judged[:, column["TKU_mom_cut"]] & (momentum > 0.0)
        if "Mom_loss_cut" in column:
            beta_gamma = values[:, column["Mom_loss_cut"]].astype(np.float64)
            return measured & judged[:, column["Mom_loss_cut"]] & np.isfinite(beta_gamma) & (beta_gamma > 0.0)
        return measured & (x != 0.0)
