"""One spill read from an input file, or the reason it could not be read."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from reconcuts.constants import MODULE_ERROR_SOURCE


@dataclass
class SpillInput:
    """A spill as the module takes it, with where it came from."""

    location: str  #: file and line ("run.jsonl:12") or file and entry ("run.root:entry 3")
    payload: Any = None  #: JSON text or a ``VORN::Data`` proxy; None when unreadable
    problem: str | None = None  #: why the record could not be read
    #: errors the module had recorded in the spill before this run
    prior_errors: tuple[str, ...] = ()


def recorded_module_errors(data: Any) -> tuple[str, ...]:
    """The errors recorded by the module in the spill of a ``VORN::Data`` proxy."""
    spill = data.GetSpill()
    if not spill:
        return ()
    errors = spill.GetErrors()
    found = errors.find(MODULE_ERROR_SOURCE)
    return () if found == errors.end() else tuple(str(error) for error in found.second)
