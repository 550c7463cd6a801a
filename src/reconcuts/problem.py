"""Something that went wrong with one spill or one input record."""

from __future__ import annotations

from dataclasses import dataclass

#: A record of an input file that could not be read as a spill.
INPUT = "input"
#: A spill that the module gave back with errors recorded in it.
SPILL = "spill"


@dataclass(frozen=True)
class Problem:
    """What went wrong and where."""

    kind: str  #: INPUT or SPILL
    location: str  #: file and line, or file and entry
    message: str

    def __str__(self) -> str:
        return f"{self.location}: {self.message}"
