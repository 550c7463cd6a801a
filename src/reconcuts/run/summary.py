"""What a run found wrong and the counts of what it read and processed: the problems
of single spills and records, the stop of a strict run at its first problem, and
the summary of a run."""

from __future__ import annotations

from dataclasses import asdict, dataclass, field
from typing import Any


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
    """Raised by a strict pipeline at the first problem, which it carries."""

    def __init__(self, problem: Problem) -> None:
        super().__init__(str(problem))
        self.problem = problem


#: How many problems a summary keeps for its report; the rest are only counted.
KEPT_PROBLEMS = 20
#: How many distinct paths of members not written to a ROOT output a summary keeps.
KEPT_MEMBER_PATHS = 8
#: How many of those the end-of-run warning names.
SHOWN_MEMBER_PATHS = 5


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
    problems: list[Problem] = field(default_factory=list)  #: the first KEPT_PROBLEMS
    #: partitions of a distributed run that failed on every attempt: what and why
    failed_partitions: list[str] = field(default_factory=list)
    #: members of the input that a ROOT output could not hold (the event model has no
    #: place for them), counted over every spill written
    unwritten_members: int = 0
    #: the first KEPT_MEMBER_PATHS distinct paths of those, array items written "[]"
    #: ("recon_events[].calorimeter_event")
    unwritten_member_paths: list[str] = field(default_factory=list)
    #: other paths were met beyond those kept
    more_unwritten_member_paths: bool = False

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
        self.inputs.extend(other.inputs)
        self.spills_read += other.spills_read
        self.spills_selected += other.spills_selected
        self.spills_counted += other.spills_counted
        self.events += other.events
        self.malformed_records += other.malformed_records
        self.error_spills += other.error_spills
        self.spills_written += other.spills_written
        self.events_cleared += other.events_cleared
        self.events_with_kept_cuts += other.events_with_kept_cuts
        self.problems.extend(other.problems[: max(KEPT_PROBLEMS - len(self.problems), 0)])
        self.failed_partitions.extend(other.failed_partitions)
        self.add_unwritten_members(other.unwritten_members, other.unwritten_member_paths,
                                   other.more_unwritten_member_paths)
        return self

    def add_unwritten_members(self, count: int, paths: list[str], more_paths: bool) -> None:
        """Adds `count` members not written to a ROOT output, met after those counted
        so far, of the distinct `paths` (and of others, when `more_paths`)."""
        self.unwritten_members += count
        for path in paths:
            if path in self.unwritten_member_paths:
                continue
            if len(self.unwritten_member_paths) < KEPT_MEMBER_PATHS:
                self.unwritten_member_paths.append(path)
            else:
                self.more_unwritten_member_paths = True
        self.more_unwritten_member_paths = self.more_unwritten_member_paths or more_paths

    def describe_unwritten_members(self) -> str | None:
        """What a ROOT output left out of the input, for the end of a run; None when
        it left out nothing."""
        if not self.unwritten_members:
            return None
        shown = self.unwritten_member_paths[:SHOWN_MEMBER_PATHS]
        more = (len(self.unwritten_member_paths) > len(shown)
                or self.more_unwritten_member_paths)
        count = self.unwritten_members
        return (f"the ROOT output holds the event model only: {count} "
                f"{'member' if count == 1 else 'members'} of the input "
                f"{'was' if count == 1 else 'were'} not written ({', '.join(shown)}"
                f"{', and others' if more else ''}); a JSON-lines output (-o skim.jsonl) "
                "is the lossless skim")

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
