"""What a run is configured with, and the counts it gives back.

A :class:`RunConfig` is made once from the datacards and the run's switches and passed
as it is wherever the run goes: to :class:`~reconcuts.run.pipeline.Pipeline`, to the
native run, to every partition of a Dask run (it pickles). A :class:`RunTotals` is
what one native run found; totals of runs over later inputs (Dask partitions) add up.
"""

from __future__ import annotations

import copy
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

from reconcuts._constants import DEFAULT_MAX_LINE_SIZE, MAX_THREADS, MODULE_CUT_NAMES
from reconcuts.flow.cut_settings import CutSettings

if TYPE_CHECKING:
    from reconcuts.flow.cut_flow import CutFlow


@dataclass(frozen=True)
class RunConfig:
    """The datacards of a run and how it goes; ValueError when the text is not
    datacards the module takes, or for a count out of range."""

    datacards: str  #: the datacards text, as given
    strict: bool = False  #: stop at the first problem
    #: keep the records of the module's cuts that spills bring from an earlier run
    #: (by default they are removed before processing; either way they are counted)
    keep_earlier_cuts: bool = False
    threads: int = 1  #: threads of the native run, 1 to MAX_THREADS
    #: a line of a JSON-lines input longer than this (in bytes) is a problem of its
    #: input, never read whole
    max_line_size: int = DEFAULT_MAX_LINE_SIZE
    #: the level (0 debug to 5 silent) the module logs at during the run; None: the
    #: process's level (see :func:`reconcuts.set_log_level`)
    module_log_level: int | None = None
    #: the thresholds and "good_particle" list the module reads from the datacards
    settings: CutSettings = field(init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "settings", CutSettings.from_text(self.datacards))
        if not 1 <= self.threads <= MAX_THREADS:
            raise ValueError(f"threads must be between 1 and {MAX_THREADS}, not {self.threads}")
        if self.max_line_size < 1:
            raise ValueError(f"the longest line must be at least 1 byte, not {self.max_line_size}")
        if self.module_log_level is not None and not 0 <= self.module_log_level <= 5:
            raise ValueError(f"the module's log level must be 0 to 5, not {self.module_log_level}")

    @property
    def good_particle(self) -> tuple[str, ...]:
        """The names that the summary cut requires, in the datacards' order."""
        return tuple(self.settings.good_particle)

    def output_cut_names(self) -> list[str]:
        """The columns of a ROOT output's flat cut tree: the module's results and any
        other name that "good_particle" lists."""
        names = list(MODULE_CUT_NAMES)
        return names + [name for name in self.good_particle if name not in names]


@dataclass
class RunTotals:
    """The exact counts of a run, with its cut flow; totals of runs over later inputs
    or spills add up (``+`` and ``+=``), flows of other thresholds refuse to."""

    flow: CutFlow
    inputs: list[str] = field(default_factory=list)  #: the inputs the run began to read
    spills_read: int = 0  #: records handed to the module
    spills_selected: int = 0  #: of those, physics spills with DAQ data
    spills_counted: int = 0  #: selected spills without errors, whose events count
    events: int = 0  #: events with cut results in counted spills
    spills_written: int = 0
    #: events whose records of the module's cuts from an earlier run were removed
    events_cleared: int = 0
    #: events processed with such records kept (``keep_earlier_cuts``)
    events_with_kept_cuts: int = 0
    #: spills written to a ROOT output without members of their text that the event
    #: model does not hold, and the first few of those members' paths
    spills_with_unheld_members: int = 0
    unheld_members: list[str] = field(default_factory=list)

    def __iadd__(self, other: RunTotals) -> RunTotals:
        for counted in COUNTS:
            setattr(self, counted, getattr(self, counted) + getattr(other, counted))
        self.flow += other.flow
        self.inputs.extend(other.inputs)
        self.unheld_members.extend(path for path in other.unheld_members
                                   if path not in self.unheld_members)
        return self

    def __add__(self, other: RunTotals) -> RunTotals:
        total = copy.deepcopy(self)
        total += other
        return total


#: The counts of :class:`RunTotals` that add up as numbers, which a run's summary
#: (:class:`~reconcuts.run.summary.RunSummary`) holds too.
COUNTS = ("spills_read", "spills_selected", "spills_counted", "events", "spills_written",
          "events_cleared", "events_with_kept_cuts", "spills_with_unheld_members")
