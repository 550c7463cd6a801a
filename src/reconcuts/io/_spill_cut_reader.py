"""Reads the cut results of processed spills held as ROOT ``VORN::Data`` objects."""

from __future__ import annotations

from typing import Any

from reconcuts._native import load_vorn
from reconcuts.flow.spill_cuts import SpillCuts, from_table


class SpillCutReader:
    """Turns ``VORN::Data`` proxies into :class:`SpillCuts`, keeping one list of cut
    names across spills so that columns stay in the same order. The table is read in
    compiled code, the native run's own reader of cut tables, at the object's address."""

    def __init__(self) -> None:
        """A reader; loads ROOT, whose proxies it reads."""
        from reconcuts._native import engine

        self._root = load_vorn()
        self._reader = engine().SpillTableReader()
        self._names: tuple[str, ...] = ()

    def read(self, data: Any) -> SpillCuts:
        """The cut results of the spill held by a ``VORN::Data`` proxy."""
        table = self._reader.read(self._root.addressof(data))
        cuts = from_table(table, self._names)
        self._names = cuts.names
        return cuts

