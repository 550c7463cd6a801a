"""The spill records that the package's input readers give."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from reconcuts._constants import MODULE_ERROR_SOURCE


@dataclass
class SpillInput:
    """A spill as the module takes it, with where it came from."""

    location: str  #: file and line ("run.jsonl:12") or file and entry ("run.root:entry 3")
    payload: Any = None  #: JSON text or a ``VORN::Data`` proxy; None when unreadable
    problem: str | None = None  #: why the record could not be read
    #: errors the module had recorded in the spill before this run
    prior_errors: tuple[str, ...] = ()
    #: the spill document's text, when the payload was read from JSON text: a JSON-lines
    #: output writes it with the module's results in it
    text: str | None = None


def recorded_module_errors(data: Any) -> tuple[str, ...]:
    """The errors recorded by the module in the spill of a ``VORN::Data`` proxy."""
    spill = data.GetSpill()
    if not spill:
        return ()
    errors = spill.GetErrors()
    found = errors.find(MODULE_ERROR_SOURCE)
    return () if found == errors.end() else tuple(str(error) for error in found.second)
