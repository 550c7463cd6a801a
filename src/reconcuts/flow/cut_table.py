"""The cut results of many events as NumPy arrays, table and columns, for analysis in
notebooks."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Iterable, Sequence

import numpy as np

from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.recut import RecutInputs
from reconcuts.flow.spill_cuts import SpillCuts


@dataclass(frozen=True)
class CutColumn:
    """One cut's values and verdicts, one entry per event of a :class:`CutTable`."""

    name: str
    values: np.ndarray  #: float32, the tested value; 0 where the event was not judged
    passed: np.ndarray  #: bool, the verdict; False where the event was not judged
    judged: np.ndarray  #: bool, whether the event holds a result of this cut


@dataclass(frozen=True)
class CutTable:
    """One row per event with cut results, one column per cut name.

    ``table["TOFDT"].values`` is the TOF time difference of every event;
    ``table.passing(["TOF0", "TOF1"])`` the events that passed both.
    """

    names: tuple[str, ...]  #: column names, in the order first met
    run_number: np.ndarray  #: int32 per event
    spill_number: np.ndarray  #: int32 per event
    event_number: np.ndarray  #: int32 per event
    judged: np.ndarray  #: bool (events, names)
    passed: np.ndarray  #: bool (events, names)
    values: np.ndarray  #: float32 (events, names)
    #: what :meth:`recut` needs besides the records; None for a table read from a ROOT
    #: output of an earlier version, which did not store it
    recut_inputs: RecutInputs | None = None

    def __len__(self) -> int:
        return len(self.event_number)

    def __getitem__(self, name: str) -> CutColumn:
        """The column of cut `name`; KeyError when no event has a result of it."""
        if name not in self.names:
            raise KeyError(name)
        i = self.names.index(name)
        return CutColumn(name, self.values[:, i], self.passed[:, i] & self.judged[:, i],
                         self.judged[:, i])

    def passing(self, names: Iterable[str]) -> np.ndarray:
        """Events passing every cut in `names` (a missing result fails)."""
        mask = np.ones(len(self), dtype=bool)
        for name in names:
            if name not in self.names:
                return np.zeros(len(self), dtype=bool)
            mask &= self[name].passed
        return mask

    def cut_flow(self, good_particle: Sequence[str]) -> CutFlow:
        """The cut flow of these events for the given "good_particle" list."""
        flow = CutFlow(good_particle)
        flow.add(self.names, self.judged, self.passed)
        return flow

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
    def from_spills(cls, spills: Iterable[SpillCuts]) -> CutTable:
        """The rows of the counted spills (physics spills without module errors)."""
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
        inputs = None
        if all(part.time_differences is not None for part in parts):
            inputs = RecutInputs.concatenate([
                RecutInputs(part.time_differences, part.TKU_momenta,
                            RecutInputs.offsets(part.TKU_counts), part.TKD_momenta,
                            RecutInputs.offsets(part.TKD_counts))
                for part in parts])
        return cls(tuple(names), run, spill_number, event, judged, passed, values, inputs)
