"""The cut results of many events as NumPy arrays, table and columns, for analysis in
notebooks."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Hashable, Iterable, Sequence

import numpy as np

from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.recut import RecutInputs
from reconcuts.flow.spill_cuts import SpillCuts

if TYPE_CHECKING:
    from pathlib import Path

    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow.truth import SpeciesFlows, Truth

#: The identifiers of an event, the first columns of :meth:`CutTable.to_pandas`.
IDENTIFIERS = ("run_number", "spill_number", "event_number")


@dataclass(frozen=True)
class CutColumn:
    """One cut's values and verdicts, one entry per event of a :class:`CutTable`."""

    name: str
    values: np.ndarray  #: float32, the tested value; 0 where the event was not judged
    passed: np.ndarray  #: bool, the verdict; False where the event was not judged
    judged: np.ndarray  #: bool, whether the event holds a result of this cut
    #: bool, whether the tested value was measured (None where the table does not know)
    measured: np.ndarray | None = None


@dataclass(frozen=True)
class CutTable:
    """One row per event with cut results, one column per cut name.

    ``table["TOFDT"].values`` is the TOF time difference of every event;
    ``table.passing(["TOF0", "TOF1"])`` the events that passed both;
    ``table[table["TOFDT"].values > 30]`` the table of the events slower than 30 ns.
    """

    names: tuple[str, ...]  #: column names, in the order first met
    run_number: np.ndarray  #: int32 per event
    spill_number: np.ndarray  #: int32 per event
    event_number: np.ndarray  #: int32 per event
    judged: np.ndarray  #: bool (events, names)
    passed: np.ndarray  #: bool (events, names)
    values: np.ndarray  #: float32 (events, names)
    #: the "good_particle" list the events were selected with, when known
    good_particle: tuple[str, ...] | None = None
    #: the thresholds the events were judged under, when known
    thresholds: CutSettings | None = None
    #: bool (events, names): whether each tested value was measured, when known
    measured: np.ndarray | None = None
    #: what :meth:`recut` needs besides the records; None for a table read from a ROOT
    #: output of an earlier version, which did not store it
    recut_inputs: RecutInputs | None = None

    def __len__(self) -> int:
        return len(self.event_number)

    def __getitem__(self, key: Any) -> Any:
        """With a cut name, the column of that cut (KeyError when no event has a
        result of it); with a boolean mask of one entry per event, an array of event
        indices or a slice, the table of those events, in that order (IndexError for a
        mask of another length or an index out of range)."""
        if isinstance(key, str):
            if key not in self.names:
                raise KeyError(key)
            i = self.names.index(key)
            return CutColumn(key, self.values[:, i], self.passed[:, i] & self.judged[:, i],
                             self.judged[:, i],
                             None if self.measured is None else self.measured[:, i])
        return self._rows(key)

    def _rows(self, key: Any) -> CutTable:
        if isinstance(key, (int, np.integer, bool, np.bool_)) or key is None or key is Ellipsis:
            raise TypeError("index a CutTable with a cut name, a boolean mask of its events, "
                            "an array of event indices or a slice")
        if not isinstance(key, slice):
            key = np.asarray(key)
            if key.dtype == bool:
                if key.shape != (len(self),):
                    raise IndexError(f"a mask of {key.size} entries for a table of "
                                     f"{len(self)} events")
            elif key.size == 0:
                key = key.astype(np.intp)
            elif not np.issubdtype(key.dtype, np.integer) or key.ndim != 1:
                raise TypeError("index a CutTable with a cut name, a boolean mask of its events, "
                                "an array of event indices or a slice")
        return dataclasses.replace(
            self, run_number=self.run_number[key], spill_number=self.spill_number[key],
            event_number=self.event_number[key], judged=self.judged[key],
            passed=self.passed[key], values=self.values[key],
            measured=None if self.measured is None else self.measured[key],
            recut_inputs=None if self.recut_inputs is None else self.recut_inputs.take(key))

    def passing(self, names: Iterable[str]) -> np.ndarray:
        """Events passing every cut in `names` (a missing result fails)."""
        mask = np.ones(len(self), dtype=bool)
        for name in names:
            if name not in self.names:
                return np.zeros(len(self), dtype=bool)
            mask &= self[name].passed
        return mask

    def cut_flow(self, good_particle: Sequence[str] | None = None, *,
                 mask: Any = None, weights: Any = None,
                 by: Any = None) -> CutFlow | dict[Hashable, CutFlow]:
        """The cut flow of these events for a "good_particle" list (None: the list the
        table was made with, ValueError when it does not know it).

        `mask` (a boolean mask or an array of event indices) counts only those events.
        `weights` (one number per event of the table) also sums the weights and their
        squares beside every count (:attr:`CutFlow.weighted`). `by` (one label per
        event of the table) gives a mapping of each label, in the order first met, to
        the flow of its events; the flows add up to the flow of them all. The
        thresholds of the table, when known, stay with every flow (with this list).
        """
        listed = self._good_particle(good_particle)
        thresholds = self.thresholds
        if thresholds is not None and thresholds.good_particle != listed:
            thresholds = dataclasses.replace(thresholds, good_particle=listed)
        table = self
        if weights is not None:
            weights = np.asarray(weights, dtype=np.float64)
            if weights.shape != (len(self),):
                raise ValueError(f"{weights.size} weights for a table of {len(self)} events")
        if by is not None:
            by = np.asarray(by)
            if by.shape[:1] != (len(self),) or by.ndim != 1:
                raise ValueError(f"{by.size} labels for a table of {len(self)} events")
        if mask is not None:
            rows = _row_indices(mask, len(self))
            table = self._rows(rows)
            weights = None if weights is None else weights[rows]
            by = None if by is None else by[rows]

        def flow_of(part: CutTable, part_weights: np.ndarray | None) -> CutFlow:
            flow = CutFlow(listed, thresholds)
            flow.add(part.names, part.judged, part.passed, part_weights)
            return flow

        if by is None:
            return flow_of(table, weights)
        flows: dict[Hashable, CutFlow] = {}
        for label, rows in _groups(by):
            flows[label] = flow_of(table._rows(rows), None if weights is None else weights[rows])
        return flows

    def _good_particle(self, good_particle: Sequence[str] | None) -> tuple[str, ...]:
        if good_particle is not None:
            if isinstance(good_particle, str):
                raise TypeError("good_particle is a list of cut names, not one name")
            return tuple(good_particle)
        if self.good_particle is not None:
            return self.good_particle
        if self.thresholds is not None:
            return self.thresholds.good_particle
        raise ValueError("this table does not know the good_particle list it was made with; "
                         "give one")

    def species_flows(self, truth: Truth | str | Path,
                      good_particle: Sequence[str] | None = None) -> SpeciesFlows:
        """The cut flow of each particle species of the simulator's `truth` (a
        :class:`Truth` or the path of its CSV table), with the selection's efficiency
        and purity per species; events that the truth does not hold are counted as
        :data:`~reconcuts.flow.truth.NO_TRUTH`."""
        from reconcuts.flow.truth import SpeciesFlows, Truth, read_truth

        if not isinstance(truth, Truth):
            truth = read_truth(truth)
        return SpeciesFlows.from_table(self, truth, good_particle)

    def selected(self, good_particle: Sequence[str] | None = None) -> np.ndarray:
        """Events passing every cut of a "good_particle" list (None: the table's)."""
        return self.passing(self._good_particle(good_particle))

    def to_pandas(self) -> Any:
        """One row per event as a ``pandas.DataFrame``: the event's identifiers, then
        for each cut ``<cut>_value`` (float32, 0 where not judged), ``<cut>_passed``,
        ``<cut>_judged`` and, where the table knows it, ``<cut>_measured``. Needs
        pandas (``reconcuts[pandas]``)."""
        try:
            import pandas as pd
        except ImportError as error:
            raise ImportError(
                "CutTable.to_pandas needs pandas: pip install 'reconcuts[pandas]'") from error
        columns: dict[str, np.ndarray] = {
            "run_number": self.run_number, "spill_number": self.spill_number,
            "event_number": self.event_number}
        for i, name in enumerate(self.names):
            columns[f"{name}_value"] = self.values[:, i]
            columns[f"{name}_passed"] = self.passed[:, i] & self.judged[:, i]
            columns[f"{name}_judged"] = self.judged[:, i]
            if self.measured is not None:
                columns[f"{name}_measured"] = self.measured[:, i]
        return pd.DataFrame(columns)

    def recut(self, datacards: Any) -> CutTable:
        """The table that ``reconcuts run`` with `datacards` (JSON text, a parsed
        document or :class:`CutSettings`) gives on these events: every cut's verdict
        and value judged again under its thresholds, "good_particle" under its list,
        exactly as the module judges them. ValueError when the module refuses the
        datacards; :class:`reconcuts.flow.recut.CannotRecut` when the table lacks what
        this needs (it was read from an output of an earlier version)."""
        from reconcuts.flow.recut import recut

        return recut(self, datacards)

    @classmethod
    def from_spills(cls, spills: Iterable[SpillCuts], good_particle: Sequence[str] | None = None,
                    thresholds: CutSettings | None = None) -> CutTable:
        """The rows of the counted spills (physics spills without module errors),
        selected with the `good_particle` list under `thresholds` when they are known."""
        parts = [spill for spill in spills if spill.counted]
        names: list[str] = []
        for part in parts:
            names += [name for name in part.names if name not in names]
        rows = sum(len(part.event_numbers) for part in parts)
        judged = np.zeros((rows, len(names)), dtype=bool)
        passed = np.zeros((rows, len(names)), dtype=bool)
        values = np.zeros((rows, len(names)), dtype=np.float32)
        run = np.zeros(rows, dtype=np.int32)
        spill_number = np.zeros(rows, dtype=np.int32)
        event = np.zeros(rows, dtype=np.int32)
        start = 0
        for part in parts:
            stop = start + len(part.event_numbers)
            columns = [names.index(name) for name in part.names]
            judged[start:stop, columns] = part.judged
            passed[start:stop, columns] = part.passed
            values[start:stop, columns] = part.values
            run[start:stop] = part.run_number
            spill_number[start:stop] = part.spill_number
            event[start:stop] = part.event_numbers
            start = stop
        if good_particle is None and thresholds is not None:
            good_particle = thresholds.good_particle
        inputs = None
        if all(part.time_differences is not None for part in parts):
            inputs = RecutInputs.concatenate([
                RecutInputs(part.time_differences, part.TKU_momenta,
                            RecutInputs.offsets(part.TKU_counts), part.TKD_momenta,
                            RecutInputs.offsets(part.TKD_counts))
                for part in parts])
        return cls(tuple(names), run, spill_number, event, judged, passed, values,
                   None if good_particle is None else tuple(good_particle), thresholds,
                   recut_inputs=inputs)


