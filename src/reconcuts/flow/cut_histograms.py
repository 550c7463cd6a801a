"""Histograms of the values that the windowed cuts test, filled as spills stream by
and handed out as ``hist.Hist`` objects."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterator, Mapping, Sequence

import numpy as np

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
    them all (for other cuts); and the reconstructed mass over the range of muons and
    pions.

    Indexing by name gives a ``hist.Hist`` (see :func:`make_hist`). Judged events whose
    value means "not measured" (a tracker without a point, a p-value without a single
    track, no usable time of flight) are not on the axis; :attr:`left_out` counts them.
    Which values were measured is the engine's rule, the one of the ``<cut>_measured``
    branches of a ROOT output's flat tree. The momentum-loss window depends on each
    event's tracker momentum p, so that histogram holds the loss it implies,
    beta*gamma(TOF) * m_mu - p (the tree's ``mom_loss``), against the fixed window
    [min_mom_loss, max_mom_loss]. Counts are exact integers, so histograms of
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
             values: np.ndarray, measured: np.ndarray | None = None,
             mom_loss: np.ndarray | None = None) -> None:
        """Adds a block of events: arrays of shape (events, len(names)). `measured` and
        `mom_loss` (shape (events,)) are what the engine's cut tables give (see
        ``SpillCuts``); without them they are worked out here by the same rules, with
        the "TKU_mom_cut" value standing in for the upstream momentum."""
        if judged.shape[0] == 0:
            return
        if measured is None or mom_loss is None:
            from reconcuts import _engine

            measured, mom_loss = _engine.measured(list(names), judged, passed, values)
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

        selected = {
            GOOD_PARTICLE: lambda cut: failures == 0,
            N_MINUS_1: lambda cut: failures - (~listed_pass[:, listed.index(cut)]) == 0,
        }
        for spec in self.specs.values():
            if spec.cut not in column:
                continue
            judged_here = judged[:, column[spec.cut]]
            on_axis_here = measured[:, column[spec.cut]]
            if spec.cut == "Mom_loss_cut":
                x = np.asarray(mom_loss, dtype=np.float64)
            else:
                x = values[:, column[spec.cut]].astype(np.float64)
            # Bin numbers as in Hist.view(flow=True): 0 underflow, then [low, high) bins, then overflow.
            index = np.searchsorted(spec.edges, np.where(on_axis_here, x, 0.0), side="right")
            for selection in spec.selections:
                events = judged_here if selection == ALL else judged_here & selected[selection](spec.cut)
                on_axis = events & on_axis_here
                self.counts[spec.key][selection] += np.bincount(index[on_axis], minlength=spec.bins + 2)
                self.left_out[spec.key][selection] += int(np.count_nonzero(events) - np.count_nonzero(on_axis))
