"""Counts of what a run read, processed and found wrong."""

from __future__ import annotations

from dataclasses import asdict, dataclass, field
from typing import Any

from reconcuts.problem import INPUT, Problem

#: How many problems a summary keeps for its report; the rest are only counted.
KEPT_PROBLEMS = 20


@dataclass
class RunSummary:
    """What a run went through; exact counts that add up over runs."""

    inputs: list[str] = field(default_factory=list)
    spills_read: int = 0  #: records handed to the module
    spills_selected: int = 0  #: of those, physics spills with DAQ data
    spills_counted: int = 0  #: selected spills without errors, whose events count
    events: int = 0  #: events with cut results in counted spills
    malformed_records: int = 0  #: input records that could not be read as spills
    error_spills: int = 0  #: spills that came back with errors recorded by the module
    spills_written: int = 0
    problems: list[Problem] = field(default_factory=list)  #: the first KEPT_PROBLEMS

    def record(self, problem: Problem) -> None:
        """Counts a problem and keeps it if there is room."""
        if problem.kind == INPUT:
            self.malformed_records += 1
        else:
            self.error_spills += 1
        if len(self.problems) < KEPT_PROBLEMS:
            self.problems.append(problem)

    @property
    def ok(self) -> bool:
        """True when nothing went wrong."""
        return self.malformed_records == 0 and self.error_spills == 0

    def to_dict(self) -> dict[str, Any]:
        """Plain values, problems as text."""
        out = asdict(self)
        out["problems"] = [str(problem) for problem in self.problems]
        return out

    def describe(self) -> str:
        """One line for the end of a run."""
        text = (f"{self.spills_read} spills read, {self.spills_selected} physics spills judged, "
                f"{self.events} events with cut results")
        trouble = []
        if self.malformed_records:
            trouble.append(f"{self.malformed_records} unreadable input records")
        if self.error_spills:
            trouble.append(f"{self.error_spills} spills with errors")
        return text + ("; " + ", ".join(trouble) if trouble else "")