def _row_indices(mask: Any, events: int) -> np.ndarray:
    """The event indices of a boolean mask or an array of indices."""
    mask = np.asarray(mask)
    if mask.dtype == bool:
        if mask.shape != (events,):
            raise IndexError(f"a mask of {mask.size} entries for a table of {events} events")
        return np.flatnonzero(mask)
    if mask.size == 0:
        return mask.astype(np.intp).reshape(0)
    if not np.issubdtype(mask.dtype, np.integer) or mask.ndim != 1:
        raise TypeError("a mask is a boolean array of one entry per event or an array of "
                        "event indices")
    return mask


def _groups(labels: np.ndarray) -> list[tuple[Hashable, np.ndarray]]:
    """Each label with the indices of its events, the labels in the order first met."""
    if len(labels) == 0:
        return []
    try:
        unique, first, inverse = np.unique(labels, return_index=True, return_inverse=True)
    except TypeError:  # labels that do not sort among each other
        order: dict[Hashable, list[int]] = {}
        for index, label in enumerate(labels.tolist()):
            order.setdefault(label, []).append(index)
        return [(label, np.asarray(rows, dtype=np.intp)) for label, rows in order.items()]
    inverse = inverse.reshape(-1)
    by_group = np.argsort(inverse, kind="stable")
    bounds = np.searchsorted(inverse[by_group], np.arange(len(unique) + 1))
    groups = [(unique[i].item() if hasattr(unique[i], "item") else unique[i],
               by_group[bounds[i]:bounds[i + 1]]) for i in range(len(unique))]
    return [groups[i] for i in np.argsort(first, kind="stable")]
