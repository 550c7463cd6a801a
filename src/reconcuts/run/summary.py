"""What a run found wrong and the counts of what it read and processed: the problems
of single spills and records, the stop of a strict run at its first problem, and
the summary of a run."""

from __future__ import annotations

from dataclasses import asdict, dataclass, field
from typing import TYPE_CHECKING, Any

from reconcuts.run.config import COUNTS

if TYPE_CHECKING:
    from reconcuts.run.config import RunTotals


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


class StrictStop(Exception):
    """Raised by a strict pipeline at the first problem, which it carries, with the
    counts of the run up to there when the native run stopped."""

    def __init__(self, problem: Problem, totals: RunTotals | None = None) -> None:
        super().__init__(str(problem))
        self.problem = problem
        self.totals = totals


#: How many problems a summary keeps for its report; the rest are only counted.
KEPT_PROBLEMS = 20
#: How many paths of members that a ROOT output could not hold a summary keeps.
KEPT_UNHELD_MEMBERS = 5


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
    #: events whose records of the module's cuts from an earlier run were removed
    events_cleared: int = 0
    #: events processed with such records kept (``keep_earlier_cuts``)
    events_with_kept_cuts: int = 0
    #: spills written to a ROOT output without members of their text that the event
    #: model does not hold, and the first KEPT_UNHELD_MEMBERS of those members' paths
    spills_with_unheld_members: int = 0
    unheld_members: list[str] = field(default_factory=list)
    problems: list[Problem] = field(default_factory=list)  #: the first KEPT_PROBLEMS
    #: partitions of a distributed run that failed on every attempt: what and why
    failed_partitions: list[str] = field(default_factory=list)

    def record(self, problem: Problem) -> None:
        """Counts a problem and keeps it if there is room."""
        if problem.kind == INPUT:
            self.malformed_records += 1
        else:
            self.error_spills += 1
        if len(self.problems) < KEPT_PROBLEMS:
            self.problems.append(problem)

    def __iadd__(self, other: RunSummary) -> RunSummary:
        """Adds the counts of `other`, a run over later inputs or spills; its problems
        follow these while there is room."""
        self.add_totals(other)
        self.malformed_records += other.malformed_records
        self.error_spills += other.error_spills
        self.problems.extend(other.problems[: max(KEPT_PROBLEMS - len(self.problems), 0)])
        self.failed_partitions.extend(other.failed_partitions)
        return self

    def add_totals(self, totals: RunTotals | RunSummary) -> None:
        """Adds the counts of a run (its inputs among them) that `totals` holds."""
        self.inputs.extend(totals.inputs)
        for counted in COUNTS:
            if counted != "spills_with_unheld_members":
                setattr(self, counted, getattr(self, counted) + getattr(totals, counted))
        self.add_unheld(totals.spills_with_unheld_members, totals.unheld_members)

    def add_unheld(self, spills: int, paths: list[str]) -> None:
        """Counts `spills` written without members they held, named by `paths`."""
        self.spills_with_unheld_members += spills
        for path in paths:
            if len(self.unheld_members) >= KEPT_UNHELD_MEMBERS:
                break
            if path not in self.unheld_members:
                self.unheld_members.append(path)

    @property
    def ok(self) -> bool:
        """True when nothing went wrong."""
        return self.malformed_records == 0 and self.error_spills == 0 and not self.failed_partitions

    def to_dict(self) -> dict[str, Any]:
        """Plain values, problems as text."""
        out = asdict(self)
        out["problems"] = [str(problem) for problem in self.problems]
        return out

    def describe(self) -> str:
        """One line for the end of a run."""
        text = (f"{self.spills_read} spills read, {self.spills_selected} physics spills judged, "
                f"{self.events} events with cut results")
        if self.events_cleared:
            text += (f"; removed the earlier records of the module's cuts from "
                     f"{self.events_cleared} events before processing them")
        if self.events_with_kept_cuts:
            text += (f"; {self.events_with_kept_cuts} events kept earlier records of the "
                     "module's cuts, which good_particle judged")
        trouble = []
        if self.malformed_records:
            trouble.append(f"{self.malformed_records} unreadable input records")
        if self.error_spills:
            trouble.append(f"{self.error_spills} spills with errors")
        if self.failed_partitions:
            trouble.append(f"{len(self.failed_partitions)} failed partitions")
        return text + ("; " + ", ".join(trouble) if trouble else "")
