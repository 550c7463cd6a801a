"""What a worker found in one partition."""

from __future__ import annotations

from dataclasses import dataclass

from reconcuts.cut_flow import CutFlow
from reconcuts.cut_histograms import CutHistograms
from reconcuts.problem import Problem
from reconcuts.run_summary import RunSummary


@dataclass
class PartitionResult:
    """The exact counts of one partition, to be added up by the client."""

    index: int  #: the partition's position in the run
    flow: CutFlow
    summary: RunSummary
    histograms: CutHistograms | None = None
    stopped_at: Problem | None = None  #: the problem that stopped a strict partition
    worker: str = ""  #: address of the worker that ran it
    seconds: float = 0.0  #: time the worker spent on it
    lines: int = -1  #: lines of a JSON-lines range, from which later ranges number theirs
