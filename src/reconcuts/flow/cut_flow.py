"""Cut-flow accounting: how many events each cut judged and passed."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Iterable, Mapping, Sequence

from reconcuts.flow import _cut_flow_tables as tables
from reconcuts.flow._cut_flow_tables import WEIGHTED_COLUMNS as WEIGHTED_COLUMNS
from reconcuts.flow._cut_flow_tables import confidence_level

if TYPE_CHECKING:
    import numpy as np

    from reconcuts.flow.cut_settings import CutSettings

#: Normal quantile of the efficiency intervals: 1 gives the 68.27 % (one sigma) interval.
DEFAULT_Z = 1.0

FORMAT_NAME = "reconcuts.cutflow"
FORMAT_VERSION = 1


def wilson_interval(passed: int, judged: int, z: float = DEFAULT_Z) -> tuple[float, float]:
    """The Wilson score interval of a binomial efficiency passed/judged.

    Unlike the normal approximation it stays inside [0, 1] and is sensible at 0 and
    at 100 %: with none passed its lower bound is exactly 0, with all passed its upper
    bound exactly 1 (the formula gives them only up to rounding). With no events it is
    the whole of [0, 1].
    """
    if judged <= 0:
        return 0.0, 1.0
    p = passed / judged
    z2 = z * z
    denominator = 1.0 + z2 / judged
    centre = (p + z2 / (2.0 * judged)) / denominator
    half = z / denominator * math.sqrt(p * (1.0 - p) / judged + z2 / (4.0 * judged * judged))
    low = 0.0 if passed <= 0 else max(0.0, centre - half)
    high = 1.0 if passed >= judged else min(1.0, centre + half)
    return low, high


def weighted_efficiency(passed: float, passed_squares: float, judged: float,
                        judged_squares: float) -> tuple[float, float]:
    """The efficiency of weighted events, the sum of the weights passing over the sum
    judged, and its standard error from the sums of squared weights (the passing
    events being a subset of those judged); NaN for no weight judged."""
    if judged == 0.0:
        return math.nan, math.nan
    efficiency = passed / judged
    variance = ((1.0 - 2.0 * efficiency) * passed_squares
                + efficiency * efficiency * judged_squares) / (judged * judged)
    return efficiency, math.sqrt(max(variance, 0.0))


class WeightedCounts:
    """The sums of event weights, and of their squares (for errors), beside every
    count of a :class:`CutFlow`: the error of a weighted count is the square root of
    its sum of squares."""

    def __init__(self, listed: int) -> None:
        self.events = 0.0
        self.events_squares = 0.0
        self.judged: dict[str, float] = {}
        self.judged_squares: dict[str, float] = {}
        self.passed: dict[str, float] = {}
        self.passed_squares: dict[str, float] = {}
        self.cumulative = [0.0] * listed
        self.cumulative_squares = [0.0] * listed
        self.n_minus_1 = [0.0] * listed
        self.n_minus_1_squares = [0.0] * listed

    def __iadd__(self, other: WeightedCounts) -> WeightedCounts:
        self.events += other.events
        self.events_squares += other.events_squares
        for mine, theirs in ((self.judged, other.judged), (self.judged_squares, other.judged_squares),
                             (self.passed, other.passed), (self.passed_squares, other.passed_squares)):
            for name, value in theirs.items():
                mine[name] = mine.get(name, 0.0) + value
        for attribute in ("cumulative", "cumulative_squares", "n_minus_1", "n_minus_1_squares"):
            setattr(self, attribute, [a + b for a, b in zip(getattr(self, attribute),
                                                            getattr(other, attribute))])
        return self

    def to_dict(self, names: Sequence[str]) -> dict[str, Any]:
        """The sums as plain values: each a pair of ``sum`` and ``sum_of_squares``."""
        def pair(total: float, squares: float) -> dict[str, float]:
            return {"sum": total, "sum_of_squares": squares}

        return {
            "events": pair(self.events, self.events_squares),
            "cuts": [{"name": name, "judged": pair(self.judged.get(name, 0.0),
                                                   self.judged_squares.get(name, 0.0)),
                      "passed": pair(self.passed.get(name, 0.0), self.passed_squares.get(name, 0.0))}
                     for name in names],
            "flow": [{"cumulative": pair(c, cs), "n_minus_1": pair(n, ns)}
                     for c, cs, n, ns in zip(self.cumulative, self.cumulative_squares,
                                             self.n_minus_1, self.n_minus_1_squares)],
        }

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], listed: int) -> WeightedCounts:
        counts = cls(listed)
        counts.events = float(data["events"]["sum"])
        counts.events_squares = float(data["events"]["sum_of_squares"])
        for entry in data["cuts"]:
            counts.judged[entry["name"]] = float(entry["judged"]["sum"])
            counts.judged_squares[entry["name"]] = float(entry["judged"]["sum_of_squares"])
            counts.passed[entry["name"]] = float(entry["passed"]["sum"])
            counts.passed_squares[entry["name"]] = float(entry["passed"]["sum_of_squares"])
        if len(data["flow"]) != listed:
            raise ValueError("cut flow: the weighted flow does not match the good_particle list")
        counts.cumulative = [float(entry["cumulative"]["sum"]) for entry in data["flow"]]
        counts.cumulative_squares = [float(entry["cumulative"]["sum_of_squares"])
                                     for entry in data["flow"]]
        counts.n_minus_1 = [float(entry["n_minus_1"]["sum"]) for entry in data["flow"]]
        counts.n_minus_1_squares = [float(entry["n_minus_1"]["sum_of_squares"])
                                    for entry in data["flow"]]
        return counts


class CutFlow:
    """Exact event counts of a selection, which merge by addition.

    For every cut name: the events judged (holding a result of that name) and passed.
    For the names of the "good_particle" list, in its order: the cumulative flow
    (events passing every listed cut up to this one) and the N-1 count (events passing
    every other listed cut). A missing result counts as a failed one, as it does for
    "good_particle" itself.

    A flow that a run counted carries the thresholds it was counted under
    (:attr:`thresholds`), and flows of different thresholds refuse to add up. Where
    they are not known (a flow made from a cut table that does not know them, or
    read from a report written before flows carried them) they are None, and so are
    those of a sum with such a flow: a sum vouches only for thresholds that every
    part of it was counted under.

    A flow counted with event weights (:meth:`add` with `weights`, or
    :meth:`CutTable.cut_flow`) also holds the sums of the weights and of their squares
    beside every count (:attr:`weighted`); the counts themselves stay exact numbers of
    events. Weighted flows add up only with weighted (or empty) ones.
    """

    def __init__(self, good_particle: Sequence[str],
                 thresholds: CutSettings | None = None) -> None:
        """An empty flow for the given "good_particle" list, counted under
        `thresholds` when they are known; ValueError when their list is another."""
        self.good_particle: tuple[str, ...] = tuple(good_particle)
        if thresholds is not None and thresholds.good_particle != self.good_particle:
            raise ValueError(f"the thresholds' good_particle list {list(thresholds.good_particle)} "
                             f"is not the flow's, {list(self.good_particle)}")
        #: the thresholds the events were counted under (every cut's, with the
        #: module's defaults filled in), or None when they are not known
        self.thresholds: CutSettings | None = thresholds
        self.events = 0  #: events with a cut list
        self.judged: dict[str, int] = {}
        self.passed: dict[str, int] = {}
        self.cumulative: list[int] = [0] * len(self.good_particle)
        self.n_minus_1: list[int] = [0] * len(self.good_particle)
        #: the sums of event weights and their squares, for a flow counted with
        #: weights; None for one counted without
        self.weighted: WeightedCounts | None = None

    def _take_weights(self, weighted: bool) -> None:
        """Makes the weighted sums of an empty flow that starts counting with weights;
        ValueError when weighted and unweighted counts would mix."""
        if weighted and self.weighted is None:
            if self.events:
                raise ValueError("cannot count weighted events into a cut flow of "
                                 "unweighted ones")
            self.weighted = WeightedCounts(len(self.good_particle))
        elif not weighted and self.weighted is not None:
            raise ValueError("cannot count unweighted events into a cut flow of weighted ones")

    def add(self, names: Sequence[str], judged: np.ndarray, passed: np.ndarray,
            weights: np.ndarray | None = None) -> None:
        """Counts a block of events: boolean arrays of shape (events, len(names)),
        judged where the event holds a result of the name, passed where that passed;
        with `weights` (one finite number per event), the sums of the weights and of
        their squares too. ValueError for weights of another length or not finite, and
        when weighted and unweighted events would mix."""
        import numpy as np

        judged = np.asarray(judged, dtype=bool)
        passes = judged & np.asarray(passed, dtype=bool)
        rows = judged.shape[0]
        w = None
        if weights is not None:
            w = np.asarray(weights, dtype=np.float64)
            if w.shape != (rows,):
                raise ValueError(f"{w.size} weights for {rows} events")
            if not np.isfinite(w).all():
                raise ValueError("the weights hold values that are not finite numbers")
        if rows:
            self._take_weights(w is not None)
        self.events += rows
        if w is not None and rows:
            self._add_weighted(names, judged, passes, w)
        judged_counts = judged.sum(axis=0)
        passed_counts = passes.sum(axis=0)
        for column, name in enumerate(names):
            self.judged[name] = self.judged.get(name, 0) + int(judged_counts[column])
            self.passed[name] = self.passed.get(name, 0) + int(passed_counts[column])
        if not self.good_particle or rows == 0:
            return
        column_of = {name: column for column, name in reversed(list(enumerate(names)))}
        listed = np.zeros((rows, len(self.good_particle)), dtype=bool)
        for position, name in enumerate(self.good_particle):
            if name in column_of:
                listed[:, position] = passes[:, column_of[name]]
        through = np.logical_and.accumulate(listed, axis=1)
        failures = (~listed).sum(axis=1)
        others_pass = (failures[:, None] - (~listed)) == 0
        cumulative = through.sum(axis=0)
        n_minus_1 = others_pass.sum(axis=0)
        for position in range(len(self.good_particle)):
            self.cumulative[position] += int(cumulative[position])
            self.n_minus_1[position] += int(n_minus_1[position])
        if w is not None:
            counts = self.weighted
            assert counts is not None
            squares = w * w
            for position in range(len(self.good_particle)):
                counts.cumulative[position] += float(w @ through[:, position])
                counts.cumulative_squares[position] += float(squares @ through[:, position])
                counts.n_minus_1[position] += float(w @ others_pass[:, position])
                counts.n_minus_1_squares[position] += float(squares @ others_pass[:, position])

    def _add_weighted(self, names: Sequence[str], judged: np.ndarray, passes: np.ndarray,
                      w: np.ndarray) -> None:
        counts = self.weighted
        assert counts is not None
        squares = w * w
        counts.events += float(w.sum())
        counts.events_squares += float(squares.sum())
        for sums, matrix in ((("judged", "judged_squares"), judged), (("passed", "passed_squares"), passes)):
            totals = w @ matrix
            total_squares = squares @ matrix
            mine, mine_squares = getattr(counts, sums[0]), getattr(counts, sums[1])
            for column, name in enumerate(names):
                mine[name] = mine.get(name, 0.0) + float(totals[column])
                mine_squares[name] = mine_squares.get(name, 0.0) + float(total_squares[column])

    def __iadd__(self, other: CutFlow) -> CutFlow:
        """Adds the counts of `other`; ValueError when its "good_particle" list or its
        thresholds (where both are known) differ from these, naming the first
        threshold that differs. The sum's thresholds are None unless both are known."""
        if other.good_particle != self.good_particle:
            raise ValueError(
                "cannot merge cut flows of different good_particle lists: "
                f"{list(self.good_particle)} and {list(other.good_particle)}"
            )
        if other.weighted is not None:
            self._take_weights(True)
        elif other.events:
            self._take_weights(False)
        if self.thresholds is not None and other.thresholds is not None:
            difference = self.thresholds.first_difference(other.thresholds)
            if difference is not None:
                key, mine, theirs = difference
                raise ValueError(f"cannot add cut flows counted under different thresholds: "
                                 f"{key} is {mine} in one and {theirs} in the other")
        else:
            self.thresholds = None
        if other.weighted is not None:
            assert self.weighted is not None
            self.weighted += other.weighted
        self.events += other.events
        for name, count in other.judged.items():
            self.judged[name] = self.judged.get(name, 0) + count
        for name, count in other.passed.items():
            self.passed[name] = self.passed.get(name, 0) + count
        self.cumulative = [a + b for a, b in zip(self.cumulative, other.cumulative)]
        self.n_minus_1 = [a + b for a, b in zip(self.n_minus_1, other.n_minus_1)]
        return self

    def __add__(self, other: CutFlow) -> CutFlow:
        merged = CutFlow(self.good_particle, self.thresholds)
        merged += self
        merged += other
        return merged

    def __eq__(self, other: object) -> bool:
        """Whether the counts are the same, and the weighted sums up to rounding (the
        thresholds are not compared)."""
        if not isinstance(other, CutFlow):
            return NotImplemented
        if self.to_dict(counts_only=True) != other.to_dict(counts_only=True):
            return False
        if (self.weighted is None) != (other.weighted is None):
            return False
        if self.weighted is None or other.weighted is None:
            return True
        # Sums of weights depend on the order they were added in, by rounding.
        mine = _leaves(self.weighted.to_dict(self.cut_names()))
        theirs = _leaves(other.weighted.to_dict(other.cut_names()))
        return len(mine) == len(theirs) and all(
            math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9) for a, b in zip(mine, theirs))

    @classmethod
    def merged(cls, flows: Iterable[CutFlow]) -> CutFlow:
        """The sum of one or more flows of the same "good_particle" list."""
        flows = list(flows)
        if not flows:
            raise ValueError("no cut flows to merge")
        total = cls(flows[0].good_particle, flows[0].thresholds)
        for flow in flows:
            total += flow
        return total

    def efficiency(self, name: str, z: float = DEFAULT_Z) -> tuple[float, float, float]:
        """passed/judged of a cut with its Wilson interval; NaN when nothing was judged."""
        judged = self.judged.get(name, 0)
        passed = self.passed.get(name, 0)
        low, high = wilson_interval(passed, judged, z)
        return (passed / judged if judged else math.nan), low, high

    def weighted_efficiency(self, name: str) -> tuple[float, float]:
        """The weighted efficiency of a cut and its standard error (see
        :func:`weighted_efficiency`); ValueError for a flow counted without weights."""
        counts = self._weights()
        return weighted_efficiency(counts.passed.get(name, 0.0), counts.passed_squares.get(name, 0.0),
                                   counts.judged.get(name, 0.0), counts.judged_squares.get(name, 0.0))

    def _weights(self) -> WeightedCounts:
        if self.weighted is None:
            raise ValueError("this cut flow was counted without weights")
        return self.weighted

    def cut_names(self) -> list[str]:
        """Every cut name that was counted or listed, in the order first met."""
        names = list(self.judged)
        names += [name for name in self.good_particle if name not in self.judged]
        return names

    def to_dict(self, z: float = DEFAULT_Z, counts_only: bool = False) -> dict[str, Any]:
        """The flow as plain values; efficiencies, intervals and, when known, the
        thresholds (``"thresholds"``: datacards spelling out every value, as
        :meth:`CutSettings.as_datacards` writes them) unless `counts_only`."""
        cuts = []
        for name in self.cut_names():
            entry: dict[str, Any] = {
                "name": name,
                "judged": self.judged.get(name, 0),
                "passed": self.passed.get(name, 0),
            }
            if not counts_only:
                efficiency, low, high = self.efficiency(name, z)
                entry["efficiency"] = None if math.isnan(efficiency) else efficiency
                entry["efficiency_low"] = low
                entry["efficiency_high"] = high
            cuts.append(entry)
        flow = []
        for position, name in enumerate(self.good_particle):
            entry = {
                "name": name,
                "cumulative": self.cumulative[position],
                "n_minus_1": self.n_minus_1[position],
            }
            if not counts_only:
                entry["cumulative_fraction"] = (
                    self.cumulative[position] / self.events if self.events else None
                )
            flow.append(entry)
        out: dict[str, Any] = {
            "format": FORMAT_NAME,
            "version": FORMAT_VERSION,
            "events": self.events,
            "good_particle": list(self.good_particle),
            "cuts": cuts,
            "flow": flow,
        }
        if not counts_only:
            out["interval"] = {"method": "Wilson score", "z": z,
                               "confidence_level": confidence_level(z)}
            if self.thresholds is not None:
                out["thresholds"] = self.thresholds.as_datacards()
        if self.weighted is not None and not counts_only:
            out["weighted"] = self.weighted.to_dict(self.cut_names())
        return out

    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> CutFlow:
        """A flow from :meth:`to_dict` output: the counts, and the thresholds when
        it holds them (None otherwise, as in flows written before they were stored)."""
        if data.get("format") != FORMAT_NAME:
            raise ValueError(f"not a cut flow: format is {data.get('format')!r}")
        if data.get("version", 0) > FORMAT_VERSION:
            raise ValueError(f"cut flow version {data['version']} is newer than this reader")
        thresholds = None
        if data.get("thresholds") is not None:
            from reconcuts.flow.cut_settings import CutSettings

            thresholds = CutSettings.from_datacards(data["thresholds"])
        flow = cls(data["good_particle"], thresholds)
        flow.events = int(data["events"])
        for entry in data["cuts"]:
            flow.judged[entry["name"]] = int(entry["judged"])
            flow.passed[entry["name"]] = int(entry["passed"])
        if len(data["flow"]) != len(flow.good_particle):
            raise ValueError("cut flow: the flow does not match the good_particle list")
        flow.cumulative = [int(entry["cumulative"]) for entry in data["flow"]]
        flow.n_minus_1 = [int(entry["n_minus_1"]) for entry in data["flow"]]
        if data.get("weighted") is not None:
            flow.weighted = WeightedCounts.from_dict(data["weighted"], len(flow.good_particle))
        return flow

    def rows(self, z: float = DEFAULT_Z) -> list[dict[str, Any]]:
        """One row per cut name for tables: counts, efficiency, interval, and for listed
        cuts their position in the list, cumulative count and N-1 count."""
        return tables.cut_rows(self, z)

    def to_csv(self, z: float = DEFAULT_Z) -> str:
        """The rows of :meth:`rows` as CSV text with a header line."""
        return tables.csv_text(self, z)

    def list_rows(self) -> list[dict[str, Any]]:
        """One row per entry of the "good_particle" list, in its order, as ROOT's
        RDataFrame reports a chain of filters: the events left after this cut and
        those before it (``passed``, ``entered``), the efficiency of this cut on the
        events that entered it, and the share of all events left."""
        return tables.list_rows(self)

    def n_minus_1_rows(self) -> list[dict[str, Any]]:
        """One row per entry of the "good_particle" list: the events passing every
        other listed cut (``n_minus_1``) and the share of them that this cut keeps."""
        return tables.n_minus_1_rows(self)

    def emptied_by(self) -> tuple[int, str, int] | None:
        """Where the "good_particle" list lost its last events: the position (from 1)
        and name of the first listed cut after which no event was left, and how many
        events it removed. None when events are left at the end of the list, or when
        there were no events."""
        for row in self.list_rows():
            if row["passed"] == 0 and row["entered"] > 0:
                return row["position"], row["name"], row["entered"]
        return None


    def describe_empty_selection(self) -> str | None:
        """One line saying which listed cut removed the last events, when no event
        passed every listed cut; else None."""
        return tables.describe_empty_selection(self)

    def format_table(self, z: float = DEFAULT_Z) -> str:
        """The flow as aligned text tables for a terminal: the "good_particle" list cut
        by cut in its order (as ROOT's RDataFrame reports filters), every cut by
        itself with its efficiency and interval, and the N-1 counts."""
        return tables.format_table(self, z)

    def __repr__(self) -> str:
        return self.format_table()

    def _repr_html_(self) -> str:
        """The tables of :meth:`format_table` as HTML, for notebooks."""
        return tables.html_tables(self, DEFAULT_Z)

    def to_pandas(self, z: float = DEFAULT_Z) -> Any:
        """The rows of :meth:`rows` as a ``pandas.DataFrame`` indexed by cut name, with
        the list's relative and cumulative efficiencies beside them. Counts stay
        integers; the list columns of cuts outside the list are missing values of the
        nullable ``Int64`` (and NaN for floats). A flow counted with weights adds the
        columns of :data:`WEIGHTED_COLUMNS`: the sums of weights judged and passed with
        their errors (square roots of the sums of squares) and the weighted efficiency
        with its error. Needs pandas (``reconcuts[pandas]``)."""
        return tables.data_frame(self, z)

def _leaves(value: Any) -> list[float]:
    if isinstance(value, Mapping):
        return [leaf for item in value.values() for leaf in _leaves(item)]
    if isinstance(value, list):
        return [leaf for item in value for leaf in _leaves(item)]
    return [value] if isinstance(value, float) else []


