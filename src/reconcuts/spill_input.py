"""One spill read from an input file, or the reason it could not be read."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any


@dataclass
class SpillInput:
    """A spill as the module takes it, with where it came from."""

    location: str  #: file and line ("run.jsonl:12") or file and entry ("run.root:entry 3")
    payload: Any = None  #: JSON text or a ``VORN::Data`` proxy; None when unreadable
    problem: str | None = None  #: why the record could not be read
    #: errors the module had recorded in the spill before this run
    prior_errors: tuple[str, ...] = ()
