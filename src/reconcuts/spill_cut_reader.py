"""Reads the cut results of processed spills held as ROOT ``VORN::Data`` objects."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import numpy as np

from reconcuts._native import load_vorn
from reconcuts.constants import MODULE_ERROR_SOURCE
from reconcuts.spill_cuts import SpillCuts

_HEADER = Path(__file__).resolve().parent / "native" / "SpillCutTable.h"
_declared = False


def _array(vector: Any, dtype: type) -> np.ndarray:
    if vector.size() == 0:
        return np.zeros(0, dtype=dtype)
    return np.frombuffer(vector.data(), dtype=dtype, count=vector.size()).copy()


class SpillCutReader:
    """Turns ``VORN::Data`` proxies into :class:`SpillCuts`, keeping one list of cut
    names across spills so that columns stay in the same order."""

    def __init__(self) -> None:
        """A reader; compiles the C++ table reader on first use in the process."""
        global _declared
        root = load_vorn()
        if not _declared:
            # Looking the classes up through cppyy makes the interpreter parse their
            # declarations, which the header needs; the dictionary alone only
            # forward-declares them.
            for name in ("Data", "Spill", "ReconEvent", "ReconCutDataBase"):
                getattr(root.VORN, name)
            if not root.gInterpreter.Declare(f'#include "{_HEADER}"'):
                raise ImportError(f"ROOT could not compile {_HEADER}")
            _declared = True
        self._root = root
        self._table = root.reconcuts.SpillCutTable()
        self._names = root.std.vector["std::string"]()
        self._python_names: tuple[str, ...] = ()

    def read(self, data: Any) -> SpillCuts:
        """The cut results of the spill held by a ``VORN::Data`` proxy."""
        table = self._table
        rows = table.Read(data, self._names)
        if len(self._python_names) != self._names.size():
            self._python_names = tuple(str(name) for name in self._names)
        width = len(self._python_names)
        spill = data.GetSpill()
        errors: list[str] = []
        if spill:
            found = spill.GetErrors().find(MODULE_ERROR_SOURCE)
            if found != spill.GetErrors().end():
                errors = [str(message) for message in found.second]
        shape = (rows, width)
        return SpillCuts(
            run_number=int(spill.GetRunNumber()) if spill else 0,
            spill_number=int(spill.GetSpillNumber()) if spill else 0,
            daq_event_type=str(spill.GetDaqEventType()) if spill else "",
            has_daq_data=bool(spill and spill.GetDAQData()),
            errors=errors,
            names=self._python_names,
            event_numbers=_array(table.event_numbers, np.int32),
            judged=_array(table.judged, np.int32).astype(bool).reshape(shape),
            passed=_array(table.passed, np.int32).astype(bool).reshape(shape),
            values=_array(table.values, np.float32).reshape(shape),
        )
