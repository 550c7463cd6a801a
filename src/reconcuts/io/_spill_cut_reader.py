"""Reads the cut results of processed spills held as ROOT ``VORN::Data`` objects."""

from __future__ import annotations

from typing import Any

from reconcuts._native import load_vorn
from reconcuts.flow.spill_cuts import SpillCuts


class SpillCutReader:
    """Turns ``VORN::Data`` proxies into :class:`SpillCuts`, keeping one list of cut
    names across spills so that columns stay in the same order. The table is read in
    compiled code, the native run's own reader of cut tables, at the object's address."""

    def __init__(self) -> None:
        """A reader; loads ROOT, whose proxies it reads."""
        from reconcuts.run._native_run import engine

        self._root = load_vorn()
        self._reader = engine().SpillTableReader()
        self._names: tuple[str, ...] = ()

    def read(self, data: Any) -> SpillCuts:
        """The cut results of the spill held by a ``VORN::Data`` proxy."""
        table = self._reader.read(self._root.addressof(data))
        if len(self._names) != len(table["names"]):
            self._names = tuple(table["names"])
        return spill_cuts(table, self._names)


def spill_cuts(table: dict[str, Any], names: tuple[str, ...] | None = None) -> SpillCuts:
    """:class:`SpillCuts` of a cut table as the engine gives it (`names`, when given, a
    tuple equal to the table's, shared from spill to spill)."""
    return SpillCuts(
        run_number=table["run_number"],
        spill_number=table["spill_number"],
        daq_event_type=table["daq_event_type"],
        has_daq_data=table["has_daq_data"],
        errors=list(table["errors"]),
        names=tuple(table["names"]) if names is None else names,
        event_numbers=table["event_numbers"],
        judged=table["judged"],
        passed=table["passed"],
        values=table["values"],
    )
